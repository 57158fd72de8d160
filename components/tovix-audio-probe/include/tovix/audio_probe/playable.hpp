// Playable renders: mono audio encoded as FLAC or WAV and cached in ~/.tovix/renders under a name
// made from a hash of the bytes, so the same sound is written once and replies name a stable path.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tovix/mcp_rendezvous/io_error.hpp"

namespace tovix::audio_probe {

enum class PlayableFormat : std::uint8_t { Wav, Flac };

struct EncodedPlayable {
  std::vector<std::uint8_t> bytes;
  PlayableFormat format{PlayableFormat::Wav};
};

struct EncodeError {
  std::string detail;
  // "FLAC encode failed: {}"
  [[nodiscard]] std::string message() const { return "FLAC encode failed: " + detail; }
};

// WAV: encode_wav at the rate. FLAC: one channel, 16 bits, the rate rounded (at least 1), 4096
// samples per frame, samples clamped to [-1, 1] × 32767 and truncated. Only FLAC can fail.
[[nodiscard]] std::expected<EncodedPlayable, EncodeError> encode_playable(std::span<const float> samples,
                                                                         PlayableFormat format, float sample_rate);

// 64-bit FNV-1a of the bytes.
[[nodiscard]] std::uint64_t fnv1a_64(std::span<const std::uint8_t> bytes) noexcept;

// The cache folder. `store` may be called from several threads; the folder is created and resolved
// to its canonical path on the first successful store and remembered.
class RenderCache {
 public:
  explicit RenderCache(std::filesystem::path root) : root_(std::move(root)) {}
  // The folder "renders" of tovix_home_dir(). Touches no file.
  [[nodiscard]] static RenderCache in_tovix_home();

  // The path of "{hash:016x}.{flac|wav}" holding the bytes, written (temporary file, then rename)
  // only when no such file exists yet.
  [[nodiscard]] std::expected<std::filesystem::path, mcp_rendezvous::IoError> store(const EncodedPlayable& playable) const;

  [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }

 private:
  [[nodiscard]] std::expected<std::filesystem::path, mcp_rendezvous::IoError> resolved_root() const;

  std::filesystem::path root_;
  mutable std::mutex resolved_mutex_;
  mutable std::optional<std::filesystem::path> resolved_;
};

}  // namespace tovix::audio_probe
