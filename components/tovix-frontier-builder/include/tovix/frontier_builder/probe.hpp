// The replies of the tools that listen to audio (the live output, offline renders, references):
// the numeric summary always, and on request one heavier attachment chosen by `AudioFormat`.
//
// Index
//   AudioFormat                 summary | spectrogram | wav | flac | pcm
//   PlayableAudio, audio_of     an encoded render: Base64 bytes, MIME type, cached copy's path
//   spectrogram_of              a spectrogram PNG (Base64) and its one-sentence axis legend
//   ProbeResponse, probe_reply  the summary's members, then "_mcp_images", "spectrogram",
//                               "_mcp_audio", "audio_path", "audio_note" where present
//
// "_mcp_images" (Base64 PNG texts) and "_mcp_audio" ({"data", "mimeType"} objects) are the reply
// members the MCP companion turns into image and audio content blocks.
//
// Failure texts: "encode playable audio: {}", "encode WAV fallback: {}", "cache playable audio: {}".
// A FLAC encoding that fails falls back to WAV with the note "FLAC encoding failed ({}); returned
// WAV instead."
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovix/audio_probe/capture.hpp"
#include "tovix/audio_probe/playable.hpp"
#include "tovix/json/json.hpp"
#include "tovix/spectrogram/spectrogram.hpp"

namespace tovix::frontier_builder {

// What a reply attaches on top of the summary. JSON: "summary", "spectrogram", "wav", "flac",
// "pcm" (also {"<name>": null}).
enum class AudioFormat : std::uint8_t { Summary, Spectrogram, Wav, Flac, Pcm };

// The bins of a summary when the caller names none.
inline constexpr std::size_t DEFAULT_SUMMARY_BINS = 64;

// The spectrum bins a summary is measured with: `bins`, or DEFAULT_SUMMARY_BINS when absent. A
// count above audio_probe::MAX_FOLD_BINS is refused: "bins: at most 65536 spectrum bins, not {}".
[[nodiscard]] std::expected<std::size_t, std::string> summary_bins(std::optional<std::size_t> bins);

// The settings of every spectrogram these tools draw: 1024-sample window, 512 × 256 pixels,
// 80 dB range, 30 Hz to half the rate on a log axis, in colour.
[[nodiscard]] spectrogram::SpectrogramOptions probe_spectrogram_settings();

// An encoded render ready to attach.
struct PlayableAudio {
  std::string data;       // the file's bytes as standard padded Base64
  std::string mime_type;  // "audio/flac" or "audio/wav": the encoding delivered
  std::string path;       // the cached copy
  std::optional<std::string> note;  // set when a FLAC request fell back to WAV
};

// Encodes the samples as `format` (none: nothing to attach), keeps a copy in the render cache of
// the home folder and returns it as Base64.
[[nodiscard]] std::expected<std::optional<PlayableAudio>, std::string> audio_of(
    std::span<const float> samples, std::optional<audio_probe::PlayableFormat> format, float sample_rate);

// A spectrogram image (PNG as Base64) and its legend.
struct SpectrogramImage {
  std::string png_base64;
  std::string legend;
};

[[nodiscard]] SpectrogramImage spectrogram_of(std::span<const float> samples, float sample_rate);

// One "_mcp_audio" entry: {"data", "mimeType"}.
struct McpAudio {
  std::string data;
  std::string mime_type;
};

struct ProbeResponse {
  audio_probe::AudioCaptureSummary summary;           // flattened into the reply
  std::optional<std::vector<std::string>> mcp_images;  // "_mcp_images"
  std::optional<std::string> spectrogram;              // the image's legend
  std::optional<std::vector<McpAudio>> mcp_audio;      // "_mcp_audio"
  std::optional<std::string> audio_path;
  std::optional<std::string> audio_note;

  [[nodiscard]] static ProbeResponse make(audio_probe::AudioCaptureSummary summary,
                                          std::optional<SpectrogramImage> image,
                                          std::optional<PlayableAudio> audio);
};

// The reply over measured samples: the summary (with the PCM members for `pcm`, `idle_peak` as
// given) and the attachment the format asks for. Fails on a `bins` that `summary_bins` refuses.
[[nodiscard]] std::expected<ProbeResponse, std::string> probe_reply(std::span<const float> samples,
                                                                   float sample_rate, std::string_view tap,
                                                                   std::optional<std::size_t> bins,
                                                                   AudioFormat format,
                                                                   std::optional<float> idle_peak = std::nullopt);

}  // namespace tovix::frontier_builder

namespace tovix::json {
template <>
struct Describe<frontier_builder::AudioFormat> {
  static const Descriptor<frontier_builder::AudioFormat>& get();
};
template <>
struct Describe<frontier_builder::McpAudio> {
  static const Descriptor<frontier_builder::McpAudio>& get();
};
template <>
struct Describe<frontier_builder::ProbeResponse> {
  static const Descriptor<frontier_builder::ProbeResponse>& get();
};
}  // namespace tovix::json
