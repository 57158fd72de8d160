// LFO-driven delay and phase effects: chorus (three swept taps), ensemble (mono in, stereo out,
// opposite sweeps per side), flanger (one swept tap in a feedback loop) and phaser (four swept
// allpasses in a feedback loop). Every LFO is the unit library's sine with a frequency input, and
// every swept delay is the library's linearly interpolating tap.
#pragma once

#include <array>
#include <variant>

#include "tovix/kernels/effect_net.hpp"
#include "tovix/units/net.hpp"

namespace tovix::kernels {

// Chorus voice k's delay for the LFO value s, from fixed separation and variation:
// S = max(separation, 0.0005), V = max(variation, 0.0001), d = S + 0.5 k V + 0.5 V s.
[[nodiscard]] float chorus_fixed_delay(float separation, float variation, int voice,
                                       float lfo) noexcept;
// The same from live values: S, V clamped to [0, 0.05], the delay clamped to [0, 0.05].
[[nodiscard]] float chorus_live_delay(float separation, float variation, int voice,
                                      float lfo) noexcept;

// One input, one output: y = x + 0.5 (v0 + v1 + v2). Fixed separation and variation give the
// fixed delay law, any cell the live one.
[[nodiscard]] units::Net chorus_unit(const Control& separation, const Control& variation,
                                     const Control& mod_hz);

// Ensemble voice k's delay for side sign sigma: (0.01 + 0.003 k) + sigma 0.003 clamp(depth, 0, 1) s.
[[nodiscard]] float ensemble_delay(int voice, float sign, float depth, float lfo) noexcept;

// One side of the ensemble: one input, one output, the three voices' mean.
[[nodiscard]] units::Net ensemble_wet_side(const Control& rate, const Control& depth, float sign);

// A mix: fixed, or a network with no input and one output.
using MixParam = std::variant<float, units::Net>;

// One input, two outputs. A fixed mix of 1 or more gives the wet pair alone; otherwise
// m = clamp(mix, 0, 1) per sample and each side is m wet + (1 - m) x.
[[nodiscard]] units::Net ensemble_unit(const Control& rate, const Control& depth, MixParam mix);

// Flanger delay bounds: fixed (m = max(min, 0), M = max(max, m + 0.0001)) or live
// (m = clamp(min, 0, 0.0199), M = max(clamp(max, 0, 0.02), m + 0.0001)); the delay is
// m + (M - m)(0.5 + 0.5 s).
[[nodiscard]] float flanger_delay(float min_s, float max_s, float lfo, bool live) noexcept;

// One input, one output: y = x + w, w = feedback tap(x + w delayed by one sample). `rate` and
// `feedback` are networks with no input and one output.
[[nodiscard]] units::Net flanger_unit(units::Net rate, units::Net feedback,
                                      const Control& min_delay, const Control& max_delay);

inline constexpr std::array<float, 4> PHASER_BASE_HZ = {300.0f, 600.0f, 1200.0f, 2400.0f};

// One input, one output: four allpass stages swept around B_k (1 + 0.5 s), in a feedback loop
// scaled by `feedback` (a network with no input and one output); y = x + loop.
[[nodiscard]] units::Net phaser_unit(const Control& rate, units::Net feedback);

}  // namespace tovix::kernels
