// Mono WAV files written and read, and samples readied for embedding in a spec: root pitch
// (given, or detected by autocorrelation), sustain loop (given, switched off, or searched for) and
// the 10 MB cap on the embedded form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "tovix/dsp_ir/sample.hpp"

namespace tovix::audio_probe {

// Why WAV data could not be read.
struct SampleError {
  enum class Kind : std::uint8_t {
    NotRiffWave,        // "not a RIFF/WAVE file"
    Malformed,          // "malformed WAV ({reason})"
    UnsupportedFormat,  // "unsupported WAV format (format tag {tag}, {bits}-bit)"
    Io,                 // "io: {system message}", for callers that read the file themselves
    BadBase64,          // "bad base64: {decoder message}"
    NotRegularFile,     // "not a regular file"
    TooLarge,           // "file is {bytes} bytes, over the {limit}-byte limit"
  };
  Kind kind{Kind::NotRiffWave};
  std::string reason;  // Malformed, Io, BadBase64
  std::uint16_t format_tag{0};
  std::uint16_t bits_per_sample{0};
  std::uint64_t bytes{0};  // TooLarge
  std::uint64_t limit{0};  // TooLarge

  static constexpr std::string_view NO_FMT_CHUNK = "no fmt chunk";
  static constexpr std::string_view NO_DATA_CHUNK = "no data chunk";
  static constexpr std::string_view ZERO_SAMPLE_RATE = "sample rate 0";

  [[nodiscard]] static SampleError not_riff_wave() { return {Kind::NotRiffWave, {}, 0, 0}; }
  [[nodiscard]] static SampleError malformed(std::string_view reason) { return {Kind::Malformed, std::string(reason), 0, 0}; }
  [[nodiscard]] static SampleError unsupported(std::uint16_t tag, std::uint16_t bits) {
    return {Kind::UnsupportedFormat, {}, tag, bits};
  }
  // An operating-system failure of the caller's own file read.
  [[nodiscard]] static SampleError io(const std::error_code& error);
  [[nodiscard]] static SampleError bad_base64(std::string message) { return {Kind::BadBase64, std::move(message), 0, 0}; }
  [[nodiscard]] static SampleError not_regular_file() { return {Kind::NotRegularFile, {}, 0, 0}; }
  [[nodiscard]] static SampleError too_large(std::uint64_t bytes, std::uint64_t limit) {
    return {Kind::TooLarge, {}, 0, 0, bytes, limit};
  }

  [[nodiscard]] std::string message() const;
  friend bool operator==(const SampleError&, const SampleError&) = default;
};

// A sample whose embedded form would pass the cap; carries its size in whole megabytes.
struct EmbedError {
  std::uint64_t megabytes{0};
  // "sample too large to embed: {} MB (cap 10 MB) — use a shorter or lower-rate clip"
  [[nodiscard]] std::string message() const;
  friend bool operator==(const EmbedError&, const EmbedError&) = default;
};

// The cap on a sample's embedded form (Base64 of its 16-bit samples), in characters.
inline constexpr std::uint64_t EMBED_CAP_BYTES = 10ull * 1024 * 1024;

struct EmbedOptions {
  std::optional<std::uint64_t> loop_start;
  std::optional<std::uint64_t> loop_end;
  std::optional<double> root_hz;
  bool analyze{true};   // false: root pitch and loop are left as they are
  bool no_loop{false};  // true: no loop at all
};

// The 44-byte header of a mono 16-bit PCM WAV file and the samples (clamped to [-1, 1], × 32767,
// truncated; NaN 0). The rate field is the rate raised to 1 and truncated. A buffer too long for
// the 32-bit size fields is cut to the longest that fits.
[[nodiscard]] std::vector<std::uint8_t> encode_wav(std::span<const float> samples, float sample_rate);

// Reads a WAV file image (16- or 24-bit integer PCM, extensible included, or 32-bit float; any
// channel count, mixed to mono by the mean) into a buffer at the file's rate. Chunk sizes are
// clamped to the data; a rate of 0 is refused.
[[nodiscard]] std::expected<dsp_ir::SampleBuffer, SampleError> load_wav(std::span<const std::uint8_t> bytes);
// The same from standard Base64 text (white space trimmed at both ends).
[[nodiscard]] std::expected<dsp_ir::SampleBuffer, SampleError> load_wav_base64(std::string_view text);

// The largest WAV file `load_wav_file` reads by default: 64 MiB, about six minutes of 16-bit
// stereo at 44.1 kHz.
inline constexpr std::uint64_t MAX_WAV_FILE_BYTES = std::uint64_t{64} << 20;

// Reads a WAV file that a user names and decodes it as `load_wav` does. The file is opened without
// blocking, so a FIFO or a device is refused at once like anything else that is not a regular file;
// its size is checked against `max_bytes` before a byte is read, and the reads stop at that limit
// should the file grow meanwhile. System failures are Io errors.
[[nodiscard]] std::expected<dsp_ir::SampleBuffer, SampleError> load_wav_file(const std::filesystem::path& path,
                                                                            std::uint64_t max_bytes = MAX_WAV_FILE_BYTES);

// The fundamental from a 60 ms window a quarter into the sample, 50 to 1000 Hz, or none.
[[nodiscard]] std::optional<double> detect_root_hz(std::span<const float> samples, double sample_rate);
// A seamless loop inside the sustained part of the sample (zero crossings, best correlation,
// lengths near a whole number of periods of `root_hz` when given), or none.
[[nodiscard]] std::optional<dsp_ir::SampleLoop> find_sustain_loop_with_root(std::span<const float> samples,
                                                                           double sample_rate,
                                                                           std::optional<double> root_hz);

// Settles root pitch and loop as the options say, then applies the embed cap.
[[nodiscard]] std::expected<dsp_ir::SampleBuffer, EmbedError> prepare_for_embed(dsp_ir::SampleBuffer sample,
                                                                               const EmbedOptions& options);

}  // namespace tovix::audio_probe
