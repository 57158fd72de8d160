// Ping-pong delays: one input, two outputs; the dry input on both channels plus echoes that
// alternate right, left, right... The wet path pans the input hard left into a two-channel
// one-sample feedback loop whose body swaps the channels, delays each and scales it by the
// feedback: sR[n] = x[n] + yL[n-1], sL[n] = yR[n-1], yR[n] = g sR[n-d], yL[n] = g sL[n-d].
//
// Times are held to [0.02, 2] s and the feedback to [0, 0.95]. The live and synced forms read
// their time per sample, smooth it (0.01 s halfway time) and read interpolating taps.
#pragma once

#include "tovix/kernels/effect_net.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/net.hpp"

namespace tovix::kernels {

inline constexpr float PING_PONG_MIN_S = 0.02f;
inline constexpr float PING_PONG_MAX_S = 2.0f;
inline constexpr float PING_PONG_MAX_FEEDBACK = 0.95f;
inline constexpr float PING_PONG_SMOOTH_S = 0.01f;

// clamp(beats x 60 / max(bpm, 1e-6), 0.02, 2) s, in 64-bit, returned in 32-bit.
[[nodiscard]] float ping_pong_synced_s(float bpm, double beats) noexcept;

[[nodiscard]] units::Net ping_pong_unit(float time_s, float feedback);
[[nodiscard]] units::Net ping_pong_live_unit(const Control& time_s, const Control& feedback);
[[nodiscard]] units::Net ping_pong_synced_unit(units::SharedCell tempo, const Control& feedback,
                                               double beats);

}  // namespace tovix::kernels
