// Noise: a white noise generator (uniform in [-1, 1), seeded from the unit's hash) and a pinking
// filter that turns white noise into noise of equal energy per octave (-3 dB per octave).
#pragma once

#include <cstdint>

#include "tovix/units/unit.hpp"

namespace tovix::units {

// 0 inputs, 1 output. The seed comes from the hash its network assigns (ping with probe false);
// reset restarts the sequence from that seed.
class WhiteNoise final : public UnitBase<WhiteNoise> {
 public:
  static constexpr std::uint64_t ID = 0x7015000000000001ULL;
  explicit WhiteNoise(std::uint64_t seed = 0x2545f4914f6cdd1dULL) noexcept;

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void reset() noexcept override { state_ = seed_; }
  std::uint64_t ping(bool probe, std::uint64_t hash) override;

 private:
  static std::uint64_t scramble(std::uint64_t seed) noexcept;
  std::uint64_t seed_;
  std::uint64_t state_;
};

// 1 input (white noise), 1 output (pink noise). Seven one-pole sections weighted to approximate a
// -3 dB/octave slope over the audio band; the section poles are set for the running sample rate
// from their corner frequencies.
class PinkFilter final : public UnitBase<PinkFilter> {
 public:
  static constexpr std::uint64_t ID = 0x7015000000000002ULL;
  PinkFilter() noexcept;

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override;
  void reset() noexcept override;

 private:
  static constexpr int SECTIONS = 5;
  float step(float w) noexcept;
  // derived coefficients
  float pole_[SECTIONS]{};
  float weight_[SECTIONS]{};
  // state
  float b_[SECTIONS]{};
  float b5_{0};
  float b6_{0};
};

}  // namespace tovix::units
