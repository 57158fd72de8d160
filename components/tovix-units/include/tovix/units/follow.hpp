// Followers: three cascaded one-pole smoothers whose step response covers half of a step in a
// given time (the halfway time).
//
// - Follow: a smoother of the signed signal with one halfway time.
// - AFollow: an attack/release follower; each stage uses the attack time while its input is
//   above its state and the release time otherwise (rectify in front for a level detector).
//
// Both start from their first input by default: the first output after construction or reset
// equals the first input, so a follower does not glide up from zero. Either can instead start
// from zero (a level detector whose first loud sample is attacked like any other, or a gain that
// fades in). State and coefficients are double precision so that long times still settle on
// their target.
#pragma once

#include <cstdint>

#include "tovix/units/unit.hpp"

namespace tovix::units {

// Pole p of three identical stages y += (1 - p)(x - y) whose response to a unit step, sampled
// `samples` samples after the step (the step's own sample is 0, fractional counts allowed),
// equals 0.5. A count of 0 or less, or NaN, gives 0 (no smoothing).
[[nodiscard]] double three_stage_halfway_pole(double samples) noexcept;

// Where a follower starts after construction and reset.
enum class FollowStart : std::uint8_t {
  FirstInput,  // the first output equals the first input
  Zero,        // the state starts at 0
};

// Smoothing follower, one input and one output.
class Follow final : public FrameUnit<Follow, 1, 1> {
 public:
  static constexpr std::uint64_t ID = 0x75a2000000000001ULL;

  // `halfway_s`: seconds for the output to cover half of a step.
  explicit Follow(float halfway_s, FollowStart start = FollowStart::FirstInput) noexcept;

  void step(const float* in, float* out) noexcept {
    const double x = in[0];
    if (!primed_) prime(x);
    s0_ = x + pole_ * (s0_ - x);
    s1_ = s0_ + pole_ * (s1_ - s0_);
    s2_ = s1_ + pole_ * (s2_ - s1_);
    out[0] = static_cast<float>(s2_);
  }

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }
  void set_sample_rate(double rate) override;
  void reset() noexcept override {
    primed_ = start_ == FollowStart::Zero;
    s0_ = s1_ = s2_ = 0.0;
  }
  // SettingKind::Time sets a new halfway time (seconds); the state is kept.
  void set(const Setting& setting) noexcept override;
  void route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const override;

  [[nodiscard]] double pole() const noexcept { return pole_; }

 private:
  void prime(double x) noexcept {
    s0_ = s1_ = s2_ = x;
    primed_ = true;
  }
  void update() noexcept;

  // parameters
  float halfway_s_;
  FollowStart start_;
  double rate_{DEFAULT_SAMPLE_RATE};
  // derived
  double pole_{0};
  // state
  double s0_{0}, s1_{0}, s2_{0};
  bool primed_{start_ == FollowStart::Zero};
};

// Attack/release follower, one input and one output.
class AFollow final : public FrameUnit<AFollow, 1, 1> {
 public:
  static constexpr std::uint64_t ID = 0x75a2000000000002ULL;

  // Halfway times in seconds while rising (attack) and while falling (release).
  AFollow(float attack_s, float release_s, FollowStart start = FollowStart::FirstInput) noexcept;

  void step(const float* in, float* out) noexcept {
    const double x = in[0];
    if (!primed_) prime(x);
    s0_ = advance(s0_, x);
    s1_ = advance(s1_, s0_);
    s2_ = advance(s2_, s1_);
    out[0] = static_cast<float>(s2_);
  }

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }
  void set_sample_rate(double rate) override;
  void reset() noexcept override;
  // SettingKind::Attack and SettingKind::Release set a new halfway time (seconds) for rising or
  // falling, as the constructor sets it; the state is kept.
  void set(const Setting& setting) noexcept override;
  void route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const override;

 private:
  [[nodiscard]] double advance(double state, double target) const noexcept {
    const double p = target > state ? attack_pole_ : release_pole_;
    return target + p * (state - target);
  }
  void prime(double x) noexcept {
    s0_ = s1_ = s2_ = x;
    primed_ = true;
  }
  void update() noexcept;

  // parameters
  float attack_s_;
  float release_s_;
  FollowStart start_;
  double rate_{DEFAULT_SAMPLE_RATE};
  // derived
  double attack_pole_{0};
  double release_pole_{0};
  // state
  double s0_{0}, s1_{0}, s2_{0};
  bool primed_{start_ == FollowStart::Zero};
};

}  // namespace tovix::units
