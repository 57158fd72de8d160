/*
 * Converts a song from ticks to samples: a sorted list of note events and a total length. Both use
 * the same factor from samples_per_tick, so event positions and the song's end lie on one scale
 * for play_block.
 */
#include "tovix/studio_audio/sequencer.hpp"

#include <algorithm>
#include <cmath>

#include "tovix/numeric/rules.hpp"

namespace tovix::studio_audio {

// At 48000 Hz, 120 bpm and 480 ticks per quarter, a tick is 48000 * 60 / (120 * 480) = 50 samples.
// Tempo and resolution are held to at least 1 to avoid a division by zero; NaN is tested apart
// because std::max would return it.
double samples_per_tick(const midi::Song& song, float sample_rate) noexcept {
  const double bpm = std::isnan(song.bpm) ? 1.0 : std::max(song.bpm, 1.0);
  const double ppq = std::max<double>(song.ppq, 1.0);
  return (static_cast<double>(sample_rate) * 60.0) / (bpm * ppq);
}

std::uint64_t tick_to_sample(std::uint64_t tick, double samples_per_tick) noexcept {
  return numeric::saturating_cast<std::uint64_t>(static_cast<double>(tick) * samples_per_tick);
}

std::vector<TimedEvent> build_events(const midi::Song& song, float sample_rate) {
  const double factor = samples_per_tick(song, sample_rate);
  std::vector<TimedEvent> events;
  std::size_t notes = 0;
  for (const midi::Track& track : song.tracks) notes += track.notes.size();
  events.reserve(notes * 2);
  for (const midi::Track& track : song.tracks) {
    for (const midi::Note& note : track.notes) {
      const std::uint64_t on = tick_to_sample(note.start, factor);
      // The tick sum wraps, as the length does; the off still lies after the on.
      std::uint64_t off = tick_to_sample(note.start + note.len, factor);
      // A note of no length at sample 48000 gets its off at 48001. The test keeps on + 1 from
      // wrapping to 0.
      if (on != UINT64_MAX) off = std::max(on + 1, off);
      const float velocity = std::min(static_cast<float>(note.velocity) / 127.0f, 1.0f);
      events.push_back({EventKind::NoteOn, note.pitch, velocity, on});
      events.push_back({EventKind::NoteOff, note.pitch, 0.0f, off});
    }
  }
  std::stable_sort(events.begin(), events.end(), [](const TimedEvent& a, const TimedEvent& b) {
    if (a.at != b.at) return a.at < b.at;
    // At the same sample, offs come before ons, so a repeated pitch is released before it starts
    // again.
    return a.kind == EventKind::NoteOff && b.kind == EventKind::NoteOn;
  });
  return events;
}

std::uint64_t length_samples(const midi::Song& song, float sample_rate) noexcept {
  std::uint64_t end = 0;
  for (const midi::Track& track : song.tracks)
    for (const midi::Note& note : track.notes) end = std::max(end, note.start + note.len);
  return tick_to_sample(end, samples_per_tick(song, sample_rate));
}

}  // namespace tovix::studio_audio
