/*
 * Three recursive filters on one channel: a one-pole lowpass, a DC blocker and a four-stage ladder
 * lowpass. A new rate or an accepted setting goes through update(), which derives the coefficients
 * that the sample loops only read. Sample history stays in members between calls, so each block or
 * single tick goes on from where the last one ended. The block loops work on local copies and
 * store the history back once at the end.
 */
#include "tovix/units/filter.hpp"

#include <cmath>

#include "tovix/numeric/rules.hpp"

namespace tovix::units {

namespace {
// Highest ladder cutoff as a fraction of the rate.
constexpr double LADDER_MAX_CUTOFF_RATIO = 0.4999;
}  // namespace

// ---- one-pole lowpass ----

OnePoleLowpass::OnePoleLowpass(float cutoff_hz) noexcept : UnitBase(1, 1), cutoff_(cutoff_hz) { update(); }

// The pole is e^(-TAU cutoff / rate): 1000 Hz at 48000 Hz gives about 0.877. A cutoff of 0 gives a
// pole of 1, which holds the last output.
void OnePoleLowpass::update() noexcept {
  pole_ = static_cast<float>(std::exp(-TAU * static_cast<double>(cutoff_) / rate_));
}
void OnePoleLowpass::set_sample_rate(double rate) {
  // A NaN rate fails the comparison and also becomes 1, so update() never divides by zero or NaN.
  rate_ = rate >= 1.0 ? rate : 1.0;
  update();
}
void OnePoleLowpass::set(const Setting& s) noexcept {
  if (s.kind == SettingKind::Cutoff || s.kind == SettingKind::CutoffQ || s.kind == SettingKind::CutoffQGain) {
    cutoff_ = s.a;
    update();
  }
}
void OnePoleLowpass::tick(const float* input, float* output) noexcept {
  // The two weights sum to 1, so a constant input settles at its own value.
  y1_ = (1.0f - pole_) * input[0] + pole_ * y1_;
  output[0] = y1_;
}
void OnePoleLowpass::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  const float p = pole_;
  const float a = 1.0f - p;
  float y = y1_;
  const float* in = input[0];
  float* out = output[0];
  for (std::size_t i = 0; i < n; ++i) {
    y = a * in[i] + p * y;
    out[i] = y;
  }
  y1_ = y;
}

// ---- DC blocker ----

DcBlocker::DcBlocker(float cutoff_hz) noexcept : UnitBase(1, 1), cutoff_(cutoff_hz) { update(); }

void DcBlocker::update() noexcept {
  pole_ = static_cast<float>(1.0 - TAU * static_cast<double>(cutoff_) / rate_);
}
void DcBlocker::set_sample_rate(double rate) {
  rate_ = rate >= 1.0 ? rate : 1.0;
  update();
}
void DcBlocker::set(const Setting& s) noexcept {
  if (s.kind == SettingKind::Cutoff) {
    cutoff_ = s.a;
    update();
  }
}
void DcBlocker::tick(const float* input, float* output) noexcept {
  const float x = input[0];
  // The difference cancels a constant input; a unit step from rest gives 1, pole, pole squared and
  // so on down to zero.
  const float y = x - x1_ + pole_ * y1_;
  x1_ = x;
  y1_ = y;
  output[0] = y;
}
void DcBlocker::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  const float p = pole_;
  float x1 = x1_;
  float y1 = y1_;
  const float* in = input[0];
  float* out = output[0];
  for (std::size_t i = 0; i < n; ++i) {
    const float x = in[i];
    const float y = x - x1 + p * y1;
    x1 = x;
    y1 = y;
    out[i] = y;
  }
  x1_ = x1;
  y1_ = y1;
}

// ---- ladder ----

LadderLowpass::LadderLowpass(float cutoff_hz, float q) noexcept
    : UnitBase(1, 1), cutoff_(cutoff_hz), q_(q) {
  update();
}

void LadderLowpass::update() noexcept {
  // The stages stay stable for cutoffs below half the rate: the cutoff is held in
  // [0, 0.4999 rate] (NaN counts as 0) and the resonance in [-1e6, 1e6] (NaN counts as 0).
  const double c = numeric::clamp_or(static_cast<double>(cutoff_), 0.0, LADDER_MAX_CUTOFF_RATIO * rate_, 0.0);
  const double q = numeric::clamp_or(static_cast<double>(q_), -1e6, 1e6, 0.0);
  // Cutoff as a fraction of half the rate: 12000 Hz at 48000 Hz gives f = 0.5, p_ = 0.7 and k_ of
  // about 0.414.
  const double f = 2.0 * c / rate_;
  p_ = f * (1.8 - 0.8 * f);
  k_ = 2.0 * std::sin(f * PI / 2.0) - 1.0;
  const double t = (1.0 - p_) * 1.386249;
  // The divisor has no real root (its least value is 3, at t = 3), so this cannot divide by zero.
  rez_ = q * (t * t + 12.0 + 6.0 * t) / (t * t + 12.0 - 6.0 * t);
}
void LadderLowpass::set_sample_rate(double rate) {
  rate_ = rate >= 1.0 ? rate : 1.0;
  update();
}
void LadderLowpass::set(const Setting& s) noexcept {
  if (s.kind == SettingKind::Cutoff) {
    cutoff_ = s.a;
  } else if (s.kind == SettingKind::CutoffQ) {
    cutoff_ = s.a;
    q_ = s.b;
  } else {
    return;
  }
  update();
}
void LadderLowpass::reset() noexcept {
  // Settings and coefficients survive; only the signal history is cleared.
  s0_ = s1_ = s2_ = s3_ = 0.0;
  px_ = ps0_ = ps1_ = ps2_ = 0.0;
}
void LadderLowpass::tick(const float* input, float* output) noexcept {
  const float* in[1] = {input};
  float* out[1] = {output};
  process(1, in, out);
}
void LadderLowpass::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  double s0 = s0_, s1 = s1_, s2 = s2_, s3 = s3_, px = px_, ps0 = ps0_, ps1 = ps1_, ps2 = ps2_;
  const double p = p_, k = k_, rez = rez_;
  const float* in = input[0];
  float* out = output[0];
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(in[i]);
    // The feedback takes the previous sample's s3, since this sample's is not known yet.
    const double u = x - rez * s3;
    // Stage order matters: each stage adds its input's new and previous values, so the previous
    // ones are replaced only after all four have run.
    s0 = (u + px) * p - k * s0;
    s1 = (s0 + ps0) * p - k * s1;
    s2 = (s1 + ps1) * p - k * s2;
    // tanh holds the output within -1 to 1, which also bounds the feedback to the size of rez.
    s3 = std::tanh((s2 + ps2) * p - k * s3);
    px = u;
    ps0 = s0;
    ps1 = s1;
    ps2 = s2;
    out[i] = static_cast<float>(s3);
  }
  s0_ = s0, s1_ = s1, s2_ = s2, s3_ = s3, px_ = px, ps0_ = ps0, ps1_ = ps1, ps2_ = ps2;
}

}  // namespace tovix::units
