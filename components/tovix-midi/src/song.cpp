/*
 * Measures a song in ticks and bars, and converts between MIDI pitch numbers and note names with
 * C4 as 60 both ways. The measures are worked out afresh on each call and build on one another:
 * the bar count rests on the tick length, which rests on the end of each note. None of this takes
 * a lock, so a caller that shares a song must hold its slot's mutex.
 */
#include "tovix/midi/song.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "tovix/json/unicode.hpp"

namespace tovix::midi {

namespace {

constexpr std::array<std::string_view, 12> PITCH_CLASSES = {"C", "C#", "D", "D#", "E", "F",
                                                            "F#", "G", "G#", "A", "A#", "B"};


}  // namespace

// Saturates at the 64-bit maximum instead of wrapping, so a huge length cannot make a note seem to
// end early.
std::uint64_t note_end(const Note& note) noexcept {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return note.len > max - note.start ? max : note.start + note.len;
}

std::uint64_t Song::note_count() const noexcept {
  std::uint64_t n = 0;
  for (const Track& t : tracks) n += t.notes.size();
  return n;
}

// A long early note can outlast later ones, so every note is compared. A song without notes gives
// 0.
std::uint64_t Song::length_ticks() const noexcept {
  std::uint64_t end = 0;
  for (const Track& t : tracks)
    for (const Note& n : t.notes) end = std::max(end, note_end(n));
  return end;
}

std::uint64_t Song::ticks_per_bar() const noexcept {
  // Divides before multiplying, and truncates: ppq 480 in 6/8 gives 1920 / 8 = 240, then 1440 per
  // bar.
  const std::uint64_t per_beat = (std::uint64_t{ppq} * 4) / std::max<std::uint64_t>(denominator, 1);
  return per_beat * numerator;
}

std::uint64_t Song::length_bars() const noexcept {
  const std::uint64_t len = length_ticks();
  // At least 1, because a ppq or numerator of 0 would make this a division by zero.
  const std::uint64_t bar = std::max<std::uint64_t>(ticks_per_bar(), 1);
  return len / bar + (len % bar != 0 ? 1 : 0);
}

SongHandle make_song_handle(Song song) {
  auto slot = std::make_shared<SongSlot>();
  slot->song = std::move(song);
  return slot;
}

std::string name_from_pitch(std::uint8_t pitch) {
  // 60 has index 0 and octave 60 / 12 - 1 = 4, giving C4; pitches 0 to 11 get octave -1.
  std::string out(PITCH_CLASSES[pitch % 12]);
  out += std::to_string(static_cast<int>(pitch / 12) - 1);
  return out;
}

std::optional<std::uint8_t> pitch_from_name(std::string_view name) {
  std::string_view s = json::trim_white_space(name);
  if (s.empty()) return std::nullopt;
  std::int64_t offset = 0;
  switch (s.front()) {
    case 'C': case 'c': offset = 0; break;
    case 'D': case 'd': offset = 2; break;
    case 'E': case 'e': offset = 4; break;
    case 'F': case 'f': offset = 5; break;
    case 'G': case 'g': offset = 7; break;
    case 'A': case 'a': offset = 9; break;
    case 'B': case 'b': offset = 11; break;
    default: return std::nullopt;
  }
  s.remove_prefix(1);
  // Accidentals, as many as follow one another. The offset is unbounded here; a name is at most
  // a few gigabytes long, so it stays far inside 64 bits.
  while (!s.empty()) {
    const char c = s.front();
    // The note letter is already removed, so a b here is a flat: "bb4" is B flat.
    if (c == '#' || c == 's' || c == 'S') {
      ++offset;
    } else if (c == 'b' || c == 'B') {
      --offset;
    } else {
      break;
    }
    s.remove_prefix(1);
  }
  std::string_view octave_text = json::trim_white_space(s);
  // An optional single sign, then digits only.
  bool negative = false;
  if (!octave_text.empty() && (octave_text.front() == '+' || octave_text.front() == '-')) {
    negative = octave_text.front() == '-';
    octave_text.remove_prefix(1);
  }
  if (octave_text.empty()) return std::nullopt;
  if (!std::all_of(octave_text.begin(), octave_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t magnitude = 0;
  auto [end, ec] = std::from_chars(octave_text.data(), octave_text.data() + octave_text.size(), magnitude);
  if (ec != std::errc{} || end != octave_text.data() + octave_text.size()) return std::nullopt;
  const std::int64_t octave = negative ? -magnitude : magnitude;
  // This bound keeps the multiplication by 12 below well inside 64 bits.
  if (octave < std::numeric_limits<std::int32_t>::min() || octave > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  // Bb5 gives 12 * 6 + 10 = 82. Accidentals may cross an octave: Cb4 gives 60 - 1 = 59.
  const std::int64_t pitch = 12 * (octave + 1) + offset;
  if (pitch < 0 || pitch > 127) return std::nullopt;
  return static_cast<std::uint8_t>(pitch);
}

}  // namespace tovix::midi
