#include "tovix/kernels/autotune.hpp"

#include <bit>
#include <cmath>

#include "tovix/numeric/rules.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/resynth.hpp"
#include "tovix/units/simd.hpp"

namespace tovix::kernels {

namespace {
constexpr float EPS = 1.1920929e-7f;

constexpr std::uint16_t SCALE_MASKS[3] = {
    0x0fff,                                                                       // chromatic
    (1 << 0) | (1 << 2) | (1 << 4) | (1 << 5) | (1 << 7) | (1 << 9) | (1 << 11),  // major
    (1 << 0) | (1 << 2) | (1 << 3) | (1 << 5) | (1 << 7) | (1 << 8) | (1 << 10),  // natural minor
};

constexpr double PI_D = 3.141592653589793;
constexpr double TWO_PI_D = 6.283185307179586;
constexpr double HALF_PI_D = 1.5707963267948966;

double wrap_pi(double v) noexcept {
  double r = std::fmod(v + PI_D, TWO_PI_D);
  if (r < 0.0) r += TWO_PI_D;
  return r - PI_D;
}
}  // namespace

bool in_scale(int note, std::uint8_t key, std::uint8_t scale) noexcept {
  const int pc = numeric::rem_euclid(note - static_cast<int>(key), 12);
  return (SCALE_MASKS[scale < 3 ? scale : 0] >> pc) & 1;
}

int nearest_scale_note(float c, std::uint8_t key, std::uint8_t scale) noexcept {
  const int e = static_cast<int>(std::round(c));
  int best = e;
  float best_distance = INFINITY;
  for (int n = e - 12; n <= e + 12; ++n) {
    if (!in_scale(n, key, scale)) continue;
    const float d = std::fabs(static_cast<float>(n) - c);
    if (d < best_distance) {  // ascending, so a tie keeps the lower note
      best = n;
      best_distance = d;
    }
  }
  return best;
}

float correction_cents(float hz, std::uint8_t key, std::uint8_t scale) noexcept {
  if (!(hz > 0.0f) || !std::isfinite(hz)) return 0.0f;
  const float c = std::log2(hz / 440.0f) * 12.0f + 69.0f;
  return (static_cast<float>(nearest_scale_note(c, key, scale)) - c) * 100.0f;
}

// ---- PitchTracker ----

void PitchTracker::set_sample_rate(float rate) {
  const float r = numeric::max(rate, 1.0f);
  const float d = std::round(r / 12000.0f);
  decimation_ = d < 1.0f ? 1u : numeric::saturating_cast<std::uint32_t>(d);
  analysis_rate_ = r / static_cast<float>(decimation_);
  min_lag_ = std::max<std::uint32_t>(numeric::saturating_cast<std::uint32_t>(std::floor(analysis_rate_ / 1000.0f)), 1);
  max_lag_ = numeric::saturating_cast<std::uint32_t>(std::ceil(analysis_rate_ / 70.0f));
  const std::size_t n = std::max<std::size_t>(std::bit_ceil(std::size_t{3} * max_lag_), 512);
  ring_.assign(n, 0.0f);
  linear_.assign(n, 0.0f);
  mask_ = n - 1;
  corr_.assign(max_lag_ - min_lag_ + 1, 0.0f);
  write_pos_ = filled_ = 0;
  decim_count_ = 0;
  hop_countdown_ = n / 4;
}

void PitchTracker::restart() noexcept {
  std::fill(ring_.begin(), ring_.end(), 0.0f);
  filled_ = 0;
  write_pos_ = 0;
  hop_countdown_ = ring_.size() / 4;
  decim_count_ = 0;
}

PitchTracker::Result PitchTracker::push(float x) noexcept {
  if (++decim_count_ < decimation_) return {};
  decim_count_ = 0;
  const std::size_t n = ring_.size();
  const std::size_t filled_before = filled_;
  ring_[write_pos_] = x;
  write_pos_ = (write_pos_ + 1) & mask_;
  filled_ = std::min(n, filled_ + 1);
  if (filled_before + 1 < n) return {};
  if (hop_countdown_ > 0) {
    --hop_countdown_;
    return {};
  }
  hop_countdown_ = n / 4;
  return {true, analyse()};
}

float PitchTracker::analyse() noexcept {
  const std::size_t n = ring_.size();
  double energy = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const float v = ring_[(write_pos_ + k) & mask_];
    linear_[k] = v;
    energy += static_cast<double>(v) * static_cast<double>(v);
  }
  if (std::sqrt(static_cast<float>(energy) / static_cast<float>(n)) < 0.01f) return 0.0f;
  // Energies of the two windows of each lag from running sums: a covers samples 0 .. n - L - 1,
  // b covers L .. n - 1; the lags grow, so both windows shrink by one sample per lag.
  double aa = 0.0;
  for (std::size_t k = 0; k + min_lag_ < n; ++k) aa += static_cast<double>(linear_[k]) * linear_[k];
  double bb = 0.0;
  for (std::size_t k = min_lag_; k < n; ++k) bb += static_cast<double>(linear_[k]) * linear_[k];
  const float* x = linear_.data();
  for (std::uint32_t lag = min_lag_; lag <= max_lag_; ++lag) {
    const std::size_t count = n - lag;
    const float* b = x + lag;
    // Four lanes of partial sums, then the tail.
    units::simd::F4 acc = units::simd::splat(0.0f);
    std::size_t k = 0;
    for (; k + units::simd::LANES <= count; k += units::simd::LANES) {
      acc += units::simd::load(x + k) * units::simd::load(b + k);
    }
    float ab = (acc[0] + acc[1]) + (acc[2] + acc[3]);
    for (; k < count; ++k) ab += x[k] * b[k];
    const float norm = static_cast<float>(std::sqrt(numeric::max(aa, 0.0) * numeric::max(bb, 0.0)));
    corr_[lag - min_lag_] = ab / numeric::max(norm, EPS);
    // Next lag: a loses its last sample, b its first.
    aa -= static_cast<double>(x[count - 1]) * x[count - 1];
    bb -= static_cast<double>(b[0]) * b[0];
  }
  const std::size_t len = corr_.size();
  if (len < 3) return 0.0f;
  std::size_t peak = 0;
  for (std::size_t i = 1; i + 1 < len; ++i) {
    if (corr_[i] >= 0.8f && corr_[i] > corr_[i - 1] && corr_[i] >= corr_[i + 1]) {
      peak = i;
      break;
    }
  }
  if (peak == 0) return 0.0f;
  const float d = corr_[peak - 1] - 2.0f * corr_[peak] + corr_[peak + 1];
  const float offset =
      std::fabs(d) <= EPS ? 0.0f : numeric::clamp((corr_[peak - 1] - corr_[peak + 1]) * 0.5f / d, -0.5f, 0.5f);
  const float f = analysis_rate_ / (static_cast<float>(peak + min_lag_) + offset);
  return f > 0.0f && std::isfinite(f) ? f : 0.0f;
}

// ---- AutotuneControl ----

AutotuneControl::AutotuneControl(PitchTracker tracker, units::SharedCell ratio, std::uint8_t key,
                                 std::uint8_t scale) noexcept
    : UnitBase(3, 1), tracker_(std::move(tracker)), ratio_(std::move(ratio)), scale_(scale), key_(key) {}

void AutotuneControl::set_sample_rate(double rate) {
  sample_rate_ = numeric::max(static_cast<float>(rate), 1.0f);
  tracker_.set_sample_rate(sample_rate_);
  last_retune_ = -1.0f;
}

void AutotuneControl::reset() noexcept {
  tracker_.restart();
  smoothed_cents_ = 0.0f;
  smoothed_ratio_ = 1.0f;
  ratio_->set(1.0f);
}

float AutotuneControl::step(float x, float strength_in, float retune_in) noexcept {
  const float strength = numeric::clamp(strength_in, 0.0f, 1.0f);
  const float retune = numeric::clamp(retune_in, 0.0f, 0.25f);
  const auto result = tracker_.push(x);
  if (result.analysed) {
    target_cents_ = result.hz > 0.0f ? correction_cents(result.hz, key_, scale_) : 0.0f;
  }
  float c = strength * target_cents_;
  if (!std::isfinite(c)) c = 0.0f;
  if (retune > 0.0f) {
    if (retune != last_retune_) {
      glide_ = std::exp(-1.0f / (numeric::max(sample_rate_, 1.0f) * numeric::max(retune, 0.0001f)));
      last_retune_ = retune;
    }
    c = c * (1.0f - glide_) + glide_ * smoothed_cents_;
  }
  // The power of two only when the correction moved; the cell is compared every sample.
  if (c != smoothed_cents_) smoothed_ratio_ = std::exp2(c / 1200.0f);
  if (std::fabs(smoothed_ratio_ - ratio_->get()) > 0.000001f) ratio_->set(smoothed_ratio_);
  smoothed_cents_ = c;
  return x;
}

// ---- SpectralPitchShifter ----

SpectralPitchShifter::SpectralPitchShifter(std::size_t bins)
    : prev_phase_(bins, 0.0f), synth_phase_(bins, 0.0f), accum_(bins) {}

void SpectralPitchShifter::process(std::span<std::complex<float>> frame, float ratio) noexcept {
  const std::size_t bins = frame.size();
  if (prev_phase_.size() != bins) {
    // Only when a frame size differs from the one built for (never in the corrector's network).
    prev_phase_.assign(bins, 0.0f);
    synth_phase_.assign(bins, 0.0);
    accum_.assign(bins, {});
    has_prev_ = false;
  }
  std::fill(accum_.begin(), accum_.end(), std::complex<float>{});
  const float a = numeric::clamp(ratio, 0.5f, 2.0f);
  const std::size_t m = bins - 1;
  for (std::size_t i = 0; i < bins; ++i) {
    const float x = frame[i].real();
    const float y = frame[i].imag();
    // A bin that is not finite (the input held NaN or an infinity) is left out: it neither sounds
    // nor touches the phases, which stay finite for the frames after it.
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    const float phi = std::atan2(y, x);
    const float j = std::round(a * static_cast<float>(i));
    if (j >= 0.0f && j <= static_cast<float>(m)) {
      const auto t = static_cast<std::size_t>(j);
      if (has_prev_) {
        // The expected advance of bin i per quarter-window hop is i·π/2, and the shifted bin
        // advances a times that. Both are reduced modulo 2π exactly before they meet the phases
        // (a·i is exact in a double), and the running phase is kept in doubles, so its rounding
        // does not pile up frame after frame: at a ratio of 1 the output phase stays the input's.
        const double expected = static_cast<double>(i % 4) * HALF_PI_D;
        const double delta = wrap_pi(static_cast<double>(phi) - static_cast<double>(prev_phase_[i]) - expected);
        const double turns = std::fmod(static_cast<double>(a) * static_cast<double>(i), 4.0) * HALF_PI_D;
        synth_phase_[t] = wrap_pi(synth_phase_[t] + turns + static_cast<double>(a) * delta);
      } else {
        synth_phase_[t] = phi;
      }
      const float mag = std::sqrt(x * x + y * y);
      const double phase = synth_phase_[t];
      accum_[t] += std::complex<float>(mag * static_cast<float>(std::cos(phase)), mag * static_cast<float>(std::sin(phase)));
    }
    prev_phase_[i] = phi;
  }
  has_prev_ = true;
  std::copy(accum_.begin(), accum_.end(), frame.begin());
}

// ---- network ----

units::Net autotune_unit(std::uint8_t key, std::uint8_t scale, units::Net strength, units::Net retune) {
  auto ratio = units::make_cell(1.0f);
  PitchTracker tracker;
  tracker.set_sample_rate(static_cast<float>(units::DEFAULT_SAMPLE_RATE));
  units::Net control = (units::Net(units::Pass(1)) | std::move(strength) | std::move(retune)) >>
                       units::Net(AutotuneControl(std::move(tracker), ratio, key, scale));
  units::FrameProcessor shift = [shifter = SpectralPitchShifter(AUTOTUNE_WINDOW / 2 + 1),
                                 ratio](std::span<std::complex<float>> bins) mutable {
    shifter.process(bins, ratio->get());
  };
  return std::move(control) >> units::Net(units::Resynth(AUTOTUNE_WINDOW, std::move(shift)));
}

}  // namespace tovix::kernels
