/*
 * Pins down how a song written in ticks becomes a list of note events in samples. One factor,
 * worked out from the tempo, the resolution and the sample rate, converts the times; the events of
 * all tracks are then merged in time order, with offs ahead of ons on the same sample. The song
 * length uses the same factor, so it agrees with the last note off.
 */
#include "tovix/studio_audio/sequencer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovix::studio_audio {
namespace {

using midi::Note;
using midi::Song;
using midi::Track;

// The defaults make the numbers easy to follow: at 48 kHz a tick is 48000 * 60 / (120 * 480) = 50
// samples.
Song song_of(std::vector<std::vector<Note>> tracks, double bpm = 120.0, std::uint16_t ppq = 480) {
  Song song;
  song.bpm = bpm;
  song.ppq = ppq;
  for (auto& notes : tracks) song.tracks.push_back(Track{"t", std::move(notes), 0});
  return song;
}

TimedEvent on_at(std::uint8_t pitch, float velocity, std::uint64_t at) { return {EventKind::NoteOn, pitch, velocity, at}; }
TimedEvent off_at(std::uint8_t pitch, std::uint64_t at) { return {EventKind::NoteOff, pitch, 0.0f, at}; }

TEST(Sequencer, EmptySongsHaveNoEventsAndNoLength) {
  // Covers both a song without tracks and one whose tracks hold no notes.
  for (const Song& song : {Song{}, song_of({{}, {}})}) {
    EXPECT_TRUE(build_events(song, 48000.0f).empty());
    EXPECT_EQ(length_samples(song, 48000.0f), 0u);
  }
}

TEST(Sequencer, TicksBecomeSamplesThroughOneFactor) {
  // A note gives its start, length, pitch and velocity. The first runs from tick 480 to 960, so
  // from sample 24000 to 48000. It is listed before the note that starts at 0, so the result also
  // shows the sorting.
  const Song song = song_of({{Note{480, 480, 60, 127}, Note{0, 1920, 48, 64}}});
  EXPECT_DOUBLE_EQ(samples_per_tick(song, 48000.0f), 50.0);
  EXPECT_EQ(build_events(song, 48000.0f),
            (std::vector<TimedEvent>{on_at(48, 64.0f / 127.0f, 0), on_at(60, 1.0f, 24000), off_at(60, 48000),
                                     off_at(48, 96000)}));
  EXPECT_EQ(length_samples(song, 48000.0f), 96000u);
  // The same song at 44.1 kHz: 45.9375 samples per tick, truncated.
  EXPECT_EQ(length_samples(song, 44100.0f), 88200u);
  // 480 * 45.9375 = 22050.
  EXPECT_EQ(build_events(song, 44100.0f)[1].at, 22050u);
}

TEST(Sequencer, DegenerateTemposAndResolutionsCountAsOne) {
  struct Case {
    double bpm;
    std::uint16_t ppq;
    double factor;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A tempo of 0, below 0, NaN or 0.5 is taken as 1, which with 480 ticks gives 48000 * 60 / 480 =
  // 6000. A resolution of 0 is taken as 1 too: 48000 * 60 / 120 = 24000.
  for (const Case& c : {Case{0.0, 480, 6000.0}, Case{-30.0, 480, 6000.0}, Case{nan, 480, 6000.0}, Case{120.0, 0, 24000.0},
                        Case{0.5, 0, 2880000.0}}) {
    const Song song = song_of({{Note{2, 1, 60, 100}}}, c.bpm, c.ppq);
    EXPECT_DOUBLE_EQ(samples_per_tick(song, 48000.0f), c.factor) << c.bpm << " " << c.ppq;
    // The note starts at tick 2 and lasts 1, so the song ends at tick 3.
    EXPECT_EQ(length_samples(song, 48000.0f), static_cast<std::uint64_t>(3 * c.factor));
  }
}

TEST(Sequencer, NoteOffsLieAtLeastOneSampleAfterTheirOn) {
  // A note of length 0, and one shorter than a sample (a huge tempo makes a tick 0.006 samples).
  EXPECT_EQ(build_events(song_of({{Note{0, 0, 60, 100}}}), 48000.0f),
            (std::vector<TimedEvent>{on_at(60, 100.0f / 127.0f, 0), off_at(60, 1)}));
  const Song fast = song_of({{Note{0, 3, 60, 100}}}, 1e9, 480);
  const auto events = build_events(fast, 48000.0f);
  ASSERT_EQ(events.size(), 2u);
  // Both ends truncate to sample 0, so the off is moved on to 1; otherwise it would sort ahead of
  // its own on.
  EXPECT_EQ(events[1].at, 1u);
  // Huge tick values saturate instead of wrapping.
  const auto far = build_events(song_of({{Note{UINT64_MAX / 2, 10, 60, 100}}}), 48000.0f);
  EXPECT_EQ(far[0].at, UINT64_MAX);
  // At the top of the range there is no later sample, so here the off shares the sample of its on.
  EXPECT_EQ(far[1].at, UINT64_MAX);
}

TEST(Sequencer, VelocitiesAreScaledAndCapped) {
  // The notes do not overlap, so ons and offs alternate and the ons sit at the even indexes.
  const auto events = build_events(song_of({{Note{0, 10, 60, 127}, Note{20, 10, 61, 0}, Note{40, 10, 62, 200}}}), 48000.0f);
  EXPECT_EQ(events[0].velocity, 1.0f);
  EXPECT_EQ(events[2].velocity, 0.0f);
  EXPECT_EQ(events[4].velocity, 1.0f);
}

TEST(Sequencer, AnOffPrecedesAnOnAtTheSameSampleWhateverTheTrackOrder) {
  // The second track's note ends where the first track's note of the same pitch starts.
  const Song song = song_of({{Note{480, 480, 60, 100}}, {Note{0, 480, 60, 100}}});
  // At 24000 the off of the second track must come first, or it would cut the note that the first
  // track starts there.
  EXPECT_EQ(build_events(song, 48000.0f),
            (std::vector<TimedEvent>{on_at(60, 100.0f / 127.0f, 0), off_at(60, 24000), on_at(60, 100.0f / 127.0f, 24000),
                                     off_at(60, 48000)}));
}

TEST(Sequencer, EqualEventsKeepTrackOrderThenNoteOrder) {
  // The differing velocities show which note each on came from, even where the pitch is the same.
  const Song song = song_of({{Note{0, 480, 60, 10}, Note{0, 480, 64, 20}}, {Note{0, 480, 60, 30}}});
  const auto events = build_events(song, 48000.0f);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0], on_at(60, 10.0f / 127.0f, 0));
  EXPECT_EQ(events[1], on_at(64, 20.0f / 127.0f, 0));
  EXPECT_EQ(events[2], on_at(60, 30.0f / 127.0f, 0));
  // All three offs fall on sample 24000 and keep the order of their ons.
  EXPECT_EQ(events[3].pitch, 60);
  EXPECT_EQ(events[4].pitch, 64);
  EXPECT_EQ(events[5].pitch, 60);
}

}  // namespace
}  // namespace tovix::studio_audio
