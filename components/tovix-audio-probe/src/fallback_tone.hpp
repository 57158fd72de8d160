// What the synth DI plays when its instrument cannot be rendered.
#pragma once

#include <vector>

namespace tovix::audio_probe {

// Half a second of a 220 Hz sine at 0.3, starting at phase 0.
[[nodiscard]] std::vector<float> fallback_tone(float sample_rate);

}  // namespace tovix::audio_probe
