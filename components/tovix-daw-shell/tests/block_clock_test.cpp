#include "tovix/daw_shell/block_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>

namespace tovix::daw_shell {
namespace {

// A machine on a script: the clock stands at `now` (ns) until a test moves it, the counter reads
// offset + now × rate, and a stall moves the clock on at the next clock read (the thread preempted
// between a counter read and the clock read).
struct ScriptedMachine {
  static inline bool counter_usable = true;
  static inline double now = 0.0;
  static inline double rate = 2.445;
  static inline double offset = 1e12;
  static inline double stall = 0.0;
  static inline std::uint64_t counter_reads = 0;

  static void reset(double ticks_per_ns) {
    counter_usable = true;
    now = 5e9;
    rate = ticks_per_ns;
    offset = 1e12;
    stall = 0.0;
    counter_reads = 0;
  }
  // A counter whose rate changes from here on, continuing from its present value.
  static void change_rate(double ticks_per_ns) {
    offset += now * (rate - ticks_per_ns);
    rate = ticks_per_ns;
  }
  static bool usable() noexcept { return counter_usable; }
  static std::uint64_t ticks() noexcept {
    ++counter_reads;
    return static_cast<std::uint64_t>(offset + now * rate);
  }
  static std::int64_t clock_ns() noexcept {
    now += stall;
    stall = 0.0;
    return static_cast<std::int64_t>(now);
  }
};

using Clock = BasicBlockClock<ScriptedMachine>;

// One block of `work` ns after `gap` ns between blocks: the timer's figure for it.
std::uint64_t block(Clock& clock, double work, double gap = 1'330'000.0) {
  ScriptedMachine::now += gap;
  const Clock::Start s = clock.start();
  ScriptedMachine::now += work;
  return clock.elapsed_ns(s);
}

TEST(BlockClock, TimesByTheClockUntilItMeasuredTheCounterThenByTheCounter) {
  // A usual counter, a slow one, one in step with the clock.
  for (const double rate : {2.445, 0.8, 1.0}) {
    SCOPED_TRACE(rate);
    ScriptedMachine::reset(rate);
    Clock clock;
    EXPECT_FALSE(clock.on_ticks());
    int blocks_on_clock = 0;
    for (int k = 0; k < 2000; ++k) {
      const bool ticks = clock.on_ticks();
      const double work = 2500.0 + 37.0 * (k % 11);
      const std::uint64_t ns = block(clock, work);
      if (!ticks) {
        ++blocks_on_clock;
        EXPECT_EQ(ns, static_cast<std::uint64_t>(work)) << k;
      } else {
        // The counter's whole ticks, at the measured rate: within a tick of the clock's figure.
        EXPECT_NEAR(static_cast<double>(ns), work, 1.0 / rate + 1.0) << k;
      }
    }
    EXPECT_TRUE(clock.on_ticks());
    // 10 ms of 1.33 ms blocks, then the counter.
    EXPECT_GE(blocks_on_clock, 7);
    EXPECT_LE(blocks_on_clock, 10);
    // Past its checks (about one a second), still on the counter.
    EXPECT_NEAR(static_cast<double>(block(clock, 1e6)), 1e6, 2.0);
  }
}

TEST(BlockClock, ACounterThatLeavesTheClockSendsItBackToTheClockUntilMeasuredAgain) {
  ScriptedMachine::reset(2.445);
  Clock clock;
  // Half a minute on (where 1% over the last second is a small part of the whole time), a
  // counter that runs 1% fast.
  for (int k = 0; k < 22'000; ++k) (void)block(clock, 3000.0);
  ASSERT_TRUE(clock.on_ticks());
  ScriptedMachine::change_rate(2.445 * 1.01);
  int k = 0;
  while (clock.on_ticks() && k < 3000) {
    (void)block(clock, 3000.0);
    ++k;
  }
  EXPECT_FALSE(clock.on_ticks());
  // Found within two checks, each about a second (750 blocks) on.
  EXPECT_LE(k, 1550);
  // Back on the clock: exact; then the new rate, measured again.
  EXPECT_EQ(block(clock, 3000.0), 3000u);
  for (int j = 0; j < 100; ++j) (void)block(clock, 3000.0);
  ASSERT_TRUE(clock.on_ticks());
  EXPECT_NEAR(static_cast<double>(block(clock, 1e6)), 1e6, 2.0);
}

TEST(BlockClock, AReadingTheThreadWasStoppedInIsNotTakenForTheRate) {
  ScriptedMachine::reset(2.445);
  Clock clock;
  // Blocks up to just short of the first measure's span, then one whose end reading stalls
  // 2 ms between the counter and the clock: a rate from it would be 20% off.
  while (ScriptedMachine::now < 5e9 + static_cast<double>(Clock::CALIBRATION_NS) - 1e6) (void)block(clock, 3000.0);
  ASSERT_FALSE(clock.on_ticks());
  ScriptedMachine::now += 1e6;
  const Clock::Start s = clock.start();
  ScriptedMachine::now += 3000.0;
  ScriptedMachine::stall = 2e6;
  (void)clock.elapsed_ns(s);
  EXPECT_FALSE(clock.on_ticks());
  // Measured afresh from there.
  for (int j = 0; j < 100; ++j) (void)block(clock, 3000.0);
  ASSERT_TRUE(clock.on_ticks());
  EXPECT_NEAR(static_cast<double>(block(clock, 1e6)), 1e6, 2.0);
  // A stall at a later check is passed over too: the rate stays and so does the counter.
  for (int j = 0; j < 700; ++j) {
    ScriptedMachine::stall = 2e6 * ((j % 2) == 0 ? 1.0 : 0.0);
    (void)block(clock, 3000.0);
    EXPECT_TRUE(clock.on_ticks()) << j;
  }
  EXPECT_NEAR(static_cast<double>(block(clock, 1e6)), 1e6, 2.0);
}

TEST(BlockClock, WithoutAUsableCounterOnlyTheClockIsRead) {
  ScriptedMachine::reset(2.445);
  ScriptedMachine::counter_usable = false;
  Clock clock;
  for (int k = 0; k < 200; ++k) EXPECT_EQ(block(clock, 3000.0 + k), static_cast<std::uint64_t>(3000 + k));
  EXPECT_FALSE(clock.on_ticks());
  EXPECT_EQ(ScriptedMachine::counter_reads, 0u);
}

TEST(BlockClock, AnEndThatReadsBeforeItsStartGivesZero) {
  // On the clock alone.
  ScriptedMachine::reset(2.445);
  ScriptedMachine::counter_usable = false;
  Clock only_clock;
  Clock::Start s = only_clock.start();
  ScriptedMachine::now -= 500.0;
  EXPECT_EQ(only_clock.elapsed_ns(s), 0u);
  // On the clock while the counter is measured.
  ScriptedMachine::reset(2.445);
  Clock clock;
  s = clock.start();
  ScriptedMachine::now -= 500.0;
  EXPECT_EQ(clock.elapsed_ns(s), 0u);
  for (int k = 0; k < 100; ++k) (void)block(clock, 3000.0);
  ASSERT_TRUE(clock.on_ticks());
  // On the counter (read on a processor whose counter lags a little).
  s = clock.start();
  ScriptedMachine::offset -= 1000.0;
  EXPECT_EQ(clock.elapsed_ns(s), 0u);
}

// This machine's timer against its monotonic clock, read around and within each block.
TEST(BlockClock, OnThisMachineAgreesWithTheMonotonicClock) {
  using Steady = std::chrono::steady_clock;
  const auto ns_between = [](Steady::time_point a, Steady::time_point b) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
  };
  BlockClock clock;
  const auto spin = [](double ns) {
    const auto from = Steady::now();
    while (std::chrono::duration<double, std::nano>(Steady::now() - from).count() < ns) {
    }
  };
  // Past the first measure (which a busy machine may delay: a reading the thread was stopped in
  // starts it again).
  const auto begin = Steady::now();
  while (ns_between(begin, Steady::now()) < 80e6 ||
         (MachineTicks::usable() && !clock.on_ticks() && ns_between(begin, Steady::now()) < 5e9)) {
    const BlockClock::Start s = clock.start();
    spin(20'000.0);
    (void)clock.elapsed_ns(s);
  }
  EXPECT_EQ(clock.on_ticks(), MachineTicks::usable());
  for (int k = 0; k < 50; ++k) {
    const auto outer_from = Steady::now();
    const BlockClock::Start s = clock.start();
    const auto inner_from = Steady::now();
    spin(50'000.0);
    const auto inner_to = Steady::now();
    const auto ns = static_cast<double>(clock.elapsed_ns(s));
    const auto outer_to = Steady::now();
    EXPECT_GE(ns, ns_between(inner_from, inner_to) * 0.999 - 100.0) << k;
    EXPECT_LE(ns, ns_between(outer_from, outer_to) * 1.001 + 100.0) << k;
  }
}

}  // namespace
}  // namespace tovix::daw_shell
