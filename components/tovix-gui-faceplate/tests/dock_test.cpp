/*
 * Checks the dock band, which closes a page with a modulation region beside an output block, and
 * the playhead worked out for a modulator. Most layout tests build a small snapshot and pass it
 * through `band`, which groups its modulation sources, builds the element and paints it. They then
 * ask the recorded frame for access labels, drawn texts and scroll areas. The playhead test calls
 * `exact_playhead` directly on a synced LFO.
 */
#include "tovix/gui_faceplate/dock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "face_fixture.hpp"

namespace gf = tovix::gui_faceplate;
namespace fp = tovix::faceplate;
namespace d = tovix::design;
namespace ir = tovix::dsp_ir;
using namespace gf::testing;

namespace {

// A flat curve of 96 values at 0.5. The tests look for the shape editor and its size, not for what
// it plots.
cs::ModShape shape() { return cs::ModShape{std::vector<float>(96, 0.5f), 0.0}; }

// `n` modulators "LFO 1" ... at indices 10, 11, ..., each with a shape and a depth knob.
fp::FaceplateState modulators(int n) {
  fp::FaceplateState s;
  for (int i = 0; i < n; ++i) {
    const auto index = static_cast<std::uint32_t>(10 + i);
    const std::string name = "LFO " + std::to_string(i + 1);
    // Shape goes before Depth, two rows per modulator, so LFO 2's rows start at position 2. A
    // later test inserts at that position and relies on this order.
    s.surface.controls.push_back(row("v", index, name, "Shape", shape(), OpCategory::Modulator));
    s.surface.controls.push_back(row("v", index, name, "Depth", number("depth", 0.5, 0, 1), OpCategory::Modulator));
  }
  return s;
}

Frame band(const fp::FaceplateState& s, std::optional<fp::NodeRef> active, float width) {
  // The groups hold positions in this control list, so they are made again from the same snapshot
  // on each call. Groups kept from before an insertion would point at the wrong rows.
  const auto groups = gf::group_mods(s.surface.controls);
  gf::ElementPtr e = gf::dock_band(s, active, groups, width);
  return paint(*e);
}

// A locked rate and a direction on modulator 10.
fp::FaceplateState synced_lfo(double beats, ir::Direction direction) {
  fp::FaceplateState s;
  s.surface.controls.push_back(row("v", 10, "LFO", "Rate",
                                   cs::RateOrSync{"rate_hz", std::nullopt, cs::RateTiming{cs::RateTiming::Synced{beats}}},
                                   OpCategory::Modulator));
  s.surface.controls.push_back(row("v", 10, "LFO", "Direction", cs::DirectionChoice{direction}, OpCategory::Modulator));
  // A position off the whole beat, so that a one-beat cycle stands at 0.25 and not at its start.
  s.transport.beat_position = 2.25;
  return s;
}

}  // namespace

TEST(Dock, WithoutSourcesItIsTheOutputBlock) {
  const fp::FaceplateState s;
  gf::ElementPtr e = gf::dock_band(s, std::nullopt, {}, 1000.0f);
  EXPECT_EQ(measure(*e), (d::Vec2{300, 180}));
  const Frame f = paint(*e);
  EXPECT_NE(f.access("region:output"), nullptr);
  EXPECT_EQ(f.access("region:modulation"), nullptr);
}

TEST(Dock, TabsScrollWhenTheyOutgrowTheirBudget) {
  // Width 1000 leaves 608 points: four tabs (552) fit, five (692) scroll in a 608 × 40 strip.
  const Frame four = band(modulators(4), std::nullopt, 1000.0f);
  ASSERT_NE(four.access("LFO 4"), nullptr);
  EXPECT_FALSE(four.scroll_area_at(four.access("LFO 4")->rect.center()).has_value());
  // A fifth tab adds 140 points (692 − 552), which makes five the first count over the 608 budget.
  const Frame five = band(modulators(5), std::nullopt, 1000.0f);
  ASSERT_NE(five.access("LFO 1"), nullptr);
  // The first tab is probed because it lies inside the strip before any scrolling, while the fifth
  // reaches past its right edge.
  const auto strip = five.scroll_area_at(five.access("LFO 1")->rect.center());
  ASSERT_TRUE(strip.has_value());
  EXPECT_EQ(strip->size(), (d::Vec2{608, 40}));
  EXPECT_TRUE(five.drew("MOD"));
  const d::AccessRecord* region = five.access("region:modulation");
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(region->rect.height(), 180.0f);
}

TEST(Dock, TheActiveSourceShowsItsShapeAndControls) {
  fp::FaceplateState s = modulators(2);
  // Nothing active: the tab row alone.
  EXPECT_EQ(band(s, std::nullopt, 1164.0f).access("unit:LFO 1"), nullptr);
  // Indices start at 10, so 11 is the second modulator, LFO 2.
  const Frame f = band(s, fp::NodeRef{"v", 11}, 1164.0f);
  const d::AccessRecord* unit = f.access("unit:LFO 2");
  ASSERT_NE(unit, nullptr);
  const d::AccessRecord* editor = f.access("LFO 2 modulation shape");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->role, d::Role::ImageButton);
  EXPECT_EQ(editor->rect.size(), (d::Vec2{220, 112}));
  EXPECT_TRUE(f.drew("SHAPE"));
  ASSERT_NE(f.access("Depth"), nullptr);
  EXPECT_EQ(f.access("Depth")->rect.size(), (d::Vec2{70, 72}));
  EXPECT_EQ(f.access("LFO 1 modulation shape"), nullptr);

  // An envelope control wins over a shape that comes later.
  s.surface.controls.insert(s.surface.controls.begin() + 2, row("v", 11, "LFO 2", "Env", cs::Adsr{0.01, 0.1, 0.5, 0.2, 1, 1, 1},
                                                               OpCategory::Envelope));
  // The new row sits at position 2, ahead of LFO 2's Shape, which moved to 3. The order of the
  // rows therefore decides which editor shows.
  const Frame env = band(s, fp::NodeRef{"v", 11}, 1164.0f);
  EXPECT_NE(env.access("LFO 2 envelope"), nullptr);
  EXPECT_EQ(env.access("LFO 2 modulation shape"), nullptr);
}

TEST(Dock, ADrawnCurveIsTheShapeOfASourceWithoutOne) {
  fp::FaceplateState s;
  s.surface.controls.push_back(row("v", 4, "Curve LFO", "Depth", number("depth", 0.5, 0, 1), OpCategory::Modulator));
  s.curves.push_back(fp::CurveState{"v", {}, {}, 1.0, 0.0, 1.0, 0.0});  // no path: never matches
  // The path {4} matches the source's index. This curve comes second, so the search has to go on
  // past the entry without a path.
  s.curves.push_back(fp::CurveState{"v", {4}, {{0, 0, 0}, {1, 1, 0}}, 1.0, 0.0, 1.0, 0.0});
  const Frame f = band(s, fp::NodeRef{"v", 4}, 1164.0f);
  ASSERT_NE(f.access("LFO curve"), nullptr);
  EXPECT_NE(f.access("unit:Curve LFO"), nullptr);
  // A source with nothing to edit has no unit row.
  fp::FaceplateState bare;
  // A power toggle gets no field of its own, so a source with nothing else has no row to show.
  bare.surface.controls.push_back(row("v", 5, "Env", "Power", cs::PowerToggle{true}, OpCategory::Envelope));
  EXPECT_EQ(band(bare, fp::NodeRef{"v", 5}, 1164.0f).access("unit:Env"), nullptr);
}

TEST(Dock, PlayheadsFromTheTransport) {
  struct Case {
    ir::Direction direction;
    float playhead;
  };
  // 1 beat at beat 2.25 with phase 90: (0.25 + 0.25) → 0.5.
  const Case cases[] = {{ir::Direction::Forward, 0.5f}, {ir::Direction::Reverse, 0.5f}, {ir::Direction::PingPong, 1.0f}};
  for (const Case& c : cases) {
    // The phase is in degrees: 90 / 360 adds 0.25 to the 0.25 left of beat 2.25. At that midpoint
    // forward and reverse agree, while ping-pong is at its far end.
    const auto p = gf::exact_playhead(synced_lfo(1.0, c.direction), fp::NodeRef{"v", 10}, 90.0);
    ASSERT_TRUE(p.has_value());
    EXPECT_FLOAT_EQ(*p, c.playhead);
  }
  // Negative positions wrap into 0..1; a length of 0 counts as 0.001 beats.
  fp::FaceplateState s = synced_lfo(4.0, ir::Direction::Forward);
  s.transport.beat_position = -1.0;
  // −1 / 4 is −0.25, which wraps to 0.75.
  EXPECT_FLOAT_EQ(*gf::exact_playhead(s, fp::NodeRef{"v", 10}, 0.0), 0.75f);
  s = synced_lfo(0.0, ir::Direction::Forward);
  s.transport.beat_position = 0.0005;
  // 0.0005 / 0.001 gives 0.5; the least length also keeps a zero out of the division.
  EXPECT_FLOAT_EQ(*gf::exact_playhead(s, fp::NodeRef{"v", 10}, 0.0), 0.5f);

  // The engine's own playhead wins; without a beat position or a lock there is none.
  s = synced_lfo(1.0, ir::Direction::Forward);
  // A parameter's motion on the same node comes first and must be passed over: the answer is the
  // playhead's 0.125, neither this 0.9 nor the transport's 0.5.
  s.mod_motion.push_back(fp::ModMotionValue{fp::ModMotionValue::Param{"v", "rate_hz", 10, 0.9f}});
  s.mod_motion.push_back(fp::ModMotionValue{fp::ModMotionValue::Playhead{"v", 10, 0.125f}});
  EXPECT_EQ(gf::exact_playhead(s, fp::NodeRef{"v", 10}, 90.0), 0.125f);
  // The engine's playhead has to go first, or it would still answer once the beat position is
  // missing.
  s.mod_motion.clear();
  s.transport.beat_position.reset();
  EXPECT_FALSE(gf::exact_playhead(s, fp::NodeRef{"v", 10}, 90.0).has_value());
  fp::FaceplateState free;
  free.surface.controls.push_back(row("v", 10, "LFO", "Rate",
                                      cs::RateOrSync{"rate_hz", std::nullopt, cs::RateTiming{cs::RateTiming::Free{"hz", 2, 0, 20}}},
                                      OpCategory::Modulator));
  // A beat position is present here, so the missing lock is what leaves the rate without a
  // playhead.
  free.transport.beat_position = 1.0;
  EXPECT_FALSE(gf::exact_playhead(free, fp::NodeRef{"v", 10}, 0.0).has_value());
}
