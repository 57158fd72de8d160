/*
 * Runs the toggle, lamps and stepper through a headless harness and checks what they draw, what
 * they report and how they change the caller's value. A test passes a build callback to `frame` or
 * `click`, then reads the recorded shapes, which describe the latest drawing and not the earlier
 * ones. The callback builds the widget anew each time, so lasting state such as `on` lives in the
 * test and is captured by reference. The last test needs no harness, because it calls the stepping
 * arithmetic directly.
 */
#include <gtest/gtest.h>

#include "harness.hpp"
#include "tovix/gui_widgets/toggle.hpp"

namespace d = tovix::design;
namespace w = tovix::gui_widgets;
using d::Vec2;
using w::testing::Headless;

namespace {
const w::Palette P = w::DEFAULT_PALETTE;
}

TEST(Toggle, PillGeometryAndClicks) {
  Headless h;
  bool on = false;
  d::Response last;
  // `last` is overwritten on every run of the callback, so after a click it holds the response of
  // the final frame.
  auto build = [&](d::Ui& ui) { last = w::Toggle(on, {32, 16}, P).ui(ui); };
  h.frame(build);
  const auto track = h.record().all<d::RectFill>();
  ASSERT_EQ(track.size(), 1u);
  EXPECT_EQ(track[0].radius, 8);
  EXPECT_EQ(track[0].fill, P.background);
  EXPECT_EQ(h.record().all<d::RectStroke>().size(), 1u);
  EXPECT_EQ(h.record().all<d::CircleFill>()[0].radius, 5.5f);
  // The knob centre sits one pill radius from the end: x = 8 when off, and 32 − 8 = 24 when on.
  EXPECT_EQ(h.record().all<d::CircleFill>()[0].center, (Vec2{8, 8}));
  h.click({16, 8}, build);
  EXPECT_TRUE(on);
  EXPECT_TRUE(last.changed);
  EXPECT_EQ(h.record().all<d::RectFill>()[0].fill, P.accent);
  EXPECT_TRUE(h.record().all<d::RectStroke>().empty());
  EXPECT_EQ(h.record().all<d::CircleFill>()[0].center, (Vec2{24, 8}));
  h.click({16, 8}, build);
  EXPECT_FALSE(on);
  EXPECT_TRUE(last.changed);
}

TEST(Led, GlowFollowsTheLevelAndTheAlarm) {
  EXPECT_EQ(w::Led(1.7f).level, 1.0f);
  // NaN fails every ordered comparison, so a plain clamp may let it through; it has to come out as
  // 0.
  EXPECT_EQ(w::Led(std::nanf("")).level, 0.0f);
  // `halo_radius` and `halo` are compared only when three circles are expected; the unlit row just
  // fills them in.
  struct Case {
    float level;
    bool alarm;
    std::size_t circles;
    float halo_radius;
    d::Color32 halo;
    d::Color32 core;
  };
  // 0.28 · 20 gives about 5.6. The core radius is compared exactly, so this must stay float
  // arithmetic.
  const float size = 20, rc = 0.28f * size;
  const Case cases[] = {
      {0.0f, false, 2, 0, d::TRANSPARENT, P.raised},
      {1.0f, false, 3, size / 2, d::Color32::from_unmultiplied(P.accent.r, P.accent.g, P.accent.b, 90), P.accent},
      {0.3f, true, 3, size / 2, d::Color32::from_unmultiplied(224, 58, 47, 200), d::Color32::from_rgb(224, 58, 47)},
  };
  for (const Case& c : cases) {
    Headless h;
    h.frame([&](d::Ui& ui) {
      w::Led led(c.level);
      led.size = size;
      led.alarm = c.alarm;
      led.ui(ui);
    });
    const auto circles = h.record().all<d::CircleFill>();
    ASSERT_EQ(circles.size(), c.circles) << c.level;
    // Circles are drawn as halo, core, highlight, and an unlit lamp has no halo. The core is
    // therefore second from the end: index 1 of three, or index 0 of two.
    const auto& core = circles[c.circles - 2];
    EXPECT_EQ(core.radius, rc);
    EXPECT_EQ(core.fill, c.core);
    if (c.circles == 3) {
      EXPECT_EQ(circles[0].radius, c.halo_radius);
      EXPECT_EQ(circles[0].fill, c.halo);
    }
    EXPECT_EQ(circles.back().fill, d::Color32::from_premultiplied(40, 40, 40, 40));
  }
  // A level set above 1 on the field glows with the alpha it gives (90·2), its core stays `accent`.
  Headless h;
  h.frame([&](d::Ui& ui) {
    w::Led led(0.0f);
    led.size = size;
    // Assigning the field bypasses the clamp in the constructor, so the drawing code really
    // receives 2.0.
    led.level = 2.0f;
    led.ui(ui);
  });
  const auto circles = h.record().all<d::CircleFill>();
  ASSERT_EQ(circles.size(), 3u);
  EXPECT_EQ(circles[0].fill, d::Color32::from_unmultiplied(P.accent.r, P.accent.g, P.accent.b, 180));
  // Only the halo's alpha follows the excess level; its radius stays at 10, as for level 1.
  EXPECT_EQ(circles[0].radius, size / 2);
  EXPECT_EQ(circles[1].fill, P.accent);
}

TEST(Jewel, SocketLensAndUnlitColour) {
  // The two unlit rows differ only in panel colour, which shows that the unlit lens takes its tint
  // from the panel. The radii do not shrink in proportion: a third of 5.25 and 3.33 would be 1.75
  // and 1.11, but size 4 expects 2.0 and 1.25.
  struct Case {
    float size;
    bool on;
    d::Color32 panel;
    float socket, lens;
    d::Color32 lens_color;
  };
  d::Color32 dark = d::Color32::from_rgb(32, 32, 32);
  const Case cases[] = {
      {12, false, P.panel, 5.25f, 3.33f, d::Color32::from_rgb(31, 45, 38)},
      {12, false, dark, 5.25f, 3.33f, d::Color32::from_rgb(42, 56, 50)},
      {4, true, P.panel, 2.0f, 1.25f, P.accent},
  };
  for (const Case& c : cases) {
    Headless h;
    w::Palette pal = P;
    pal.panel = c.panel;
    h.frame([&](d::Ui& ui) { w::paint_jewel(ui.painter(), c.on, pal, 50, 50, c.size); });
    const auto circles = h.record().all<d::CircleFill>();
    ASSERT_GE(circles.size(), 2u);
    EXPECT_FLOAT_EQ(circles[0].radius, c.socket);
    EXPECT_NEAR(circles[1].radius, c.lens, 1e-5);
    EXPECT_EQ(circles[1].fill, c.lens_color);
    // A lit lamp draws one circle more than an unlit one.
    EXPECT_EQ(circles.size(), c.on ? 3u : 2u);
  }
}

TEST(Jewel, ClickFlipsTheLamp) {
  Headless h;
  bool on = false;
  d::Response last;
  auto build = [&](d::Ui& ui) { last = w::JewelLamp(on, P, 12).ui(ui); };
  // No frame is run beforehand, so `click` alone must be enough to lay out the lamp and deliver
  // the press.
  h.click({6, 6}, build);
  EXPECT_TRUE(on);
  EXPECT_TRUE(last.changed);
}

TEST(Stepper, ValueBoxWidthAndArrows) {
  struct Case {
    float width, box;
  };
  // The box gets the width minus 26 on each side: 100 − 52 = 48. At width 60 only 8 would remain,
  // and the expected 24 shows a lower limit.
  for (const Case& c : {Case{100, 48}, Case{60, 24}}) {
    Headless h;
    h.frame([&](d::Ui& ui) { w::Stepper{"7", P, c.width}.show(ui); });
    const auto boxes = w::testing::shapes_where<d::RectFill>(h.record(), [](const auto& f) { return f.rect.top() == 0 && f.rect.left() == 26; });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rect.width(), c.box);
  }
  Headless h;
  std::optional<w::StepDirection> got;
  auto build = [&](d::Ui& ui) {
    // Stores only real steps, so a later frame that reports nothing cannot erase the one a click
    // produced.
    if (auto s = w::Stepper{"7", P, 100}.show(ui)) got = s;
  };
  // Hovering the right arrow changes its look but reports nothing.
  h.move_to({100 - 11, 11});
  h.frame(build);
  // The shapes are read from this second frame, when the pointer has already rested on the arrow
  // for a whole frame.
  h.frame(build);
  EXPECT_FALSE(got);
  const auto hovered = w::testing::shapes_where<d::RectFill>(h.record(), [](const auto& f) { return f.fill == P.panel; });
  ASSERT_EQ(hovered.size(), 1u);
  EXPECT_EQ(hovered[0].rect.left(), 78.0f);
  const auto glyphs = w::testing::shapes_where<d::TextRun>(h.record(), [](const auto& t) { return t.text == "›"; });
  ASSERT_EQ(glyphs.size(), 1u);
  EXPECT_EQ(glyphs[0].color, P.text);
  // The right arrow starts at 78 and ends at 100, so x = 89 is its middle.
  h.click({89, 11}, build);
  EXPECT_EQ(got, w::StepDirection::Next);
  h.click({11, 11}, build);
  // `got` still held Next before this click, so Previous can only come from the left arrow.
  EXPECT_EQ(got, w::StepDirection::Previous);
}

TEST(Stepper, StepsSaturateAndClampIntoTheRange) {
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  using w::StepDirection;
  EXPECT_EQ(w::step_value(5, StepDirection::Next, 0, 10), 6);
  EXPECT_EQ(w::step_value(10, StepDirection::Next, 0, 10), 10);
  EXPECT_EQ(w::step_value(3, StepDirection::Previous, 3, 3), 3);
  // Adding 1 to the largest int64 is undefined behaviour, so the step must saturate before any
  // clamp to the range; the next line checks the same at the low end.
  EXPECT_EQ(w::step_value(MAX, StepDirection::Next, MIN, MAX), MAX);
  EXPECT_EQ(w::step_value(MIN, StepDirection::Previous, MIN, MAX), MIN);
  EXPECT_EQ(w::step_value(5, StepDirection::Next, 10, 0), 6);  // a reversed range reads in order
}
