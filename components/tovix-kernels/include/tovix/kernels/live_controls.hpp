// Live control nodes: small single-output units whose time, rate or cutoff arrives as an extra
// input and is read afresh every sample (the forms used when such an argument is bound to a host
// slot or wired to a modulation network). Audio is input 0, the parameters follow.
//
//   LiveDcBlock       audio, cutoff Hz         one-pole DC blocker (cutoff 1 Hz .. 0.45 x rate)
//   LiveLimiter       audio, attack s, release s   peak-envelope limiter, ceiling 1, no look-ahead
//   LiveNormalize     audio, target, release s     slow gain control, gain at most 4
//   LiveFollower      signal, time s           one-pole smoother of the signed signal
//   LiveAsymFollower  signal, attack s, release s  attack/release follower of the signed signal
//   LivePhasor        rate Hz                  ramp 0..1 (the output lags the advance by a sample)
//
// Follower coefficients are c = exp(-period / max(t, 0.0001)), recomputed every sample. All
// arithmetic is single precision.
#pragma once

#include <cmath>
#include <cstdint>

#include "tovix/kernels/operator.hpp"
#include "tovix/units/net.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::kernels {

// Seconds per sample for a rate, the rate floored at 1 Hz (in f32).
[[nodiscard]] float live_period(double rate) noexcept;

class LiveDcBlock final : public units::FrameUnit<LiveDcBlock, 2, 1> {
 public:
  static constexpr std::uint64_t ID = 0xa117000000000004ULL;
  std::uint64_t type_id() const noexcept override { return ID; }
  void set_sample_rate(double rate) override;
  void reset() noexcept override {
    prev_input_ = 0.0f;
    prev_output_ = 0.0f;
  }
  void step(const float* in, float* out) noexcept {
    const float hi = std::fmax(0.45f * sample_rate_, 1.0f);
    // A NaN cutoff passes through both bounds (and into the state).
    float fc = in[1] < 1.0f ? 1.0f : in[1];
    fc = fc > hi ? hi : fc;
    const float pole = std::exp(fc * -6.2831855f / sample_rate_);
    out[0] = pole * prev_output_ + (in[0] - prev_input_);
    prev_input_ = in[0];
    prev_output_ = out[0];
  }

 private:
  float sample_rate_{static_cast<float>(units::DEFAULT_SAMPLE_RATE)};
  float prev_input_{0};
  float prev_output_{0};
};

// The followers, limiter and normaliser: one state value and the sample period.
template <class D, std::size_t IN>
class LiveSmoother : public units::FrameUnit<D, IN, 1> {
 public:
  void set_sample_rate(double rate) override { sample_period_ = live_period(rate); }
  void reset() noexcept override { state_ = 0.0f; }

 protected:
  // exp(-period / max(time, 0.0001)); NaN and shorter times act as the floor.
  [[nodiscard]] float pole(float time) const noexcept {
    return std::exp(-sample_period_ / (time > 0.0001f ? time : 0.0001f));
  }
  // state = (1 - c) x + state c
  float follow(float x, float c) noexcept { return state_ = (1.0f - c) * x + state_ * c; }

  float sample_period_{live_period(units::DEFAULT_SAMPLE_RATE)};
  float state_{0};  // envelope or smoothed value
};

class LiveLimiter final : public LiveSmoother<LiveLimiter, 3> {
 public:
  static constexpr std::uint64_t ID = 0xa117000000000006ULL;
  std::uint64_t type_id() const noexcept override { return ID; }
  void step(const float* in, float* out) noexcept {
    const float a = std::fabs(in[0]);
    const float env = follow(a, pole(a > state_ ? in[1] : in[2]));
    const float y = in[0] * (env > 1.0f ? 1.0f / env : 1.0f);
    out[0] = y < -1.0f ? -1.0f : (y > 1.0f ? 1.0f : y);
  }
};

class LiveNormalize final : public LiveSmoother<LiveNormalize, 3> {
 public:
  static constexpr std::uint64_t ID = 0xa117000000000003ULL;
  std::uint64_t type_id() const noexcept override { return ID; }
  void step(const float* in, float* out) noexcept {
    const float a = std::fabs(in[0]);
    // A fixed 5 ms rise; the release floored at 1 ms (NaN too).
    const float tau = a > state_ ? 0.005f : (in[2] > 0.001f ? in[2] : 0.001f);
    const float env = follow(a, std::exp(-sample_period_ / tau));
    const float target = in[1] > 0.0f ? in[1] : 0.0f;
    out[0] = in[0] * std::fmin(target / std::fmax(env, 0.001f), 4.0f);
  }
};

class LiveFollower final : public LiveSmoother<LiveFollower, 2> {
 public:
  static constexpr std::uint64_t ID = 0xa117000000000001ULL;
  std::uint64_t type_id() const noexcept override { return ID; }
  void step(const float* in, float* out) noexcept { out[0] = follow(in[0], pole(in[1])); }
};

class LiveAsymFollower final : public LiveSmoother<LiveAsymFollower, 3> {
 public:
  static constexpr std::uint64_t ID = 0xa117000000000002ULL;
  std::uint64_t type_id() const noexcept override { return ID; }
  void step(const float* in, float* out) noexcept {
    out[0] = follow(in[0], pole(in[0] > state_ ? in[1] : in[2]));
  }
};

class LivePhasor final : public units::FrameUnit<LivePhasor, 1, 1> {
 public:
  static constexpr std::uint64_t ID = 0xa117000000000005ULL;
  std::uint64_t type_id() const noexcept override { return ID; }
  void set_sample_rate(double rate) override;
  void reset() noexcept override { phase_ = 0.0f; }
  void step(const float* in, float* out) noexcept {
    out[0] = phase_;
    // A NaN or negative rate counts as 0.
    phase_ = wrap_unit(phase_ + (in[0] > 0.0f ? in[0] : 0.0f) / sample_rate_);
  }

 private:
  float sample_rate_{static_cast<float>(units::DEFAULT_SAMPLE_RATE)};
  float phase_{0};
};

// The envelope of the `env` leaf behind its rectifier: a LiveAsymFollower whose output is
// clamped to [0, 1]. Inputs: rectified signal, attack s, release s.
[[nodiscard]] units::Net live_env();

}  // namespace tovix::kernels
