// The voice patch that the instrument benchmarks play, the same for every figure it is compared
// with: voice k plays 55 * 2^(k/12) Hz, its lfo runs at 0.5 Hz from start phase k/64 and moves
// the cutoff over 1200 +- 600 Hz; Q 2, attack 5 ms, decay 80 ms, sustain 0.7, gain 0.05.
#pragma once

namespace tovix::bench_patch {

inline constexpr float LFO_HZ = 0.5f;
inline constexpr float CUTOFF_HZ = 1200.0f;
inline constexpr float CUTOFF_DEPTH_HZ = 600.0f;
inline constexpr float Q = 2.0f;
inline constexpr float ATTACK_S = 0.005f;
inline constexpr float DECAY_S = 0.080f;
inline constexpr float SUSTAIN = 0.7f;
inline constexpr float RELEASE_S = 0.3f;
inline constexpr float GAIN = 0.05f;

}  // namespace tovix::bench_patch
