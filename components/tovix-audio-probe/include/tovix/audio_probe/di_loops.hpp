// Two synthesized instrument loops to run an effect over: a plucked-guitar riff and a drum groove,
// each about two bars at 120 beats per minute, peak-normalised. Deterministic for a given rate;
// empty at a rate above MAX_RENDER_RATE (stimulus.hpp).
#pragma once

#include <vector>

namespace tovix::audio_probe::di_loops {

// 4.4 s of decaying-harmonic plucks (twelve notes), peak at most 0.7.
[[nodiscard]] std::vector<float> guitar_riff(float sample_rate);
// 4.2 s of kick, snare and hi-hat hits (24 in all), peak at most 0.8.
[[nodiscard]] std::vector<float> drum_loop(float sample_rate);

}  // namespace tovix::audio_probe::di_loops
