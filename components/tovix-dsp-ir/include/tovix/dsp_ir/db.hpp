// Decibels to linear gain, the per-sample law of the `db_to_lin` op and of the leaf factory's
// decibel-to-amplitude shaper.
#pragma once

#include <cmath>

namespace tovix::dsp_ir {

// 10 raised to x / 20, in single precision, unclamped: very negative inputs underflow to 0
// (negative infinity gives 0), large ones overflow to infinity, NaN stays NaN. Safe on the audio
// thread.
[[nodiscard]] inline float db_to_linear(float x) noexcept {
  return ::powf(10.0f, x / 20.0f);
}

}  // namespace tovix::dsp_ir
