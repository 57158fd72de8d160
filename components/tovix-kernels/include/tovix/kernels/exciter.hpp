// The harmonic exciter (a saturated copy of the high band added to the input) and the plucked
// string (a Karplus-Strong loop rung by whatever excitation is fed into it).
#pragma once

#include "tovix/units/net.hpp"

namespace tovix::kernels {

// The exciter's highpass frequency: `freq_hz` clamped into the catalogue range of
// exciter.freq_hz (1000..12000 Hz), in 32-bit.
[[nodiscard]] float exciter_band_hz(float freq_hz);

// One input, one output: y = x + clamp(amount, 0, 1) tanh(3 HP(x)), HP a fixed state-variable
// highpass at exciter_band_hz(freq_hz), Q 0.7. `amount`: no input, one output.
[[nodiscard]] units::Net exciter_unit(units::Net amount, float freq_hz);

// Per-sample maps of the string.
[[nodiscard]] float pluck_loop_s(float freq_hz) noexcept;       // 1 / max(freq, 20)
[[nodiscard]] float pluck_cutoff_hz(float damping) noexcept;    // 200 + 8000 (1 - clamp(d, 0, 1))
[[nodiscard]] float pluck_loop_gain(float decay) noexcept;      // clamp(decay, 0, 0.995)

// One input (the excitation), one output (the loop's output, no dry path). The three arguments
// are networks with no input and one output.
[[nodiscard]] units::Net pluck_unit(units::Net freq_hz, units::Net decay_per_s,
                                    units::Net damping);

}  // namespace tovix::kernels
