/*
 * Checks the faceplate's state helpers through plain values, with no window or audio running. The
 * first three tests call pure functions: whether there is anything to show, how tempo and note
 * division give a curve rate, and how a bus entry becomes a motion value. The last two drive a
 * feedback store whose sequence numbers start at 1, first from one thread, then from two writers
 * with a concurrent reader.
 */
#include "tovix/faceplate/state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace f = tovix::faceplate;
namespace cs = tovix::control_surface;
namespace ir = tovix::dsp_ir;

TEST(FaceplateState, ContentIsASlotAVisualOrAControl) {
  const cs::ControlSurface empty;
  cs::ControlSurface one;
  one.controls.push_back(cs::SurfaceControl{});
  EXPECT_FALSE(f::has_content({}, std::nullopt, empty));
  EXPECT_TRUE(f::has_content({f::SlotState{}}, std::nullopt, empty));
  EXPECT_TRUE(f::has_content({}, tovix::spec::VisualSpec{}, empty));
  EXPECT_TRUE(f::has_content({}, std::nullopt, one));
  // Routes and voice settings alone are nothing to show.
  cs::ControlSurface voice_only;
  voice_only.voice = cs::VoiceSurface{};
  EXPECT_FALSE(f::has_content({}, std::nullopt, voice_only));
}

TEST(FaceplateState, SyncedCurveRatesFollowTheTempo) {
  struct Case {
    std::optional<double> tempo;
    ir::Division division;
    double rate;
  };
  // Rate is tempo / 60 / length in quarter notes, so an eighth triplet (a third of a quarter) at
  // 120 gives 2 / (1/3) = 6.
  const Case cases[] = {
      {std::nullopt, ir::Division::Quarter, 2.0},   // 120 / 60 / 1
      {90.0, ir::Division::Quarter, 1.5},
      {0.5, ir::Division::Quarter, 1.0 / 60.0},     // the tempo raised to 1
      {120.0, ir::Division::Whole, 0.5},
      {120.0, ir::Division::EighthTriplet, 6.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(f::synced_curve_rate(c.tempo, c.division), c.rate, 1e-12) << ir::name_of(c.division);
  }
}

TEST(FaceplateState, BusEntriesBecomeParamsOrPlayheads) {
  const f::ModMotionValue param = f::ModMotionValue::from_bus({"v", 3, "cutoff_hz"}, 0.25f);
  const f::ModMotionValue head = f::ModMotionValue::from_bus({"v", 4, std::nullopt}, 0.5f);
  EXPECT_EQ(param, (f::ModMotionValue{f::ModMotionValue::Param{"v", "cutoff_hz", 3, 0.25f}}));
  EXPECT_EQ(head, (f::ModMotionValue{f::ModMotionValue::Playhead{"v", 4, 0.5f}}));
  // An index beyond the signed range saturates instead of turning negative.
  const f::ModMotionValue far = f::ModMotionValue::from_bus({"v", 0xffffffffu, std::nullopt}, 0.0f);
  // 4294967295 is clamped to 2147483647; a plain cast would give -1.
  EXPECT_EQ(std::get<f::ModMotionValue::Playhead>(far.data).index, INT32_MAX);
}

TEST(FaceplateState, FeedbackTakesTheNextSequenceNumber) {
  f::FeedbackStore store;
  EXPECT_FALSE(store.get().has_value());
  store.set("Saved preset \"a\".", false);
  EXPECT_EQ(store.get(), (f::PresetFeedback{"Saved preset \"a\".", 1, false}));
  store.set("Pick a preset to load.", true);
  store.set("Enter a preset name before saving.", true);
  // The unread second message still used number 2, hence 3 here.
  EXPECT_EQ(store.get(), (f::PresetFeedback{"Enter a preset name before saving.", 3, true}));
}

TEST(FaceplateState, FeedbackFromTwoThreadsKeepsEveryNumberOnce) {
  f::FeedbackStore store;
  constexpr int PER_THREAD = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < PER_THREAD; ++i) store.set("x", false);
    });
  }
  std::uint64_t last = 0;
  for (int i = 0; i < PER_THREAD; ++i) {
    // The reader may run before the first write, so an empty result is allowed.
    if (const auto f = store.get()) {
      EXPECT_GE(f->seq, 1u);
      last = f->seq;
    }
  }
  // Joining first makes the count final, and destroying a joinable thread would terminate the
  // process.
  for (auto& t : threads) t.join();
  ASSERT_TRUE(store.get().has_value());
  EXPECT_LE(last, 2u * PER_THREAD);
  store.set("y", false);
  // 1000 writes precede this one, so a lost increment would leave the number below 1001.
  EXPECT_EQ(store.get()->seq, 2u * PER_THREAD + 1);
}
