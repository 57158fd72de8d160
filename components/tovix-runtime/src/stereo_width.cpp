#include "tovix/runtime/stereo_width.hpp"

#include <cmath>
#include <algorithm>
#include <cstdint>

#include "tovix/numeric/rules.hpp"
#include "tovix/units/simd.hpp"

namespace tovix::runtime {

StereoWidener::StereoWidener(float sample_rate) {
  const float length = numeric::max(std::round(sample_rate * 0.00035f), 1.0f);
  line_.assign(numeric::saturating_cast<std::uint32_t>(length), 0.0f);
}

namespace {

// Frames of one contiguous run of the ring: d = the ring slot (the mid `length` frames back), the
// slot takes this frame's mid. T is float or a four-lane vector; the arithmetic is the same.
template <class T>
void widen(T& l, T& r, T& slot, T half, T w, T k) noexcept {
  const T d = slot;
  const T mid = (l + r) * half;
  slot = mid;
  const T side = (l - r) * half * w;
  l = mid + side + d * k;
  r = mid - side - d * k;
}

}  // namespace

void StereoWidener::process(std::span<float> left, std::span<float> right, std::size_t n,
                            float width) noexcept {
  namespace simd = units::simd;
  const float w = numeric::max(width, 0.0f);  // NaN gives 0
  const float k = numeric::min(numeric::max(w - 1.0f, 0.0f), 1.0f) * 0.3f;
  const simd::F4 half4 = simd::splat(0.5f), w4 = simd::splat(w), k4 = simd::splat(k);
  // Each frame reads and rewrites its own slot, so a run up to the ring's end is lane-parallel.
  for (std::size_t i = 0; i < n;) {
    const std::size_t run = std::min(n - i, line_.size() - pos_);
    float* l = left.data() + i;
    float* r = right.data() + i;
    float* slot = line_.data() + pos_;
    std::size_t j = 0;
    for (; j + simd::LANES <= run; j += simd::LANES) {
      simd::F4 lv = simd::load(l + j), rv = simd::load(r + j), sv = simd::load(slot + j);
      widen(lv, rv, sv, half4, w4, k4);
      simd::store(l + j, lv);
      simd::store(r + j, rv);
      simd::store(slot + j, sv);
    }
    for (; j < run; ++j) widen(l[j], r[j], slot[j], 0.5f, w, k);
    i += run;
    pos_ += run;
    if (pos_ == line_.size()) pos_ = 0;
  }
}

}  // namespace tovix::runtime
