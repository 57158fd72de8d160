// The studio's document model: a tempo, a resolution, a meter and tracks of notes timed in ticks,
// and the note names (60 = C4, middle C). A song holds no derived state: every length is computed
// from the notes on each call. The song has no lock of its own; see `SongSlot`.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovix::midi {

struct Note {
  std::uint64_t start = 0;  // ticks from the beginning of the song
  std::uint64_t len = 0;    // ticks
  std::uint8_t pitch = 0;   // MIDI key, 60 = middle C
  std::uint8_t velocity = 0;
  friend bool operator==(const Note&, const Note&) = default;
};

struct Track {
  std::string name;
  std::vector<Note> notes;   // kept sorted by start by the tools and the file reader
  std::uint8_t channel = 0;  // written to files as channel & 0x0F
  friend bool operator==(const Track&, const Track&) = default;
};

inline constexpr double DEFAULT_BPM = 120.0;
inline constexpr std::uint16_t DEFAULT_PPQ = 480;

struct Song {
  std::vector<Track> tracks;
  double bpm = DEFAULT_BPM;           // quarter notes per minute
  std::uint16_t ppq = DEFAULT_PPQ;    // ticks per quarter note
  std::uint8_t numerator = 4;         // beats per bar
  std::uint8_t denominator = 4;       // note value of one beat

  // Notes over all tracks.
  [[nodiscard]] std::uint64_t note_count() const noexcept;
  // The largest start + len over all notes (saturating at the largest u64); 0 without notes.
  [[nodiscard]] std::uint64_t length_ticks() const noexcept;
  // (ppq * 4) / max(denominator, 1) * numerator; may be 0.
  [[nodiscard]] std::uint64_t ticks_per_bar() const noexcept;
  // Whole bars covering length_ticks, bars of max(ticks_per_bar, 1) ticks.
  [[nodiscard]] std::uint64_t length_bars() const noexcept;

  friend bool operator==(const Song&, const Song&) = default;
};

// A song shared between its document, its tools and the window: whoever reads or changes `song`
// holds `mutex`.
struct SongSlot {
  std::mutex mutex;
  Song song;
};
using SongHandle = std::shared_ptr<SongSlot>;

[[nodiscard]] SongHandle make_song_handle(Song song = {});

// The end tick of a note, saturating instead of wrapping.
[[nodiscard]] std::uint64_t note_end(const Note& note) noexcept;

// "C4" for 60, "C-1" for 0, "G9" for 127; always sharps.
[[nodiscard]] std::string name_from_pitch(std::uint8_t pitch);
// The pitch a name such as "C4", " f#3 ", "Bb5", "Cs4" or "C##4" names; no pitch for anything else
// or for a result outside 0..127.
[[nodiscard]] std::optional<std::uint8_t> pitch_from_name(std::string_view name);

}  // namespace tovix::midi
