#include "tovix/kernels/live_controls.hpp"

#include <cmath>

#include "tovix/kernels/operator.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/units/basic.hpp"

namespace tovix::kernels {

namespace {
constexpr float MIN_TIME = 0.0001f;

// One-pole coefficient of a time constant; NaN and short times act as the floor.
float pole(float period, float time) noexcept {
  return std::exp(-period / numeric::max(time, MIN_TIME));
}
}  // namespace

float live_period(double rate) noexcept {
  return 1.0f / static_cast<float>(numeric::max(rate, 1.0));
}

void LiveDcBlock::set_sample_rate(double rate) {
  sample_rate_ = static_cast<float>(numeric::max(rate, 1.0));
}

float LiveDcBlock::step(float x, float cutoff) noexcept {
  const float hi = numeric::max(0.45f * sample_rate_, 1.0f);
  // A NaN cutoff passes through both bounds (and into the state).
  float fc = cutoff < 1.0f ? 1.0f : cutoff;
  fc = fc > hi ? hi : fc;
  const float p = std::exp(fc * -6.2831855f / sample_rate_);
  const float y = p * prev_output_ + (x - prev_input_);
  prev_input_ = x;
  prev_output_ = y;
  return y;
}

float LiveLimiter::step(float x, float attack, float release) noexcept {
  const float a = std::fabs(x);
  const float c = pole(sample_period_, a > envelope_ ? attack : release);
  envelope_ = (1.0f - c) * a + envelope_ * c;
  const float g = envelope_ > 1.0f ? 1.0f / envelope_ : 1.0f;
  return numeric::clamp(x * g, -1.0f, 1.0f);
}

float LiveNormalize::step(float x, float target, float release) noexcept {
  const float a = std::fabs(x);
  const float tau = a > envelope_ ? 0.005f : numeric::max(release, 0.001f);
  const float c = std::exp(-sample_period_ / tau);
  envelope_ = (1.0f - c) * a + envelope_ * c;
  const float gain = numeric::min(numeric::max(target, 0.0f) / numeric::max(envelope_, 0.001f), 4.0f);
  return x * gain;
}

float LiveFollower::step(float x, float time) noexcept {
  const float c = pole(sample_period_, time);
  value_ = (1.0f - c) * x + value_ * c;
  return value_;
}

float LiveAsymFollower::step(float x, float attack, float release) noexcept {
  const float c = pole(sample_period_, x > envelope_ ? attack : release);
  envelope_ = (1.0f - c) * x + envelope_ * c;
  return envelope_;
}

void LivePhasor::set_sample_rate(double rate) {
  sample_rate_ = static_cast<float>(numeric::max(rate, 1.0));
}

float LivePhasor::step(float rate) noexcept {
  const float out = phase_;
  phase_ = wrap_unit(phase_ + numeric::max(rate, 0.0f) / sample_rate_);
  return out;
}

units::Net live_env() {
  return units::Net(LiveAsymFollower()) >>
         units::Net(units::shaper([](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }));
}

}  // namespace tovix::kernels
