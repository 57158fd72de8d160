// The piano roll: the read-only picture of the focused song. A keyboard on the left, a bar ruler on
// top with the drag handle the song is dragged out by, and in a scroll area one row per pitch with
// the notes as bars coloured by track, a grid of bars and beats, the song's extent and the
// playhead.
//
// Grid lines, bar numbers and notes are drawn only where they can be seen: whatever the ticks of a
// song (the largest there are included), a frame draws at most a viewport's worth of lines.
#pragma once

#include <cstdint>
#include <optional>

#include "tovix/design/ui.hpp"
#include "tovix/midi/song.hpp"

namespace tovix::midi_studio {

struct PianoRollLayout {
  static constexpr float PIXELS_PER_TICK = 0.0625f;  // 30 pixels a beat at 480 ticks a quarter
  static constexpr float ROW_HEIGHT = 14.0f;
  static constexpr float GUTTER_WIDTH = 50.0f;
  static constexpr float RULER_HEIGHT = 22.0f;

  float pixels_per_tick = PIXELS_PER_TICK;
  float row_height = ROW_HEIGHT;
  std::uint8_t lowest_pitch = 36;   // the lowest note - 2 (not below 0); C2 without notes
  std::uint8_t highest_pitch = 84;  // the highest note + 2 (not above 127); C6 without notes

  [[nodiscard]] static PianoRollLayout for_song(const midi::Song& song);
  // Rows from the top of the note area to the row of `pitch` (clamped into the range), in pixels.
  [[nodiscard]] float row_y(std::uint8_t pitch) const noexcept;
  [[nodiscard]] std::uint32_t rows() const noexcept { return highest_pitch - lowest_pitch + 1u; }
};

// The song's measures: ticks per beat (ppq * 4 / max(denominator, 1), at least 1), ticks per bar
// (taken as 1 when 0), the end, and the end rounded up to whole bars (saturating).
struct SongMeasures {
  std::uint64_t beat = 1;
  std::uint64_t bar = 1;
  std::uint64_t end = 0;
  std::uint64_t bar_end = 0;
  // The last grid and bar-mark tick: bar * (end / bar + 2), saturating.
  std::uint64_t grid_limit = 0;

  [[nodiscard]] static SongMeasures of(const midi::Song& song) noexcept;
};

namespace piano_roll {

// Draws the song into the space `ui` offers, with the playhead when one is given. True in the
// frame in which the user began to drag the drag handle.
bool show(design::Ui& ui, const midi::Song& song, std::optional<std::uint64_t> playhead);

}  // namespace piano_roll

}  // namespace tovix::midi_studio
