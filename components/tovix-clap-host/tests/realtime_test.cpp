// Steady-state processing allocates nothing and takes no lock, on either side of the CLAP
// boundary: the host library's processor and the framework inside the bundle.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "tovix/testing/alloc_counter.hpp"
#include "tovix/testing/lock_counter.hpp"

namespace tovix::clap_host {
namespace {

using test::pid;

// One block's worth of automation, modulation and notes.
void queue_block(EventList& in, int block) {
  const auto frames = static_cast<std::uint32_t>(block % 7 * 30);
  in.param_value(frames, pid("gain"), (block % 10) / 10.0);
  in.param_mod(frames / 2, pid("gain"), 0.05);
  in.param_value(3, pid("mode"), block % 3);  // the effect posts worker and main-thread tasks
  in.note_on(frames, static_cast<std::int16_t>(40 + block % 20), 0.8);
  in.note_off(frames + 5, static_cast<std::int16_t>(40 + (block + 10) % 20));
  in.midi(1, 0x90, 70, 100);
  in.midi(2, 0xB0, 1, 64);
  clap_event_transport_t t{};
  t.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_IS_PLAYING;
  t.tempo = 120.0;
  in.transport(7, t);
}

TEST(Realtime, SteadyStateProcessingNeitherAllocatesNorLocks) {
  for (const char* id : {test::FX, test::SYNTH}) {
    auto instance = test::make_instance(id);
    ASSERT_NE(instance, nullptr);
    // Blocks longer than the activation's maximum take the splitting path too.
    auto proc = test::start(*instance, 48000.0, 256, 512);
    ASSERT_NE(proc, nullptr);
    clap_event_transport_t t{};
    t.flags = CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_SECONDS_TIMELINE;
    proc->set_transport(t);
    for (int warm = 0; warm < 4; ++warm) {
      queue_block(proc->input_events(), warm);
      proc->process(512);
    }
    const testing::AllocationScope allocations;
    const testing::LockScope locks;
    for (int block = 0; block < 200; ++block) {
      queue_block(proc->input_events(), block);
      for (std::uint32_t i = 0; i < 512; ++i) proc->audio().input(0, 0)[i] = 0.1f;
      ASSERT_NE(proc->process(block % 2 == 0 ? 512 : 100), CLAP_PROCESS_ERROR);
    }
    EXPECT_EQ(allocations.allocations(), 0u) << id;
    EXPECT_EQ(allocations.frees(), 0u) << id;
    EXPECT_EQ(locks.locks(), 0u) << id;
    instance->run_main_thread();
    test::expect_no_violations(*instance);
  }
}

TEST(Realtime, TheLockCounterSeesLocksInsideTheBundle) {
  // The counter's own check: a state save locks the test plug-in's field mutex in the bundle.
  auto fx = test::make_instance(test::FX);
  ASSERT_NE(fx, nullptr);
  const testing::LockScope locks;
  ASSERT_TRUE(fx->save_state().has_value());
  EXPECT_GT(locks.locks(), 0u);
}

}  // namespace
}  // namespace tovix::clap_host
