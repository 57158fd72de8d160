// The summary of a block of mono audio as the AI client reads it: size, rate, duration, origin,
// scalar features and the log-spaced spectrum, optionally with the samples as Base64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tovix/audio_probe/analysis.hpp"
#include "tovix/json/fwd.hpp"
#include "tovix/json/value.hpp"

namespace tovix::audio_probe {

// Attach the samples to a summary, or not.
enum class IncludePcm : std::uint8_t { No, Yes };

// JSON keys in this order; `idle_peak`, `pcm_f32_b64` and `pcm_layout` only when present.
struct AudioCaptureSummary {
  std::uint32_t sample_rate{0};
  std::uint32_t num_samples{0};
  std::uint8_t channels{1};
  std::uint32_t duration_ms{0};
  std::string tap;
  ScalarFeatures scalars;
  std::optional<float> idle_peak;
  SpectrumBins spectrum;
  std::optional<std::string> pcm_f32_b64;
  std::optional<std::string> pcm_layout;  // "mono_f32" beside pcm_f32_b64
};

inline constexpr std::string_view PCM_LAYOUT_MONO_F32 = "mono_f32";

// The samples' little-endian IEEE-754 bytes as standard Base64 ("" for no samples).
[[nodiscard]] std::string encode_pcm_f32_le(std::span<const float> samples);

// Measures the samples with `bins` spectrum bins (at most MAX_FOLD_BINS; 0 gives three empty
// lists); no idle peak.
[[nodiscard]] AudioCaptureSummary from_samples(std::span<const float> samples, float sample_rate, std::string_view tap,
                                               std::size_t bins, IncludePcm include_pcm);

// Writes the summary's members (same order and omissions) straight into `object`, for replies
// that carry the summary flattened beside members of their own.
void write_flattened(const AudioCaptureSummary& summary, json::OrderedJson& object);

}  // namespace tovix::audio_probe

namespace tovix::json {
template <>
struct Describe<audio_probe::AudioCaptureSummary> {
  static const Descriptor<audio_probe::AudioCaptureSummary>& get();
};
}  // namespace tovix::json
