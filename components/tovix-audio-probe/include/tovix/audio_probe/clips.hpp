// Four named demo phrases, each a clip stimulus with every note at velocity 100.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "tovix/audio_probe/stimulus.hpp"

namespace tovix::audio_probe::clips {

// The clip names in the order they are listed to a user.
inline constexpr std::array<std::string_view, 4> NAMES{"bass_riff", "chord_progression", "arp_up", "melody"};

// A two-bar bass riff; 10 notes, release 400 ms.
[[nodiscard]] MidiStimulus bass_riff();
// A major arpeggio up two octaves and back; 12 notes every 250 ms, release 400 ms.
[[nodiscard]] MidiStimulus arp_up();
// "bass_riff", "arp_up", "melody" or "chord_progression" (exact, case-sensitive), else none.
[[nodiscard]] std::optional<MidiStimulus> by_name(std::string_view name);

}  // namespace tovix::audio_probe::clips
