#include "scene.hpp"
#include "face/support.hpp"
#include "tovix/design/layout.hpp"
#include "tovix/gui_widgets/face/matrix.hpp"

namespace d = tovix::design;
using namespace tovix::gui_widgets::face;
using namespace tovix::gui_widgets::face::testing;

namespace {

// The modulation edge as the topology gives it.
struct Edge {
  std::string node, source_label, target_label, arg;
  double amount;
  std::uint32_t from, to;
};

MatrixGrid grid(std::vector<double> amounts) {
  std::vector<Edge> edges;
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    edges.push_back({"voice", "LFO " + std::to_string(i + 1), "Filter", "cutoff_hz", amounts[i], static_cast<std::uint32_t>(4 + i), 2});
  }
  return MatrixGrid::from_topology(edges);
}

// The grid at (10, 10): row 0's bar spans x 130..270 around its centre 200, at y 47.5.
Scene grid_scene(MatrixGrid g) {
  Scene s;
  s.rect = Rect::from_min_size({10, 10}, {624, 16 + 43.0f * static_cast<float>(g.routes.size()) + 34});
  s.make = [g] { return std::make_unique<MatrixGrid>(g); };
  return s;
}
constexpr float ROW0 = 47.0f;

}  // namespace

TEST(MatrixGrid, RoutesFromTheTopology) {
  const MatrixGrid g = grid({0.5});
  ASSERT_EQ(g.routes.size(), 1u);
  const Route& r = g.routes[0];
  EXPECT_EQ(r.source, "LFO 1");
  EXPECT_EQ(r.destination, "Filter \u00b7 cutoff_hz");
  EXPECT_EQ(r.source_label, "LFO 1");
  EXPECT_EQ(r.target_label, "Filter");
  EXPECT_EQ(r.arg, "cutoff_hz");
  EXPECT_EQ(r.amount, 0.5);
  EXPECT_EQ(r.from, 4u);
  EXPECT_EQ(r.to, 2u);
}

TEST(MatrixGrid, AnEmptyGridIsHeaderSeparatorAndFooter) {
  Headless h;
  EXPECT_EQ(measure(h, grid({})), (Vec2{624, 50}));
  EXPECT_EQ(measure(h, grid({0, 0, 0})), (Vec2{624, 179}));
  Scene s = grid_scene(grid({}));
  h.frame(s);
  for (const char* t : {"SOURCE", "AMOUNT", "CURVE", "DESTINATION", "+ add route"}) EXPECT_TRUE(drew_text(h.record(), t)) << t;
  EXPECT_EQ(h.record().all<d::LineSegment>().size(), 1u);
  EXPECT_TRUE(h.record().items.empty());  // the footer is a label only
}

TEST(MatrixGrid, DragsPreviewAndSendTheAmountOnRelease) {
  struct Case {
    double amount;
    float dx;
    std::string preview;
    double sent;
  };
  const Case cases[] = {
      {0.0, 70, "+1.00", 1.0},
      {0.5, -35, "+0.00", 0.0},
      {0.0, 300, "+1.00", 1.0},
      {0.0, -300, "-1.00", -1.0},
      {0.25, 0, "+0.25", 0.25},  // out and back: the unchanged amount is still sent
  };
  for (const Case& c : cases) {
    Headless h;
    Scene s = grid_scene(grid({c.amount}));
    h.move_to({200, ROW0});
    h.frame(s);
    h.set_button(true);
    h.frame(s);
    h.move_to({200 + c.dx + 20, ROW0});
    h.frame(s);
    h.move_to({200 + c.dx, ROW0});
    h.frame(s);
    EXPECT_TRUE(s.take().empty());
    EXPECT_TRUE(drew_text(h.record(), c.preview)) << c.amount << " " << c.dx;
    h.set_button(false);
    h.frame(s);
    const Messages got = s.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(number_of(got[0]), c.sent, 1e-6) << c.amount << " " << c.dx;
    EXPECT_EQ(got[0].action()->get_if<A::SetModAmount>()->arg, "cutoff_hz");
    h.frame(s);  // until the next snapshot the bar shows the route's amount again
    EXPECT_TRUE(drew_text(h.record(), tovix::gui_widgets::face::support::fixed(c.amount, 2, true)));
  }
}

TEST(MatrixGrid, AClickWithoutADragChangesNothing) {
  Headless h;
  Scene s = grid_scene(grid({0.3}));
  h.click({240, ROW0}, s);
  EXPECT_TRUE(s.take().empty());
}

TEST(MatrixGrid, BarHandleAndAmountText) {
  struct Case {
    double amount;
    std::string text;
    float handle_x;
    bool fill;
  };
  const Case cases[] = {
      {0.0, "+0.00", 200, false},
      {0.005, "+0.01", 200.35f, false},  // within half a point of the centre: no fill bar
      {-0.25, "-0.25", 182.5f, true},
      {1.0, "+1.00", 263.5f, true},      // the handle never leaves the track
      {-1.0, "-1.00", 136.5f, true},
      {3.0, "+3.00", 263.5f, true},
  };
  for (const Case& c : cases) {
    Headless h;
    Scene s = grid_scene(grid({c.amount}));
    h.frame(s);
    EXPECT_TRUE(drew_text(h.record(), c.text)) << c.text;
    const auto grips = shapes_where<d::LineSegment>(h.record(), [](const d::LineSegment& l) {
      return l.stroke.color == d::DEFAULT_THEME.text && l.a.y == 47.5f - 3.5f;
    });
    ASSERT_EQ(grips.size(), 1u);
    EXPECT_NEAR(grips[0].a.x, c.handle_x, 1e-3) << c.text;
    const auto fills = shapes_where<d::RectFill>(h.record(), [](const d::RectFill& f) { return f.fill == d::DEFAULT_THEME.accent; });
    EXPECT_EQ(fills.size(), c.fill ? 1u : 0u) << c.text;
  }
}

TEST(MatrixGrid, RowsSharingAnIdentityShareTheirDrag) {
  // Two routes with the same node, indices and argument are one row to the memory: dragging the
  // first moves the preview of both.
  std::vector<Edge> edges = {{"voice", "LFO", "Filter", "q", 0.0, 4, 2}, {"voice", "LFO", "Filter", "q", 0.0, 4, 2}};
  Headless h;
  Scene s = grid_scene(MatrixGrid::from_topology(edges));
  h.move_to({200, ROW0});
  h.frame(s);
  h.set_button(true);
  h.frame(s);
  h.move_to({235, ROW0});
  h.frame(s);
  const auto t = texts(h.record());
  EXPECT_EQ(std::count(t.begin(), t.end(), "+0.50"), 2);
  h.set_button(false);
  h.frame(s);
  EXPECT_EQ(s.take().size(), 1u);
}

TEST(MatrixGrid, AmountsThatAreNotNumbersAreNeverSent) {
  Headless h;
  Scene s = grid_scene(grid({std::numeric_limits<double>::quiet_NaN()}));
  drag(h, {200, ROW0}, {{20, 0}, {20, 0}}, s);
  const Messages got = s.take();
  ASSERT_EQ(got.size(), 1u);  // the drag gives a number again
  EXPECT_TRUE(all_finite(got));
}

TEST(MatrixGrid, ALongMatrixDrawsOnlyTheRowsInView) {
  // 1024 routes would overflow the GUI library's draw list if every row were drawn.
  std::vector<double> amounts(1024, 0.5);
  Headless h({700, 400});
  Scene s;
  s.rect = Rect::from_min_size({0, 0}, {660, 300});
  s.make = [g = grid(amounts)]() mutable {
    return std::make_unique<tovix::design::Scroll<FaceplateMsg>>("m", std::make_unique<MatrixGrid>(g), 300.0f, std::uint8_t{0});
  };
  h.frame(s);
  h.frame(s);
  const auto handles = shapes_where<d::RectStroke>(h.record(), [](const d::RectStroke& r) { return r.rect.width() == 13.0f; });
  EXPECT_GE(handles.size(), 6u);
  EXPECT_LE(handles.size(), 8u);  // 300 points show about seven rows
  // The rows below still take part: the first row's bar can be dragged.
  drag(h, {200 - 10, 37}, {{20, 0}, {15, 0}}, s);
  EXPECT_EQ(s.take().size(), 1u);
}
