// Phase-modulatable oscillators: the FM operator of the `fm_op` leaf and the analog shapes of the
// `oscillator` leaf under phase modulation.
//
// The modulation input (radians) offsets the phase that is read, never the phase that advances,
// so the pitch stays put at any depth. None of these is band-limited.
//
// - FmOperator: inputs frequency (Hz), phase modulation (rad), feedback amount (clamped to
//   0..8); a sine whose phase is also offset by the mean of its last two outputs times the
//   amount.
// - PhaseModWave: inputs frequency, phase modulation; sine, saw, square, triangle (soft saw plays
//   as a saw, pulse as a square: pulses use PhaseModPulse).
// - PhaseModPulse: inputs frequency, width (clamped to 0.01..0.99), phase modulation.
//
// The phase advances as v - floor(v), so a negative frequency runs backwards. The two wave units
// start at phase 0 and return to their start phase on reset.
//
// PhaseModWave and PhaseModPulse have lane forms: copies side by side (each with its own phase,
// rate and inputs) give each copy's own samples bit for bit, every input may come held.
//
// - FedOscillator: one of these with the sources of its inputs (units with no input and one
//   output each), as the pipe of the sources' stack into the oscillator, which it hashes and routes
//   as; unlike that pipe it runs in lanes, sources and oscillator alike.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "tovix/dsp_ir/cycle.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::kernels {

// trunc(v) for floats without a library call (exact: every float of magnitude 2^23 or more is
// already whole; infinities and NaN give NaN, which callers treat like any other NaN).
[[nodiscard]] inline float trunc_f32(float v) noexcept {
  if (std::fabs(v) < 8388608.0f) return static_cast<float>(static_cast<std::int32_t>(v));
  return v == v && std::fabs(v) != INFINITY ? v : v - v;
}
// floor(v), exact in the same way.
[[nodiscard]] inline float floor_f32(float v) noexcept {
  const float t = trunc_f32(v);
  return v < t ? t - 1.0f : t;
}
// Reduction into [0, 1): truncating remainder (v - trunc(v), exact), plus 1 when negative.
[[nodiscard]] inline float wrap_unit(float v) noexcept {
  const float r = v - trunc_f32(v);
  return r < 0.0f ? r + 1.0f : r;
}
// A start phase in degrees as a fraction of a cycle in [0, 1).
[[nodiscard]] float start_phase_from_degrees(float degrees) noexcept;

class FmOperator final : public units::UnitBase<FmOperator> {
 public:
  static constexpr std::uint64_t ID = 0xf110000000000001ULL;
  FmOperator() noexcept : UnitBase(3, 1) {}

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override {
    output[0] = step(input[0], input[1], input[2]);
  }
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override { sample_period_ = static_cast<float>(1.0 / rate); }
  void reset() noexcept override {
    phase_ = 0.0f;
    last_output_ = 0.0f;
    older_output_ = 0.0f;
  }

 private:
  float step(float f, float m, float b) noexcept;
  float phase_{0};
  float sample_period_{static_cast<float>(1.0 / units::DEFAULT_SAMPLE_RATE)};
  float last_output_{0};
  float older_output_{0};
};

class PhaseModWaveLanes;
class PhaseModPulseLanes;

class PhaseModWave final : public units::UnitBase<PhaseModWave> {
 public:
  static constexpr std::uint64_t ID = 0xf110000000000006ULL;
  PhaseModWave(dsp_ir::BuiltinCycle shape, float start_degrees) noexcept
      : UnitBase(2, 1), start_phase_(start_phase_from_degrees(start_degrees)), shape_(shape) {}

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override { output[0] = step(input[0], input[1]); }
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override;
  void reset() noexcept override { phase_ = start_phase_; }
  [[nodiscard]] std::unique_ptr<units::LaneUnit> lane_form() const override;
  [[nodiscard]] dsp_ir::BuiltinCycle shape() const noexcept { return shape_; }

 private:
  friend class PhaseModWaveLanes;
  friend class PmLanes;
  float step(float f, float m) noexcept;
  float phase_{0};
  float sample_period_{static_cast<float>(1.0 / units::DEFAULT_SAMPLE_RATE)};
  float start_phase_;
  dsp_ir::BuiltinCycle shape_;
};

class PhaseModPulse final : public units::UnitBase<PhaseModPulse> {
 public:
  static constexpr std::uint64_t ID = 0xf110000000000007ULL;
  explicit PhaseModPulse(float start_degrees) noexcept
      : UnitBase(3, 1), start_phase_(start_phase_from_degrees(start_degrees)) {}

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override {
    output[0] = step(input[0], input[1], input[2]);
  }
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override;
  void reset() noexcept override { phase_ = start_phase_; }
  [[nodiscard]] std::unique_ptr<units::LaneUnit> lane_form() const override;

 private:
  friend class PmLanes;
  float step(float f, float w, float m) noexcept;
  float phase_{0};
  float sample_period_{static_cast<float>(1.0 / units::DEFAULT_SAMPLE_RATE)};
  float start_phase_;
};

class FedOscillator final : public units::UnitBase<FedOscillator> {
  class Lanes;

 public:
  static constexpr std::uint64_t ID = 0xf110000000000008ULL;
  static constexpr std::size_t MAX_SOURCES = 3;

  // One source per input of the oscillator (at most MAX_SOURCES), in input order.
  FedOscillator(std::vector<units::UnitBox> sources, units::UnitBox oscillator);
  FedOscillator(const FedOscillator& other);

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override;
  void reset() noexcept override;
  void set(const units::Setting& setting) noexcept override;
  void allocate() override;
  std::uint64_t ping(bool probe, std::uint64_t hash) override;
  void route(std::span<const units::SignalInfo> inputs, std::span<units::SignalInfo> outputs) const override;
  [[nodiscard]] std::unique_ptr<units::LaneUnit> lane_form() const override;

 private:
  std::vector<units::UnitBox> sources_;
  units::UnitBox oscillator_;
  units::BlockBuffer feed_;
};

}  // namespace tovix::kernels
