/*
 * Checks the knob and the fader at the drawing level: how drags change the bound value, how it is
 * limited and snapped, and which shapes come out. The widgets are rebuilt each frame around a
 * value that the test owns and they write to, so state carries over from frame to frame through
 * that value. Input is set first, then a frame runs, then the value, the response or the recorded
 * shapes are inspected. Shapes are told apart by their type and palette colour.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "harness.hpp"
#include "tovix/gui_widgets/knob.hpp"

namespace d = tovix::design;
namespace w = tovix::gui_widgets;
using d::Vec2;
using w::testing::drag;
using w::testing::Headless;

namespace {

const w::Palette P = w::DEFAULT_PALETTE;

// A 56-point knob at the top-left corner, built every frame from `value`.
struct KnobFrame {
  // Owned here and written by the knob, so it must outlive the frames of a drag. Passing the
  // struct by reference to the drag helper keeps the result readable afterwards.
  float value{0};
  std::optional<std::uint32_t> detents;
  std::optional<float> modulation;
  std::optional<float> motion;
  bool bipolar{false};
  d::Response last;
  void operator()(d::Ui& ui) {
    w::Knob k(value, P, 56);
    // Unset leaves the knob continuous. Going through the setter also raises a count below two to
    // two.
    if (detents) k.detents(*detents);
    k.modulation = modulation;
    k.motion = motion;
    k.bipolar = bipolar;
    last = k.ui(ui);
  }
};

constexpr Vec2 CENTER{28, 28};

}  // namespace

TEST(Knob, TwoHundredPointsSweepTheRangeAndShiftAloneIsFiner) {
  struct Case {
    d::Modifiers mods;
    float want;
  };
  // A plain drag of 200 points covers the whole range. Shift alone makes it five times finer, so
  // the same drag gives 0.2; Alt or Ctrl held with it cancels that.
  const Case cases[] = {{{}, 1.0f},
                        {{.shift = true}, 0.2f},
                        {{.shift = true, .alt = true}, 1.0f},
                        {{.shift = true, .ctrl = true}, 1.0f}};
  for (const Case& c : cases) {
    Headless h;
    KnobFrame k;
    h.set_modifiers(c.mods);
    drag(h, CENTER, {{0, -100}, {0, -100}}, k);
    EXPECT_NEAR(k.value, c.want, 1e-5) << c.mods.shift << c.mods.alt << c.mods.ctrl;
  }
}

TEST(Knob, DetentsSnapAndNeverFewerThanTwo) {
  for (std::uint32_t n : {0u, 1u}) {
    w::Knob k(*new float(0), P, 56);  // the knob only stores a pointer
    k.detents(n);
    EXPECT_EQ(k.detent_count, 2u);
    delete k.value;
  }
  Headless h;
  // A count below two set on the field itself also snaps to 0 and 1 (and never divides by zero).
  for (const std::uint32_t n : {0u, 1u}) {
    // One start value on each side of the middle, so the snap is seen to go to both ends.
    for (const float start : {0.3f, 0.7f}) {
      float v = start;
      h.frame([&](d::Ui& ui) {
        w::Knob k(v, P, 56);
        k.detent_count = n;
        k.ui(ui);
      });
      EXPECT_EQ(v, start < 0.5f ? 0.0f : 1.0f) << n;
    }
  }
  KnobFrame k;
  k.detents = 12;
  k.value = 0.3f;
  h.frame(k);
  // Twelve detents leave 11 intervals: 0.3 × 11 = 3.3 rounds to 3. The value snaps on a plain
  // frame, without any input.
  EXPECT_FLOAT_EQ(k.value, 3.0f / 11.0f);
  // Three detents dragged slowly up from 0: 0.5 once the unsnapped value reaches 0.25.
  KnobFrame three;
  three.detents = 3;
  // 49 points reach 0.245, just short of 0.25, and 51 points in the next drag reach 0.255. The
  // first 10 points alone would snap back to 0, so the knob has to keep the unsnapped position
  // during the drag or slow movement would be lost.
  drag(h, CENTER, {{0, -10}, {0, -39}}, three);
  EXPECT_EQ(three.value, 0.0f);
  drag(h, CENTER, {{0, -10}, {0, -41}}, three);
  EXPECT_EQ(three.value, 0.5f);
}

TEST(Knob, OutOfRangeValuesAreWrittenBackClamped) {
  Headless h;
  KnobFrame k;
  for (float v : {1.5f, -3.0f, std::nanf("")}) {
    k.value = v;
    h.frame(k);
    // Both comparisons are false for NaN, so this also proves that a NaN was replaced by a real
    // number in range.
    EXPECT_TRUE(k.value >= 0.0f && k.value <= 1.0f) << v;
  }
}

TEST(Knob, ChangedOnEveryMovingDragFrameEvenAtTheLimit) {
  Headless h;
  KnobFrame k;
  k.value = 1.0f;
  h.move_to(CENTER);
  h.frame(k);
  h.set_button(true);
  h.frame(k);
  h.move_to({28, 10});
  h.frame(k);
  // The value was 1 and stays 1; the response reports that the drag moved, not that the number
  // differs.
  EXPECT_TRUE(k.last.changed);
  h.frame(k);  // no movement
  EXPECT_FALSE(k.last.changed);
  h.set_button(false);
  h.frame(k);
  EXPECT_EQ(k.value, 1.0f);
}

TEST(Knob, ModulationArc) {
  struct Case {
    float value;
    std::optional<float> modulation;
    std::size_t points;  // 0: no arc
  };
  // The sweep is 270°, and the expected counts follow one segment per started 6°, with one point
  // more than segments: 27° gives 5 segments and 6 points, 270° gives 45 and 46. The arc ends at
  // value plus modulation, limited to 1, and vanishes if nothing is left.
  const Case cases[] = {
      {0.9f, 0.3f, 6},            // 0.9 → 1 only: 27° in 5 segments
      {1.0f, 0.3f, 0},            // clamped end equals the value
      {0.0f, 1.0f, 46},           // the full sweep in 45 segments
      {0.0f, 2.0f / 270.0f, 2},   // 2° in one segment
      {0.5f, std::nanf(""), 0},   // not finite
      {0.5f, INFINITY, 0},
  };
  for (const Case& c : cases) {
    Headless h;
    KnobFrame k;
    k.value = c.value;
    k.modulation = c.modulation;
    h.frame(k);
    const auto arcs = h.record().all<d::Polyline>();
    if (c.points == 0) {
      EXPECT_TRUE(arcs.empty()) << c.value;
      continue;
    }
    ASSERT_EQ(arcs.size(), 1u) << c.value;
    EXPECT_EQ(arcs[0].points.size(), c.points) << c.value;
    EXPECT_EQ(arcs[0].stroke, (d::Stroke{2.0f, P.accent}));
  }
}

TEST(Knob, MotionDotOnlyWhenFinite) {
  Headless h;
  KnobFrame k;
  k.motion = 0.5f;
  h.frame(k);
  const auto dots = w::testing::shapes_where<d::CircleStroke>(h.record(), [](const auto& c) { return c.stroke.color == P.accent; });
  ASSERT_EQ(dots.size(), 1u);
  EXPECT_NEAR(dots[0].center.x, 28, 1e-4);
  // The value is 0 and the motion 0.5, so the dot follows the motion. Half of the sweep points
  // straight up, which leaves x at the centre and moves y up by the orbit of 23.75.
  EXPECT_NEAR(dots[0].center.y, 28 - 23.75f, 1e-4);
  EXPECT_EQ(dots[0].radius, 4.5f);
  k.motion = std::nanf("");
  h.frame(k);
  EXPECT_TRUE(w::testing::shapes_where<d::CircleStroke>(h.record(), [](const auto& c) { return c.stroke.color == P.accent; }).empty());
}

// Any detent count snaps as it says; the ticks drawn for it are capped, as more would only close
// into a ring.
TEST(Knob, HugeDetentCountsDrawAtMostTheTickCap) {
  Headless h;
  KnobFrame k;
  k.detents = 50'000'000;
  k.value = 0.3f;
  h.frame(k);
  // The expectation is computed in float like the value itself, where 49'999'999 has no exact form
  // and becomes 50'000'000. Comparing with a result worked out in double could differ in the last
  // digits.
  EXPECT_FLOAT_EQ(k.value, std::round(0.3f * 49'999'999.0f) / 49'999'999.0f);
  std::size_t ticks = 0;
  for (const auto& l : h.record().all<d::LineSegment>()) ticks += l.stroke.color == P.accent || l.stroke.color == P.border;
  EXPECT_EQ(ticks, w::KNOB_MAX_TICKS);
}

TEST(Knob, LitTicks) {
  struct Case {
    float value;
    bool bipolar;
    int first_lit, last_lit;
  };
  // Tick i stands at i/10. A normal knob lights from tick 0 up to the value; a bipolar one lights
  // between the centre tick 5 and the value, so 0.2 gives 2 to 5 and 0.8 gives 5 to 8.
  const Case cases[] = {{0.5f, false, 0, 5}, {0.2f, true, 2, 5}, {0.8f, true, 5, 8}};
  for (const Case& c : cases) {
    Headless h;
    KnobFrame k;
    k.value = c.value;
    k.bipolar = c.bipolar;
    h.frame(k);
    // Ticks are the 11 segments of width 2 (after them comes the pointer).
    std::vector<d::LineSegment> ticks;
    for (const auto& l : h.record().all<d::LineSegment>()) {
      if (l.stroke.color == P.accent || l.stroke.color == P.border) ticks.push_back(l);
    }
    ASSERT_EQ(ticks.size(), 11u);
    for (int i = 0; i < 11; ++i) {
      const bool lit = ticks[i].stroke.color == P.accent;
      EXPECT_EQ(lit, i >= c.first_lit && i <= c.last_lit) << c.value << " tick " << i;
    }
  }
}

TEST(Fader, FullHeightDragSweepsTheRange) {
  Headless h;
  float v = 0.0f;
  d::Response last;
  auto build = [&](d::Ui& ui) { last = w::Fader(v, {24, 100}, P).ui(ui); };
  h.frame(build);
  // The fill is left out at 0; the thumb is always drawn.
  EXPECT_EQ(w::testing::shapes_where<d::RectFill>(h.record(), [](const auto& f) { return f.fill == P.accent; }).size(), 0u);
  EXPECT_EQ(w::testing::shapes_where<d::RectFill>(h.record(), [](const auto& f) { return f.fill == P.raised; }).size(), 1u);
  // 50 of 100 points add 0.5, whatever the height of the press. With Shift the next 50 points
  // count a fifth, 0.1, which gives 0.6.
  drag(h, {12, 95}, {{0, -20}, {0, -30}}, build);
  EXPECT_NEAR(v, 0.5f, 1e-6);
  h.set_modifiers({.shift = true});
  drag(h, {12, 50}, {{0, -50}}, build);
  EXPECT_NEAR(v, 0.6f, 1e-6);
  const auto thumbs = w::testing::shapes_where<d::RectFill>(h.record(), [](const auto& f) { return f.fill == P.raised; });
  ASSERT_EQ(thumbs.size(), 1u);
  // At 0.6 the thumb's centre is 60 points above the bottom, y = 40, and its top 4.5 higher at
  // 35.5.
  EXPECT_NEAR(thumbs[0].rect.top(), 100 - 60 - 4.5f, 1e-4);
  EXPECT_EQ(thumbs[0].rect.width(), 24.0f);
}

TEST(Fader, ZeroHeightFaderNeverProducesNaN) {
  Headless h;
  float v = 0.5f;
  auto build = [&](d::Ui& ui) {
    ui.allocate_space({0, 10});
    w::Fader(v, {24, 0}, P).ui(ui);
  };
  drag(h, {12, 10}, {{0, -50}}, build);
  // Dividing the drag distance by a height of 0 would give infinity or NaN, so the movement must
  // leave the value as it was.
  EXPECT_EQ(v, 0.5f);
  for (const auto& s : h.record().shapes) {
    if (const auto* f = std::get_if<d::RectFill>(&s.kind)) EXPECT_TRUE(f->rect.min.is_finite());
  }
}
