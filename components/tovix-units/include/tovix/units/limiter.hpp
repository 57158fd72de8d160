// Look-ahead peak limiter, one input and one output.
//
// Design: the audio is delayed by the look-ahead D = attack time in samples. For every incoming
// sample the gain it needs (ceiling / |x|, at most 1) enters a sliding minimum over D + 1
// samples; a moving average over the same D + 1 samples turns that minimum into a ramp that has
// reached the needed gain by the time the loud sample leaves the delay. Every sample the average
// covers is at most the gain of the sample being output, so the output never exceeds the ceiling.
// The gain recovers with a one-pole whose halfway time is the release time (it never rises above
// the ramp). A final clamp to the ceiling only absorbs rounding.
//
// The limiter delays its signal by D samples (reported by `route`).
#pragma once

#include <cstdint>
#include <vector>

#include "tovix/units/unit.hpp"

namespace tovix::units {

// Longest look-ahead the limiter accepts; longer attack times are held here.
inline constexpr double LIMITER_MAX_ATTACK_S = 1.0;

class Limiter final : public FrameUnit<Limiter, 1, 1> {
 public:
  static constexpr std::uint64_t ID = 0x75a2000000000003ULL;

  // Attack (look-ahead) and release times in seconds; NaN and negative times count as 0.
  // `ceiling` is the largest output magnitude (1.0 is full scale).
  Limiter(float attack_s, float release_s, float ceiling = 1.0f);

  void step(const float* in, float* out) noexcept;

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }
  void set_sample_rate(double rate) override;
  void reset() noexcept override;
  // SettingKind::Release sets a new release time (seconds), as the constructor sets it; the state
  // is kept. The attack, which sets the look-ahead and so the delay, stays as built.
  void set(const Setting& setting) noexcept override;
  void route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const override;

  // Look-ahead in samples at the current rate.
  [[nodiscard]] std::size_t lookahead() const noexcept { return window_ - 1; }
  // The look-ahead, and so the delay, of a limiter with this attack time at this rate (at least
  // 1): the attack held to [0, LIMITER_MAX_ATTACK_S] s (NaN as 0) times the rate, rounded half
  // away from zero. Whoever reports the limiter's latency asks here.
  [[nodiscard]] static std::size_t lookahead_samples(float attack_s, double rate) noexcept;

 private:
  void update();
  void update_release() noexcept;

  // parameters
  float attack_s_;
  float release_s_;
  float ceiling_;
  double rate_{DEFAULT_SAMPLE_RATE};
  // derived
  std::size_t window_{1};  // look-ahead + 1
  double release_pole_{0};
  // state
  std::vector<float> delay_;       // window_ samples of audio
  std::vector<float> min_value_;   // monotonic queue of needed gains (ring of window_)
  std::vector<std::uint64_t> min_index_;
  std::size_t min_head_{0};
  std::size_t min_size_{0};
  std::vector<float> box_;         // the last window_ sliding minima
  double box_sum_{0};
  std::size_t pos_{0};             // ring position of delay_ and box_
  std::uint64_t count_{0};         // samples seen
  double gain_{1};
};

}  // namespace tovix::units
