/*
 * Saves, loads and lists presets as files in one folder, with the suffix telling synth patches
 * from effect patches. Saving captures the live session under the cell's lock and replaces the
 * file by way of a temporary one. Loading reads the file up to a size limit, parses it and checks
 * that the spec inside is of the kind asked for. Both turn the given name into a file name by the
 * same steps, so a name that was saved is found again.
 */
#include "tovix/daw_shell_state/presets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "tovix/json/unicode.hpp"
#include "tovix/mcp_rendezvous/paths.hpp"

namespace tovix::daw_shell_state {

namespace fs = std::filesystem;

namespace {

// A letter or digit of any script: the Alphabetic property, or a numeric general category.
bool is_letter_or_digit(char32_t ch) {
  const auto c = static_cast<UChar32>(ch);
  if (u_isUAlphabetic(c)) return true;
  const auto type = static_cast<UCharCategory>(u_charType(c));
  // This lets "½" through, which is a number but not alphabetic.
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string quoted(const fs::path& path) { return json::debug_quoted(path.string()); }

PresetError io_error(PresetErrorKind kind, fs::path path, int err) {
  PresetError e;
  e.kind = kind;
  e.path = std::move(path);
  e.error = std::error_code(err, std::generic_category());
  return e;
}

std::expected<std::string, PresetError> preset_name(std::string_view name) {
  const std::string_view trimmed = json::trim_white_space(name);
  // Trimming comes first because sanitize keeps spaces: a name of nothing but blanks would
  // otherwise become a file name.
  if (trimmed.empty()) return std::unexpected(PresetError{});
  return sanitize(trimmed);
}

// A failed step of a write: its errno and the file it failed on.
struct WriteFailure {
  int err = 0;
  fs::path path;
};

// Tries for a free temporary name before giving up with EEXIST.
constexpr int TEMP_NAME_TRIES = 16;

// Writes `bytes` to a temporary file beside `path` and renames it over `path`. The temporary
// name, ".preset-{pid}-{n}.tmp", is short whatever the preset's name, so every name the file
// system takes for the preset can be saved; a name already there is passed over.
std::optional<WriteFailure> write_whole(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // Shared by all threads of the process, so two saves at once take different numbers; the process
  // id keeps other processes apart.
  static std::atomic<std::uint32_t> counter{0};
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < TEMP_NAME_TRIES && fd < 0; ++attempt) {
    temp = path.parent_path() / (".preset-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + ".tmp");
    // O_EXCL makes the open fail on an existing file instead of writing into it, and the loop then
    // takes the next number. Other errors end the attempt at once.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return WriteFailure{errno, temp};
  }
  if (fd < 0) return WriteFailure{EEXIST, temp};
  int err = 0;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than it was given, so the loop goes on from `done`.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so the preset's name is not moved to contents the
  // system has yet to store.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // Runs after a failure too, so the descriptor is not leaked, but an earlier errno is kept as the
  // one to report.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return WriteFailure{err, temp};
  }
  // Both names are in the same folder, so the rename replaces the old preset in one step: a reader
  // opens either the old file or the complete new one.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(temp.c_str());
    return WriteFailure{err, path};
  }
  return std::nullopt;
}

// The whole file, at most MAX_SESSION_BYTES; the errno of a failure (EFBIG when larger).
std::expected<std::string, int> read_whole(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  int err = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    // Checked before appending and against the bytes really read, so a file that grows meanwhile
    // is caught as well. Exactly MAX_SESSION_BYTES still passes.
    if (out.size() + static_cast<std::size_t>(n) > MAX_SESSION_BYTES) {
      err = EFBIG;
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (err != 0) return std::unexpected(err);
  return out;
}

std::int64_t modified_ms(const fs::path& path) {
  struct stat st {};
  // Files without a usable time get 0, which puts them last in the newest-first list.
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  // 12 s and 345,678,901 ns give 12,000 + 345 = 12,345 ms.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

}  // namespace

std::string_view patch_kind_text(PatchKind kind) noexcept { return kind == PatchKind::Synth ? "synth" : "effect"; }
std::string_view patch_kind_suffix(PatchKind kind) noexcept { return kind == PatchKind::Synth ? ".txs" : ".txf"; }
PatchKind patch_kind_of(const spec::TovixSpec& spec) noexcept {
  return spec.is_synth() ? PatchKind::Synth : PatchKind::Effect;
}

std::string PresetError::message() const {
  switch (kind) {
    case PresetErrorKind::EmptyName: return "preset name is empty";
    case PresetErrorKind::NotFound: return "preset " + quoted(path) + " not found";
    case PresetErrorKind::KindMismatch:
      return "preset " + json::debug_quoted(name) + " is a " + std::string(patch_kind_text(found)) + " patch, not " +
             std::string(patch_kind_text(requested));
    case PresetErrorKind::Read: return "failed to read " + quoted(path) + ": " + error.message();
    case PresetErrorKind::Write: return "failed to write " + quoted(path) + ": " + error.message();
    case PresetErrorKind::Corrupt: return "corrupt preset: " + detail;
  }
  return {};
}

std::string sanitize(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t start = i;
    const char32_t ch = json::next_code_point(name, i);
    const bool malformed = ch == U'\uFFFD' && name.substr(start, i - start) != "\xEF\xBF\xBD";
    // Kept characters are copied byte for byte and each other one becomes a single underscore, so
    // "a/b.c" gives "a_b_c". No slash or dot is left, so the result is one path component and the
    // suffix added later holds its only dot.
    if (!malformed && (ch == U' ' || ch == U'-' || ch == U'_' || is_letter_or_digit(ch))) {
      out.append(name.substr(start, i - start));
    } else {
      out.push_back('_');
    }
  }
  return out;
}

PresetLibrary PresetLibrary::user() {
  const fs::path home = mcp_rendezvous::tovix_home_dir().parent_path();
  const fs::path joined = home / "Documents" / "Tovix Lumen" / "Presets";
  std::error_code ec;
  // If no absolute path can be formed, the joined path is used as it is.
  fs::path absolute = fs::absolute(joined, ec);
  return PresetLibrary(ec ? joined : std::move(absolute));
}

std::expected<SavedPreset, PresetError> PresetLibrary::save(const SwapTargets& targets, std::string_view name) const {
  std::expected<std::string, PresetError> clean = preset_name(name);
  if (!clean) return std::unexpected(std::move(clean.error()));
  // Held until save returns, so the record and the suffix come from the same spec even if another
  // thread sets a new one.
  const SpecGuard live = targets.cell.lock();
  TovixSessionStateV1 state = capture_session_state(targets, *live);
  state.instance_id.clear();
  const PatchKind kind = patch_kind_of(*live);
  const fs::path path = dir_ / (*clean + std::string(patch_kind_suffix(kind)));
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return std::unexpected(io_error(PresetErrorKind::Write, path, ec.value()));
  const std::vector<std::uint8_t> bytes = state.to_json_bytes();
  // Asked before the write, since afterwards the file is there in either case. symlink_status does
  // not follow links, so a link with a missing target counts as existing.
  const bool replaced = fs::exists(fs::symlink_status(path, ec));
  if (const std::optional<WriteFailure> failed = write_whole(path, bytes))
    return std::unexpected(io_error(PresetErrorKind::Write, failed->path, failed->err));
  return SavedPreset{path, std::move(*clean), kind, replaced};
}

std::expected<TovixSessionStateV1, PresetError> PresetLibrary::load(PatchKind kind, std::string_view name) const {
  std::expected<std::string, PresetError> clean = preset_name(name);
  if (!clean) return std::unexpected(std::move(clean.error()));
  const fs::path path = dir_ / (*clean + std::string(patch_kind_suffix(kind)));
  std::expected<std::string, int> text = read_whole(path);
  if (!text) {
    if (text.error() == ENOENT) {
      PresetError e;
      e.kind = PresetErrorKind::NotFound;
      e.path = path;
      return std::unexpected(std::move(e));
    }
    if (text.error() == EFBIG) {
      PresetError e;
      e.kind = PresetErrorKind::Corrupt;
      // Reading stopped at the limit and the full size is unknown, so the message gives the
      // smallest size that is too large, 67108865.
      e.detail = too_large_message(MAX_SESSION_BYTES + 1);
      return std::unexpected(std::move(e));
    }
    return std::unexpected(io_error(PresetErrorKind::Read, path, text.error()));
  }
  json::Result<TovixSessionStateV1> state = TovixSessionStateV1::from_json_text(*text);
  if (!state) {
    PresetError e;
    e.kind = PresetErrorKind::Corrupt;
    e.detail = state.error().message_with_position();
    return std::unexpected(std::move(e));
  }
  // The spec inside decides, not the suffix: a synth patch stored under ".txf" is refused when
  // loaded as an effect.
  if (const PatchKind found = patch_kind_of(state->tovix); found != kind) {
    PresetError e;
    e.kind = PresetErrorKind::KindMismatch;
    e.name = std::move(*clean);
    e.found = found;
    e.requested = kind;
    return std::unexpected(std::move(e));
  }
  return std::move(*state);
}

std::vector<std::string> PresetLibrary::names(PatchKind kind) const {
  // Drops the dot, so ".txs" becomes "txs" and compares with the text after a file name's last
  // dot.
  const std::string_view extension = patch_kind_suffix(kind).substr(1);
  std::vector<std::pair<std::int64_t, std::string>> found;
  std::error_code ec;
  fs::directory_iterator it(dir_, ec);
  // A folder that cannot be opened, such as one not yet created, gives an empty list and no error.
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string file = it->path().filename().string();
    const std::size_t dot = file.rfind('.');
    // Skips names without a dot and those whose only dot comes first, as they have no stem to
    // show.
    if (dot == std::string::npos || dot == 0) continue;
    const std::string_view ext = std::string_view(file).substr(dot + 1);
    const std::string_view stem = std::string_view(file).substr(0, dot);
    if (ext != extension || !json::is_valid_utf8(ext) || !json::is_valid_utf8(stem)) continue;
    found.emplace_back(modified_ms(it->path()), std::string(stem));
  }
  // Newest first; equal times fall back to the name in byte order, so the result does not depend
  // on the order in which the folder is read.
  std::ranges::sort(found, [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second < b.second;
  });
  std::vector<std::string> out;
  out.reserve(found.size());
  for (auto& [time, stem] : found) out.push_back(std::move(stem));
  return out;
}

}  // namespace tovix::daw_shell_state
