/*
 * Checks that StaticBindResolver hands out exactly the shared cells and feeds it was given, and
 * null for what it lacks. Slots are filled through the public map, the other sources through
 * setters. Comparisons are between shared pointers, so they test identity rather than the held
 * value, and use counts show when the resolver lets go of a replaced object.
 */
#include "tovix/dsp_compile/bind.hpp"

#include <gtest/gtest.h>

namespace tovix::dsp_compile {
namespace {

TEST(StaticBindResolver, FreshResolverAnswersAbsentToEverything) {
  const StaticBindResolver r;
  EXPECT_EQ(r.resolve("macro_01__t0"), nullptr);
  EXPECT_EQ(r.transport_beats(), nullptr);
  EXPECT_EQ(r.transport_playing(), nullptr);
  EXPECT_EQ(r.transport_bpm(), nullptr);
  EXPECT_EQ(r.note_hz(), nullptr);
  EXPECT_EQ(r.gate(), nullptr);
  EXPECT_EQ(r.velocity(), nullptr);
  EXPECT_EQ(r.external_feed(0), nullptr);
}

TEST(StaticBindResolver, SlotKeysMatchExactly) {
  StaticBindResolver r;
  const SharedCell first = units::make_cell(1.0f);
  const SharedCell second = units::make_cell(2.0f);
  r.slots.insert_or_assign("macro_01__t0", first);
  // Same key again: insert_or_assign overwrites, where emplace would have kept the first cell.
  r.slots.insert_or_assign("macro_01__t0", second);
  r.slots.insert_or_assign("macro_02__t1", first);
  EXPECT_EQ(r.resolve("macro_01__t0"), second);
  EXPECT_EQ(r.resolve("macro_02__t0"), nullptr);  // same slot, another target
  EXPECT_EQ(r.resolve("MACRO_01__t0"), nullptr);  // case matters
  EXPECT_EQ(r.resolve("macro_01__t0 "), nullptr);
  // The replaced cell is released by the map.
  EXPECT_EQ(second.use_count(), 2);
}

TEST(StaticBindResolver, AnswersAreIndependentReferences) {
  StaticBindResolver r;
  std::weak_ptr<units::Cell> watch;
  {
    SharedCell cell = units::make_cell(0.5f);
    watch = cell;
    // Moving the cell in leaves the map as its only owner, so the weak pointer observes the
    // resolver's hold alone.
    r.slots.emplace("macro_01__t0", std::move(cell));
  }
  {
    SharedCell answer = r.resolve("macro_01__t0");
    // One count for the map, one for the answer: resolve shares ownership instead of giving it
    // away.
    EXPECT_EQ(watch.use_count(), 2);
  }
  EXPECT_FALSE(watch.expired());
  EXPECT_FLOAT_EQ(r.resolve("macro_01__t0")->get(), 0.5f);
}

TEST(StaticBindResolver, SettersReplaceTheirCells) {
  StaticBindResolver r;
  const SharedCell pitch = units::make_cell(440.0f), gate = units::make_cell(1.0f),
                   vel = units::make_cell(0.8f);
  r.set_note_sources(pitch, gate, vel);
  EXPECT_EQ(r.note_hz(), pitch);
  EXPECT_EQ(r.gate(), gate);
  EXPECT_EQ(r.velocity(), vel);
  const SharedCell beats = units::make_cell(), playing = units::make_cell(1.0f),
                   bpm = units::make_cell(120.0f);
  r.set_transport_beats(beats);
  r.set_transport_playing(playing);
  r.set_transport_bpm(bpm);
  EXPECT_EQ(r.transport_beats(), beats);
  EXPECT_EQ(r.transport_playing(), playing);
  EXPECT_EQ(r.transport_bpm(), bpm);
  const SharedCell bpm2 = units::make_cell(90.0f);
  r.set_transport_bpm(bpm2);
  EXPECT_EQ(r.transport_bpm(), bpm2);
  // Only the local variable still owns the old cell, so the setter dropped the resolver's
  // reference.
  EXPECT_EQ(bpm.use_count(), 1);
}

TEST(StaticBindResolver, ExternalFeedsByBusNumber) {
  StaticBindResolver r;
  const SharedFeed a = dsp_exec::ExternalFeed::new_shared();
  const SharedFeed b = dsp_exec::ExternalFeed::new_shared();
  r.set_external_buses({a, b});
  EXPECT_EQ(r.external_feed(0), a);
  EXPECT_EQ(r.external_feed(1), b);
  // With two buses the valid numbers are 0 and 1; one past the end answers null.
  EXPECT_EQ(r.external_feed(2), nullptr);
  // An empty list replaces the earlier one instead of adding to it, so bus 0 disappears and its
  // feed is released.
  r.set_external_buses({});
  EXPECT_EQ(r.external_feed(0), nullptr);
  EXPECT_EQ(a.use_count(), 1);
}

}  // namespace
}  // namespace tovix::dsp_compile
