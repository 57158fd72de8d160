// Standard MIDI Files: a song written as format 1 (a conductor track, then one chunk per track) or
// format 0 (everything in one chunk), and any file read back into a song.
//
// Written events, and no others: Set Tempo, Time Signature, Track Name, Note On, Note Off (velocity
// 0) and End of Track. Channel messages use running status, broken by every meta event.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "tovix/midi/song.hpp"

namespace tovix::midi {

// The largest delta time a file can hold (28 bits).
inline constexpr std::uint64_t MAX_DELTA_TICKS = 268'435'455;
// The largest microseconds-per-quarter value of a Set Tempo event (24 bits).
inline constexpr std::uint32_t MAX_TEMPO_MICROS = 16'777'215;
// The most track chunks a file can hold.
inline constexpr std::size_t MAX_TRACK_CHUNKS = 65'535;

// One event of a track as the writers emit it, with its absolute tick and its delta from the
// event before it.
struct TrackEvent {
  enum class Kind : std::uint8_t { TrackName, NoteOn, NoteOff, EndOfTrack };
  Kind kind = Kind::EndOfTrack;
  std::uint64_t tick = 0;
  std::uint64_t delta = 0;
  std::uint8_t channel = 0;   // note events: 0..15
  std::uint8_t key = 0;       // note events: 0..127
  std::uint8_t velocity = 0;  // note-on: 1..127; note-off: 0
  std::string text;           // track name
  friend bool operator==(const TrackEvent&, const TrackEvent&) = default;
};

// The event list of one track: its name, then its notes as note-on/note-off pairs sorted by tick
// with every note-off ahead of every note-on at the same tick (except the note-off of a note of
// length 0, which follows the note-ons of its tick), then End of Track.
[[nodiscard]] std::vector<TrackEvent> track_events(const Track& track);

// Microseconds per quarter note for a tempo: 60,000,000 / bpm rounded half away from zero, clamped
// into 1..MAX_TEMPO_MICROS (a tempo slower than about 3.58 bpm is written as the slowest the field
// holds; a non-finite or non-positive tempo as the slowest too).
[[nodiscard]] std::uint32_t tempo_micros(double bpm) noexcept;
// The time-signature exponent: log2(max(denominator, 1)) rounded to the nearest whole number.
[[nodiscard]] std::uint8_t denominator_exponent(std::uint8_t denominator) noexcept;

// Why a song cannot be written: it lies outside what the file format holds.
enum class WriteError : std::uint8_t { DeltaTooLarge, TooManyTracks, NameTooLong, DivisionTooLarge };
[[nodiscard]] std::string_view write_error_text(WriteError error) noexcept;

// Format 1 file of the song.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, WriteError> to_smf(const Song& song);
// Format 0 file of the song: the notes of all tracks merged into one track on channel 0, named
// like the first track.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, WriteError> to_smf_single(const Song& song);

// Why a file cannot be read: not a Standard MIDI File at all, or one that breaks the format.
struct ReadError {
  enum class Kind : std::uint8_t { Invalid, Malformed };
  Kind kind = Kind::Invalid;
  std::string detail;
  // "invalid midi: {detail}" or "malformed midi: {detail}".
  [[nodiscard]] std::string text() const;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

// A new song from the bytes of a file of any format.
[[nodiscard]] std::expected<Song, ReadError> from_smf(std::span<const std::uint8_t> bytes);

}  // namespace tovix::midi
