/*
 * Drives the editing controls with simulated presses, drags and clicks and compares the messages
 * they send. Each scene rebuilds its control from the same captured arguments, so nothing a
 * control sends is fed back into it and it keeps showing the old value. Messages pile up until
 * take() collects them, while last holds those of the latest frame, which lets a test tell when
 * something was sent as well as what. Several tests expect silence, because a control that would
 * change nothing must not send.
 */
#include "scene.hpp"
#include "tovix/dsp_ir/tempo_sync.hpp"
#include "tovix/gui_widgets/face/value_controls.hpp"

namespace d = tovix::design;
namespace ir = tovix::dsp_ir;
using namespace tovix::gui_widgets::face;
using namespace tovix::gui_widgets::face::testing;

namespace {

// The arguments are taken by value and copied into the lambda, because the factory runs after this
// function has returned. Callers spell out types such as Vec2 and std::uint32_t since a bare brace
// list could not be deduced.
template <class E, class... Args>
Scene scene_of(Rect rect, Args... args) {
  Scene s;
  s.rect = rect;
  s.make = [=] { return std::make_unique<E>(args...); };
  return s;
}

// Messages carry a division as its index in one byte, so expectations are converted the same way.
std::uint8_t code(ir::Division d) { return static_cast<std::uint8_t>(ir::index(d)); }

}  // namespace

TEST(FaderControl, DragSendsBeginSetsAndEnd) {
  Headless h;
  Scene f = scene_of<Fader>(Rect::from_min_size({10, 10}, {22, 100}), std::string("gain"), Vec2{22, 100}, 0.2f);
  // The fader is 100 points high, so 10 points up add 0.1 and the next 40 add 0.4: 0.2, then 0.3,
  // then 0.7. The press itself moves nothing. The second step builds on the first although the
  // factory still passes 0.2, so the running value has to survive the rebuild.
  drag(h, {21, 80}, {{0, -10}, {0, -40}}, f);
  const Messages got = f.take();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], backend(A::BeginSlotEdit{"gain"}));
  EXPECT_NEAR(number_of(got[1]), 0.3, 1e-6);
  EXPECT_NEAR(number_of(got[2]), 0.7, 1e-6);
  EXPECT_EQ(got[3], backend(A::EndSlotEdit{"gain"}));
  // A drag whose pointer never moves once it started: begin and end only.
  h.move_to({21, 80});
  h.frame(f);
  h.set_button(true);
  h.frame(f);
  h.advance_time(1.0f);  // held long enough to count as a drag
  h.frame(f);
  // One more frame with the drag running and the pointer at rest; it must not add a set message.
  h.advance_time(1.0f / 60.0f);
  h.frame(f);
  h.set_button(false);
  h.frame(f);
  EXPECT_EQ(f.take(), (Messages{backend(A::BeginSlotEdit{"gain"}), backend(A::EndSlotEdit{"gain"})}));
}

TEST(ToggleControl, ClickSendsTheWholeGestureInOneFrame) {
  for (bool on : {true, false}) {
    Headless h;
    Scene t = scene_of<Toggle>(Rect::from_min_size({10, 10}, {32, 16}), std::string("bypass"), Vec2{32, 16}, on);
    h.click({26, 18}, t);
    // The last frame holds the full gesture, and the count of 3 below shows that no earlier frame
    // sent part of it. The value is the opposite of the current state: on sends 0, off sends 1.
    EXPECT_EQ(t.last, slot_gesture("bypass", on ? 0.0f : 1.0f));
    EXPECT_EQ(t.take().size(), 3u);
  }
}

TEST(StepperControl, ArrowsStepWithinTheRange) {
  struct Case {
    std::int64_t value, min, max;
    bool right;
    std::optional<double> want;
  };
  // The result of a step is brought into the range and sent only if it differs from the current
  // value. From 8 in 0 to 8 a step right ends at 8 again and stays silent; from 12 a step left
  // gives 11, which is limited to 8 and sent.
  const Case cases[] = {
      {3, 0, 8, true, 4.0},  {3, 0, 8, false, 2.0}, {8, 0, 8, true, std::nullopt},
      {0, 0, 8, false, std::nullopt}, {5, 5, 5, true, std::nullopt}, {5, 5, 5, false, std::nullopt},
      {12, 0, 8, false, 8.0},  // a value past the range comes back into it
      {3, 8, 0, true, 4.0},    // a reversed range is read in order
  };
  for (const Case& c : cases) {
    Headless h;
    // The first string is "3" in every case while the value varies, so the step has to be computed
    // from the number and not from the text.
    Scene s = scene_of<Stepper>(Rect::from_min_size({10, 10}, {120, 26}), std::string("3"), std::string("osc"),
                                std::string("octave"), c.value, c.min, c.max, std::uint32_t{1}, 120.0f);
    h.frame(s);
    // The arrows are looked up in the drawn frame, left one first, so the test does not depend on
    // their exact position.
    const auto a = arrows(h.record());
    ASSERT_EQ(a.size(), 2u);
    h.click((c.right ? a[1] : a[0]).center(), s);
    const Messages got = s.take();
    if (!c.want) {
      EXPECT_TRUE(got.empty()) << c.value;
      continue;
    }
    EXPECT_EQ(got, Messages{backend(A::SetNodeArg{"osc", "octave", *c.want, 1})}) << c.value;
  }
}

TEST(DivisionStepper, SendsTheDivisionWhereTheKnobIsReleased) {
  struct Case {
    double beats;
    float dy;  // upward drag in points
    std::optional<ir::Division> want;
  };
  // There are twelve divisions, index i standing at i/11 of the knob's travel, and 200 points
  // sweep it all. Going 250 points overshoots and is held at the end, index 11 upwards or 0
  // downwards. A release that lands on the division already set sends nothing.
  const Case cases[] = {
      {1.0, 0, std::nullopt},                              // released where it started
      {1.0, -250, ir::Division::SixtyFourth},              // far right: index 11
      {0.0625, -250, std::nullopt},                        // already the sixty-fourth
      {1.0, -37, ir::Division::Eighth},                    // 3/11 + 37/200 ≈ 0.458 → index 5
      {0.9, 250, ir::Division::Whole},                     // between divisions: nearest is the quarter; down to 0
  };
  for (const Case& c : cases) {
    Headless h;
    Scene s = scene_of<DivisionStepper>(Rect::from_min_size({10, 10}, {40, 40}), std::string("lfo"), std::string("rate_hz"),
                                        c.beats, std::uint32_t{4});
    // The distance is split over two frames, so the knob has to add up its movement and not judge
    // the last frame alone.
    drag(h, {30, 30}, {{0, c.dy * 0.5f}, {0, c.dy * 0.5f}}, s);
    if (c.dy == 0) {  // a plain press and release: no drag at all
      EXPECT_TRUE(s.take().empty());
      continue;
    }
    const Messages got = s.take();
    if (!c.want) {
      EXPECT_TRUE(got.empty()) << c.beats << " " << c.dy;
      continue;
    }
    EXPECT_EQ(got, Messages{backend(A::SetNodeSettingSync{"lfo", "rate_hz", 4, true, code(*c.want)})}) << c.beats << " " << c.dy;
  }
}

TEST(DivisionStepper, NothingIsSentWhileTheKnobMoves) {
  Headless h;
  Scene s = scene_of<DivisionStepper>(Rect::from_min_size({10, 10}, {40, 40}), std::string("lfo"), std::string("rate_hz"), 1.0,
                                      std::uint32_t{4});
  h.move_to({30, 30});
  h.frame(s);
  h.set_button(true);
  h.frame(s);
  // The pointer climbs 70 points in all and leaves the 40 point knob on the way, yet the drag goes
  // on. It ends near 3/11 + 70/200 ≈ 0.62, index 7, which differs from the quarter's 3, so the
  // release has one message to send.
  for (float y : {20.0f, 0.0f, -40.0f}) {
    h.move_to({30, y});
    h.frame(s);
    EXPECT_TRUE(s.last.empty());
  }
  h.set_button(false);
  h.frame(s);
  EXPECT_EQ(s.take().size(), 1u);
}

TEST(SyncToggle, ClicksSwitchBetweenFreeAndSynced) {
  struct Case {
    bool synced;
    double beats;
    bool click_bpm;
    Messages want;
  };
  // The division is sent even when switching to free. 0.3 beats matches none exactly and goes out
  // as the nearest, the eighth triplet at a third of a beat. Clicking the half that is already
  // active sends nothing.
  const Case cases[] = {
      {false, 1.0, true, {backend(A::SetNodeSettingSync{"lfo", "rate_hz", 2, true, code(ir::Division::Quarter)})}},
      {false, 1.0, false, {}},  // "HZ" on a free switch
      {true, 0.5, true, {}},
      {true, 0.3, false, {backend(A::SetNodeSettingSync{"lfo", "rate_hz", 2, false, code(ir::Division::EighthTriplet)})}},
  };
  for (const Case& c : cases) {
    Headless h;
    Scene s = scene_of<SyncToggle>(Rect::from_min_size({10, 10}, {60, 16}), std::string("lfo"), std::string("rate_hz"), c.beats,
                                   std::uint32_t{2}, c.synced);
    // The halves are 30 points wide, 10 to 40 and 40 to 70, so 25 and 55 hit their middles.
    h.click({c.click_bpm ? 25.0f : 55.0f, 18}, s);
    EXPECT_EQ(s.take(), c.want) << c.synced << c.click_bpm;
    const auto& access = h.record().access;
    ASSERT_EQ(access.size(), 2u);
    EXPECT_EQ(access[0].label, "BPM sync");
    EXPECT_EQ(access[0].role, d::Role::RadioButton);
    // This is read after the click and still shows the old state: the switch displays what it was
    // built with and does not flip on its own.
    EXPECT_EQ(access[0].selected, c.synced);
    EXPECT_EQ(access[1].label, "HZ free");
    EXPECT_EQ(access[1].selected, !c.synced);
  }
}

// The active half's fill is painted before both labels, so neither label lies under it.
TEST(SyncToggle, TheActiveFillGoesUnderBothLabels) {
  for (const bool synced : {true, false}) {
    Headless h;
    Scene s = scene_of<SyncToggle>(Rect::from_min_size({10, 10}, {60, 16}), std::string("lfo"), std::string("rate_hz"), 1.0,
                                   std::uint32_t{2}, synced);
    h.frame(s);
    std::vector<std::string> order;
    // Shapes are recorded in paint order, so collecting them in sequence is enough to prove what
    // lies on top.
    for (const d::Shape& shape : h.record().shapes) {
      if (const auto* f = std::get_if<d::RectFill>(&shape.kind); f && f->fill == d::DEFAULT_THEME.accent) order.push_back("fill");
      if (const auto* t = std::get_if<d::TextRun>(&shape.kind)) order.push_back(t->text);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"fill", "BPM", "HZ"})) << synced;
  }
}

TEST(DirectionSwitch, ClickingAnInactiveSegmentSendsItsCode) {
  struct Case {
    std::uint8_t direction;
    float x;
    Messages want;
  };
  // Three segments of 22 points start at 10, 32 and 54, so 15, 40 and 70 fall in segments 0, 1 and
  // 2, and the index of the segment is the code sent.
  const Case cases[] = {
      {0, 15, {}},
      {0, 40, {backend(A::SetNodeDirection{"phasor", 0, 1})}},
      {1, 70, {backend(A::SetNodeDirection{"phasor", 0, 2})}},
      {2, 15, {backend(A::SetNodeDirection{"phasor", 0, 0})}},
  };
  for (const Case& c : cases) {
    Headless h;
    Scene s = scene_of<DirectionSwitch>(Rect::from_min_size({10, 10}, {66, 16}), std::string("phasor"), std::uint32_t{0}, c.direction);
    h.click({c.x, 18}, s);
    EXPECT_EQ(s.take(), c.want) << int(c.direction) << " " << c.x;
    // The active segment is filled in the accent colour.
    const auto fills = shapes_where<d::RectFill>(
        h.record(), [](const d::RectFill& f) { return f.fill == d::DEFAULT_THEME.accent; });
    ASSERT_EQ(fills.size(), 1u);
    // The fill is inset by 1 point and stays on the direction passed in, also after a click on
    // another segment: for direction 2 it starts at 10 + 44 + 1 = 55.
    EXPECT_NEAR(fills[0].rect.left(), 10.0f + 22.0f * c.direction + 1.0f, 1e-4);
  }
}
