/*
 * Paints display functions into a headless frame and checks the shapes that were recorded, with a
 * few geometry helpers called directly. Functions that need just a painter go through draw, while
 * widgets that need a whole Ui run inside frame. The record comes back by reference, so each test
 * finishes reading one before it draws the next. Expected positions are worked out by hand from
 * small rectangles, and shapes of the same type are told apart by colour or corner radius.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "harness.hpp"
#include "tovix/gui_widgets/displays.hpp"
#include "tovix/gui_widgets/paint.hpp"

namespace d = tovix::design;
namespace w = tovix::gui_widgets;
using d::Rect;
using d::Vec2;
using w::testing::Headless;

namespace {

const w::Palette P = w::DEFAULT_PALETTE;

template <class F>
const d::FrameRecord& draw(Headless& h, F&& f) {
  return h.frame([&](d::Ui& ui) { f(ui.painter()); });
}

// A line counts as grid only if its stroke equals the border colour scaled by 0.3 exactly, so
// lines painted in another colour stay out of the count.
std::size_t grid_lines(const d::FrameRecord& r) {
  const d::Color32 grid = d::scale(P.border, 0.3f);
  return w::testing::shapes_where<d::LineSegment>(r, [&](const auto& l) { return l.stroke.color == grid; }).size();
}

}  // namespace

TEST(Displays, ArcPoints) {
  // Angles are in degrees: 0 to 90 in 2 steps gives 3 points, at 0°, 45° (0.7853982 radians) and
  // 90°.
  const auto pts = w::arc_points({0, 0}, 10, 0, 90, 2);
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_NEAR(pts[0].x, 10, 1e-5);
  EXPECT_NEAR(pts[1].x, 10 * std::cos(0.7853982f), 1e-5);
  EXPECT_NEAR(pts[2].y, 10, 1e-5);
  // Zero steps still yields two points, as one step would.
  EXPECT_EQ(w::arc_points({0, 0}, 1, 0, 10, 0).size(), 2u);
}

TEST(Displays, WellGridLeavesOutLinesNearTheFarEdges) {
  Headless h;
  // 50 × 30: x = 24 is drawn, x = 48 is within 2 of the right edge; y = 24 is drawn.
  const auto& r = draw(h, [](const d::Painter& p) { w::graph_well(p, Rect{{0, 0}, {50, 30}}, P); });
  EXPECT_EQ(grid_lines(r), 2u);
  // The first mark would lie 24 from the corner, beyond both the width of 23 and the height of 20,
  // so fill and border are all that remains.
  const auto& narrow = draw(h, [](const d::Painter& p) { w::graph_well(p, Rect{{0, 0}, {23, 20}}, P); });
  EXPECT_EQ(grid_lines(narrow), 0u);
  ASSERT_EQ(narrow.all<d::RectFill>().size(), 1u);
  EXPECT_EQ(narrow.all<d::RectFill>()[0].radius, 4);
  EXPECT_EQ(narrow.all<d::RectStroke>()[0].stroke, (d::Stroke{1.0f, P.border}));
}

// A grid or a dash pattern costs what is in view, however large its area or far its origin: the
// lines the painter can show are drawn where they would be, the others left out.
TEST(Displays, ImmenseAreasDrawOnlyTheMarksInView) {
  Headless h;  // a 640 × 480 display
  const auto& wide = draw(h, [](const d::Painter& p) { w::graph_well(p, Rect{{0, 0}, {1e7f, 100}}, P); });
  EXPECT_EQ(grid_lines(wide), 26u + 4u);  // x = 24 … 624 (and 648 within a point of the view), y = 24 … 96
  // Near 1e30 neighbouring floats lie far more than 24 apart, so adding one grid step to the
  // origin does not move it.
  const auto& far = draw(h, [](const d::Painter& p) { w::graph_well(p, Rect{{-1e30f, -1e30f}, {1e30f, 1e30f}}, P); });
  EXPECT_EQ(grid_lines(far), 0u);  // no mark of it falls anywhere exact
  // A well scrolled partly out of view: the lines in view are those of the whole well.
  const Rect well{{-100, 10}, {300, 100}};
  const auto& whole = draw(h, [&](const d::Painter& p) { w::graph_well(p, well, P); });
  // Reduces lines to their end points. Rows are kept whatever their x, so a clipped well must
  // still draw them at full length rather than cut at the clip.
  const auto ends = [](const std::vector<d::LineSegment>& lines, float from_x) {
    std::vector<std::pair<Vec2, Vec2>> out;
    for (const auto& l : lines) {
      if (l.a.y == l.b.y || l.a.x >= from_x) out.emplace_back(l.a, l.b);  // rows, and the columns in view
    }
    return out;
  };
  // Columns sit at −100 + 24k, so the limit of 49 drops the one at 44 and the first one expected
  // is at 68.
  const auto in_view = ends(whole.all<d::LineSegment>(), 49.0f);
  const auto& part = draw(h, [&](const d::Painter& p) { w::graph_well(p.with_clip_rect(Rect{{50, 0}, {640, 480}}), well, P); });
  // The limit of −1e9 keeps every line of the clipped drawing, so a column painted left of the
  // clip would break the equality.
  EXPECT_EQ(ends(part.all<d::LineSegment>(), -1e9f), in_view);

  const auto& tall = draw(h, [](const d::Painter& p) { w::draw_phase_marker(p, Rect{{0, 0}, {100, 1e9f}}, P, 0.5f); });
  EXPECT_EQ(tall.all<d::LineSegment>().size(), 80u);  // y = 2, 8, … 476
  // The visible stretch runs from 0 to bottom − 2 = 98 and dashes repeat every 6, so 17 is the
  // most that can touch it. A dash may start above the view but must not end there.
  const auto& above = draw(h, [](const d::Painter& p) { w::draw_phase_marker(p, Rect{{0, -1e9f}, {100, 100}}, P, 0.5f); });
  for (const auto& l : above.all<d::LineSegment>()) EXPECT_GE(l.b.y, 0.0f);
  EXPECT_LE(above.all<d::LineSegment>().size(), 17u);
}

TEST(Displays, PlayheadAndPhaseMarkerWrapTheirPosition) {
  const Rect r{{10, 0}, {110, 40}};
  struct Case {
    float position, x;
  };
  // Whole turns are dropped: 1.25 and −0.75 both become 0.25, giving 10 + 0.25 × 100 = 35. The
  // result stays 1 inside each edge, hence 11 and 109, and a position that is not finite counts as
  // 0.
  const Case cases[] = {{1.25f, 35}, {-0.75f, 35}, {1.0f, 11}, {0.0f, 11}, {0.999999f, 109},
                        {std::nanf(""), 11}, {INFINITY, 11}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(w::position_x(r, c.position), c.x) << c.position;
  // Narrower than 2 points: still a finite x.
  EXPECT_TRUE(std::isfinite(w::position_x(Rect{{5, 0}, {6, 10}}, 0.5f)));

  Headless h;
  const auto& ph = draw(h, [&](const d::Painter& p) { w::draw_playhead(p, r, P, 1.25f); });
  ASSERT_EQ(ph.all<d::LineSegment>().size(), 1u);
  EXPECT_EQ(ph.all<d::LineSegment>()[0].a, (Vec2{35, 2}));
  EXPECT_EQ(ph.all<d::CircleFill>()[0].center, (Vec2{35, 5}));
  // Dashes of 3 with gaps of 3 from top + 2 to bottom − 2, the last cut.
  const auto& pm = draw(h, [&](const d::Painter& p) { w::draw_phase_marker(p, Rect{{0, 0}, {50, 14}}, P, 0.5f); });
  const auto dashes = pm.all<d::LineSegment>();
  // A height of 14 leaves 2 to 12 for dashes: 2 to 5 and 8 to 11. The next would start at 14, past
  // the end.
  ASSERT_EQ(dashes.size(), 2u);
  EXPECT_EQ(dashes[1].a.y, 8.0f);
  EXPECT_EQ(dashes[1].b.y, 11.0f);
  EXPECT_EQ(dashes[0].stroke.color, d::scale(P.text_dim, 0.65f));
  // With a height of 4, top + 2 and bottom − 2 meet, so no dash has any length.
  const auto& flat = draw(h, [&](const d::Painter& p) { w::draw_phase_marker(p, Rect{{0, 0}, {50, 4}}, P, 0.5f); });
  EXPECT_TRUE(flat.shapes.empty());
}

TEST(Displays, EmptyDataDrawsOnlyTheWell) {
  Headless h;
  h.frame([](d::Ui& ui) { w::waveform(ui, {}, {100, 40}, P); });
  const std::size_t well_lines = grid_lines(h.record());
  // Equal counts mean that each line drawn is a grid line, with no trace or marker among them.
  EXPECT_EQ(h.record().all<d::LineSegment>().size(), well_lines);
  EXPECT_TRUE(h.record().all<d::Polyline>().empty());
  EXPECT_TRUE(h.record().all<d::Polygon>().empty());
  draw(h, [](const d::Painter& p) { w::spectrum_at(p, Rect{{0, 0}, {100, 40}}, {}, P); });
  // The single fill is the well's background; a bar would add another.
  EXPECT_EQ(h.record().all<d::RectFill>().size(), 1u);
}

TEST(Displays, WaveformOfOneSampleSpansTheWidthAtItsLevel) {
  Headless h;
  const float one[] = {0.5f};
  h.frame([&](d::Ui& ui) { w::waveform_with_phase_marker(ui, one, {100, 48}, P, 0.25f, std::nullopt); });
  const auto traces = h.record().all<d::Polyline>();
  ASSERT_EQ(traces.size(), 1u);
  ASSERT_EQ(traces[0].points.size(), 2u);
  // The middle is at 24 and full scale is 20, half the height less 4, so a sample of 0.5 sits at y
  // = 14. One sample gives two points, which keeps the trace a visible line.
  EXPECT_EQ(traces[0].points[0], (Vec2{0, 24 - 0.5f * 20}));
  EXPECT_EQ(traces[0].points[1], (Vec2{100, 24 - 0.5f * 20}));
  EXPECT_EQ(h.record().all<d::Polygon>()[0].fill, d::Color32::from_unmultiplied(P.accent.r, P.accent.g, P.accent.b, 30));
  // The plain waveform shows the cycle twice: 2n points.
  const float cycle[] = {0, 1, 0, -1};
  h.frame([&](d::Ui& ui) { w::waveform(ui, cycle, {100, 48}, P); });
  EXPECT_EQ(h.record().all<d::Polyline>()[0].points.size(), 8u);
  // Each pair of neighbouring points has its own fill polygon, so 8 points give 7.
  EXPECT_EQ(h.record().all<d::Polygon>().size(), 7u);
}

TEST(Displays, LevelsAboveNinetyFivePercentTurnToAlert) {
  struct Case {
    float level;
    d::Color32 color;
    float top;
  };
  // The top edge is 100 − 100 × level. 0.95 itself keeps the accent colour, 2.0 is clamped to 1,
  // and a level that is not a number counts as 0.
  const Case cases[] = {{0.95f, P.accent, 100 - 95.0f}, {0.96f, P.alert, 4}, {2.0f, P.alert, 0},
                        {std::nanf(""), P.accent, 100}};
  for (const Case& c : cases) {
    Headless h;
    draw(h, [&](const d::Painter& p) { w::meter_at(p, Rect{{0, 0}, {8, 100}}, P, c.level); });
    const auto bars = h.record().all<d::RectFill>();
    if (c.top == 100) {
      EXPECT_TRUE(bars.empty());  // level 0 has no height
      continue;
    }
    ASSERT_EQ(bars.size(), 1u) << c.level;
    EXPECT_EQ(bars[0].fill, c.color) << c.level;
    EXPECT_NEAR(bars[0].rect.top(), c.top, 1e-4) << c.level;
  }
}

TEST(Displays, ScopeTraceCentreLineAndLevelBar) {
  Headless h;
  const float s[] = {0, 2, -2, 0.5f};
  h.frame([&](d::Ui& ui) { w::scope(ui, s, {80, 44}, P, 1.0f); });
  const auto trace = h.record().all<d::Polyline>();
  ASSERT_EQ(trace.size(), 1u);
  ASSERT_EQ(trace[0].points.size(), 4u);
  EXPECT_EQ(trace[0].points[1], (Vec2{20, 22 - 20}));  // clamped to 1
  // Samples are width / n = 20 apart, at 0, 20, 40 and 60.
  EXPECT_EQ(trace[0].points[3].x, 60.0f);              // one step short of the right edge
  const auto bars = w::testing::shapes_where<d::RectFill>(h.record(), [](const auto& f) { return f.radius == 1; });
  ASSERT_EQ(bars.size(), 1u);
  // The bar is 6 wide and ends 2 before the right edge at 80. Level 1 fills the whole height and
  // is above 0.95, hence the alert colour.
  EXPECT_EQ(bars[0].rect, (Rect{{72, 0}, {78, 44}}));
  EXPECT_EQ(bars[0].fill, P.alert);
}

TEST(Displays, SpectrumBars) {
  Headless h;
  const float v[] = {1.0f, 0.5f, -1.0f, std::nanf("")};
  draw(h, [&](const d::Painter& p) { w::spectrum_at(p, Rect{{0, 0}, {40, 22}}, v, P); });
  const auto bars = w::testing::shapes_where<d::RectFill>(h.record(), [](const auto& f) { return f.radius == 1; });
  ASSERT_EQ(bars.size(), 2u);  // the zero-height bars draw nothing
  // Four values share a width of 40, so each has a slot of 10 and a bar of 8.5. One point is kept
  // free above and below, so 1.0 is 20 tall and 0.5 is 10 tall.
  EXPECT_EQ(bars[0].rect, (Rect{{0, 1}, {8.5f, 21}}));
  EXPECT_EQ(bars[1].rect, (Rect{{10, 11}, {18.5f, 21}}));
  EXPECT_EQ(bars[0].fill, d::scale(P.accent, 0.85f));
}
