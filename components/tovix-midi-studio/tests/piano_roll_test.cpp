/*
 * Checks the layout and meter arithmetic directly, and whole frames through a headless UI. The
 * frame tests build songs with song_with, draw them through Roll and pick shapes out of the frame
 * record by exact colour, stroke width, font size or corner radius, so a style change in the piano
 * roll makes these lookups fail. Expected positions rest on 16 ticks per pixel from x = 50 and
 * rows 14 pixels high from y = 22.
 */
#include "tovix/midi_studio/piano_roll.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "tovix/design/headless.hpp"

namespace tovix::midi_studio {
namespace {

using design::Color32;
using design::LineSegment;
using design::Rect;
using design::RectFill;
using design::TextRun;
using design::Vec2;

constexpr Color32 PLAYHEAD = Color32::from_rgb(255, 224, 130);
constexpr Color32 BAR_LINE = Color32::from_rgb(96, 96, 96);
constexpr Color32 BEAT_LINE = Color32::from_rgb(64, 64, 64);

// Puts the notes on the first track and leaves the others empty. At least one track is required,
// since tracks[0] is written without a check.
midi::Song song_with(std::vector<midi::Note> notes, std::size_t tracks = 1) {
  midi::Song song;
  for (std::size_t t = 0; t < tracks; ++t) song.tracks.push_back({"t" + std::to_string(t), {}, 0});
  song.tracks[0].notes = std::move(notes);
  return song;
}

// The piano roll alone over a 900 × 400 area: R is (0, 0)-(900, 400), the note area starts at
// (50, 22).
struct Roll {
  const design::FrameRecord& draw(const midi::Song& song, std::optional<std::uint64_t> playhead = std::nullopt) {
    return h.frame([&](design::Ui& ui) { started = piano_roll::show(ui, song, playhead); });
  }
  std::vector<LineSegment> lines(Color32 color, float width) const {
    std::vector<LineSegment> out;
    for (const LineSegment& l : h.record().all<LineSegment>())
      if (l.stroke.color == color && l.stroke.width == width) out.push_back(l);
    return out;
  }
  std::vector<std::string> texts(float size) const {
    std::vector<std::string> out;
    for (const TextRun& t : h.record().all<TextRun>())
      if (t.font.size == size) out.push_back(t.text);
    return out;
  }
  design::Headless h{{900, 400}};
  bool started = false;
};

TEST(PianoRollLayout, RowsFollowTheNotes) {
  struct Case {
    std::vector<std::uint8_t> pitches;
    std::uint8_t lowest, highest;
  };
  // The range is the lowest and highest pitch with two rows added on each side, cut to 0 to 127:
  // 60 to 64 gives 58 to 66, while 1 alone gives 0 to 3. Without notes it is 36 to 84.
  for (const Case& c : {Case{{}, 36, 84}, Case{{60, 64, 62}, 58, 66}, Case{{0, 5}, 0, 7}, Case{{1}, 0, 3},
                        Case{{127}, 125, 127}}) {
    std::vector<midi::Note> notes;
    for (std::uint8_t p : c.pitches) notes.push_back({0, 10, p, 100});
    const PianoRollLayout layout = PianoRollLayout::for_song(song_with(notes));
    EXPECT_EQ(layout.lowest_pitch, c.lowest);
    EXPECT_EQ(layout.highest_pitch, c.highest);
  }
  const PianoRollLayout layout = PianoRollLayout::for_song(song_with({{0, 1, 60, 1}, {0, 1, 64, 1}}));
  EXPECT_EQ(layout.row_y(66), 0.0f);
  EXPECT_EQ(layout.row_y(60), 84.0f);
  EXPECT_EQ(layout.row_y(0), 8 * 14.0f);  // clamped to the lowest row
}

TEST(PianoRollLayout, BeatsAndBarsComeFromTheMeter) {
  midi::Song song = song_with({{0, 1920, 60, 1}});
  SongMeasures m = SongMeasures::of(song);
  EXPECT_EQ(m.beat, 480u);
  EXPECT_EQ(m.bar, 1920u);
  EXPECT_EQ(m.bar_end, 1920u);
  EXPECT_EQ(m.grid_limit, 1920u * 3);
  // In 6/8 at 480 ticks per quarter a beat is 480 * 4 / 8 = 240 ticks and a bar 6 * 240 = 1440, so
  // the end at 1920 rounds up to the second bar line, 2880.
  song.numerator = 6;
  song.denominator = 8;
  m = SongMeasures::of(song);
  EXPECT_EQ(m.beat, 240u);
  EXPECT_EQ(m.bar, 1440u);
  EXPECT_EQ(m.bar_end, 2880u);
  // A numerator of 0 would give a bar of no length; it is held at one tick.
  song.numerator = 0;
  EXPECT_EQ(SongMeasures::of(song).bar, 1u);
  // Start plus length would wrap round to 94 here; the end stays at the largest tick instead, and
  // so does the grid limit.
  song.tracks[0].notes[0] = {UINT64_MAX - 5, 100, 60, 1};
  m = SongMeasures::of(song);
  EXPECT_EQ(m.end, UINT64_MAX);
  EXPECT_EQ(m.grid_limit, UINT64_MAX);
}

TEST(PianoRoll, AnEmptySongShowsTwoBarsOfGridAndNoHandle) {
  Roll roll;
  roll.draw(song_with({}));
  EXPECT_FALSE(roll.started);
  EXPECT_EQ(roll.texts(10), (std::vector<std::string>{"1", "2", "3"}));
  // Beat lines for ticks 0 to two bars: 9 ticks, the three on a bar thicker.
  EXPECT_EQ(roll.lines(BAR_LINE, 1.5f).size(), 3u);
  EXPECT_EQ(roll.lines(BEAT_LINE, 0.7f).size(), 6u);
  for (const design::ItemRecord& item : roll.h.record().items) EXPECT_NE(item.sense, design::Sense::ClickAndDrag);
  // Key labels of the Cs in view (C2 to C6 less the rows below the 400-pixel area).
  EXPECT_EQ(roll.texts(9), (std::vector<std::string>{"C4", "C5", "C6"}));
}

TEST(PianoRoll, NotesAreBarsInTheirTrackColour) {
  midi::Song song = song_with({{480, 480, 60, 100}, {0, 0, 64, 0}}, 7);
  song.tracks[6].notes.push_back({960, 240, 62, 127});
  Roll roll;
  roll.draw(song);
  std::vector<RectFill> notes;
  for (const RectFill& f : roll.h.record().all<RectFill>())
    if (f.radius == 2) notes.push_back(f);
  ASSERT_EQ(notes.size(), 2u);  // a note of length 0 is one pixel wide less the inset: nothing
  // Rows 58 to 66: pitch 60 is the seventh row from the top; x = 50 + tick / 16; inset 0.5.
  EXPECT_EQ(notes[0].rect, (Rect{{80.5f, 22 + 84 + 0.5f}, {109.5f, 22 + 98 - 0.5f}}));
  // Velocity sets the alpha in whole numbers: 100 gives 130 + 12500 / 127 = 228, and 127 gives the
  // full 255.
  EXPECT_EQ(notes[0].fill, Color32::from_unmultiplied(79, 195, 247, 130 + 100 * 125 / 127));
  EXPECT_EQ(notes[1].fill, Color32::from_unmultiplied(79, 195, 247, 255));  // track 7 wraps to colour 0
}

TEST(PianoRoll, ThePlayheadAndTheSongEnd) {
  Roll roll;
  const midi::Song song = song_with({{0, 1000, 60, 100}});
  roll.draw(song, 960);
  const std::vector<LineSegment> heads = roll.lines(PLAYHEAD, 1.5f);
  ASSERT_EQ(heads.size(), 2u);  // in the note area and on the ruler
  EXPECT_EQ(heads[0].a.x, 110.0f);
  EXPECT_EQ(heads[1].a.x, 110.0f);
  EXPECT_EQ(heads[1].a.y, 0.0f);
  EXPECT_EQ(heads[1].b.y, 22.0f);
  // The extent ends at the bar-rounded end (1920 ticks, 120 pixels in).
  const std::vector<LineSegment> ends = roll.lines(Color32::from_rgb(111, 201, 141), 1.5f);
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends[1].a.x, 170.0f);
  EXPECT_EQ(ends[2].a.x, 170.0f);  // the song-end mark on the ruler
  roll.draw(song);
  EXPECT_TRUE(roll.lines(PLAYHEAD, 1.5f).empty());
}

TEST(PianoRoll, TheDragHandleStartsADragOnce) {
  Roll roll;
  const midi::Song song = song_with({{0, 1920, 60, 100}});
  roll.draw(song);
  const auto build = [&](design::Ui& ui) { roll.started = piano_roll::show(ui, song, std::nullopt); };
  roll.h.move_to({100, 10});
  roll.h.frame(build);
  EXPECT_EQ(roll.h.record().tooltips, (std::vector<std::string>{"Drag this region onto a DAW track"}));
  roll.h.set_button(true);
  roll.h.frame(build);
  EXPECT_FALSE(roll.started);
  int starts = 0;
  // Nine moves of 4 pixels with the button held. Counting over all of them lets the drag begin at
  // whichever move, but not be reported again while it goes on.
  for (float x = 104; x < 140; x += 4) {
    roll.h.move_to({x, 10});
    roll.h.frame(build);
    starts += roll.started ? 1 : 0;
  }
  EXPECT_EQ(starts, 1);
  roll.h.set_button(false);
  roll.h.frame(build);
  EXPECT_FALSE(roll.started);
}

TEST(PianoRoll, HugeTicksDrawOnlyWhatCanBeSeen) {
  struct Case {
    midi::Note note;
    std::uint16_t ppq;
    std::uint8_t denominator;
  };
  // The notes end just below the largest tick, at it, and at 2^63. The second case also has a beat
  // of 1 * 4 / 255, less than one tick, and the third a beat of 65535 * 4 = 262140 ticks, too
  // large for 16 bits.
  for (const Case& c : {Case{{UINT64_MAX - 4, 3, 60, 100}, 480, 4}, Case{{0, UINT64_MAX, 60, 100}, 1, 255},
                        Case{{1ull << 62, 1ull << 62, 60, 100}, 65535, 1}}) {
    midi::Song song = song_with({c.note});
    song.ppq = c.ppq;
    song.denominator = c.denominator;
    Roll roll;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) roll.draw(song, UINT64_MAX / 2);
    // Covers all three frames. Stepping through every grid line up to such ends would take far
    // longer, so this catches a loop that is not cut to the visible area.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_LT(roll.h.record().shapes.size(), 40000u);
  }
}

}  // namespace
}  // namespace tovix::midi_studio
