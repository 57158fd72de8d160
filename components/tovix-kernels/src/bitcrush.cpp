#include "tovix/kernels/bitcrush.hpp"

#include <cmath>

#include "tovix/kernels/operator.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::kernels {

float crush_quantize(float v, float scale) noexcept {
  const float y = v * scale;
  return trunc_f32(y + std::copysign(0.49999997f, y)) / scale;
}

float crush_scale(float bits) noexcept { return std::exp2(numeric::max(bits, 1.0f) - 1.0f); }

std::uint32_t crush_hold(float downsample) noexcept {
  if (std::isnan(downsample)) return 1;
  const auto h = numeric::round_to<std::uint32_t>(downsample);
  return h < 1 ? 1 : h;
}

float BitCrusherMod::step(float x, float bits) noexcept {
  if (counter_ == 0) {
    // A NaN depth passes the clamp and makes the held value NaN until the next instant.
    const float depth = numeric::clamp(bits, 1.0f, 16.0f);
    held_ = crush_quantize(x, std::exp2(depth - 1.0f));
  }
  counter_ = counter_ + 1 < hold_ ? counter_ + 1 : 0;
  return held_;
}

}  // namespace tovix::kernels
