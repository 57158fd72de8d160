// Ramp phase accumulator: one input (frequency in Hz), one output (phase in cycles, [0, 1)).
//
// Each sample outputs the current phase and then advances it by frequency / rate, wrapping with
// a Euclidean remainder, so negative frequencies run the ramp backwards. The first output after
// construction or reset is the start phase. The phase is kept in double precision.
#pragma once

#include <cstdint>

#include "tovix/numeric/rules.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::units {

class Phasor final : public FrameUnit<Phasor, 1, 1> {
 public:
  static constexpr std::uint64_t ID = 0x75a2000000000005ULL;

  // `start_phase` in cycles; it is wrapped into [0, 1) (NaN counts as 0).
  explicit Phasor(float start_phase = 0.0f) noexcept : start_(wrap(start_phase)) { reset(); }

  void step(const float* in, float* out) noexcept {
    // A phase a hair below 1 would round to 1.0f; it is the start of the next cycle.
    const float p = static_cast<float>(phase_);
    out[0] = p < 1.0f ? p : 0.0f;
    const double f = static_cast<double>(in[0]);
    // A NaN frequency leaves the phase where it is.
    if (f == f) phase_ = wrap(phase_ + f * sample_period_);
  }

  // The same steps over a block with the phase held in a register.
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override {
    const float* in = input[0];
    float* out = output[0];
    double phase = phase_;
    const double period = sample_period_;
    for (std::size_t i = 0; i < n; ++i) {
      const double f = static_cast<double>(in[i]);  // read first: the buffers may be one
      const float p = static_cast<float>(phase);
      out[i] = p < 1.0f ? p : 0.0f;
      if (f == f) phase = wrap(phase + f * period);
    }
    phase_ = phase;
  }

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }
  void set_sample_rate(double rate) override { sample_period_ = 1.0 / numeric::max(rate, 1.0); }
  void reset() noexcept override { phase_ = start_; }

 private:
  static double wrap(double x) noexcept {
    // The running ramp stays in [0, 2): there the remainder below is x itself or the exact x - 1.
    if (x >= 0.0 && x < 1.0) return x;
    if (x >= 1.0 && x < 2.0) return x - 1.0;
    if (!(x == x)) return 0.0;
    double r = numeric::rem_euclid(x, 1.0);
    return r >= 1.0 ? 0.0 : r;  // a tiny negative remainder can round up to 1
  }

  // parameters
  double start_;
  double sample_period_{1.0 / DEFAULT_SAMPLE_RATE};
  // state
  double phase_{0};
};

}  // namespace tovix::units
