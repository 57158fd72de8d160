// Small units of the shaping and stereo builders that the unit library does not offer as such.
#pragma once

#include <cmath>
#include <cstdint>

#include "tovix/numeric/rules.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::dsp_compile::detail {

// Automatic gain with per-sample target and time: inputs (audio, target, time s), one output.
// A one-pole level follower of |x| (time constant 0.005 s while |x| is above the level, max(time,
// 0.001) s otherwise, starting at 0) sets the gain min(max(target, 0) / max(level, 0.001), 4). A
// non-numeric level counts as 0.001, a non-numeric gain as 4, a non-numeric time as 0.001 s.
class LiveNormalize final : public units::FrameUnit<LiveNormalize, 3, 1> {
 public:
  static constexpr std::uint64_t ID = 0x7d5c000000000001ULL;
  static constexpr double ATTACK_S = 0.005;

  LiveNormalize() noexcept { update(); }

  void step(const float* in, float* out) noexcept {
    const float x = in[0];
    const float a = std::fabs(x);
    float c = attack_c_;
    if (!(a > level_)) {
      const float time = numeric::max(in[2], 0.001f);
      if (time != release_time_) {
        release_time_ = time;
        release_c_ = pole(time);
      }
      c = release_c_;
    }
    level_ = c * level_ + (1.0f - c) * a;
    const float t = numeric::max(in[1], 0.0f);
    const float gain = numeric::min(t / numeric::max(level_, 0.001f), 4.0f);
    out[0] = x * gain;
  }

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }
  void set_sample_rate(double rate) override {
    rate_ = rate;
    update();
  }
  void reset() noexcept override { level_ = 0.0f; }
  [[nodiscard]] float level() const noexcept { return level_; }

 private:
  [[nodiscard]] float pole(float seconds) const noexcept {
    return static_cast<float>(std::exp(-1.0 / (static_cast<double>(seconds) * rate_)));
  }
  void update() noexcept {
    attack_c_ = pole(static_cast<float>(ATTACK_S));
    release_time_ = -1.0f;  // recomputed on the next falling sample
  }

  // parameters
  double rate_{units::DEFAULT_SAMPLE_RATE};
  // derived
  float attack_c_{0};
  float release_time_{-1.0f};
  float release_c_{0};
  // state
  float level_{0};
};

}  // namespace tovix::dsp_compile::detail
