/*
 * Checks the fixed-size queue on one thread and between threads, then two small helpers for
 * layouts and the transport. The queue refuses a push when full and returns nothing when empty, so
 * callers retry by themselves.
 */
#include "tovix/plugin/queue.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tovix/plugin/process.hpp"
#include "tovix/testing/alloc_counter.hpp"

namespace tovix::plugin {
namespace {

TEST(BoundedQueue, RefusesWhenFullAndKeepsOrder) {
  // empty_now answers as a pop would, also once the positions wrap around the ring.
  BoundedQueue<int, 4> q;
  EXPECT_TRUE(q.empty_now());
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(q.try_push(i));
  EXPECT_FALSE(q.try_push(99));
  EXPECT_FALSE(q.empty_now());
  // Counting starts after the first pushes, so it covers the pops and the push into a reused slot.
  const testing::AllocationScope scope;
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(q.empty_now());
    EXPECT_EQ(q.try_pop(), i);
  }
  EXPECT_TRUE(q.empty_now());
  EXPECT_EQ(q.try_pop(), std::nullopt);
  EXPECT_TRUE(q.try_push(5));
  EXPECT_FALSE(q.empty_now());
  EXPECT_EQ(q.try_pop(), 5);
  EXPECT_TRUE(q.empty_now());
  EXPECT_EQ(scope.allocations(), 0u);
}

TEST(BoundedQueue, ManyProducersOneConsumerLoseNothing) {
  BoundedQueue<std::uint64_t, 64> q;
  constexpr int PRODUCERS = 4;
  constexpr std::uint64_t EACH = 20000;
  std::vector<std::thread> producers;
  for (int p = 0; p < PRODUCERS; ++p)
    producers.emplace_back([&q, p] {
      // The producer goes in the high 32 bits and its running number in the low ones: producer 2,
      // number 5 is 0x200000005.
      for (std::uint64_t i = 0; i < EACH; ++i)
        while (!q.try_push(static_cast<std::uint64_t>(p) << 32 | i)) std::this_thread::yield();
    });
  std::vector<std::uint64_t> next(PRODUCERS, 0);
  std::uint64_t received = 0;
  while (received < PRODUCERS * EACH) {
    if (const auto v = q.try_pop()) {
      const auto p = static_cast<std::size_t>(*v >> 32);
      EXPECT_EQ(*v & 0xFFFFFFFFu, next[p]);  // each producer's values arrive in order
      ++next[p];
      ++received;
    } else {
      std::this_thread::yield();
    }
  }
  // Joined after draining, because 80000 values do not fit into 64 places and producers spin until
  // there is room.
  for (std::thread& t : producers) t.join();
}

TEST(LayoutName, DerivedFromChannelCounts) {
  struct Case {
    AudioIoLayout layout;
    const char* name;
  };
  // With no main input the output names the layout, and a given name wins over the channel counts.
  const Case cases[] = {
      {{2, 2, {}, {}, ""}, "Stereo"},
      {{1, 1, {2}, {}, ""}, "Mono with sidechain"},
      {{0, 2, {2, 2}, {}, ""}, "Stereo with 2 sidechains"},
      {{6, 6, {}, {}, ""}, "6 channels"},
      {{2, 0, {}, {}, ""}, "Stereo input"},
      {{1, 2, {}, {}, ""}, "1 in, 2 out"},
      {{2, 2, {}, {}, "Custom"}, "Custom"},
  };
  for (const Case& c : cases) EXPECT_EQ(layout_name(c.layout), c.name);
}

TEST(Transport, PositionInSamplesFromSecondsOrBeats) {
  Transport t;
  t.sample_rate = 48000.0f;
  EXPECT_EQ(t.pos_samples(), std::nullopt);
  t.pos_beats = 4.0;
  EXPECT_EQ(t.pos_samples(), std::nullopt);  // no tempo
  t.tempo = 120.0;
  // 4 beats at 120 per minute are 2 seconds, so 2 * 48000 = 96000.
  EXPECT_EQ(t.pos_samples(), 96000);
  t.pos_seconds = 1.5;
  // Seconds win over beats once both are set: 1.5 * 48000 = 72000.
  EXPECT_EQ(t.pos_samples(), 72000);
}

}  // namespace
}  // namespace tovix::plugin
