#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "harness.hpp"
#include "tovix/gui_widgets/curve.hpp"

namespace d = tovix::design;
namespace w = tovix::gui_widgets;
using d::Vec2;
using w::CurvePoint;
using w::testing::drag;
using w::testing::Headless;

namespace {

const w::Palette P = w::DEFAULT_PALETTE;

// A 200 × 100 curve editor at the origin whose list is rebuilt from `stored` every frame, as the
// Curve control does; a commit stores the edited list.
struct CurveFrame {
  std::vector<CurvePoint> stored;
  std::vector<CurvePoint> shown;
  int commits{0};
  void operator()(d::Ui& ui) {
    shown = stored;
    w::CurveEditor editor{std::nullopt, std::nullopt, &shown, {200, 100}, P};
    const auto [response, committed] = editor.show(ui);
    if (committed) {
      stored = shown;
      ++commits;
    }
  }
};

// Where a point sits (pulled one point inside the right edge, which belongs to the next area).
Vec2 screen(const CurvePoint& p) {
  return {std::min(static_cast<float>(p.x) * 200, 199.0f), 100 - static_cast<float>(p.y) * 100};
}

}  // namespace

TEST(CurveEditor, EndPointsKeepTheirXAndMiddlePointsStayBetweenNeighbours) {
  struct Case {
    std::size_t index;
    Vec2 move;
    CurvePoint want;
  };
  const std::vector<CurvePoint> base = {{0, 0.2, 0}, {0.5, 0.5, 0.3}, {1, 0.8, 0}};
  const Case cases[] = {
      {0, {60, -30}, {0, 0.5, 0}},        // first: only vertically
      {2, {-60, 20}, {1, 0.6, 0}},        // last: stays at x = 1
      {1, {150, 0}, {1, 0.5, 0.3}},       // a middle point stops at its neighbour's x
      {1, {-150, -300}, {0, 1, 0.3}},     // dragged above the area: y pins at 1
      {1, {20, 300}, {0.6, 0, 0.3}},      // below: y pins at 0
  };
  for (const Case& c : cases) {
    Headless h;
    CurveFrame f;
    f.stored = base;
    drag(h, screen(base[c.index]), {{c.move.x / 2, c.move.y / 2}, {c.move.x / 2, c.move.y / 2}}, f);
    ASSERT_EQ(f.commits, 1) << c.index;
    EXPECT_NEAR(f.stored[c.index].x, c.want.x, 1e-6) << c.index;
    EXPECT_NEAR(f.stored[c.index].y, c.want.y, 1e-6) << c.index;
    EXPECT_EQ(f.stored[c.index].tension, c.want.tension);
  }
  Headless h;
  CurveFrame single;
  single.stored = {{0, 0.5, 0}};
  drag(h, screen(single.stored[0]), {{40, -10}, {40, -10}}, single);
  EXPECT_EQ(single.stored[0].x, 0.0);
  EXPECT_NEAR(single.stored[0].y, 0.7, 1e-6);
}

TEST(CurveEditor, DragFarFromEveryPointCommitsTheListUnchanged) {
  Headless h;
  CurveFrame f;
  f.stored = {{0, 0, 0}, {1, 1, 0}};
  const auto before = f.stored;
  drag(h, {100, 50}, {{10, 10}, {10, 10}}, f);
  EXPECT_EQ(f.commits, 1);
  EXPECT_EQ(f.stored, before);
}

TEST(CurveEditor, DoubleClicksAddBetweenAndRemoveInnerPoints) {
  Headless h;
  CurveFrame f;
  f.stored = {{0.2, 0.5, 0}, {0.8, 0.5, 0.5}};
  // Near the first or last point: nothing changes.
  h.double_click(screen(f.stored[0]) + Vec2{5, 5}, f);
  h.double_click(screen(f.stored[1]), f);
  EXPECT_EQ(f.commits, 0);
  // Left of the first point's x and right of the last one's: nothing added.
  h.double_click({10, 90}, f);
  h.double_click({190, 10}, f);
  EXPECT_EQ(f.stored.size(), 2u);
  // Between them: added with tension 0 at the pointer.
  h.double_click({100, 25}, f);
  ASSERT_EQ(f.stored.size(), 3u);
  EXPECT_EQ(f.commits, 1);
  EXPECT_NEAR(f.stored[1].x, 0.5, 1e-6);
  EXPECT_NEAR(f.stored[1].y, 0.75, 1e-6);
  EXPECT_EQ(f.stored[1].tension, 0.0);
  // On the new inner point: removed (after a pause, so the clicks do not run on as a triple).
  h.advance_time(1.0f);
  h.frame(f);
  h.advance_time(1.0f / 60);
  h.double_click({100, 25}, f);
  EXPECT_EQ(f.stored.size(), 2u);
  EXPECT_EQ(f.commits, 2);

  CurveFrame lone;
  lone.stored = {{0, 0.5, 0}};
  h.double_click({100, 80}, lone);
  EXPECT_EQ(lone.stored.size(), 1u);
}

TEST(CurveEditor, EqualDistancesPickTheEarlierPoint) {
  Headless h;
  CurveFrame f;
  f.stored = {{0, 0, 0}, {0.45, 0.5, 0}, {0.55, 0.5, 0}, {1, 1, 0}};
  h.double_click({100, 50}, f);  // exactly between the two inner points
  ASSERT_EQ(f.stored.size(), 3u);
  EXPECT_NEAR(f.stored[1].x, 0.55, 1e-9);
}

TEST(CurveEditor, PickedHandleGrowsWhileDragged) {
  Headless h;
  CurveFrame f;
  f.stored = {{0, 0, 0}, {0.5, 0.5, 0}, {1, 1, 0}};
  h.move_to({100, 50});
  h.frame(f);
  h.set_button(true);
  h.frame(f);
  h.move_to({100, 40});
  h.frame(f);
  const auto handles = w::testing::shapes_where<d::CircleStroke>(h.record(), [](const auto&) { return true; });
  ASSERT_EQ(handles.size(), 3u);
  EXPECT_EQ(handles[0].radius, 4.0f);
  EXPECT_EQ(handles[1].radius, 5.0f);
  EXPECT_EQ(handles[1].stroke, (d::Stroke{1.6f, P.accent}));
  h.set_button(false);
  h.frame(f);
}

TEST(CurveEditor, UnorderedListsAndStaleDragsNeverCorruptPoints) {
  Headless h;
  CurveFrame f;
  f.stored = {{0, 0, 0}, {0.9, 0.5, 0}, {0.1, 0.5, 0}, {0.5, 0.5, 0}, {1, 1, 0}};
  drag(h, screen(f.stored[2]), {{30, 0}, {30, 0}}, f);
  for (const auto& p : f.stored) {
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
  }
  // A later drag of another point that does not move must not take the earlier point's place.
  const CurvePoint third = f.stored[3];
  h.move_to(screen(third));
  h.frame(f);
  h.set_button(true);
  h.frame(f);
  h.advance_time(1.0f);  // held long enough to count as a drag without moving
  h.frame(f);
  h.advance_time(1.0f / 60);
  h.set_button(false);
  h.frame(f);
  EXPECT_EQ(f.stored[3], third);
}

TEST(CurveEditor, ZeroSizeEditorNeverWritesNaN) {
  Headless h;
  std::vector<CurvePoint> pts = {{0, 0.5, 0}, {0.5, 0.5, 0}, {1, 0.5, 0}};
  auto build = [&](d::Ui& ui) { w::CurveEditor{0.5f, 0.5f, &pts, {0, 0}, P}.show(ui); };
  drag(h, {0, 0}, {{5, 5}, {5, 5}}, build);
  h.double_click({0, 0}, build);
  for (const auto& p : pts) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
}

namespace {

// A 220 × 120 envelope at the origin: x0 = 10, base = 110, peak = 10, s = 62, level span 100.
struct EnvelopeFrame {
  w::EnvelopeValues stored;
  w::EnvelopeValues shown;
  std::optional<w::EnvelopeHandle> ended;
  w::EnvelopeValues at_end;
  void operator()(d::Ui& ui) {
    shown = stored;  // rebuilt from the unchanged snapshot every frame
    w::EnvelopeEditor editor{&shown, {220, 120}, P};
    const auto [response, handle] = editor.show(ui);
    if (handle) {
      ended = handle;
      at_end = shown;
    }
  }
};

}  // namespace

// Handles at: attack (41, 10), decay (61, 50), release (81, 110).
const w::EnvelopeValues BASE{.attack = 50, .decay = 100, .sustain = 0.6, .release = 100,
                             .attack_max = 100, .decay_max = 310, .release_max = 310};

TEST(EnvelopeEditor, HandlesFollowTheValues) {
  Headless h;
  EnvelopeFrame f;
  f.stored = {.attack = 0, .decay = 0, .sustain = 0.5, .release = 0, .attack_max = 0, .decay_max = 0, .release_max = 0};
  h.frame(f);
  const auto line = h.record().all<d::Polyline>();
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].points, (std::vector<Vec2>{{10, 110}, {10, 10}, {10, 60}, {10, 110}}));
  // Dragging any handle of an envelope without maxima writes 0.
  drag(h, {10, 60}, {{20, 0}, {20, 0}}, f);
  EXPECT_EQ(f.ended, w::EnvelopeHandle::DecaySustain);
  EXPECT_EQ(f.at_end.decay, 0.0);
}

TEST(EnvelopeEditor, DragsWriteTheirHandleAndReportItAtTheEnd) {
  const w::EnvelopeValues base = BASE;
  {
    Headless h;
    EnvelopeFrame f;
    f.stored = base;
    drag(h, {41, 10}, {{100, 0}, {100, 0}}, f);
    EXPECT_EQ(f.ended, w::EnvelopeHandle::Attack);
    EXPECT_EQ(f.at_end.attack, 100.0);
    drag(h, {41, 10}, {{-50, 0}, {-50, 0}}, f);
    EXPECT_EQ(f.at_end.attack, 0.0);
  }
  {
    Headless h;
    EnvelopeFrame f;
    f.stored = base;
    drag(h, {61, 50}, {{15, 0}, {0, -30}}, f);
    EXPECT_EQ(f.ended, w::EnvelopeHandle::DecaySustain);
    EXPECT_NEAR(f.at_end.decay, 175.0, 1e-4);
    EXPECT_NEAR(f.at_end.sustain, 0.9, 1e-6);
    EXPECT_EQ(f.at_end.attack, 50.0);
    EXPECT_EQ(f.stored, base);  // the caller's snapshot was never touched
  }
}

TEST(EnvelopeEditor, NearestHandleWinsAnywhereWithTiesInOrder) {
  const w::EnvelopeValues base = BASE;
  struct Case {
    Vec2 at;
    w::EnvelopeHandle want;
  };
  const Case cases[] = {
      {{215, 115}, w::EnvelopeHandle::Release},      // far away, still picks the nearest
      {{3, 10}, w::EnvelopeHandle::Attack},
  };
  for (const Case& c : cases) {
    Headless h;
    EnvelopeFrame f;
    f.stored = base;
    drag(h, c.at, {{0, 3}, {0, 4}}, f);
    EXPECT_EQ(f.ended, c.want) << c.at.x;
  }
  // Without maxima the handles stand on one vertical line: attack (10, 10), decay (10, 60),
  // release (10, 110), so points between two of them are exactly as near to both.
  const w::EnvelopeValues column{.sustain = 0.5};
  const Case ties[] = {
      {{30, 35}, w::EnvelopeHandle::Attack},        // attack = decay
      {{30, 85}, w::EnvelopeHandle::DecaySustain},  // decay = release
  };
  for (const Case& c : ties) {
    Headless h;
    EnvelopeFrame f;
    f.stored = column;
    drag(h, c.at, {{0, 3}, {0, 4}}, f);
    EXPECT_EQ(f.ended, c.want) << c.at.y;
  }
}

TEST(EnvelopeEditor, DragWithoutPointerPicksNothing) {
  Headless h;
  EnvelopeFrame f;
  f.stored = {.attack = 50, .decay = 100, .sustain = 0.5, .release = 200, .attack_max = 100, .decay_max = 200, .release_max = 400};
  h.move_to({41, 10});
  h.frame(f);
  h.set_button(true);
  h.frame(f);
  h.pointer_gone();
  h.advance_time(1.0f);
  h.frame(f);
  h.advance_time(1.0f / 60);
  h.set_button(false);
  h.frame(f);
  EXPECT_FALSE(f.ended);
}

TEST(EnvelopeEditor, ZeroSizeEditorNeverWritesNaN) {
  Headless h;
  w::EnvelopeValues v{.attack = 1, .decay = 1, .sustain = 0.5, .release = 1, .attack_max = 2, .decay_max = 2, .release_max = 2};
  auto build = [&](d::Ui& ui) { w::EnvelopeEditor{&v, {0, 0}, P}.show(ui); };
  drag(h, {0, 0}, {{5, 5}, {5, 5}}, build);
  EXPECT_TRUE(std::isfinite(v.attack) && std::isfinite(v.decay) && std::isfinite(v.sustain) && std::isfinite(v.release));
}
