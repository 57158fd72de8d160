// The reverb tanks of the `reverb` (mono) and `reverb_stereo` ops, wet signal only: four damped
// feedback comb lines in parallel (base delays 29.7, 37.1, 41.1 and 43.7 ms), summed, scaled by
// 0.25 and passed through one double-precision state-variable allpass at 1700 Hz, Q 0.5.
//
// Each line is a one-sample feedback loop around: a delay line, a state-variable lowpass whose
// cutoff follows the damping, and the loop gain of the decay time. Per sample, for base delay b:
//   loop gain      g = min(0.995, 10^(-3 d / max(T, 0.1)))       (T the decay time to -60 dB)
//   damping cutoff 1000 + 9000 (1 - clamp(x, 0, 1)) Hz           (10 kHz at 0, 1 kHz at 1)
//   live delay     d = min(0.08, max(0.001, clamp(r, 10, 30) / 20 b))   (r the room size in m)
// A fixed room size (mono tank only) gives a fixed line of d = max(0.001, b max(r, 1) / 20) s.
#pragma once

#include <array>

#include "tovix/kernels/effect_net.hpp"
#include "tovix/units/net.hpp"

namespace tovix::kernels {

inline constexpr std::array<float, 4> REVERB_LINE_S = {0.0297f, 0.0371f, 0.0411f, 0.0437f};

[[nodiscard]] float reverb_loop_gain(float decay_s, float line_s) noexcept;
[[nodiscard]] float reverb_damping_hz(float damping) noexcept;
[[nodiscard]] float reverb_live_line_s(float room_m, float base_s) noexcept;
[[nodiscard]] float reverb_fixed_line_s(float room_m, float base_s) noexcept;

// Largest room size a slot's fixed lines hold room for (the op's range); a slot beyond it when
// the tank is built holds room for its own size, and is held there when it moves later.
inline constexpr float REVERB_SLOT_ROOM_MAX_M = 30.0f;

// One input, one output. A fixed `room` gives fixed lines; a cell gives interpolated taps. A
// slot's cell (`room_is_slot`) gives the fixed lines of its present value, moved (delay and loop
// gain) to the fixed lines of its value once a block where it moved.
[[nodiscard]] units::Net reverb_unit(const Control& room, const Control& time,
                                     const Control& damping, bool room_is_slot = false);

// Two inputs, two outputs: output c is the tank (always with live lines) of input c.
[[nodiscard]] units::Net reverb_stereo_unit(const Control& room, const Control& time,
                                            const Control& damping);

}  // namespace tovix::kernels
