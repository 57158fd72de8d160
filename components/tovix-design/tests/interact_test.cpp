/*
 * Checks how pointer and key input becomes `Response` flags, and how ids and the memory keyed by
 * them behave. The interaction tests set input on a `Headless` window, run a frame, then read what
 * the `Ui` call returned in that frame. Input set between frames shows up only when the next frame
 * runs, and a flag such as `drag_started` lasts a single frame, so the number and order of frames
 * matter. The last three tests use `Memory` and `Id` directly, without a window.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "tovix/design/headless.hpp"

namespace d = tovix::design;
using d::Rect;
using d::Response;
using d::Sense;
using d::Vec2;

namespace {

// One area at a fixed rectangle; remembers the responses of every frame.
struct Probe {
  Rect rect{{100, 100}, {200, 150}};
  Sense sense{Sense::ClickAndDrag};
  // One entry per frame, oldest first; `last` needs at least one frame to have run.
  std::vector<Response> seen;
  void operator()(d::Ui& ui) { seen.push_back(ui.interact(rect, ui.id().with("probe"), sense)); }
  const Response& last() const { return seen.back(); }
};

}  // namespace

// Three frames, one per step: hover, press, release. `clicked` belongs to the release frame alone,
// and the press frame reports only `pressed_on`, since it could still turn into a drag.
TEST(Interaction, ClickIsPressAndReleaseWithoutMovement) {
  d::Headless h;
  Probe p;
  h.move_to({150, 120});
  h.frame(p);
  EXPECT_TRUE(p.last().hovered);
  EXPECT_FALSE(p.last().clicked);
  h.set_button(true);
  h.frame(p);
  EXPECT_TRUE(p.last().pressed_on);
  EXPECT_FALSE(p.last().clicked);
  EXPECT_FALSE(p.last().drag_started);
  h.set_button(false);
  h.frame(p);
  EXPECT_TRUE(p.last().clicked);
  EXPECT_FALSE(p.last().double_clicked);
  EXPECT_FALSE(p.last().drag_stopped);
  // Stops the test here if the position is missing, because the next line dereferences it.
  ASSERT_TRUE(p.last().interact_pointer_pos);
  EXPECT_EQ(*p.last().interact_pointer_pos, (Vec2{150, 120}));
}

TEST(Interaction, SecondQuickClickIsDoubleClick) {
  d::Headless h;
  Probe p;
  h.double_click({150, 120}, p);
  EXPECT_TRUE(p.last().clicked);
  EXPECT_TRUE(p.last().double_clicked);
}

TEST(Interaction, DragStartsPastTheClickDistanceAndReportsItsEnd) {
  d::Headless h;
  Probe p;
  h.move_to({150, 120});
  h.frame(p);
  h.set_button(true);
  h.frame(p);
  h.move_to({150, 117});  // within the click distance: still a press
  h.frame(p);
  EXPECT_FALSE(p.last().dragged);
  h.move_to({150, 100});
  h.frame(p);
  EXPECT_TRUE(p.last().drag_started);
  EXPECT_TRUE(p.last().dragged);
  // The delta is the movement since the previous frame, not since the press: 100 - 117 = -17,
  // where the press at 120 would give -20. The next step gives 40 - 100 = -60 in the same way.
  EXPECT_EQ(p.last().drag_delta.y, -17.0f);
  h.move_to({150, 40});  // outside the area: the drag goes on
  h.frame(p);
  EXPECT_TRUE(p.last().dragged);
  EXPECT_FALSE(p.last().drag_started);
  EXPECT_EQ(p.last().drag_delta.y, -60.0f);
  h.set_button(false);
  h.frame(p);
  EXPECT_TRUE(p.last().drag_stopped);
  EXPECT_FALSE(p.last().dragged);
  EXPECT_FALSE(p.last().clicked);
}

TEST(Interaction, LongPressBecomesADragWithoutMovement) {
  d::Headless h;
  Probe p;
  h.move_to({150, 120});
  h.frame(p);
  h.set_button(true);
  h.frame(p);
  // Time alone turns the press into a drag here; the pointer has not moved, so the delta stays
  // zero.
  h.advance_time(1.0f);
  h.frame(p);
  EXPECT_TRUE(p.last().drag_started);
  EXPECT_EQ(p.last().drag_delta.y, 0.0f);
  h.set_button(false);
  h.frame(p);
  EXPECT_TRUE(p.last().drag_stopped);
}

TEST(Interaction, DragOnlyAreasStartAtThePress) {
  d::Headless h;
  Probe p;
  // With no click to tell apart from a drag, the drag begins in the press frame itself, without
  // waiting for distance or time.
  p.sense = Sense::Drag;
  h.move_to({150, 120});
  h.frame(p);
  h.set_button(true);
  h.frame(p);
  EXPECT_TRUE(p.last().drag_started);
  EXPECT_TRUE(p.last().dragged);
  h.set_button(false);
  h.frame(p);
  EXPECT_TRUE(p.last().drag_stopped);
  EXPECT_FALSE(p.last().clicked);
}

TEST(Interaction, ReleaseOutsideIsNoClick) {
  d::Headless h;
  Probe p;
  p.sense = Sense::Click;
  h.move_to({150, 120});
  h.frame(p);
  h.set_button(true);
  h.frame(p);
  // Leaves the probe's area, which ends at (200, 150), with the button still down.
  h.move_to({300, 300});
  h.frame(p);
  h.set_button(false);
  h.frame(p);
  EXPECT_FALSE(p.last().clicked);
}

// The wrapper covers the button completely, yet the click must reach the button while the wrapper
// still reports hover. Both variables keep the responses of the last frame that `click` runs.
TEST(Interaction, HoverOnlyAreaDoesNotTakeThePointer) {
  d::Headless h;
  std::optional<Response> wrapper, inner;
  auto build = [&](d::Ui& ui) {
    wrapper = ui.interact(Rect{{0, 0}, {300, 300}}, ui.id().with("a11y"), Sense::Hover);
    inner = ui.interact(Rect{{100, 100}, {200, 150}}, ui.id().with("button"), Sense::Click);
  };
  h.click({150, 120}, build);
  EXPECT_TRUE(wrapper->hovered);
  EXPECT_TRUE(inner->clicked);
}

TEST(Interaction, PointerOutsideTheWindowHoversNothing) {
  d::Headless h;
  Probe p;
  h.pointer_gone();
  h.frame(p);
  EXPECT_FALSE(p.last().hovered);
  EXPECT_FALSE(p.last().hover_pos);
}

TEST(Interaction, AreaOutsideTheClipRectangleIsNotHovered) {
  d::Headless h;
  Probe p;
  h.move_to({110, 120});
  h.frame([&](d::Ui& ui) {
    ui.set_clip_rect(Rect{{0, 0}, {120, 480}});
    p(ui);
  });
  EXPECT_TRUE(p.last().hovered);
  // x = 160 is inside the area (100 to 200) but past the clip edge at 120; x = 110 before was
  // inside both.
  h.move_to({160, 120});
  h.frame([&](d::Ui& ui) {
    ui.set_clip_rect(Rect{{0, 0}, {120, 480}});
    p(ui);
  });
  EXPECT_FALSE(p.last().hovered);
}

TEST(Interaction, ZeroSizeAreaNeverInteracts) {
  d::Headless h;
  Probe p;
  // Both corners are the same point and the click lands exactly on it, so only the missing size
  // can keep the area from reacting. The loop checks every frame, not just the last.
  p.rect = Rect{{150, 120}, {150, 120}};
  h.click({150, 120}, p);
  for (const Response& r : p.seen) {
    EXPECT_FALSE(r.hovered);
    EXPECT_FALSE(r.clicked);
  }
}

TEST(Interaction, KeyboardActivationIsAClick) {
  d::Headless h;
  Probe p;
  p.sense = Sense::Click;
  // Clicking gives the area the keyboard focus; Space then activates it.
  h.click({150, 120}, p);
  // The pointer leaves the area, so a click seen below can come only from the keyboard.
  h.move_to({400, 400});
  h.tap(d::Key::Down, p);
  // Collected over the key press and the key release, so the test accepts activation on either
  // frame.
  bool clicked = false;
  h.set_key(d::Key::Space, true);
  h.frame(p);
  clicked = clicked || p.last().clicked;
  h.set_key(d::Key::Space, false);
  h.frame(p);
  clicked = clicked || p.last().clicked;
  EXPECT_TRUE(clicked);
}

TEST(Interaction, AutomaticIdsAreStableAcrossFrames) {
  d::Headless h;
  std::vector<d::Id> ids;
  // Each frame adds two ids, so entries 0 and 1 are from the first frame and 2 and 3 are the same
  // areas in the second.
  for (int f = 0; f < 2; ++f) {
    h.frame([&](d::Ui& ui) {
      ids.push_back(ui.allocate_exact_size({10, 10}, Sense::Hover).id);
      ids.push_back(ui.allocate_exact_size({10, 10}, Sense::Hover).id);
    });
  }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(ids[0], ids[2]);
  EXPECT_EQ(ids[1], ids[3]);
}

// The type is part of the key: a float and a string live side by side under one id, and removing
// the float leaves the string in place.
TEST(Memory, KeepsValuesPerIdAndType) {
  d::Memory m;
  const d::Id a = d::Id::root("a");
  m.insert(a, 0.5f);
  m.insert(a, std::string("typed"));
  EXPECT_EQ(m.get<float>(a), 0.5f);
  EXPECT_EQ(m.get<std::string>(a), "typed");
  EXPECT_FALSE(m.get<double>(a));
  m.remove<float>(a);
  EXPECT_FALSE(m.get<float>(a));
  EXPECT_EQ(m.get<std::string>(a), "typed");
}

// The kind of a part counts as well as its value, so text "1" and number 1 differ, and even an
// empty part makes a new id. `with_all` equals chained `with` calls, so order matters too.
TEST(Ids, PartsOfDifferentKindsNeverCollide) {
  const d::Id base = d::Id::root("x");
  EXPECT_NE(base.with("1"), base.with(1));
  EXPECT_NE(base.with(""), base);
  EXPECT_EQ(base.with_all("knob", "k:cutoff"), base.with("knob").with("k:cutoff"));
  EXPECT_NE(base.with_all("a", "b"), base.with_all("b", "a"));
}

// The fraction is cut off, so -12.9 gives -12 and not -13. NaN becomes 0, and values beyond the
// 32-bit range stop at its ends; a plain cast from float would be undefined for these.
TEST(Ids, CoordinatesSaturateTowardZero) {
  const d::Id base = d::Id::root("a11y");
  EXPECT_EQ(base.with_coordinate(12.9f), base.with(12));
  EXPECT_EQ(base.with_coordinate(-12.9f), base.with(-12));
  EXPECT_EQ(base.with_coordinate(std::nanf("")), base.with(0));
  EXPECT_EQ(base.with_coordinate(1e20f), base.with(std::numeric_limits<std::int32_t>::max()));
  EXPECT_EQ(base.with_coordinate(-INFINITY), base.with(std::numeric_limits<std::int32_t>::min()));
}
