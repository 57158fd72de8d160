// How close a render sounds to a reference: cosine similarity of the two log spectra and of the
// two loudness envelopes, differences of five features, and one match score from 0 to 1.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "tovix/audio_probe/capture.hpp"
#include "tovix/json/fwd.hpp"

namespace tovix::audio_probe {

// Render minus reference; positive means the render has more of it.
struct FeatureDeltas {
  float centroid_hz{0.0f};
  float rolloff_85_hz{0.0f};
  float rms_db{0.0f};
  float crest_db{0.0f};
  float attack_ms{0.0f};
};

struct CompareReport {
  float match_score{0.0f};
  float spectral_similarity{0.0f};
  float envelope_similarity{0.0f};
  FeatureDeltas delta;
};

struct Comparison {
  AudioCaptureSummary reference;  // tap "reference"
  AudioCaptureSummary render;     // tap "render"
  CompareReport report;
};

inline constexpr std::size_t ENVELOPE_SEGMENTS = 24;

// Measures both signals (each at its own rate and length, `bins` bins as `from_samples` takes
// them, no samples attached) and compares them. Never fails.
[[nodiscard]] Comparison compare_samples(std::span<const float> reference, float reference_rate,
                                         std::span<const float> render, float render_rate, std::size_t bins);

// RMS of 24 equal segments over the whole signal, normalised to the loudest.
[[nodiscard]] std::array<float, ENVELOPE_SEGMENTS> rms_envelope(std::span<const float> samples);

// Time to the first 5 ms chunk whose RMS reaches 90 % of the loudest chunk's, ms.
[[nodiscard]] float attack_ms(std::span<const float> samples, float sample_rate);

}  // namespace tovix::audio_probe

namespace tovix::json {
template <>
struct Describe<audio_probe::FeatureDeltas> {
  static const Descriptor<audio_probe::FeatureDeltas>& get();
};
template <>
struct Describe<audio_probe::CompareReport> {
  static const Descriptor<audio_probe::CompareReport>& get();
};
}  // namespace tovix::json
