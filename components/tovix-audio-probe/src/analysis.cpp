// Log-binned spectra and scalar features of mono audio.
#include "tovix/audio_probe/analysis.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tovix/json/json.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::audio_probe {

namespace {

constexpr float TWO_PI = 6.2831855f;

// The upper edge index of bin j of `bins` geometric bins over m transform values.
std::size_t upper_edge(std::size_t m, std::size_t j, std::size_t bins) noexcept {
  // The edge is m raised to (j + 1) / bins, rounded up, so each bin spans about the same frequency
  // ratio. With m = 1025 and 64 bins, bin 0 ends at ceil(1.11) = 2 and the last bin ends at about
  // m.
  const float exponent = static_cast<float>(j + 1) / static_cast<float>(bins);
  return numeric::saturating_cast<std::size_t>(std::ceil(std::pow(static_cast<float>(m), exponent)));
}

}  // namespace

// Covers the values from 1 up with adjoining ranges [lo, hi), one per bin, and keeps the loudest
// value of each range, so a narrow peak is not averaged away in a wide upper bin.
SpectrumBins fold_to_log_bins(std::span<const std::complex<float>> spectrum, std::size_t n, std::size_t bins,
                              float sample_rate) {
  // The cap comes before the three arrays are sized, so a huge request cannot drive their
  // allocation.
  bins = std::min(bins, MAX_FOLD_BINS);
  // n / 2 + 1 is the count of distinct values of a real transform; a shorter `spectrum` lowers it
  // so that the reads below stay in bounds.
  const std::size_t m = std::min(n / 2 + 1, spectrum.size());
  const float width = sample_rate / static_cast<float>(n);
  // A Hann window halves the mean level and a real sine splits between two mirrored values, so a
  // sine of amplitude A peaks near A * n / 4; 4 / n brings it back to A.
  const float scale = 4.0f / static_cast<float>(n);
  SpectrumBins out;
  out.bin_hz.assign(bins, 0.0f);
  out.bin_db_0_1.assign(bins, 0.0f);
  out.bin_mag.assign(bins, 0.0f);
  std::size_t lo = 1;  // the DC value is never used
  for (std::size_t j = 0; j < bins; ++j) {
    if (lo >= m) {
      // The spectrum is used up: the rest sit empty at the Nyquist frequency.
      const float nyquist = static_cast<float>(m == 0 ? 0 : m - 1) * width;
      std::fill(out.bin_hz.begin() + static_cast<std::ptrdiff_t>(j), out.bin_hz.end(), nyquist);
      break;
    }
    // Low edges lie closer together than one value, so each bin takes at least one. With m = 1025
    // and 64 bins, bin 1 also has its edge at 2 but starts there, and is widened to [2, 3). The
    // outer min stops rounding from passing m.
    const std::size_t hi = std::min(std::max(upper_edge(m, j, bins), lo + 1), m);
    float mag = 0.0f;
    for (std::size_t k = lo; k < hi; ++k) mag = numeric::max(mag, scale * std::hypot(spectrum[k].real(), spectrum[k].imag()));
    out.bin_mag[j] = mag;
    // The floor of 1e-7 (-140 dB) keeps the logarithm finite for an empty range.
    const float db = 20.0f * std::log10(numeric::max(mag, 1e-7f));
    // Maps -90 dB to 0 and 0 dB to 1, so -45 dB gives 0.5; louder or quieter values are clamped.
    out.bin_db_0_1[j] = std::clamp((db + 90.0f) / 90.0f, 0.0f, 1.0f);
    // `hi` is exclusive, so [1, 2) at n = 2048 and 48 kHz is placed at 1.5 * 23.4375, about 35.2
    // Hz.
    out.bin_hz[j] = static_cast<float>(lo + hi) * 0.5f * width;
    lo = hi;
  }
  return out;
}

// Measures the start of the input only, up to the largest transform size; later samples do not
// count.
SpectrumBins spectrum_log_bins(std::span<const float> samples, std::size_t bins, float sample_rate) {
  const std::span<const float> measured = samples.first(std::min(samples.size(), units::RealFft::MAX_SIZE));
  const std::size_t length = measured.size();
  // The transform length is the next power of two, at least 2: 3000 samples give 4096 with zeros
  // behind them, and empty input becomes two zeros.
  const std::size_t n = std::bit_ceil(std::max<std::size_t>(length, 2));
  std::vector<float> input(n, 0.0f);
  for (std::size_t i = 0; i < length; ++i) {
    // The window spans the real samples and not the padding, so the signal fades out before the
    // zeros begin instead of stopping at a step.
    const float w = 0.5f - 0.5f * std::cos((TWO_PI * static_cast<float>(i)) / static_cast<float>(length));
    input[i] = measured[i] * w;
  }
  const units::RealFft fft(n);
  std::vector<std::complex<float>> output(fft.bins());
  fft.forward(input.data(), output.data());
  return fold_to_log_bins(output, n, bins, sample_rate);
}

// The same measurement with the window, transform and buffers supplied by the caller, for repeated
// use without building them each time. `input` and `output` are overwritten, so concurrent calls
// must not share them.
SpectrumBins spectrum_log_bins_into_scratch(std::span<const float> samples, std::span<const float> window,
                                            std::size_t bins, float sample_rate, const units::RealFft& fft,
                                            std::span<float> input, std::span<std::complex<float>> output) {
  const std::size_t n = input.size();
  if (n != fft.size() || output.size() != fft.bins()) {
    // Buffers the transform cannot take: every bin empty, placed at the upper edge of its range.
    bins = std::min(bins, MAX_FOLD_BINS);
    const std::size_t m = n / 2 + 1;
    const float width = sample_rate / static_cast<float>(n);
    SpectrumBins out;
    out.bin_hz.resize(bins);
    out.bin_db_0_1.assign(bins, 0.0f);
    out.bin_mag.assign(bins, 0.0f);
    for (std::size_t i = 0; i < bins; ++i) out.bin_hz[i] = static_cast<float>(upper_edge(m, i, bins)) * width;
    return out;
  }
  // Each slot is written, with zeros where samples or window run out, so nothing from an earlier
  // call remains in `input`. Samples past n are ignored.
  for (std::size_t i = 0; i < n; ++i) {
    const float x = i < samples.size() ? samples[i] : 0.0f;
    const float w = i < window.size() ? window[i] : 0.0f;
    input[i] = x * w;
  }
  fft.forward(input.data(), output.data());
  return fold_to_log_bins(output, n, bins, sample_rate);
}

// Finds the first frequency at which the running sum of squared weights reaches the given fraction
// of the whole. Weights 1, 2, 1 give a total of 6 and, at 0.85, a target of 5.1; the sums 1, 5, 6
// pass it at the third entry.
float spectral_rolloff_hz(std::span<const float> weights, std::span<const float> hz, float fraction) {
  const std::size_t count = std::min(weights.size(), hz.size());
  if (count == 0) return 0.0f;
  float total = 0.0f;
  for (std::size_t i = 0; i < count; ++i) total += weights[i] * weights[i];
  const float target = numeric::clamp_or(fraction, 0.0f, 1.0f, 0.0f) * total;
  if (total < 1e-9f) return 0.0f;
  float running = 0.0f;
  for (std::size_t i = 0; i < count; ++i) {
    running += weights[i] * weights[i];
    if (running >= target) return hz[i];
  }
  // Reached when the comparisons above fail throughout, as they do when a weight is NaN.
  return hz[count - 1];
}

ScalarFeatures scalar_features(std::span<const float> samples, const SpectrumBins& spectrum) {
  ScalarFeatures f;
  if (!samples.empty()) {
    float sum = 0.0f;
    for (float x : samples) {
      f.peak = numeric::max(f.peak, std::fabs(x));
      sum += x * x;
    }
    f.rms = std::sqrt(sum / static_cast<float>(samples.size()));
  }
  // Silence reports 0 dB instead of dividing by zero. A full sine has a peak-to-RMS ratio of
  // 1.414, about 3 dB.
  f.crest_factor_db = f.rms < 1e-9f ? 0.0f : 20.0f * std::log10(numeric::max(f.peak / f.rms, 1e-9f));
  const std::size_t bins = std::min(spectrum.bin_mag.size(), spectrum.bin_hz.size());
  float weight = 0.0f;
  float moment = 0.0f;
  for (std::size_t i = 0; i < bins; ++i) {
    weight += spectrum.bin_mag[i];
    moment += spectrum.bin_mag[i] * spectrum.bin_hz[i];
  }
  // The centroid weights frequencies by magnitude, whereas the rolloff uses squared magnitude, so
  // loud bins pull harder on the rolloff.
  f.spectral_centroid_hz = (bins == 0 || weight < 1e-9f) ? 0.0f : moment / weight;
  f.spectral_rolloff_85_hz = spectral_rolloff_hz(spectrum.bin_mag, spectrum.bin_hz, 0.85f);
  return f;
}

}  // namespace tovix::audio_probe

namespace tovix::json {

namespace ap = audio_probe;

const Descriptor<ap::SpectrumBins>& Describe<ap::SpectrumBins>::get() {
  // `bin_mag` is left out of the JSON form; it serves the scalar features within the program.
  static const auto d = Record<ap::SpectrumBins>(
      "SpectrumBins", {field("bin_hz", &ap::SpectrumBins::bin_hz), field("bin_db_0_1", &ap::SpectrumBins::bin_db_0_1)});
  return d;
}

const Descriptor<ap::ScalarFeatures>& Describe<ap::ScalarFeatures>::get() {
  static const auto d = Record<ap::ScalarFeatures>(
      "ScalarFeatures", {field("peak", &ap::ScalarFeatures::peak), field("rms", &ap::ScalarFeatures::rms),
                         field("crest_factor_db", &ap::ScalarFeatures::crest_factor_db),
                         field("spectral_centroid_hz", &ap::ScalarFeatures::spectral_centroid_hz),
                         field("spectral_rolloff_85_hz", &ap::ScalarFeatures::spectral_rolloff_85_hz)});
  return d;
}

}  // namespace tovix::json
