#include "tovix/studio_audio/render.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "recording_slot.hpp"
#include "tovix/testing/alloc_counter.hpp"
#include "tovix/testing/lock_counter.hpp"

namespace tovix::studio_audio {
namespace {

using test::all_off;
using test::note_off;
using test::note_on;
using test::off;
using test::on;
using test::Op;
using test::RecordingSlot;

// A render state over a recording slot, with the UI's ends of what it shares.
struct Rig {
  explicit Rig(std::size_t channels = 2, std::size_t scratch = SCRATCH_FRAMES) {
    auto owned = std::make_unique<RecordingSlot>();
    slot = owned.get();
    state = std::make_unique<RenderState>(std::move(owned), transport, events, live, channels, scratch);
  }
  std::vector<float> block(std::size_t frames) {
    std::vector<float> out(frames * state->channels(), -99.0f);
    state->render(out);
    return out;
  }
  void song(std::vector<TimedEvent> list, std::uint64_t len) {
    transport->set_len(len);
    events->publish(std::move(list));
  }

  std::shared_ptr<Transport> transport = std::make_shared<Transport>();
  std::shared_ptr<EventCell> events = std::make_shared<EventCell>();
  std::shared_ptr<LiveChannel> live = std::make_shared<LiveChannel>();
  RecordingSlot* slot = nullptr;
  std::unique_ptr<RenderState> state;
};

TEST(RenderState, AFreshStateIsStoppedAtZeroAndStillRenders) {
  Rig rig;
  EXPECT_FALSE(rig.transport->is_playing());
  EXPECT_TRUE(rig.transport->looping());
  EXPECT_EQ(rig.transport->pos(), 0u);
  rig.song({note_on(60, 0)}, 1000);
  rig.block(256);
  EXPECT_TRUE(rig.slot->notes().empty());
  EXPECT_EQ(rig.slot->render_sizes(), (std::vector<std::uint64_t>{256}));
  EXPECT_EQ(rig.transport->pos(), 0u);
}

TEST(RenderState, ChannelsAreFilledFromLeftAndRight) {
  struct Case {
    std::size_t channels;
    std::vector<float> first_two_frames;  // the recording slot renders k on the left and -k on the right
  };
  for (const Case& c : {Case{1, {0.0f, 0.0f}}, Case{2, {0.0f, -0.0f, 1.0f, -1.0f}},
                        Case{6, {0.0f, -0.0f, 0, 0, 0, 0, 1.0f, -1.0f, 0, 0, 0, 0}}}) {
    Rig rig(c.channels);
    const std::vector<float> out = rig.block(4);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(2 * c.channels)),
              c.first_two_frames)
        << c.channels;
  }
  // A block that is not a whole number of frames: the loose samples are silenced.
  Rig rig(2);
  std::vector<float> out(7, -99.0f);
  rig.state->render(out);
  EXPECT_EQ(out[6], 0.0f);
  EXPECT_EQ(rig.slot->render_sizes(), (std::vector<std::uint64_t>{3}));
}

TEST(RenderState, PlayStopAndResume) {
  Rig rig;
  rig.song({note_on(60, 100), note_off(60, 300), note_on(62, 600), note_off(62, 700)}, 10000);
  rig.transport->toggle();
  EXPECT_TRUE(rig.transport->is_playing());
  rig.block(256);
  EXPECT_EQ(rig.transport->pos(), 256u);
  rig.transport->set_playing(false);  // stop: the playhead stays
  rig.block(256);
  rig.block(256);
  EXPECT_EQ(rig.transport->pos(), 256u);
  rig.transport->toggle();
  rig.block(512);
  EXPECT_EQ(rig.transport->pos(), 768u);
  // Frames rendered: 256 played, 512 stopped, then 600 - 256 = 344 into the resumed block.
  EXPECT_EQ(rig.slot->notes(), (std::vector<Op>{on(60, 1.0f, 100), all_off(256), off(60, 300 + 512),
                                                 on(62, 1.0f, 600 + 512), off(62, 700 + 512)}));
}

TEST(RenderState, TheEndOfASongWithoutLoopStopsAtItsLength) {
  Rig rig;
  rig.song({note_on(60, 0), note_off(60, 400)}, 400);
  rig.transport->set_looping(false);
  rig.transport->toggle();
  rig.block(256);
  rig.block(256);
  EXPECT_FALSE(rig.transport->is_playing());
  EXPECT_EQ(rig.transport->pos(), 400u);
  // Played again from the end: one block that only releases (the off lying at the end is played
  // again), then stopped again.
  rig.transport->toggle();
  rig.block(64);
  EXPECT_FALSE(rig.transport->is_playing());
  rig.transport->set_pos(0);
  rig.transport->toggle();
  rig.block(64);
  EXPECT_EQ(rig.slot->notes(),
            (std::vector<Op>{on(60, 1.0f, 0), off(60, 400), all_off(400), off(60, 512), all_off(512),
                             on(60, 1.0f, 576)}));
}

// Requests made while a block renders are taken by the next block, never overwritten by the
// position that block writes back.
TEST(RenderState, ARewindDuringABlockIsNotLost) {
  Rig rig;
  rig.song({note_on(60, 0), note_off(60, 50)}, 100000);
  rig.transport->set_pos(5000);
  rig.transport->toggle();
  rig.slot->on_render = [&] { rig.transport->set_pos(0); };
  rig.block(256);
  rig.slot->on_render = nullptr;
  EXPECT_EQ(rig.transport->pos(), 0u);
  rig.block(256);
  EXPECT_EQ(rig.transport->pos(), 256u);
  EXPECT_EQ(rig.slot->notes(), (std::vector<Op>{on(60, 1.0f, 256), off(60, 306)}));
}

TEST(RenderState, PlayAndStopRequestsDuringABlockCombine) {
  Rig rig;
  rig.transport->toggle();
  // During the block: stop and play again; the block ending does not undo either.
  rig.slot->on_render = [&] {
    rig.transport->toggle();
    rig.transport->toggle();
  };
  rig.block(64);
  rig.slot->on_render = nullptr;
  EXPECT_TRUE(rig.transport->is_playing());
  rig.block(64);
  EXPECT_TRUE(rig.transport->is_playing());
  EXPECT_EQ(rig.transport->pos(), 128u);
  // A play request made by the UI while the song ends (no loop) is kept for the next block.
  rig.song({}, 150);
  rig.transport->set_looping(false);
  rig.slot->on_render = [&] { rig.transport->set_playing(true); };
  rig.block(64);
  rig.slot->on_render = nullptr;
  EXPECT_TRUE(rig.transport->is_playing());
}

TEST(RenderState, BlocksLongerThanTheScratchAreRenderedInPieces) {
  Rig small(2, 2048);
  Rig large(2, 4096);
  for (Rig* rig : {&small, &large}) {
    rig->song({note_on(60, 1000), note_off(60, 3000), note_on(61, 3500)}, 3800);
    rig->transport->toggle();
  }
  const std::vector<float> a = small.block(4096);
  const std::vector<float> b = large.block(4096);
  EXPECT_EQ(a, b);
  EXPECT_EQ(small.slot->notes(), large.slot->notes());
  EXPECT_EQ(small.state->scratch_frames(), 2048u);
  EXPECT_EQ(small.transport->pos(), large.transport->pos());
}

TEST(RenderState, LiveMessagesArePlayedFirst) {
  Rig rig;
  ASSERT_TRUE(rig.live->try_push({LiveEvent::Kind::NoteOn, 64, 0.5f}));
  ASSERT_TRUE(rig.live->try_push({LiveEvent::Kind::NoteOff, 64, 0.0f}));
  ASSERT_TRUE(rig.live->try_push({LiveEvent::Kind::AllNotesOff, 0, 0.0f}));
  rig.block(32);
  EXPECT_EQ(rig.slot->notes(), (std::vector<Op>{on(64, 0.5f, 0), off(64, 0), all_off(0)}));
  // The ring holds 256 messages and refuses the next.
  for (std::size_t k = 0; k < LIVE_CAPACITY; ++k) ASSERT_TRUE(rig.live->try_push({}));
  EXPECT_FALSE(rig.live->try_push({}));
}

TEST(RenderState, TheCallbackNeitherAllocatesNorFreesNorLocks) {
  auto synth = NativeSynth::boot(48000.0f);
  ASSERT_TRUE(synth.has_value());
  auto transport = std::make_shared<Transport>();
  auto events = std::make_shared<EventCell>();
  auto live = std::make_shared<LiveChannel>();
  RenderState state(std::move(*synth), transport, events, live, 2);
  // Nine notes a beat apart at 120 bpm, a low note under them, looping every 4 s.
  std::vector<TimedEvent> list;
  for (std::uint64_t k = 0; k < 8; ++k) {
    list.push_back(note_on(static_cast<std::uint8_t>(60 + k), k * 24000));
    list.push_back(note_off(static_cast<std::uint8_t>(60 + k), k * 24000 + 21600));
  }
  list.push_back(note_on(48, 0));
  list.push_back(note_off(48, 192000));
  std::stable_sort(list.begin(), list.end(), [](const TimedEvent& a, const TimedEvent& b) { return a.at < b.at; });
  transport->set_len(192000);
  events->publish(std::move(list));
  transport->toggle();
  std::vector<float> out(2 * 4096);
  std::size_t rendered = 0;
  {
    testing::AllocationScope scope;
    testing::LockScope locks;
    for (std::size_t block : {256u, 512u, 4096u, 100u}) {
      for (int i = 0; i < 60; ++i) {
        state.render(std::span<float>(out.data(), 2 * block));
        rendered += block;
      }
    }
    transport->set_pos(190000);  // across the loop seam
    for (int i = 0; i < 40; ++i) state.render(std::span<float>(out.data(), 512));
    transport->set_playing(false);
    for (int i = 0; i < 4; ++i) state.render(std::span<float>(out.data(), 512));
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_EQ(scope.frees(), 0u);
    EXPECT_EQ(locks.locks(), 0u);
  }
  EXPECT_GT(rendered, 192000u);
}

// Run under ThreadSanitizer: the UI thread's requests and song swaps against a running callback.
TEST(RenderState, TheUiAndTheCallbackShareOnlyWhatTheyMayShare) {
  Rig rig;
  rig.song({note_on(60, 0), note_off(60, 100)}, 2000);
  std::atomic<bool> done{false};
  std::thread audio([&] {
    std::vector<float> out(2 * 128);
    while (!done.load(std::memory_order_acquire)) rig.state->render(out);
  });
  for (int i = 0; i < 2000; ++i) {
    std::vector<TimedEvent> list;
    for (std::uint64_t k = 0; k < 8; ++k) list.push_back(note_on(60, k * 200 + static_cast<std::uint64_t>(i % 7)));
    rig.song(std::move(list), 1600 + static_cast<std::uint64_t>(i % 500));
    rig.transport->toggle();
    if (i % 3 == 0) rig.transport->set_pos(0);
    rig.transport->set_looping(i % 5 != 0);
    (void)rig.transport->pos();
  }
  done.store(true, std::memory_order_release);
  audio.join();
  EXPECT_LE(rig.events->kept(), 2u);
}

}  // namespace
}  // namespace tovix::studio_audio
