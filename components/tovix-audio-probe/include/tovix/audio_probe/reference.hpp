// The reference library: named reference sounds kept as mono 16-bit WAV files in
// ~/.tovix/references, shared by every instance and kept across restarts. The store holds only
// its folder; every operation goes to the file system. Saves replace a file in one step.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/json/fwd.hpp"
#include "tovix/mcp_rendezvous/io_error.hpp"

namespace tovix::audio_probe {

using mcp_rendezvous::IoError;

// The per-user folder ".tovix" in the home directory (HOME, else USERPROFILE, else the system's
// temporary folder), shared by the reference library and the render cache.
[[nodiscard]] std::filesystem::path tovix_home_dir();

struct Reference {
  std::string name;  // sanitised
  std::vector<float> samples;
  double sample_rate{0.0};
};

// One row of the library listing. JSON {"name", "age_s"}.
struct ReferenceEntry {
  std::string name;        // file name without ".wav"
  std::uint64_t age_s{0};  // whole seconds since the file was last written
  friend bool operator==(const ReferenceEntry&, const ReferenceEntry&) = default;
};

// The largest reference file `load` reads: 128 MiB, more than the longest render as a mono 16-bit
// file (60 s at 768 kHz, 92 MB) and 23 minutes of it at 48 kHz.
inline constexpr std::uint64_t MAX_REFERENCE_FILE_BYTES = std::uint64_t{128} << 20;

class ReferenceStore {
 public:
  explicit ReferenceStore(std::filesystem::path root) : root_(std::move(root)) {}
  // The folder "references" of tovix_home_dir(); created only when something is saved.
  [[nodiscard]] static ReferenceStore in_tovix_home();

  // A file-name-safe form: Unicode letters and digits, space, "-", "." and "_" stay, every other
  // character becomes "_"; white space trimmed, trailing dots removed; "reference" when empty.
  [[nodiscard]] static std::string sanitize(std::string_view name);

  [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }
  // root / "{sanitize(name)}.wav"
  [[nodiscard]] std::filesystem::path path_of(std::string_view name) const;

  // Every "*.wav" file, newest first, equal times by name; a missing folder lists nothing.
  [[nodiscard]] std::expected<std::vector<ReferenceEntry>, IoError> list() const;
  // None when there is no such file; a file that is not readable WAV is an invalid-data error, as
  // is one that is no regular file (read without waiting), and one past MAX_REFERENCE_FILE_BYTES is
  // EFBIG.
  [[nodiscard]] std::expected<std::optional<Reference>, IoError> load(std::string_view name) const;
  // Writes the WAV file of the samples, replacing an older one in one step.
  [[nodiscard]] std::expected<void, IoError> save(std::string_view name, std::span<const float> samples,
                                                  float sample_rate) const;
  // True when a file was removed, false when there was none.
  [[nodiscard]] std::expected<bool, IoError> remove(std::string_view name) const;

 private:
  std::filesystem::path root_;
};

}  // namespace tovix::audio_probe

namespace tovix::json {
template <>
struct Describe<audio_probe::ReferenceEntry> {
  static const Descriptor<audio_probe::ReferenceEntry>& get();
};
}  // namespace tovix::json
