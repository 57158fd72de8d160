/*
 * Builds resynthesis units that rewrite the spectrum of each frame: a pitch shift by moving bins,
 * a freeze, a blur and a gate. Each effect is a callable over the frame's bins, handed to
 * units::Resynth by resynth(). Tables and work buffers are sized when the unit is built, so the
 * per-frame calls only index into them. Freeze and blur change magnitudes and reuse each bin's
 * current phase.
 */
#include "tovix/kernels/spectral.hpp"

#include <cmath>
#include <complex>
#include <memory>
#include <span>
#include <vector>

#include "tovix/numeric/rules.hpp"
#include "tovix/units/resynth.hpp"

namespace tovix::kernels {
namespace {

using Bins = std::span<std::complex<float>>;

// Output bin j takes source[j] (SPECTRAL_BINS means "silent"). With a ratio of 1 or more every
// source lies at or below its output bin, so the bins are rewritten from the top down in place;
// below 1 every source lies at or above, and they are rewritten from the bottom up.
struct BinRemap {
  std::vector<std::uint16_t> source;
  bool descending;
  void operator()(Bins bins) const noexcept {
    const std::size_t n = bins.size() < source.size() ? bins.size() : source.size();
    const auto move = [&](std::size_t j) {
      const std::size_t s = source[j];
      // The silent mark SPECTRAL_BINS is never below n, so it falls to the zero branch, as does a
      // source beyond a shorter frame.
      bins[j] = s < n ? bins[s] : std::complex<float>{};
    };
    // At ratio 2, bin 4 reads bin 2, which must not yet have been replaced by bin 1.
    if (descending) {
      for (std::size_t j = n; j-- > 0;) move(j);
    } else {
      for (std::size_t j = 0; j < n; ++j) move(j);
    }
  }
};

struct Freeze {
  float amount;
  std::vector<float> held;  // capacity for every bin; filled by the first frame
  bool has_held{false};
  void operator()(Bins bins) noexcept {
    // Magnitudes are captured once, from the first frame this copy processes, and stay fixed
    // afterwards.
    if (!has_held) {
      for (std::size_t k = 0; k < bins.size() && k < held.size(); ++k) held[k] = std::abs(bins[k]);
      has_held = true;
    }
    for (std::size_t j = 0; j < bins.size(); ++j) {
      const float h = j < held.size() ? held[j] : 0.0f;
      const float phi = std::arg(bins[j]);
      const std::complex<float> frozen{amount * h * std::cos(phi), amount * h * std::sin(phi)};
      // With amount 0.25, a held magnitude of 4 and a current one of 8, the result is 1 + 6 = 7 at
      // the current phase.
      bins[j] = frozen + (1.0f - amount) * bins[j];
    }
  }
};

struct Blur {
  std::size_t width;
  std::vector<double> prefix;  // prefix[k] = sum of the first k magnitudes
  void operator()(Bins bins) noexcept {
    const std::size_t n = bins.size() + 1 <= prefix.size() ? bins.size() : prefix.size() - 1;
    if (n == 0) return;
    prefix[0] = 0.0;
    // All magnitudes are summed before any bin is rewritten, so the means use unblurred values and
    // each costs one subtraction whatever the width.
    for (std::size_t k = 0; k < n; ++k) prefix[k + 1] = prefix[k] + std::abs(bins[k]);
    for (std::size_t j = 0; j < n; ++j) {
      // The window shrinks at the edges: with width 2, bin 1 of a long frame averages bins 0 to 3
      // and divides by 4.
      const std::size_t lo = j > width ? j - width : 0;
      const std::size_t hi = j + width < n - 1 ? j + width : n - 1;
      const float mean =
          static_cast<float>((prefix[hi + 1] - prefix[lo]) / static_cast<double>(hi - lo + 1));
      const float phi = std::arg(bins[j]);
      bins[j] = {mean * std::cos(phi), mean * std::sin(phi)};
    }
  }
};

struct Gate {
  float threshold;
  void operator()(Bins bins) const noexcept {
    for (auto& b : bins) {
      // A bin exactly at the threshold is kept, and a negative or NaN threshold keeps them all.
      if (std::abs(b) < threshold) b = {};
    }
  }
};

units::UnitBox resynth(units::FrameProcessor processor) {
  return std::make_unique<units::Resynth>(SPECTRAL_WINDOW, std::move(processor));
}

}  // namespace

float pitch_shift_ratio(double semitones) noexcept {
  const float r = static_cast<float>(std::pow(2.0, semitones / 12.0));
  // The floor keeps the ratio above zero for very low shifts, because pitch_source_bin divides by
  // it.
  return numeric::max(r, 0.001f);
}

std::size_t pitch_source_bin(std::size_t j, float ratio) noexcept {
  const float s = std::round(static_cast<float>(j) / ratio);
  // Zero and NaN are caught here and large values below, before the cast to an integer, which
  // would be undefined for them.
  if (!(s > 0.0f)) return 0;
  if (s >= static_cast<float>(SPECTRAL_BINS)) return SPECTRAL_BINS;
  return static_cast<std::size_t>(s);
}

std::size_t blur_width(double width) noexcept {
  if (!(width >= 1.0)) return 1;  // below one bin, negative and NaN
  const double held = width < static_cast<double>(MAX_BLUR_WIDTH)
                          ? std::trunc(width)
                          : static_cast<double>(MAX_BLUR_WIDTH);
  return static_cast<std::size_t>(held);
}

units::UnitBox bin_remap_pitch_shift_unit(double semitones) {
  const float r = pitch_shift_ratio(semitones);
  BinRemap remap{std::vector<std::uint16_t>(SPECTRAL_BINS), r >= 1.0f};
  for (std::size_t j = 0; j < SPECTRAL_BINS; ++j) {
    // SPECTRAL_BINS itself must fit in 16 bits, since it is stored as the silent mark.
    remap.source[j] = static_cast<std::uint16_t>(pitch_source_bin(j, r));
  }
  return resynth(std::move(remap));
}

units::UnitBox spectral_unit(SpectralProcess process, double value) {
  switch (process) {
    case SpectralProcess::Freeze:
      return resynth(Freeze{numeric::clamp_or(static_cast<float>(value), 0.0f, 1.0f, 0.0f),
                            std::vector<float>(SPECTRAL_BINS, 0.0f)});
    case SpectralProcess::Blur:
      return resynth(Blur{blur_width(value), std::vector<double>(SPECTRAL_BINS + 1, 0.0)});
    case SpectralProcess::Gate:
      return resynth(Gate{static_cast<float>(value)});
  }
  // A value outside the enumerators acts as a gate.
  return resynth(Gate{static_cast<float>(value)});
}

}  // namespace tovix::kernels
