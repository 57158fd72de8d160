// The sequencer: a song becomes the flat, sample-timed list of note events that the audition
// plays, and the song's length in samples. Pure functions of the song and the output rate; they
// run on the UI thread whenever the audition is handed a song, never on the audio thread.
//
// One factor converts ticks for the whole song:
//   samples per tick = (rate * 60) / (max(bpm, 1) * max(ppq, 1))   in f64; a NaN tempo counts as 1
// and a tick t lies at sample t * factor, truncated and saturated into u64 (NaN or negative: 0).
#pragma once

#include <cstdint>
#include <vector>

#include "tovix/midi/song.hpp"

namespace tovix::studio_audio {

enum class EventKind : std::uint8_t { NoteOn = 0, NoteOff = 1 };

// One note event at an absolute sample position; a plain 16-byte value.
struct TimedEvent {
  EventKind kind = EventKind::NoteOn;
  std::uint8_t pitch = 0;
  float velocity = 0.0f;  // 0..1 for a note on; not read for a note off
  std::uint64_t at = 0;   // samples from the start of the song
  friend bool operator==(const TimedEvent&, const TimedEvent&) = default;
};
static_assert(sizeof(TimedEvent) == 16);

[[nodiscard]] double samples_per_tick(const midi::Song& song, float sample_rate) noexcept;
[[nodiscard]] std::uint64_t tick_to_sample(std::uint64_t tick, double samples_per_tick) noexcept;

// A note on and a note off for every note of every track, sorted for playback: by sample, a note
// off before a note on at the same sample, otherwise in track order and note order. A note off
// lies at least one sample after its note on; velocities are velocity / 127 capped at 1.
[[nodiscard]] std::vector<TimedEvent> build_events(const midi::Song& song, float sample_rate);

// The sample of the largest start + len over all notes (wrapping u64 sum); 0 without notes.
[[nodiscard]] std::uint64_t length_samples(const midi::Song& song, float sample_rate) noexcept;

}  // namespace tovix::studio_audio
