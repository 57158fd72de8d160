/*
 * Drives the curve and envelope controls with a simulated pointer and checks the actions they
 * send. A scene holds a rectangle and a factory for the control; the headless surface paints it
 * frame by frame, and take hands over the messages that came out. Drags must stay silent until the
 * button is released, whereas a double click on the curve acts at once. Pointer targets are
 * computed from the control's geometry, so a change in its insets or scale moves them too.
 */
#include "scene.hpp"
#include "tovix/gui_widgets/displays.hpp"
#include "tovix/gui_widgets/face/curve_controls.hpp"

namespace d = tovix::design;
namespace w = tovix::gui_widgets;
namespace fp = tovix::faceplate;
using namespace tovix::gui_widgets::face;
using namespace tovix::gui_widgets::face::testing;

namespace {

// A 200 × 100 curve at (10, 10): a point (x, y) sits at (10 + 200x, 110 − 100y).
Scene curve_scene(std::vector<fp::CurvePoint> points, double phase = 0.0, std::optional<float> playhead = std::nullopt) {
  Scene s;
  s.rect = Rect::from_min_size({10, 10}, {200, 100});
  // Captures by copy, because the factory runs after this function has returned and its parameters
  // are gone.
  s.make = [=] {
    auto c = std::make_unique<Curve>(Curve::from_state(fp::CurveState{"lfo", {2}, points, 1.0, 0.0, 1.0, phase}));
    c->playhead = playhead;
    return c;
  };
  return s;
}
const std::vector<fp::CurvePoint> TRIANGLE = {{0, 0.2, 0}, {0.5, 0.8, 0}, {1, 0.2, 0}};

// Gives the points of a lone SetCurve message, or an empty list for anything else, so a wrong
// message fails the comparison instead of crashing. The result refers into ms, which must outlive
// its use.
const std::vector<fp::CurvePoint>& sent_points(const Messages& ms) {
  static const std::vector<fp::CurvePoint> none;
  if (ms.size() != 1 || ms[0].action() == nullptr) return none;
  const auto* c = ms[0].action()->get_if<A::SetCurve>();
  return c != nullptr ? c->points : none;
}

}  // namespace

TEST(CurveControl, NewTakesTheStateAndHasItsDefaultSize) {
  const Curve c = Curve::from_state(fp::CurveState{"lfo", {2, 0}, TRIANGLE, 3.0, 0.0, 1.0, 45.0});
  EXPECT_EQ(c.node, "lfo");
  EXPECT_EQ(c.path, (std::vector<std::uint32_t>{2, 0}));
  EXPECT_EQ(c.points, TRIANGLE);
  EXPECT_EQ(c.phase, 45.0);
  EXPECT_FALSE(c.playhead);
  EXPECT_EQ(c.extent, (Vec2{200, 100}));
}

TEST(CurveControl, ADraggedPointIsSentOnceOnRelease) {
  Headless h;
  Scene s = curve_scene(TRIANGLE);
  h.move_to({110, 30});
  h.frame(s);
  h.set_button(true);
  h.frame(s);
  // The last move, to (130, 50), decides the result: x = (130 − 10) / 200 = 0.6 and y = (110 − 50)
  // / 100 = 0.6.
  for (Vec2 p : {Vec2{120, 40}, Vec2{130, 50}}) {
    h.move_to(p);
    h.frame(s);
    EXPECT_TRUE(s.last.empty());
  }
  h.set_button(false);
  h.frame(s);
  const Messages got = s.take();
  ASSERT_EQ(got.size(), 1u);
  const auto& points = sent_points(got);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_NEAR(points[1].x, 0.6, 1e-6);
  EXPECT_NEAR(points[1].y, 0.6, 1e-6);
  EXPECT_EQ(got[0].action()->get_if<A::SetCurve>()->path, (std::vector<std::uint32_t>{2}));
}

TEST(CurveControl, DoubleClicksAddAndRemovePointsAtOnce) {
  struct Case {
    Vec2 at;
    std::size_t points;  // after the double click; 0: nothing sent
  };
  // The first point sits at (10, 90) and the middle one at (110, 30). So (60, 90) is 50 away from
  // the nearest point, and (12, 90) is only 2 from the first.
  const Case cases[] = {
      {{60, 90}, 4},   // empty space between the first two points: a point is added
      {{110, 30}, 2},  // on the middle point: it is removed
      {{12, 90}, 0},   // near the first point: never removed
  };
  for (const Case& c : cases) {
    Headless h;
    Scene s = curve_scene(TRIANGLE);
    h.double_click(c.at, s);
    const Messages got = s.take();
    if (c.points == 0) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    // Sent on the frame of the second click.
    EXPECT_EQ(s.last.size(), 1u);
    EXPECT_EQ(sent_points(got).size(), c.points) << c.at.x;
  }
}

TEST(CurveControl, ADragFarFromEveryPointCommitsTheListUnchanged) {
  Headless h;
  Scene s = curve_scene(TRIANGLE);
  // The press is about 51 from the first point and 86 from the middle one, so it grabs neither,
  // yet the release still sends the list once.
  drag(h, {60, 100}, {{10, 0}, {10, 0}}, s);
  EXPECT_EQ(sent_points(s.take()), TRIANGLE);
}

TEST(CurveControl, PhaseMarkerAndPlayhead) {
  Headless h;
  // A phase of 90 degrees is a quarter of the width, x = 10 + 50 = 60. The playhead at 1.5 wraps
  // to 0.5, x = 110.
  Scene s = curve_scene(TRIANGLE, 90.0, 1.5f);
  h.frame(s);
  const auto dashes = shapes_where<d::LineSegment>(h.record(), [](const d::LineSegment& l) {
    return l.stroke.color == d::scale(d::DEFAULT_THEME.text_dim, 0.65f);
  });
  ASSERT_FALSE(dashes.empty());
  EXPECT_NEAR(dashes[0].a.x, 60.0f, 1e-4);
  const auto heads = shapes_where<d::LineSegment>(h.record(), [](const d::LineSegment& l) { return l.stroke.width == 2.0f; });
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_NEAR(heads[0].a.x, 110.0f, 1e-4);
}

TEST(CurveControl, PointsThatAreNotNumbersAreNeverSent) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Headless h;
  // Both a coordinate and the third number of the dragged point start as NaN. The drag must still
  // send exactly one message, with finite numbers throughout.
  Scene s = curve_scene({{0, nan, 0}, {0.5, 0.8, nan}, {1, 0.2, 0}});
  drag(h, {110, 30}, {{0, 10}}, s);
  const Messages got = s.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(all_finite(got));
}

namespace {

// A 196 × 96 envelope at (10, 10): x0 = 20, base 96, peak 20, segment 54.56, level span 76.
Scene envelope_scene() {
  Scene s;
  s.rect = Rect::from_min_size({10, 10}, {196, 96});
  s.make = [] {
    return std::make_unique<Envelope>("env", w::EnvelopeValues{0.1, 0.2, 0.5, 0.3, 1.0, 1.0, 1.0}, Vec2{196, 96}, 5);
  };
  return s;
}
// Width of a stage at its full time; 176 is the control's width of 196 less 10 at each side.
constexpr float SEG = 0.31f * 176.0f;

}  // namespace

TEST(EnvelopeControl, EachHandleSendsItsStagesOnRelease) {
  struct Case {
    Vec2 from, to;
    std::vector<std::pair<std::string, double>> want;
  };
  // Handles are chained: each stage starts where the one before ends, at about 25.5, 36.4 and
  // 52.7. Moving one in x therefore changes its own stage's time, measured from the previous
  // handle.
  const float ax = 20 + 0.1f * SEG;
  const float dx = ax + 0.2f * SEG;
  const float rx = dx + 0.3f * SEG;
  // The GUI library floors pointer positions to whole points; the targets are whole.
  const Case cases[] = {
      {{ax, 20}, {47, 20}, {{"attack_s", (47 - 20) / SEG}}},
      {{dx, 58}, {47, 39}, {{"decay_s", (47 - ax) / SEG}, {"sustain", 0.75}}},
      {{rx, 96}, {160, 96}, {{"release_s", 1.0}}},
  };
  // The decay handle sets two values: at y = 39 the sustain is (96 − 39) / 76 = 0.75. The release
  // target at 160 is more than two segments past its start, so the time is clamped to 1.
  for (const Case& c : cases) {
    Headless h;
    Scene s = envelope_scene();
    h.move_to(c.from);
    h.frame(s);
    h.set_button(true);
    h.frame(s);
    h.move_to((c.from + c.to) * 0.5f);
    h.frame(s);
    h.move_to(c.to);
    h.frame(s);
    EXPECT_TRUE(s.take().empty());
    h.set_button(false);
    h.frame(s);
    const Messages got = s.take();
    // Must stop the test on a mismatch, since the loop below indexes want by the number of
    // messages received.
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      const auto* set = got[i].action()->get_if<A::SetNodeArg>();
      ASSERT_NE(set, nullptr);
      EXPECT_EQ(set->node, "env");
      EXPECT_EQ(set->index, 5u);
      EXPECT_EQ(set->arg, c.want[i].first);
      EXPECT_NEAR(set->value, c.want[i].second, 1e-4);
    }
  }
}
