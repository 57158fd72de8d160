// Spectral analysis of mono audio: a log-spaced magnitude spectrum and five scalar features.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tovix/json/fwd.hpp"
#include "tovix/units/fft.hpp"

namespace tovix::audio_probe {

// The most bins the spectrum routines below return (far more than a transform can fill); a larger
// request is cut to it. The tools that take a bin count from a client refuse a larger one.
inline constexpr std::size_t MAX_FOLD_BINS = std::size_t{1} << 16;

// Three lists of the same length, one entry per bin. JSON {"bin_hz", "bin_db_0_1"}.
struct SpectrumBins {
  std::vector<float> bin_hz;      // centre of the bin's range, Hz
  std::vector<float> bin_db_0_1;  // level: -90 dBFS and below 0, 0 dBFS 1
  std::vector<float> bin_mag;     // linear peak magnitude (1.0 = a full-scale sine); not written
};

// JSON {"peak", "rms", "crest_factor_db", "spectral_centroid_hz", "spectral_rolloff_85_hz"}.
struct ScalarFeatures {
  float peak{0.0f};
  float rms{0.0f};
  float crest_factor_db{0.0f};
  float spectral_centroid_hz{0.0f};
  float spectral_rolloff_85_hz{0.0f};
};

// The spectrum of the samples (periodic Hann window over the samples, transform length the
// smallest power of two that is at least max(L, 2) for L samples) folded into `bins` log-spaced
// bins (0 gives none). The whole capture is measured: only one longer than the largest transform,
// units::RealFft::MAX_SIZE samples (over six hours at 48 kHz), is measured over its first that
// many.
[[nodiscard]] SpectrumBins spectrum_log_bins(std::span<const float> samples, std::size_t bins, float sample_rate);

// The same measurement in caller-owned buffers: input value i is sample i times window entry i
// (0 past either), transformed by `fft` into `output`, folded into `bins` bins. Buffers whose
// lengths do not match the transform give empty levels at each bin's upper edge.
[[nodiscard]] SpectrumBins spectrum_log_bins_into_scratch(std::span<const float> samples, std::span<const float> window,
                                                          std::size_t bins, float sample_rate,
                                                          const units::RealFft& fft, std::span<float> input,
                                                          std::span<std::complex<float>> output);

// Folds the n/2 + 1 values of an n-point real transform into `bins` log-spaced bins (DC unused).
// Every spectrum routine takes at most MAX_FOLD_BINS bins.
[[nodiscard]] SpectrumBins fold_to_log_bins(std::span<const std::complex<float>> spectrum, std::size_t n,
                                            std::size_t bins, float sample_rate);

[[nodiscard]] ScalarFeatures scalar_features(std::span<const float> samples, const SpectrumBins& spectrum);

// The first frequency at which the running energy (weight squared) reaches `fraction` of the total.
[[nodiscard]] float spectral_rolloff_hz(std::span<const float> weights, std::span<const float> hz, float fraction);

}  // namespace tovix::audio_probe

namespace tovix::json {
template <>
struct Describe<audio_probe::SpectrumBins> {
  static const Descriptor<audio_probe::SpectrumBins>& get();
};
template <>
struct Describe<audio_probe::ScalarFeatures> {
  static const Descriptor<audio_probe::ScalarFeatures>& get();
};
}  // namespace tovix::json
