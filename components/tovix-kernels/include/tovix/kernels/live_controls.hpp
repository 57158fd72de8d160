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

#include <cstdint>

#include "tovix/units/net.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::kernels {

// Seconds per sample for a rate, the rate floored at 1 Hz (in f32).
[[nodiscard]] float live_period(double rate) noexcept;

class LiveDcBlock final : public units::UnitBase<LiveDcBlock> {
 public:
  static constexpr std::uint64_t ID = 0xa117000000000004ULL;
  LiveDcBlock() noexcept : UnitBase(2, 1) {}
  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* in, float* out) noexcept override { out[0] = step(in[0], in[1]); }
  void process(std::size_t n, const float* const* in, float* const* out) noexcept override {
    for (std::size_t i = 0; i < n; ++i) out[0][i] = step(in[0][i], in[1][i]);
  }
  void set_sample_rate(double rate) override;
  void reset() noexcept override {
    prev_input_ = 0.0f;
    prev_output_ = 0.0f;
  }

 private:
  float step(float x, float cutoff) noexcept;
  float sample_rate_{static_cast<float>(units::DEFAULT_SAMPLE_RATE)};
  float prev_input_{0};
  float prev_output_{0};
};

class LiveLimiter final : public units::UnitBase<LiveLimiter> {
 public:
  static constexpr std::uint64_t ID = 0xa117000000000006ULL;
  LiveLimiter() noexcept : UnitBase(3, 1) {}
  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* in, float* out) noexcept override { out[0] = step(in[0], in[1], in[2]); }
  void process(std::size_t n, const float* const* in, float* const* out) noexcept override {
    for (std::size_t i = 0; i < n; ++i) out[0][i] = step(in[0][i], in[1][i], in[2][i]);
  }
  void set_sample_rate(double rate) override { sample_period_ = live_period(rate); }
  void reset() noexcept override { envelope_ = 0.0f; }

 private:
  float step(float x, float attack, float release) noexcept;
  float sample_period_{live_period(units::DEFAULT_SAMPLE_RATE)};
  float envelope_{0};
};

class LiveNormalize final : public units::UnitBase<LiveNormalize> {
 public:
  static constexpr std::uint64_t ID = 0xa117000000000003ULL;
  LiveNormalize() noexcept : UnitBase(3, 1) {}
  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* in, float* out) noexcept override { out[0] = step(in[0], in[1], in[2]); }
  void process(std::size_t n, const float* const* in, float* const* out) noexcept override {
    for (std::size_t i = 0; i < n; ++i) out[0][i] = step(in[0][i], in[1][i], in[2][i]);
  }
  void set_sample_rate(double rate) override { sample_period_ = live_period(rate); }
  void reset() noexcept override { envelope_ = 0.0f; }

 private:
  float step(float x, float target, float release) noexcept;
  float sample_period_{live_period(units::DEFAULT_SAMPLE_RATE)};
  float envelope_{0};
};

class LiveFollower final : public units::UnitBase<LiveFollower> {
 public:
  static constexpr std::uint64_t ID = 0xa117000000000001ULL;
  LiveFollower() noexcept : UnitBase(2, 1) {}
  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* in, float* out) noexcept override { out[0] = step(in[0], in[1]); }
  void process(std::size_t n, const float* const* in, float* const* out) noexcept override {
    for (std::size_t i = 0; i < n; ++i) out[0][i] = step(in[0][i], in[1][i]);
  }
  void set_sample_rate(double rate) override { sample_period_ = live_period(rate); }
  void reset() noexcept override { value_ = 0.0f; }

 private:
  float step(float x, float time) noexcept;
  float sample_period_{live_period(units::DEFAULT_SAMPLE_RATE)};
  float value_{0};
};

class LiveAsymFollower final : public units::UnitBase<LiveAsymFollower> {
 public:
  static constexpr std::uint64_t ID = 0xa117000000000002ULL;
  LiveAsymFollower() noexcept : UnitBase(3, 1) {}
  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* in, float* out) noexcept override { out[0] = step(in[0], in[1], in[2]); }
  void process(std::size_t n, const float* const* in, float* const* out) noexcept override {
    for (std::size_t i = 0; i < n; ++i) out[0][i] = step(in[0][i], in[1][i], in[2][i]);
  }
  void set_sample_rate(double rate) override { sample_period_ = live_period(rate); }
  void reset() noexcept override { envelope_ = 0.0f; }

 private:
  float step(float x, float attack, float release) noexcept;
  float sample_period_{live_period(units::DEFAULT_SAMPLE_RATE)};
  float envelope_{0};
};

class LivePhasor final : public units::UnitBase<LivePhasor> {
 public:
  static constexpr std::uint64_t ID = 0xa117000000000005ULL;
  LivePhasor() noexcept : UnitBase(1, 1) {}
  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* in, float* out) noexcept override { out[0] = step(in[0]); }
  void process(std::size_t n, const float* const* in, float* const* out) noexcept override {
    for (std::size_t i = 0; i < n; ++i) out[0][i] = step(in[0][i]);
  }
  void set_sample_rate(double rate) override;
  void reset() noexcept override { phase_ = 0.0f; }

 private:
  float step(float rate) noexcept;
  float sample_rate_{static_cast<float>(units::DEFAULT_SAMPLE_RATE)};
  float phase_{0};
};

// The envelope of the `env` leaf behind its rectifier: a LiveAsymFollower whose output is
// clamped to [0, 1]. Inputs: rectified signal, attack s, release s.
[[nodiscard]] units::Net live_env();

}  // namespace tovix::kernels
