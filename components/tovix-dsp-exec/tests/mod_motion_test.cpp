/*
 * Exercises the path from a tapped unit's output to the list a bus reports. An installer turns an
 * index and an optional parameter name into a publisher, the publisher's tap wraps a unit, and
 * processing the tap stores a value in a cell that the bus's snapshot then lists under its key.
 * Tap and bus share the cell and the enabled flag, so switching the bus on must come before the
 * block or tick whose value is wanted. The remaining tests cover key order, reset, staging and the
 * cost of the audio path.
 */
#include "tovix/dsp_exec/mod_motion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "tovix/testing/alloc_counter.hpp"
#include "test_units.hpp"
#include "tovix/units/basic.hpp"

namespace tovix::dsp_exec {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The output equals the input, so the sample a test feeds in is the one the tap gets to publish.
units::UnitBox pass() { return std::make_unique<units::Pass>(1); }

// Processes one block of `x`. The buffers are never null, not even for an empty block, as in an
// engine.
void block(units::Unit& tap, const std::vector<float>& x) {
  std::vector<float> x1(x), y(x.size() + 1);
  // The spare element keeps data() non-null when x is empty. It stays outside the block, since
  // process is told x.size().
  x1.push_back(0.0f);
  const float* in[1] = {x1.data()};
  float* out[1] = {y.data()};
  tap.process(x.size(), in, out);
}

// The bus has to be declared before the installer: members initialise in declaration order and the
// installer is built from it.
struct Fixture {
  std::shared_ptr<ModMotionBus> bus = ModMotionBus::new_shared();
  ModMotionInstaller installer{"voice", bus};
  Fixture() { bus->set_enabled(true); }

  // Matches on index and parameter but not on the node, which is enough while one installer feeds
  // the bus. A missing param asks for the playhead; an empty result means the snapshot has no such
  // entry.
  std::optional<float> value(std::uint32_t index, std::optional<std::string> param) {
    for (const auto& [key, v] : bus->snapshot()) {
      if (key.index == index && key.param == param) return v;
    }
    return std::nullopt;
  }
};

TEST(ModMotionKey, OrdersByNodeIndexThenNamesBeforePlayhead) {
  // Neighbours differ by one rule at a time: "a" with index 9 precedes "ab" with index 0 because
  // the node decides first, and "ab" 1 "a" follows the playhead of "ab" 0 because the index
  // outranks the parameter.
  const std::vector<ModMotionKey> sorted = {
      {"a", 9, "z"},
      {"ab", 0, "cutoff"},
      {"ab", 0, "gain"},
      {"ab", 0, std::nullopt},
      {"ab", 1, "a"},
      {"b", 0, std::nullopt},
      {"\xc3\xa9", 0, "x"},  // bytes above 0x7f sort after ASCII
  };
  ModMotionKeyLess less;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    EXPECT_FALSE(less(sorted[i], sorted[i])) << i;
    // Comparing all pairs both ways, not just neighbours, also catches an order that is not
    // transitive.
    for (std::size_t j = i + 1; j < sorted.size(); ++j) {
      EXPECT_TRUE(less(sorted[i], sorted[j])) << i << " < " << j;
      EXPECT_FALSE(less(sorted[j], sorted[i])) << j << " !< " << i;
    }
  }
  // The snapshot comes out in that order whatever the registration order.
  auto bus2 = ModMotionBus::new_shared();
  bus2->set_enabled(true);
  // Registers in reverse. Publisher and tap are gone after each statement, but one tick has
  // published and the bus keeps the cell.
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    ModMotionPublisher(bus2->ensure_cell(*it), bus2->enabled_flag()).tap(pass())->filter_mono(0.5f);
  }
  const auto snap = bus2->snapshot();
  ASSERT_EQ(snap.size(), sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(snap[i].first, sorted[i]);
}

TEST(ModMotionTap, PublishesNormalisedClampedValues) {
  struct Case {
    const char* name;
    std::optional<std::pair<float, float>> range;
    float out;
    std::optional<float> published;
  };
  // With a range the result is (out - lo) / (hi - lo), then clamped: 200 in 100..300 gives 100 /
  // 200 = 0.5, and 900 gives 4, cut to 1. Without one, the raw output is clamped to 0..1.
  const std::vector<Case> cases = {
      {"raw inside", std::nullopt, 0.25f, 0.25f},
      {"raw playhead past the end", std::nullopt, 1.5f, 1.0f},
      {"raw below zero", std::nullopt, -0.5f, 0.0f},
      {"ranged middle", std::pair{100.0f, 300.0f}, 200.0f, 0.5f},
      {"ranged above", std::pair{100.0f, 300.0f}, 900.0f, 1.0f},
      {"ranged below", std::pair{-1.0f, 1.0f}, -3.0f, 0.0f},
      {"NaN is not published", std::nullopt, NaN, std::nullopt},
      {"infinity is not published", std::nullopt, std::numeric_limits<float>::infinity(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh bus per case, so a value from an earlier case cannot hide that NaN or infinity left
    // nothing behind.
    Fixture f;
    auto pub = f.installer.publisher(2, "cutoff");
    auto tap = c.range ? pub.tap_range(pass(), c.range->first, c.range->second) : pub.tap(pass());
    EXPECT_EQ(f.value(2, "cutoff"), std::nullopt);  // never published: missing
    // The leading 0.0f is a valid sample, so the NaN and infinity cases also show that the tap
    // does not fall back to an earlier one.
    block(*tap, {0.0f, c.out});
    EXPECT_EQ(f.value(2, "cutoff"), c.published);
  }
}

TEST(ModMotionTap, BlocksPublishTheLastSampleEveryBlock) {
  Fixture f;
  auto tap = f.installer.playhead_publisher(4).tap(pass());
  block(*tap, {0.9f, 0.1f, 0.3f});
  EXPECT_EQ(f.value(4, std::nullopt), 0.3f);
  block(*tap, {0.6f});
  EXPECT_EQ(f.value(4, std::nullopt), 0.6f);
  // An empty block has no last sample, so the previous value stands.
  block(*tap, {});
  EXPECT_EQ(f.value(4, std::nullopt), 0.6f);
}

TEST(ModMotionTap, TicksPublishOnTheFirstTickAndEvery16th) {
  Fixture f;
  // Output k / 100 on tick k (the ramp counts from 1).
  auto ramp = std::make_unique<units::Map<1, 1, units::ScaleBy>>(units::ScaleBy{0.01f});
  auto tap = f.installer.publisher(1, "x").tap(std::move(ramp));
  std::vector<std::optional<float>> seen;
  for (int k = 1; k <= 34; ++k) {
    tap->filter_mono(float(k));
    seen.push_back(f.value(1, "x"));
  }
  for (int k = 1; k <= 34; ++k) {
    // For k = 20 this picks 17, so the value seen is still the 0.17 of tick 17.
    const int last = k >= 33 ? 33 : k >= 17 ? 17 : 1;  // ticks 1, 17, 33 publish
    EXPECT_EQ(seen[k - 1], float(last) * 0.01f) << k;
  }
  tap->reset();
  // Without the reset this would be tick 35, and the next to publish would be tick 49, so reading
  // 0.5 shows that the count restarted.
  tap->filter_mono(50.0f);  // first tick after a reset publishes again
  EXPECT_EQ(f.value(1, "x"), 0.5f);
}

TEST(ModMotionTap, DisabledBusPublishesNothing) {
  Fixture f;
  f.bus->set_enabled(false);
  // Tapped while the bus is off, yet publishing later: the flag is consulted while processing, not
  // fixed when the tap is made.
  auto tap = f.installer.publisher(1, "x").tap(pass());
  block(*tap, {0.5f});
  EXPECT_TRUE(f.bus->snapshot().empty());
  f.bus->set_enabled(true);
  block(*tap, {0.5f});
  EXPECT_EQ(f.value(1, "x"), 0.5f);
}

TEST(ModMotionInstaller, WrapParamWithAnEmptyRangeLeavesTheUnitAlone) {
  Fixture f;
  // A zero width and a reversed range: neither gives a usable divisor for normalising.
  for (auto [lo, hi] : {std::pair{1.0f, 1.0f}, std::pair{2.0f, 1.0f}}) {
    units::UnitBox unit = pass();
    // Taken before the move, so the returned box can be compared by address with the unit that
    // went in.
    units::Unit* raw = unit.get();
    units::UnitBox same = f.installer.wrap_param(3, "q", std::move(unit), lo, hi);
    EXPECT_EQ(same.get(), raw);
  }
  units::UnitBox wrapped = f.installer.wrap_param(3, "q", pass(), 0.0f, 2.0f);
  EXPECT_NE(dynamic_cast<ModMotionTap*>(wrapped.get()), nullptr);
  block(*wrapped, {1.0f});
  EXPECT_EQ(f.value(3, "q"), 0.5f);
  ASSERT_EQ(f.bus->snapshot().size(), 1u);
}

TEST(ModMotionBus, ResetForgetsCellsAndSharedKeysShareACell) {
  Fixture f;
  auto a = f.installer.publisher(1, "x");
  auto b = f.installer.publisher(1, "x");
  EXPECT_EQ(a.cell(), b.cell());
  auto tap = a.tap(pass());
  block(*tap, {0.4f});
  f.bus->reset();
  EXPECT_TRUE(f.bus->snapshot().empty());
  block(*tap, {0.6f});  // an old tap writes its old cell, unlisted
  EXPECT_TRUE(f.bus->snapshot().empty());
  // After a reset the same key gets a new cell, so a unit has to be tapped again before its values
  // are listed.
  EXPECT_NE(f.installer.publisher(1, "x").cell(), a.cell());
}

TEST(ModMotionBus, StagedCellsReplaceTheListedOnesOnlyWhenAdopted) {
  Fixture f;
  block(*f.installer.publisher(1, "x").tap(pass()), {0.4f});
  // The staging bus is never switched on here, yet its tap publishes: it follows the enabled state
  // of the bus it came from.
  auto staged = f.bus->new_staging();
  ModMotionInstaller staging{"fx", staged};
  block(*staging.publisher(2, "y").tap(pass()), {0.7f});
  ASSERT_EQ(f.bus->snapshot().size(), 1u);
  EXPECT_EQ(f.bus->snapshot()[0].first.node, "voice");

  // Adopting replaces the whole list, so the "voice" entry goes, and it empties the staging bus.
  f.bus->adopt(*staged);
  const auto snap = f.bus->snapshot();
  ASSERT_EQ(snap.size(), 1u);
  EXPECT_EQ(snap[0].first, (ModMotionKey{"fx", 2, "y"}));
  EXPECT_FLOAT_EQ(snap[0].second, 0.7f);
  EXPECT_TRUE(staged->snapshot().empty());
}

TEST(ModMotionTap, IsTransparentAndAllocatesNothing) {
  Fixture f;
  auto tap = f.installer.publisher(1, "x").tap_range(std::make_unique<testing::OnePole>(), 0.0f, 1.0f);
  EXPECT_EQ(tap->ping(true, 8),
            units::hash_step(units::hash_step(8, ModMotionTap::ID), testing::OnePole::ID));
  const auto x = testing::noise(64);
  std::vector<float> y(64), ref(64);
  testing::OnePole plain;
  const float* in[1] = {x.data()};
  float* out[1] = {y.data()};
  float* ref_out[1] = {ref.data()};
  plain.process(64, in, ref_out);
  // Opened after the tap and buffers exist, so that just the process and tick calls are counted.
  testing::AllocationScope scope;
  tap->process(64, in, out);
  // Forty ticks at one publish per 16 include at least two that publish. They write to y[1],
  // leaving the block's y[0] and y[63] for the comparison below.
  for (int i = 0; i < 40; ++i) tap->tick(x.data(), y.data() + 1);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(y[0], ref[0]);
  EXPECT_EQ(y[63], ref[63]);
}

}  // namespace
}  // namespace tovix::dsp_exec
