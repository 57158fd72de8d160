/*
 * Checks how play_block turns a list of timed events, a playhead, a song length and a loop flag
 * into calls on a synth slot. The recording slot stamps each request with the frames rendered
 * before it, so on a fresh slot the expected times are offsets from the start of the first block,
 * not song positions. Single-block cases go through Player; the last test carries the returned
 * position from block to block itself.
 */
#include "tovix/studio_audio/render.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "recording_slot.hpp"

namespace tovix::studio_audio {
namespace {

using test::all_off;
using test::note_off;
using test::note_on;
using test::off;
using test::on;
using test::Op;
using test::RecordingSlot;

// The slot keeps its log and frame count between calls to play, so cases that count from frame 0
// start with a new Player.
struct Player {
  RecordingSlot slot;
  std::vector<float> left, right;
  PlayResult result{};
  PlayResult play(const std::vector<TimedEvent>& events, std::uint64_t pos, std::uint64_t len, bool looping,
                  std::size_t frames) {
    // The slot writes only values from 0 upwards on the left, so a frame it skipped would still
    // show -99 there.
    left.assign(frames, -99.0f);
    right.assign(frames, -99.0f);
    result = play_block(slot, events, pos, len, looping, left, right);
    return result;
  }
};

TEST(PlayBlock, AnEventSplitsTheRenderOnItsSample) {
  Player run;
  run.play({note_on(60, 100), note_off(60, 5000)}, 0, 10000, true, 512);
  EXPECT_EQ(run.slot.render_sizes(), (std::vector<std::uint64_t>{100, 412}));
  EXPECT_EQ(run.slot.notes(), (std::vector<Op>{on(60, 1.0f, 100)}));
  EXPECT_EQ(run.result.pos, 512u);
  EXPECT_TRUE(run.result.continues);
  // Every frame of both buffers was written by the slot.
  for (std::size_t k = 0; k < 512; ++k) ASSERT_EQ(run.left[k], static_cast<float>(k));
}

TEST(PlayBlock, EventsBeforeThePlayheadArePast) {
  Player run;
  // Times become offsets from the playhead: 600 - 512 = 88 and 700 - 512 = 188.
  run.play({note_on(60, 10), note_on(62, 600), note_off(62, 700)}, 512, 10000, true, 512);
  EXPECT_EQ(run.slot.notes(), (std::vector<Op>{on(62, 1.0f, 88), off(62, 188)}));
}

TEST(PlayBlock, ALoopReleasesAtTheSeamAndGoesOnFromZeroInTheSameBlock) {
  Player run;
  const std::vector<TimedEvent> events{note_on(60, 0), note_off(60, 1000), note_on(64, 1000), note_off(64, 1200)};
  run.play(events, 1100, 1200, true, 256);
  // 100 frames to the end, the off lying exactly at the end, all notes off, then the events at 0.
  EXPECT_EQ(run.slot.notes(), (std::vector<Op>{off(64, 100), all_off(100), on(60, 1.0f, 100)}));
  // The block of 256 is split at the seam: 1200 - 1100 = 100 frames, then 156 from the song's
  // start, which is also the new position.
  EXPECT_EQ(run.slot.render_sizes(), (std::vector<std::uint64_t>{100, 156}));
  EXPECT_EQ(run.result.pos, 156u);
  EXPECT_TRUE(run.result.continues);
}

TEST(PlayBlock, WithoutLoopingTheEndReleasesRendersTheTailAndEnds) {
  Player run;
  run.play({note_on(60, 0), note_off(60, 1200)}, 1000, 1200, false, 512);
  // The off lying exactly at the length is still sent, ahead of the general release. The remaining
  // 512 - 200 = 312 frames are rendered so that the release can sound, while the position stays at
  // 1200.
  EXPECT_EQ(run.slot.notes(), (std::vector<Op>{off(60, 200), all_off(200)}));
  EXPECT_EQ(run.slot.render_sizes(), (std::vector<std::uint64_t>{200, 312}));
  EXPECT_EQ(run.result.pos, 1200u);
  EXPECT_FALSE(run.result.continues);

  // Standing at the end: one block that only releases.
  Player at_end;
  at_end.play({note_on(60, 0)}, 1200, 1200, false, 64);
  EXPECT_EQ(at_end.slot.notes(), (std::vector<Op>{all_off(0)}));
  EXPECT_EQ(at_end.slot.render_sizes(), (std::vector<std::uint64_t>{64}));
  EXPECT_FALSE(at_end.result.continues);
  // Past the end (a shorter song was handed over): the same.
  Player past;
  past.play({}, 5000, 1200, false, 64);
  // The position is left where it was, not pulled back to the length.
  EXPECT_EQ(past.result.pos, 5000u);
  EXPECT_FALSE(past.result.continues);
}

TEST(PlayBlock, ALengthOfZeroNeverEnds) {
  Player run;
  // With a length of 0 there is no end to reach, so even a far playhead without looping just
  // advances by the block.
  run.play({}, 1u << 30, 0, false, 128);
  EXPECT_EQ(run.result.pos, (1u << 30) + 128u);
  EXPECT_TRUE(run.result.continues);
  EXPECT_TRUE(run.slot.notes().empty());
  // Nothing happens for an empty block.
  Player empty;
  // The event lies right at the playhead, yet it is not sent and the position does not move, so a
  // later block can still play it.
  empty.play({note_on(60, 5)}, 5, 100, true, 0);
  EXPECT_TRUE(empty.slot.log.empty());
  EXPECT_EQ(empty.result.pos, 5u);
}

TEST(PlayBlock, AnOffAndAnOnOnOneSampleArriveInListOrder) {
  Player run;
  // Sent the other way round, the off at 50 would release the note that had just been struck
  // again.
  run.play({note_on(60, 0), note_off(60, 50), note_on(60, 50), note_off(60, 90)}, 0, 100, false, 64);
  EXPECT_EQ(run.slot.notes(), (std::vector<Op>{on(60, 1.0f, 0), off(60, 50), on(60, 1.0f, 50)}));
}

// The song's notes land on the same samples whatever the block size, across loops.
TEST(PlayBlock, TimingDoesNotDependOnTheBlockSize) {
  std::vector<TimedEvent> events;
  for (std::uint64_t k = 0; k < 40; ++k) {
    // The last note starts at 39 * 97 = 3783 and ends at 3828, so every pair fits inside one pass
    // of 3900.
    events.push_back(note_on(static_cast<std::uint8_t>(40 + k), k * 97));
    events.push_back(note_off(static_cast<std::uint8_t>(40 + k), k * 97 + 45));
  }
  std::stable_sort(events.begin(), events.end(), [](const TimedEvent& a, const TimedEvent& b) { return a.at < b.at; });
  const std::uint64_t len = 3900;
  std::vector<Op> reference;
  for (std::size_t block : {1u, 7u, 64u, 256u, 1000u, 4096u}) {
    RecordingSlot slot;
    std::vector<float> l(block), r(block);
    std::uint64_t pos = 0;
    // Runs well beyond three passes, so that each block size covers the whole range compared
    // below.
    while (slot.rendered < 3 * len + 4096) {
      const PlayResult res = play_block(slot, events, pos, len, true, l, r);
      ASSERT_TRUE(res.continues);
      pos = res.pos;
    }
    std::vector<Op> notes = slot.notes();
    // Times count rendered frames and keep growing across loops. Cutting at 11700 removes the
    // differing overshoot and the third seam, which leaves the releases at 3900 and 7800.
    std::erase_if(notes, [&](const Op& op) { return op.at >= 3 * len; });
    // The one-frame blocks come first and set the reference for the larger sizes.
    if (reference.empty()) {
      reference = notes;
      ASSERT_EQ(std::count_if(notes.begin(), notes.end(), [](const Op& op) { return op.kind == Op::AllOff; }), 2);
    } else {
      EXPECT_EQ(notes, reference) << "block " << block;
    }
  }
}

}  // namespace
}  // namespace tovix::studio_audio
