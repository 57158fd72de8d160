/*
 * Checks on which thread a retired engine is destroyed. Engines go to the process-wide reaper
 * through retire(), or to a local Reaper through try_send, which returns null when it takes the
 * engine and hands it back when the channel is full. Probes record the freeing thread.
 */
#include "tovix/runtime/reaper.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "test_engines.hpp"

namespace tovix::runtime {
namespace {

using testing::level_engine;
using testing::Probe;

TEST(Reaper, FreesRetiredEnginesOnItsOwnThread) {
  auto probe = std::make_shared<Probe>();
  retire(level_engine(0.1f, probe));
  probe->freed.wait(false);
  EXPECT_NE(probe->freed_on.load(), std::this_thread::get_id());
  EXPECT_TRUE(Reaper::process_wide().running());
  EXPECT_EQ(&Reaper::process_wide(), &Reaper::process_wide());
}

TEST(Reaper, TheSixtyFifthWaitingEngineIsFreedWhereItIsRetired) {
  Reaper reaper;
  ASSERT_TRUE(reaper.running());
  // The first engine holds the reaper thread inside its destructor, so nothing drains.
  auto blocker = std::make_shared<Probe>();
  // Closed before sending, or the destructor could run straight through.
  blocker->release_gate.store(false);
  ASSERT_EQ(reaper.try_send(level_engine(0.0f, blocker)), nullptr);
  // Once the destructor is entered, the blocker has left the queue and all CAPACITY places are
  // free.
  blocker->destructor_entered.wait(false);

  std::vector<std::shared_ptr<Probe>> queued;
  for (std::size_t i = 0; i < Reaper::CAPACITY; ++i) {
    queued.push_back(std::make_shared<Probe>());
    EXPECT_EQ(reaper.try_send(level_engine(0.0f, queued.back())), nullptr) << i;
  }
  auto overflow = std::make_shared<Probe>();
  EngineBox refused = reaper.try_send(level_engine(0.0f, overflow));
  ASSERT_NE(refused, nullptr);
  // This probe's gate is open by default, so the destructor finishes here without waiting.
  refused.reset();
  EXPECT_EQ(overflow->freed_on.load(), std::this_thread::get_id());

  // Must precede the waits below, as the reaper cannot reach the queue until the blocker returns.
  blocker->open_gate();
  for (const auto& p : queued) {
    p->freed.wait(false);
    EXPECT_NE(p->freed_on.load(), std::this_thread::get_id());
  }
}

TEST(Reaper, ManyThreadsRetireAtOnce) {
  Reaper reaper;
  std::vector<std::shared_ptr<Probe>> probes(400);
  for (auto& p : probes) p = std::make_shared<Probe>();
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      // Thread t takes t, t + 4, t + 8 and so on: 100 engines each, none shared.
      for (int i = t; i < 400; i += 4) {
        EngineBox back = reaper.try_send(level_engine(0.0f, probes[i]));
        // A full channel hands the engine back; it is freed here, on the sender.
      }
    });
  }
  for (auto& s : senders) s.join();
  for (auto& p : probes) p->freed.wait(false);
}

}  // namespace
}  // namespace tovix::runtime
