// Knob-to-value mapping through target curves, and completing a document's visual.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spec_fixtures.hpp"
#include "tovix/spec/controls.hpp"
#include "tovix/spec/starter.hpp"
#include "tovix/spec/visual/build.hpp"
#include "tovix/testing/alloc_counter.hpp"

namespace tovix::spec {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Only the range and the curve vary between cases; node id and slot are fixed fillers. Leaving out
// the curve gives a linear one, and min may exceed max for a falling range.
ParamTarget target(double min, double max, TargetCurve curve = {}) {
  return ParamTarget{SpecNodeId("fx"), wire::SlotWire{wire::HostSlot::Macro01, 0}, min, max, std::move(curve), ""};
}

TargetCurve exp_curve(double tau) { return TargetCurve{TargetCurve::Exp{tau}}; }
TargetCurve log_curve() { return TargetCurve{TargetCurve::Log{}}; }
TargetCurve stages(std::vector<dsp_ir::CurvePoint> points) { return TargetCurve{TargetCurve::Stages{std::move(points)}}; }

// Rises from 0 to 1 at the middle and falls back to 0, so both ends map to the same value and most
// outputs belong to two positions.
const TargetCurve TENT = stages({{0.0, 0.0, 0.0}, {0.5, 1.0, 0.0}, {1.0, 0.0, 0.0}});

TEST(TargetCurveMapping, MapNormalized) {
  struct Case {
    std::string what;
    ParamTarget t;
    double position;
    double expected;
  };
  // The log case is 20 * 1000^0.5 = 632.46, and with two negative ends -1 * 100^0.5 = -10. The exp
  // case is (e^2 - 1) / (e^4 - 1) = 0.1192. The position is clamped to 0..1 but the curve's output
  // is not: a stage with y = 2 on 0..10 gives 20.
  const std::vector<Case> cases = {
      {"linear", target(0, 100), 0.25, 25.0},
      {"linear above 1 clamps", target(0, 100), 1.5, 100.0},
      {"linear below 0 clamps", target(0, 100), -1.0, 0.0},
      {"falling linear", target(100, 0), 0.25, 75.0},
      {"flat range", target(7, 7), 0.3, 7.0},
      {"log", target(20, 20000, log_curve()), 0.5, 632.4555320336758},
      {"log over two negative ends", target(-1, -100, log_curve()), 0.5, -10.0},
      {"log with a zero end is linear", target(0, 100, log_curve()), 0.25, 25.0},
      {"log over opposite signs is linear", target(-10, 10, log_curve()), 0.25, -5.0},
      {"exp", target(0, 1, exp_curve(4)), 0.5, 0.11920292202211756},
      {"exp with tiny tau is linear", target(0, 1, exp_curve(1e-10)), 0.3, 0.3},
      {"stages without points is linear", target(0, 10, stages({})), 0.3, 3.0},
      {"stages with one point", target(0, 10, stages({{0.2, 0.4, 0.0}})), 0.9, 4.0},
      {"stages tent rising", target(0, 1, TENT), 0.25, 0.5},
      {"stages tent peak", target(0, 1, TENT), 0.5, 1.0},
      {"stages y beyond 1 leaves the range", target(0, 10, stages({{0.0, 0.0, 0.0}, {1.0, 2.0, 0.0}})), 1.0, 20.0},
  };
  // The comparison is exact, so rearranging the arithmetic in map_normalized can fail a case by
  // its last bit.
  for (const Case& c : cases) EXPECT_EQ(c.t.map_normalized(c.position), c.expected) << c.what;
  // NaN compares unequal to itself, hence isnan. A NaN position or range end has to come out as
  // NaN and not be turned into a number by clamping or by the fallback to linear.
  EXPECT_TRUE(std::isnan(target(0, 100).map_normalized(NaN)));
  EXPECT_TRUE(std::isnan(target(NaN, 100, log_curve()).map_normalized(0.5)));
}

TEST(TargetCurveMapping, NormalizedFor) {
  struct Case {
    std::string what;
    ParamTarget t;
    double value;
    double expected;
  };
  const double LOW_END = 1.7763568394002505e-15;  // 2^-49
  const double HIGH_END = 0.9999999999999982;      // 1 - 2^-49
  // Expected results are midpoints of cells 2^-48 wide, so the ends give 2^-49 and 1 - 2^-49, and
  // 25 on 0..100 gives 0.25 - 2^-49. Values outside the range land on the nearer end, and NaN on
  // the low one. The tent has a real range, but its two ends both map to 0, so it gets the exact
  // 0.0 of a flat range.
  const std::vector<Case> cases = {
      {"inside", target(0, 100), 25.0, 0.24999999999999822},
      {"top", target(0, 100), 100.0, HIGH_END},
      {"beyond the top", target(0, 100), 150.0, HIGH_END},
      {"bottom", target(0, 100), 0.0, LOW_END},
      {"below the bottom", target(0, 100), -5.0, LOW_END},
      {"NaN", target(0, 100), NaN, LOW_END},
      {"falling", target(100, 0), 25.0, 0.7499999999999982},
      {"flat range", target(5, 5), 5.0, 0.0},
      {"flat range, other value", target(5, 5), 900.0, 0.0},
      {"tent whose ends meet", target(0, 1, TENT), 0.5, 0.0},
      {"rest at 0.25 on 0..1", target(0, 1), 0.25, 0.24999999999999822},
  };
  for (const Case& c : cases) EXPECT_EQ(c.t.normalized_for(c.value), c.expected) << c.what;

  // The inverse lands within 2^-48 of the position for every curve shape.
  const std::vector<ParamTarget> shapes = {target(20, 20000, log_curve()), target(0, 1, exp_curve(4)),
                                           target(0, 1, exp_curve(-4)), target(10, -10)};
  // The tolerance 2^-47 is twice the stated distance, which leaves room for rounding in the
  // forward mapping. The shapes include a falling range and an exp curve with negative tau.
  for (const ParamTarget& t : shapes)
    for (double p : {0.1, 0.5, 0.9}) EXPECT_NEAR(t.normalized_for(t.map_normalized(p)), p, 0x1p-47);
}

TEST(TargetCurveMapping, AllocatesNothing) {
  // Built before the scope opens, because the vector of stage points allocates.
  const ParamTarget t = target(0, 1, stages({{0.0, 0.0, 0.3}, {1.0, 1.0, 0.0}}));
  const ::tovix::testing::AllocationScope scope;
  // Both directions run inside the scope, and the sum is checked below so that neither result goes
  // unused.
  const double sum = t.map_normalized(0.3) + t.normalized_for(0.4);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_GT(sum, 0.0);
}

TEST(VisualBuild, FillGaps) {
  const ThemeSpec blank{"", "", ""};
  struct Case {
    std::string what;
    std::optional<VisualSpec> visual;
    VisualSpec expected;
  };
  // The title is replaced only when it is empty, so a single space counts as a title. A blank
  // theme stays blank: its colours are not filled in.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, VisualSpec{ThemeSpec{}, "Fallback"}},
      {"empty title", VisualSpec{blank, ""}, VisualSpec{blank, "Fallback"}},
      {"a space is a title", VisualSpec{ThemeSpec{}, " "}, VisualSpec{ThemeSpec{}, " "}},
      {"complete", VisualSpec{ThemeSpec{"#000000", "#111111", "#222222"}, "Own"},
       VisualSpec{ThemeSpec{"#000000", "#111111", "#222222"}, "Own"}},
  };
  for (const Case& c : cases) EXPECT_EQ(fill_gaps(c.visual, "Fallback"), c.expected) << c.what;
  EXPECT_EQ(build_default_visual("Bass"), (VisualSpec{ThemeSpec{"#2e8c7b", "#f2efe9", "#e9e6e0"}, "Bass"}));
}

TEST(VisualBuild, EnsureVisual) {
  TovixSpec s = empty_shell("Bass");
  ensure_visual(s);
  EXPECT_EQ(s.visual, build_default_visual("Bass"));
  s.visual = VisualSpec{ThemeSpec{"#000000", "", ""}, "Mine"};
  // A copy, since comparing the visual with itself after the call would prove nothing.
  const auto before = s.visual;
  ensure_visual(s);
  EXPECT_EQ(s.visual, before);
  s.visual->title.clear();
  ensure_visual(s);
  // The blank panel and background colours survive, and the cleared title becomes the name given
  // to empty_shell again.
  EXPECT_EQ(s.visual, (VisualSpec{ThemeSpec{"#000000", "", ""}, "Bass"}));

  // The default visual round-trips with the theme keys in field order.
  const std::string text = json::to_text(build_default_visual("Bass"));
  EXPECT_EQ(text, R"({"theme":{"accent_hex":"#2e8c7b","panel_hex":"#f2efe9","background_hex":"#e9e6e0"},"title":"Bass"})");
  EXPECT_EQ(testing::read_text<VisualSpec>(text), build_default_visual("Bass"));
}

}  // namespace
}  // namespace tovix::spec
