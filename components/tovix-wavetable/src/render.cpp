#include "tovix/wavetable/render.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "tovix/numeric/rules.hpp"

namespace tovix::wavetable {

namespace {

constexpr std::size_t FRAME_MASK = FRAME_SIZE - 1;
static_assert((FRAME_SIZE & FRAME_MASK) == 0, "the sine table is indexed modulo a power of two");

// sin((k * PHASE_STEP) * TWO_PI) for k = 0..2047. Harmonic n at sample i reads entry
// (i * n) mod 2048: the same angle as sin((i * PHASE_STEP) * (n * TWO_PI)) up to the rounding of
// n * TWO_PI and of the product (a few 1e-13 at most), far below what a float frame can hold.
// Frames summed this way agree with the term-by-term sum to within 1e-13 before normalising.
const std::array<double, FRAME_SIZE>& sine_table() {
  static const std::array<double, FRAME_SIZE> table = [] {
    std::array<double, FRAME_SIZE> t{};
    for (std::size_t k = 0; k < FRAME_SIZE; ++k) {
      t[k] = std::sin((static_cast<double>(k) * PHASE_STEP) * TWO_PI);
    }
    return t;
  }();
  return table;
}

// Cubic smooth step: 0 at and below 0, 1 at and above 1.
double smooth_step(double x) noexcept {
  const double u = numeric::clamp(x, 0.0, 1.0);
  return (3.0 - 2.0 * u) * (u * u);
}

// Linear interpolation of a cycle at fractional sample position x, wrapping at the end.
double cyclic_read(const Frame& in, double x) noexcept {
  if (!std::isfinite(x)) return std::numeric_limits<double>::quiet_NaN();
  const std::size_t n = in.size();
  const double whole = std::floor(x);
  std::size_t i0 = static_cast<std::size_t>(numeric::rem_euclid(whole, static_cast<double>(n)));
  if (i0 >= n) i0 = 0;
  const std::size_t i1 = i0 + 1 == n ? 0 : i0 + 1;
  const double f = x - whole;
  return static_cast<double>(in[i1]) * f + static_cast<double>(in[i0]) * (1.0 - f);
}

std::vector<double> fold(const Frame& in, double drive) {
  const double g = 1.0 + 3.0 * numeric::max(drive, 0.0);
  std::vector<double> out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const double y = static_cast<double>(in[i]) * g + 1.0;
    double r = y - 4.0 * std::trunc(y / 4.0);
    if (r < 0.0) r += 4.0;
    out[i] = r <= 2.0 ? r - 1.0 : 3.0 - r;
  }
  return out;
}

std::vector<double> window(const Frame& in, double width, WindowShape shape) {
  std::vector<double> out(FRAME_SIZE, 0.0);
  // An empty cycle has nothing to squeeze in: the window stays silent.
  if (in.empty()) return out;
  double w = width;
  if (w < 0.05) w = 0.05;
  if (w > 1.0) w = 1.0;
  const double len = static_cast<double>(in.size());
  for (std::size_t i = 0; i < FRAME_SIZE; ++i) {
    const double t = static_cast<double>(i) * PHASE_STEP;
    if (!(t < w)) continue;
    const double u = t / w;
    double v = cyclic_read(in, u * len);
    if (shape == WindowShape::Cosine) {
      v *= numeric::min(smooth_step(u / 0.1), smooth_step((1.0 - u) / 0.1));
    }
    out[i] = v;
  }
  return out;
}

std::vector<double> warp(const Frame& in, double amount) {
  std::vector<double> out(FRAME_SIZE, 0.0);
  // An empty cycle has no sample to read: the warp stays silent.
  if (in.empty()) return out;
  const double a = numeric::clamp(amount, -1.0, 1.0);
  const double e = std::pow(2.0, 2.0 * a);
  const double len = static_cast<double>(in.size());
  for (std::size_t i = 0; i < FRAME_SIZE; ++i) {
    const double t = static_cast<double>(i) * PHASE_STEP;
    const double u = numeric::rem_euclid(std::pow(t, e), 1.0);
    out[i] = cyclic_read(in, u * len);
  }
  return out;
}

}  // namespace

Frame synthesize(std::span<const double> amps) {
  const auto& table = sine_table();
  // The harmonics that sound, in series order.
  std::array<std::size_t, HARMONIC_COUNT> number{};
  std::array<double, HARMONIC_COUNT> amp{};
  std::size_t active = 0;
  const std::size_t count = amps.size() < HARMONIC_COUNT ? amps.size() : HARMONIC_COUNT;
  for (std::size_t h = 0; h < count; ++h) {
    if (std::fabs(amps[h]) < SILENCE_FLOOR) continue;  // NaN is not skipped
    number[active] = h + 1;
    amp[active] = amps[h];
    ++active;
  }

  // A sum of sine-phase harmonics is odd about the middle of the cycle: sample 2048 - i is minus
  // sample i. Samples 0..1024 are summed and the rest mirrored from them.
  //
  // Each sample adds its terms in series order. Harmonics are taken a block at a time and
  // samples four at a time, so the accumulators stay in registers and their additions overlap.
  std::vector<double> acc(FRAME_SIZE, 0.0);
  constexpr std::size_t HALF = FRAME_SIZE / 2;
  constexpr std::size_t SUMMED = HALF + 4;  // 0..1024, rounded up to whole groups of four
  static_assert(SUMMED % 4 == 0 && SUMMED <= FRAME_SIZE);
  constexpr std::size_t BLOCK = 8;
  std::size_t first = 0;
  for (; first + BLOCK <= active; first += BLOCK) {
    const std::size_t* n = &number[first];
    const double* a = &amp[first];
    for (std::size_t i = 0; i < SUMMED; i += 4) {
      double x0 = acc[i];
      double x1 = acc[i + 1];
      double x2 = acc[i + 2];
      double x3 = acc[i + 3];
#pragma GCC unroll 8
      for (std::size_t j = 0; j < BLOCK; ++j) {
        const std::size_t k = i * n[j];
        x0 += table[k & FRAME_MASK] * a[j];
        x1 += table[(k + n[j]) & FRAME_MASK] * a[j];
        x2 += table[(k + 2 * n[j]) & FRAME_MASK] * a[j];
        x3 += table[(k + 3 * n[j]) & FRAME_MASK] * a[j];
      }
      acc[i] = x0;
      acc[i + 1] = x1;
      acc[i + 2] = x2;
      acc[i + 3] = x3;
    }
  }
  for (; first < active; ++first) {
    const std::size_t n = number[first];
    const double a = amp[first];
    for (std::size_t i = 0; i <= HALF; ++i) acc[i] += table[(i * n) & FRAME_MASK] * a;
  }
  for (std::size_t i = HALF + 1; i < FRAME_SIZE; ++i) acc[i] = -acc[FRAME_SIZE - i];
  return normalize(std::move(acc));
}

Frame normalize(std::vector<double> samples) {
  double peak = 0.0;
  for (const double s : samples) {
    const double m = std::fabs(s);
    if (m > peak) peak = m;  // NaN compares false and is passed over
  }
  Frame out(samples.size(), 0.0f);
  if (peak < SILENCE_FLOOR) return out;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    out[i] = static_cast<float>(samples[i] / peak);
  }
  return out;
}

void loudness_normalize(std::span<float> frame) noexcept {
  if (frame.empty()) return;
  float sum = 0.0f;
  float peak = 0.0f;
  for (const float s : frame) {
    sum += s * s;
    const float m = std::fabs(s);
    if (m > peak) peak = m;
  }
  const float rms = std::sqrt(sum / static_cast<float>(frame.size()));
  if (rms < SILENCE_FLOOR_F32 || peak < SILENCE_FLOOR_F32) return;
  const float gain = numeric::min(LOUDNESS_RMS_TARGET / rms, LOUDNESS_PEAK_CAP / peak);
  for (float& s : frame) s *= gain;
}

void apply_spectral(std::span<double> amps, const SpectralMod& mod, double pos) noexcept {
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, SpectralMod::HarmonicFilter>) {
          const double c = numeric::max(m.cutoff.value_at(pos), 1.0);
          const double w = numeric::max(m.width.value_at(pos), 0.25);
          const double h = w * 0.5;
          for (std::size_t i = 0; i < amps.size(); ++i) {
            const double n = static_cast<double>(i + 1);
            double g = 1.0;
            switch (m.mode) {
              case FilterMode::Lowpass: g = smooth_step(((c + w) - n) / w); break;
              case FilterMode::Highpass: g = smooth_step((n + (w - c)) / w); break;
              case FilterMode::Bandpass: g = smooth_step((w - std::fabs(n - c)) / w); break;
              case FilterMode::Comb: {
                const double k = numeric::max(numeric::round_half_away(n / c), 1.0);
                const double d = std::fabs(n - k * c);
                g = 0.15 + 0.85 * smooth_step((h - d) / h);
                break;
              }
            }
            amps[i] *= g;
          }
        } else if constexpr (std::is_same_v<T, SpectralMod::Formant>) {
          const double f1 = numeric::max(m.f1.value_at(pos), 1.0);
          const double f2 = numeric::max(m.f2.value_at(pos), 1.0);
          const double w = numeric::max(m.width.value_at(pos), 0.5);
          const double s = (w + w) * w;
          for (std::size_t i = 0; i < amps.size(); ++i) {
            const double n = static_cast<double>(i + 1);
            const double d1 = n - f1;
            const double d2 = n - f2;
            const double g = std::exp((-d1 * d1) / s) + 0.08 + 0.7 * std::exp((-d2 * d2) / s);
            amps[i] *= numeric::min(g, 1.5);
          }
        } else {
          const double d = m.db_per_octave.value_at(pos);
          for (std::size_t i = 0; i < amps.size(); ++i) {
            const double n = static_cast<double>(i + 1);
            amps[i] *= std::pow(10.0, (std::log2(n) * d) / 20.0);
          }
        }
      },
      mod.kind);
}

Frame apply_shape(Frame frame, const ShapeMod& mod, double pos) {
  const Frame in = std::move(frame);
  std::vector<double> out = std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, ShapeMod::Fold>) {
          return fold(in, m.drive.value_at(pos));
        } else if constexpr (std::is_same_v<T, ShapeMod::Window>) {
          return window(in, m.width.value_at(pos), m.shape);
        } else {
          return warp(in, m.amount.value_at(pos));
        }
      },
      mod.kind);
  return normalize(std::move(out));
}

}  // namespace tovix::wavetable
