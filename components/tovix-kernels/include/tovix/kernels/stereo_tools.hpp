// Stereo tools: the Haas widener (fixed and modulated), the modulated equal-power panner and the
// mid/side width (fixed and live).
//
// Widener delay for a width w: max(clamp(w, 0, 1) x 0.03, 0.0001) s (NaN counts as 0): the left
// channel is the input, the right the input delayed. Mid/side with width w in [0, 2] (a NaN
// width gives NaN outputs): M = (L + R) / 2, S = (L - R) / 2 w, outputs (M + S, M - S).
#pragma once

#include <array>

#include "tovix/kernels/effect_net.hpp"
#include "tovix/units/net.hpp"

namespace tovix::kernels {

inline constexpr float WIDENER_MIN_S = 0.0001f;
inline constexpr float WIDENER_MAX_S = 0.03f;
// Response time of the modulated widener's delay smoothing.
inline constexpr float WIDENER_SMOOTH_S = 0.01f;

[[nodiscard]] float widener_delay_s(float width) noexcept;
[[nodiscard]] float mid_side_width(float width) noexcept;
[[nodiscard]] std::array<float, 2> mid_side(float left, float right, float width) noexcept;

// One input, two outputs: left = x, right = x through a fixed delay of widener_delay_s(width).
[[nodiscard]] units::Net widener_unit(float width);
// The widener around a delay of its right side (one input, one output) built elsewhere.
[[nodiscard]] units::Net widener_around(units::Net delay);
// One input, two outputs: the delay follows the width network (one input, fed the unit's input;
// one output), mapped to seconds and smoothed with a 0.01 s halfway time, read from an
// interpolating tap held to [0.0001, 0.03] s.
[[nodiscard]] units::Net widener_mod_unit(units::Net width);
// One input, two outputs: equal-power pan at the position network's value (one input, fed the
// unit's input; one output), clamped to [-1, 1] per sample.
[[nodiscard]] units::Net pan_mod_unit(units::Net position);
// Two inputs, two outputs: the fixed mid/side width.
[[nodiscard]] units::Net mid_side_unit(float width);
// Two inputs, two outputs: the width read from the control every sample.
[[nodiscard]] units::Net mid_side_live_unit(const Control& width);
// No input, one output: the control's value.
[[nodiscard]] units::Net reader(const Control& control);

}  // namespace tovix::kernels
