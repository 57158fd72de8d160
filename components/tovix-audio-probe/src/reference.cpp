// The reference library on disk.
#include "tovix/audio_probe/reference.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "atomic_file.hpp"
#include "file_io.hpp"
#include "tovix/audio_probe/sample.hpp"
#include "tovix/json/json.hpp"
#include "tovix/mcp_rendezvous/paths.hpp"

namespace tovix::audio_probe {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view FALLBACK_NAME = "reference";

// Letters and digits of any script (the Alphabetic property, or a general category of Nd, Nl
// or No).
bool is_alphanumeric(char32_t ch) {
  const auto c = static_cast<UChar32>(ch);
  if (u_isUAlphabetic(c)) return true;
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool kept_punctuation(char32_t ch) { return ch == U' ' || ch == U'-' || ch == U'.' || ch == U'_'; }

// A modification time in nanoseconds since the epoch (0 when it cannot be read).
std::int64_t modified_ns(const fs::path& path) {
  // Uses lstat, so a symbolic link reports its own time and not its target's.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

}  // namespace

fs::path tovix_home_dir() { return mcp_rendezvous::tovix_home_dir(); }

ReferenceStore ReferenceStore::in_tovix_home() { return ReferenceStore(tovix_home_dir() / "references"); }

// Makes a name usable as a file name: each code point that is not kept becomes one underscore,
// then outer white space and trailing dots go. "a/b" becomes "a_b", and "..." has nothing left and
// becomes the fallback name.
std::string ReferenceStore::sanitize(std::string_view name) {
  std::string mapped;
  mapped.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t start = i;
    // Moves i past the code point, so start to i spans its original bytes, which are copied
    // unchanged when it is kept.
    const char32_t ch = json::next_code_point(name, i);
    if (ch != U'\uFFFD' && (is_alphanumeric(ch) || kept_punctuation(ch))) {
      mapped.append(name.substr(start, i - start));
    } else {
      mapped.push_back('_');
    }
  }
  std::string_view trimmed = json::trim_white_space(mapped);
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  return trimmed.empty() ? std::string(FALLBACK_NAME) : std::string(trimmed);
}

// Load, save and remove all find their file here, so they agree on the name. Separators are
// replaced, which keeps the file directly under root_. Different names can share a file: "a/b" and
// "a_b" both give "a_b.wav".
fs::path ReferenceStore::path_of(std::string_view name) const { return root_ / (sanitize(name) + ".wav"); }

std::expected<std::vector<ReferenceEntry>, IoError> ReferenceStore::list() const {
  std::error_code ec;
  fs::directory_iterator it(root_, ec);
  if (ec) {
    // The folder is first made by save, so its absence means an empty library and not an error.
    if (ec == std::errc::no_such_file_or_directory) return std::vector<ReferenceEntry>{};
    return std::unexpected(IoError{ec, {}});
  }
  // Keeps the full nanosecond time beside the entry, because age_s is in whole seconds and could
  // not order two files saved within the same second.
  struct Row {
    ReferenceEntry entry;
    std::int64_t modified;
  };
  std::vector<Row> rows;
  const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A failed step ends the walk, and the entries gathered so far are still returned.
    if (ec) break;
    const fs::path path = it->path();
    const std::string ext = path.extension().string();
    const std::string stem = path.stem().string();
    // The extension must match exactly, so "x.WAV" is passed over, as is a name that is not valid
    // UTF-8.
    if (ext != ".wav" || !json::is_valid_utf8(stem)) continue;
    const std::int64_t modified = modified_ns(path);
    // A time in the future, as after a clock change, counts as age 0 and not as a negative number
    // that would wrap when made unsigned.
    const std::int64_t age_ns = now_ns > modified ? now_ns - modified : 0;
    rows.push_back(Row{ReferenceEntry{stem, static_cast<std::uint64_t>(age_ns / 1'000'000'000)}, modified});
  }
  // Newest first, with equal times ordered by name so the list does not depend on the order of the
  // folder walk. A file whose time could not be read has time 0 and sorts behind the dated ones.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.entry.name < b.entry.name;
  });
  std::vector<ReferenceEntry> out;
  out.reserve(rows.size());
  for (Row& r : rows) out.push_back(std::move(r.entry));
  return out;
}

// Three outcomes: a reference, an empty optional when no such file exists, or an error when it
// cannot be read or decoded.
std::expected<std::optional<Reference>, IoError> ReferenceStore::load(std::string_view name) const {
  auto bytes = read_regular_file(path_of(name), MAX_REFERENCE_FILE_BYTES);
  if (!bytes) {
    if (bytes.error().is(std::errc::no_such_file_or_directory)) return std::optional<Reference>{};
    return std::unexpected(std::move(bytes.error()));
  }
  auto sample = load_wav(*bytes);
  if (!sample) return std::unexpected(IoError::invalid_data(sample.error().message()));
  const auto s = sample->samples();
  // Returns the sanitised name, which may differ from the one asked for.
  return Reference{sanitize(name), std::vector<float>(s.begin(), s.end()), sample->rate()};
}

// Creates the folder when needed, then replaces an existing reference of the same sanitised name.
std::expected<void, IoError> ReferenceStore::save(std::string_view name, std::span<const float> samples,
                                                  float sample_rate) const {
  if (auto made = create_folders(root_); !made) return std::unexpected(std::move(made.error()));
  const std::vector<std::uint8_t> bytes = encode_wav(samples, sample_rate);
  if (auto written = replace_file_atomically(path_of(name), bytes); !written)
    return std::unexpected(std::move(written.error().error));
  return {};
}

// True when a file was removed, false when there was none; other failures are errors.
std::expected<bool, IoError> ReferenceStore::remove(std::string_view name) const {
  if (::unlink(path_of(name).c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(IoError::last_os_error());
}

}  // namespace tovix::audio_probe

namespace tovix::json {

const Descriptor<audio_probe::ReferenceEntry>& Describe<audio_probe::ReferenceEntry>::get() {
  using E = audio_probe::ReferenceEntry;
  // Built once, on the first call, so the returned reference stays valid for later callers.
  static const auto d = Record<E>("ReferenceEntry", {field("name", &E::name), field("age_s", &E::age_s)});
  return d;
}

}  // namespace tovix::json
