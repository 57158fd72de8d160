// Bit crusher of the `bitcrush` leaf: amplitude quantisation and a sample-and-hold rate
// reduction, without filtering.
//
// - BitCrusher: bit depth and hold fixed at construction; 1 input, 1 output.
// - BitCrusherMod: inputs audio and bit depth (read only at sampling instants, clamped to 1..16).
//
// quantize(v, s) = round(v s) / s, halves away from zero; amplitudes are not clipped. With `hold`
// samples per held value, the first sample after construction or reset is taken at once.
#pragma once

#include <cstdint>

#include "tovix/units/unit.hpp"

namespace tovix::kernels {

[[nodiscard]] float crush_quantize(float v, float scale) noexcept;
// Levels per unit amplitude of a bit depth: 2^(max(bits, 1) - 1).
[[nodiscard]] float crush_scale(float bits) noexcept;
// Samples per held value: max(1, round(downsample)); NaN gives 1.
[[nodiscard]] std::uint32_t crush_hold(float downsample) noexcept;

class BitCrusher final : public units::UnitBase<BitCrusher> {
 public:
  static constexpr std::uint64_t ID = 0xb17c000000000001ULL;
  BitCrusher(float bits, float downsample) noexcept
      : UnitBase(1, 1), scale_(crush_scale(bits)), hold_(crush_hold(downsample)) {}

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override { output[0] = step(input[0]); }
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override {
    for (std::size_t i = 0; i < n; ++i) output[0][i] = step(input[0][i]);
  }
  void reset() noexcept override {
    held_ = 0.0f;
    counter_ = 0;
  }
  [[nodiscard]] float scale() const noexcept { return scale_; }
  [[nodiscard]] std::uint32_t hold() const noexcept { return hold_; }

 private:
  float step(float x) noexcept {
    if (counter_ == 0) held_ = crush_quantize(x, scale_);
    counter_ = counter_ + 1 < hold_ ? counter_ + 1 : 0;
    return held_;
  }
  float scale_;
  std::uint32_t hold_;
  float held_{0};
  std::uint32_t counter_{0};
};

class BitCrusherMod final : public units::UnitBase<BitCrusherMod> {
 public:
  static constexpr std::uint64_t ID = 0xb17c000000000002ULL;
  explicit BitCrusherMod(float downsample) noexcept : UnitBase(2, 1), hold_(crush_hold(downsample)) {}

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override {
    output[0] = step(input[0], input[1]);
  }
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override {
    for (std::size_t i = 0; i < n; ++i) output[0][i] = step(input[0][i], input[1][i]);
  }
  void reset() noexcept override {
    held_ = 0.0f;
    counter_ = 0;
  }
  [[nodiscard]] std::uint32_t hold() const noexcept { return hold_; }

 private:
  float step(float x, float bits) noexcept;
  std::uint32_t hold_;
  float held_{0};
  std::uint32_t counter_{0};
};

}  // namespace tovix::kernels
