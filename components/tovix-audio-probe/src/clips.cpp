/*
 * Supplies fixed note sequences as MIDI stimuli, looked up by name or, for two of them, built by a
 * direct call. Each call builds a fresh stimulus from constants, so nothing is shared between
 * callers. Times are in milliseconds from the start of the clip.
 */
#include "tovix/audio_probe/clips.hpp"

#include <cstdint>
#include <initializer_list>
#include <utility>

namespace tovix::audio_probe::clips {

namespace {

struct Row {
  std::uint32_t at_ms;
  std::uint32_t dur_ms;
  std::uint8_t pitch;
};

// Gives each row the velocity 100, which is why the tables have no velocity column.
MidiStimulus clip(std::initializer_list<Row> rows, std::uint32_t release_ms) {
  midi::Clip c;
  c.release_ms = release_ms;
  c.notes.reserve(rows.size());
  for (const Row& r : rows) c.notes.push_back(ClipNote{r.at_ms, r.dur_ms, r.pitch, 100});
  return MidiStimulus{std::move(c)};
}

MidiStimulus melody() {
  return clip({{0, 440, 60}, {500, 440, 62}, {1000, 440, 64}, {1500, 900, 67}, {2500, 440, 64}, {3000, 440, 60}},
              500);
}

// Four triads one second apart, each held 950 ms, so 50 ms of rest separates the chords.
MidiStimulus chord_progression() {
  return clip({{0, 950, 45}, {0, 950, 48}, {0, 950, 52},
               {1000, 950, 41}, {1000, 950, 45}, {1000, 950, 48},
               {2000, 950, 48}, {2000, 950, 52}, {2000, 950, 55},
               {3000, 950, 43}, {3000, 950, 47}, {3000, 950, 50}},
              500);
}

}  // namespace

MidiStimulus bass_riff() {
  return clip({{0, 440, 28}, {500, 200, 28}, {750, 200, 31}, {1000, 440, 33}, {1500, 360, 35},
               {2000, 440, 28}, {2500, 200, 28}, {2750, 200, 31}, {3000, 440, 40}, {3500, 440, 38}},
              400);
}

// Steps of 250 ms with 220 ms holds leave 30 ms between notes; the twelfth starts at 2750 ms.
MidiStimulus arp_up() {
  constexpr std::uint8_t PITCHES[] = {48, 52, 55, 60, 64, 67, 72, 67, 64, 60, 55, 52};
  midi::Clip c;
  c.release_ms = 400;
  std::uint32_t at = 0;
  for (std::uint8_t p : PITCHES) {
    c.notes.push_back(ClipNote{at, 220, p, 100});
    at += 250;
  }
  return MidiStimulus{std::move(c)};
}

// Names match exactly, case included; an unknown one gives no value.
std::optional<MidiStimulus> by_name(std::string_view name) {
  if (name == "bass_riff") return bass_riff();
  if (name == "arp_up") return arp_up();
  if (name == "melody") return melody();
  if (name == "chord_progression") return chord_progression();
  return std::nullopt;
}

}  // namespace tovix::audio_probe::clips
