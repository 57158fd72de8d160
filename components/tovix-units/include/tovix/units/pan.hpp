// Equal-power panners. The position p in [-1, 1] (-1 hard left, 0 centre, +1 hard right) gives
// the angle θ = (p + 1)·π/4 and the outputs (x·cos θ, x·sin θ): both channels at cos(π/4) in the
// centre, (x, 0) at -1 and (0, x) at +1 exactly.
//
// - Pan: a fixed position, one input, two outputs.
// - PanMod: the position as a second input, read every sample (two inputs, two outputs).
// Positions are clamped to [-1, 1]; a NaN position counts as the centre.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

#include "tovix/numeric/rules.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::units {

struct PanGains {
  float left{0};
  float right{0};
};

// Gains of the equal-power law for a position. cos θ is computed as sin(π/2 − θ) so that the
// hard positions come out as exact zeros and ones.
[[nodiscard]] inline PanGains pan_gains(float position) noexcept {
  const float p = numeric::clamp_or(position, -1.0f, 1.0f, 0.0f);
  constexpr float QUARTER_PI = static_cast<float>(std::numbers::pi / 4.0);
  return {std::sin((1.0f - p) * QUARTER_PI), std::sin((1.0f + p) * QUARTER_PI)};
}

class Pan final : public FrameUnit<Pan, 1, 2> {
 public:
  static constexpr std::uint64_t ID = 0x75a2000000000006ULL;

  explicit Pan(float position) noexcept : gains_(pan_gains(position)) {}

  void step(const float* in, float* out) noexcept {
    out[0] = in[0] * gains_.left;
    out[1] = in[0] * gains_.right;
  }

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }
  void set(const Setting& setting) noexcept override {
    if (setting.kind == SettingKind::Value) gains_ = pan_gains(setting.a);
  }
  void route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const override {
    const SignalInfo& x = inputs[0];
    if (x.kind == SignalInfo::Kind::Constant) {
      outputs[0] = SignalInfo::constant(static_cast<double>(static_cast<float>(x.value) * gains_.left));
      outputs[1] = SignalInfo::constant(static_cast<double>(static_cast<float>(x.value) * gains_.right));
    } else {
      outputs[0] = x;
      outputs[1] = x;
    }
  }

 private:
  PanGains gains_;
};

class PanMod final : public FrameUnit<PanMod, 2, 2> {
 public:
  static constexpr std::uint64_t ID = 0x75a2000000000007ULL;

  PanMod() noexcept = default;

  void step(const float* in, float* out) noexcept {
    const PanGains g = pan_gains(in[1]);
    out[0] = in[0] * g.left;
    out[1] = in[0] * g.right;
  }

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }
  void route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const override {
    if (inputs[0].kind == SignalInfo::Kind::Latency) {
      outputs[0] = inputs[0];
      outputs[1] = inputs[0];
    } else {
      outputs[0] = SignalInfo::unknown();
      outputs[1] = SignalInfo::unknown();
    }
  }
};

}  // namespace tovix::units
