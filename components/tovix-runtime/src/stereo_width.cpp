#include "tovix/runtime/stereo_width.hpp"

#include <cmath>
#include <cstdint>

#include "tovix/numeric/rules.hpp"

namespace tovix::runtime {

StereoWidener::StereoWidener(float sample_rate) {
  const float length = numeric::max(std::round(sample_rate * 0.00035f), 1.0f);
  line_.assign(numeric::saturating_cast<std::uint32_t>(length), 0.0f);
}

void StereoWidener::process(std::span<float> left, std::span<float> right, std::size_t n,
                            float width) noexcept {
  const float w = numeric::max(width, 0.0f);  // NaN gives 0
  const float k = numeric::min(numeric::max(w - 1.0f, 0.0f), 1.0f) * 0.3f;
  for (std::size_t i = 0; i < n; ++i) {
    const float d = line_[pos_];
    const float mid = (left[i] + right[i]) * 0.5f;
    line_[pos_] = mid;
    const float side = (left[i] - right[i]) * 0.5f * w;
    left[i] = mid + side + d * k;
    right[i] = mid - side - d * k;
    if (++pos_ == line_.size()) pos_ = 0;
  }
}

}  // namespace tovix::runtime
