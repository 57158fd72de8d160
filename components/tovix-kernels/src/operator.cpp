#include "tovix/kernels/operator.hpp"

#include <cmath>

#include "tovix/numeric/rules.hpp"

namespace tovix::kernels {

namespace {
constexpr float TWO_PI = dsp_ir::TWO_PI_F32;

float advance(float phase, float f, float period) noexcept {
  const float v = phase + f * period;
  return v - floor_f32(v);
}
float period_of(double rate) noexcept { return static_cast<float>(1.0 / numeric::max(rate, 1.0)); }
}  // namespace

float start_phase_from_degrees(float degrees) noexcept { return wrap_unit(degrees / 360.0f); }

// ---- FmOperator ----

float FmOperator::step(float f, float m, float b) noexcept {
  const float k = numeric::min(numeric::max(b, 0.0f), 8.0f) * 0.5f;
  const float q = ((older_output_ + last_output_) * k + m) / TWO_PI + phase_;
  // The second reduction turns a value that rounded up to 1.0 into 0.
  const float p = wrap_unit(wrap_unit(q));
  const float y = std::sin(p * TWO_PI);
  phase_ = advance(phase_, f, sample_period_);
  older_output_ = last_output_;
  last_output_ = y;
  return y;
}

void FmOperator::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  for (std::size_t i = 0; i < n; ++i) output[0][i] = step(input[0][i], input[1][i], input[2][i]);
}

// ---- PhaseModWave ----

float PhaseModWave::step(float f, float m) noexcept {
  const float p = wrap_unit(wrap_unit(m / TWO_PI + phase_));
  float y;
  switch (shape_) {
    case dsp_ir::BuiltinCycle::Sine:
      y = std::sin(p * TWO_PI);
      break;
    case dsp_ir::BuiltinCycle::Saw:
    case dsp_ir::BuiltinCycle::SoftSaw:
      y = 2.0f * p - 1.0f;
      break;
    case dsp_ir::BuiltinCycle::Triangle:
      y = 1.0f - 4.0f * std::fabs(p - 0.5f);
      break;
    case dsp_ir::BuiltinCycle::Square:
    case dsp_ir::BuiltinCycle::Pulse:
    default:
      y = p < 0.5f ? 1.0f : -1.0f;
      break;
  }
  phase_ = advance(phase_, f, sample_period_);
  return y;
}

void PhaseModWave::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  for (std::size_t i = 0; i < n; ++i) output[0][i] = step(input[0][i], input[1][i]);
}

void PhaseModWave::set_sample_rate(double rate) { sample_period_ = period_of(rate); }

// ---- PhaseModPulse ----

float PhaseModPulse::step(float f, float w, float m) noexcept {
  const float old = phase_;
  phase_ = advance(phase_, f, sample_period_);
  const float p = wrap_unit(old + m / TWO_PI);
  const float width = numeric::min(numeric::max(w, 0.01f), 0.99f);
  return width > p ? 1.0f : -1.0f;
}

void PhaseModPulse::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  for (std::size_t i = 0; i < n; ++i) output[0][i] = step(input[0][i], input[1][i], input[2][i]);
}

void PhaseModPulse::set_sample_rate(double rate) { sample_period_ = period_of(rate); }

}  // namespace tovix::kernels
