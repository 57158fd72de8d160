/*
 * Checks the arithmetic of the song model and the conversion between pitch numbers and note names.
 * Lengths, note counts and bars are taken from small songs built by song_with, including empty
 * ones and ones at the top of the tick range. Names are tested in both directions, and the last
 * test ties the two together over the whole pitch range.
 */
#include "tovix/midi/song.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tovix::midi {
namespace {

Song song_with(std::initializer_list<Note> notes, std::uint16_t ppq = 480, std::uint8_t num = 4,
               std::uint8_t den = 4) {
  Song s;
  s.ppq = ppq;
  s.numerator = num;
  s.denominator = den;
  s.tracks.push_back(Track{"t", notes, 0});
  return s;
}

TEST(Song, EmptySongsHaveNoLength) {
  Song none;
  EXPECT_EQ(none.note_count(), 0u);
  EXPECT_EQ(none.length_ticks(), 0u);
  EXPECT_EQ(none.length_bars(), 0u);
  Song empty_tracks;
  empty_tracks.tracks.resize(3);
  EXPECT_EQ(empty_tracks.note_count(), 0u);
  EXPECT_EQ(empty_tracks.length_ticks(), 0u);
  EXPECT_EQ(empty_tracks.length_bars(), 0u);
}

// With 1920 ticks to a bar of 4/4 at ppq 480, an end at 1000 + 920 = 1920 fills exactly one bar,
// and one tick more begins a second. Started bars count as whole.
TEST(Song, LengthsComeFromTheLatestNoteEnd) {
  EXPECT_EQ(song_with({{0, 1, 60, 100}}).length_ticks(), 1u);
  EXPECT_EQ(song_with({{0, 1, 60, 100}}).length_bars(), 1u);
  EXPECT_EQ(song_with({{1000, 920, 60, 100}}).length_bars(), 1u);
  EXPECT_EQ(song_with({{1000, 921, 60, 100}}).length_bars(), 2u);
  // The latest end need not belong to the last note: in the first track the note at 0 ends at
  // 5000, the one at 100 already at 110. The second track then sets the length with 4000 + 1500.
  Song two = song_with({{0, 5000, 60, 100}, {100, 10, 61, 100}});
  two.tracks.push_back(Track{"u", {{4000, 1500, 62, 1}}, 1});
  EXPECT_EQ(two.note_count(), 3u);
  EXPECT_EQ(two.length_ticks(), 5500u);
}

// Plain 64-bit addition would wrap: max - 5 + 100 would come out as 94 and make a very late note
// look short.
TEST(Song, TickArithmeticSaturates) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const Song s = song_with({{max - 5, 100, 60, 100}});
  EXPECT_EQ(s.length_ticks(), max);
  EXPECT_EQ(note_end(Note{max, max, 0, 0}), max);
}

TEST(Song, TicksPerBarAndBars) {
  struct Case {
    std::uint16_t ppq;
    std::uint8_t num, den;
    std::uint64_t per_bar;
  };
  // A bar is ppq * 4 * numerator / denominator: 480 * 4 * 6 / 8 = 1440. The division rounds down,
  // so 400 / 32 = 12.5 gives 12, and a denominator of 0 counts as 1.
  for (const Case& c : {Case{480, 4, 4, 1920}, Case{480, 6, 8, 1440}, Case{480, 3, 4, 1440},
                        Case{480, 4, 0, 7680}, Case{100, 1, 32, 12}, Case{480, 0, 4, 0}}) {
    Song s = song_with({}, c.ppq, c.num, c.den);
    EXPECT_EQ(s.ticks_per_bar(), c.per_bar) << int(c.num) << "/" << int(c.den);
  }
  // A meter of 0 beats counts bars of one tick.
  EXPECT_EQ(song_with({{0, 777, 60, 1}}, 480, 0, 4).length_bars(), 777u);
}

// The octave is pitch / 12 - 1 and the remainder picks the name: 127 is 10 * 12 + 7, hence G in
// octave 9.
TEST(PitchNames, NamesUseSharpsAndSignedOctaves) {
  EXPECT_EQ(name_from_pitch(60), "C4");
  EXPECT_EQ(name_from_pitch(0), "C-1");
  EXPECT_EQ(name_from_pitch(127), "G9");
  EXPECT_EQ(name_from_pitch(61), "C#4");
  EXPECT_EQ(name_from_pitch(11), "B-1");
}

TEST(PitchNames, ReadsNames) {
  struct Case {
    const char* name;
    std::optional<std::uint8_t> pitch;
  };
  // The octave belongs to the letter before the accidental is applied, so B#3 is 60 and Cb4 is 59,
  // while Cb-1 and G#9 fall just outside 0 to 127. Blanks may stand around the name or before the
  // octave, not before the accidental. The huge octaves guard against overflow: (357913942 + 1) *
  // 12 wraps in 32 bits to 20, which would pass for a valid pitch.
  const Case cases[] = {
      {"C4", 60}, {"c4", 60}, {" F#3 ", 54}, {"Db4", 61}, {"C#4", 61}, {"Cs4", 61}, {"bb3", 58},
      {"BB3", 58}, {"B#3", 60}, {"Cb4", 59}, {"C##4", 62}, {"E#4", 65}, {"C-1", 0}, {"G9", 127},
      {"F# 3", 54}, {"C+4", 60}, {"\t A4\n", 69},
      {"", std::nullopt}, {"   ", std::nullopt}, {"C", std::nullopt}, {"C#", std::nullopt},
      {"H4", std::nullopt}, {"C #4", std::nullopt}, {"C4.5", std::nullopt}, {"C-", std::nullopt},
      {"Cb-1", std::nullopt}, {"G#9", std::nullopt}, {"C357913942", std::nullopt},
      {"C99999999999", std::nullopt}, {"C+-4", std::nullopt}, {"C4x", std::nullopt},
      {"C2147483647", std::nullopt}, {"C-2147483649", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pitch_from_name(c.name), c.pitch) << '"' << c.name << '"';
}

TEST(PitchNames, EveryPitchRoundTrips) {
  for (int p = 0; p <= 127; ++p) {
    const auto pitch = static_cast<std::uint8_t>(p);
    EXPECT_EQ(pitch_from_name(name_from_pitch(pitch)), pitch) << p;
  }
}

}  // namespace
}  // namespace tovix::midi
