/*
 * Tests breakpoint curves from two sides: evaluating them at an input, and moving their points
 * through JSON and its schema. Evaluation is checked at the ends, on steps, with bent segments and
 * on lists that are empty or out of order. The JSON tests fix the accepted forms, the exact error
 * messages, the written text and where the schema definition is placed. TwoCurves and its
 * descriptor exist for the schema test, and the descriptor must come before that test uses it.
 */
#include "tovix/dsp_ir/curve.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "json_reading.hpp"
#include "tovix/json/json.hpp"

namespace tovix::dsp_ir {
namespace {

namespace json = tovix::json;
using testing::Case;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(EvalCurve, EndsSegmentsAndDegenerateLists) {
  const std::vector<CurvePoint> ramp{{0.0, 0.0, 0.0}, {0.5, 1.0, 0.0}, {1.0, 0.0, 0.0}};
  // Two points share x = 0.5, making a jump from 0.2 to 0.8. At 0.5 the segment ending there
  // answers with 0.2; at 0.75 the curve is halfway from 0.8 to 1.0, which is 0.9.
  const std::vector<CurvePoint> step{{0.0, 0.0, 0.0}, {0.5, 0.2, 0.0}, {0.5, 0.8, 0.0}, {1.0, 1.0, 0.0}};
  // The middle segment is only 1e-13 wide. Inside it the expected result is the right point's y,
  // 0.9, rather than an interpolated 0.5.
  const std::vector<CurvePoint> narrow{{0.0, 0.0, 0.0}, {0.5, 0.1, 0.0}, {0.5 + 1e-13, 0.9, 0.0}, {1.0, 1.0, 0.0}};
  // Unsorted points are not rejected. The end checks use the first and last list entries: 0.5 is
  // not above the first x of 1.0 and gives 7, while 1.5 is above it and gives the last y, 3.
  const std::vector<CurvePoint> reversed{{1.0, 7.0, 0.0}, {0.0, 3.0, 0.0}};
  const std::vector<CurvePoint> one{{0.3, 0.9, 0.5}};
  struct Row {
    const char* what;
    std::vector<CurvePoint> points;
    double x;
    double expected;
  };
  // A curve with no points returns x itself, and a single point returns its y for any x, whatever
  // its tension.
  const Row rows[] = {
      {"empty curve is the identity", {}, 0.3, 0.3},
      {"one point everywhere", one, -100.0, 0.9},
      {"one point everywhere", one, 100.0, 0.9},
      {"at the first x", ramp, 0.0, 0.0},
      {"below the first x", ramp, -1.0, 0.0},
      {"at the last x", ramp, 1.0, 0.0},
      {"above the last x", ramp, 2.0, 0.0},
      {"inside the first segment", ramp, 0.25, 0.5},
      {"inside the second segment", ramp, 0.75, 0.5},
      {"on an interior breakpoint", ramp, 0.5, 1.0},
      {"vertical step takes the first of the repeated points", step, 0.5, 0.2},
      {"just above a vertical step", step, 0.75, 0.9},
      {"strictly inside a too-narrow segment", narrow, 0.5 + 5e-14, 0.9},
      {"NaN x gives the last y", ramp, NaN, 0.0},
      {"out of order: up to the first x", reversed, 0.5, 7.0},
      {"out of order: above the last x", reversed, 1.5, 3.0},
  };
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(eval_curve(r.points, r.x), r.expected) << r.what << " at " << r.x;
}

// Halfway through a segment the expected fraction is 0.5 ^ exp(-2.3 * tension). Tension 0.5 gives
// the exponent exp(-1.15), about 0.317, and so 0.8029.
TEST(EvalCurve, TensionBendsFromTheLeftPoint) {
  struct Row {
    double tension;
    double expected;  // value at the middle of a 0 -> 1 segment
    double tolerance;
  };
  // A tolerance of 0.0 asks for exact equality, so the straight rows may not pick up rounding from
  // the power formula.
  const Row rows[] = {
      {0.0, 0.5, 0.0},
      {1e-7, 0.5, 0.0},      // below the threshold: straight
      {0.5, 0.8029, 5e-5},   // 0.5 ^ exp(-1.15): rises fast, then slow
      {-0.5, 0.1120, 5e-5},  // 0.5 ^ exp(1.15): slow, then fast
      {1.0, std::pow(0.5, std::exp(-2.3)), 0.0},
  };
  for (const Row& r : rows) {
    const std::vector<CurvePoint> seg{{0.0, 0.0, r.tension}, {1.0, 1.0, 0.0}};
    EXPECT_NEAR(eval_curve(seg, 0.5), r.expected, r.tolerance) << "tension " << r.tension;
  }
  // The tension of the right (last) point has no effect; negative y ranges bend the same way.
  const std::vector<CurvePoint> last_bent{{0.0, 0.0, 0.0}, {1.0, 1.0, 0.9}};
  EXPECT_DOUBLE_EQ(eval_curve(last_bent, 0.5), 0.5);
  const std::vector<CurvePoint> falling{{0.0, 1.0, 0.5}, {1.0, -1.0, 0.0}};
  // The bend applies to the fraction travelled, not to y: 0.8029 of the way from 1 down to -1 is 1
  // - 1.6058, about -0.606.
  EXPECT_NEAR(eval_curve(falling, 0.5), 1.0 - 2.0 * 0.8029, 1e-4);
}

// Tension may be left out in both forms and then reads as 0. Object keys may come in any order,
// while array elements are always x, y, tension.
TEST(CurvePointJson, ReadsObjectAndArrayForms) {
  struct Row {
    const char* json;
    CurvePoint expected;
  };
  const Row rows[] = {
      {R"({"x": 0.25, "y": 1})", {0.25, 1.0, 0.0}},
      {"[0.25, 1]", {0.25, 1.0, 0.0}},
      {"[0.25, 1, -0.5]", {0.25, 1.0, -0.5}},
      {R"({"x": 1, "y": 2, "label": "a"})", {1.0, 2.0, 0.0}},  // unknown key skipped
      {R"({"x": 0, "y": 0, "tension": 3})", {0.0, 0.0, 3.0}},  // the schema bound is not enforced
      {R"({"tension": -1, "y": 5, "x": -2, "extra": {"deep": [1, 2]}})", {-2.0, 5.0, -1.0}},
  };
  for (const Row& r : rows) EXPECT_EQ(testing::must_read<CurvePoint>(r.json), r.expected) << r.json;
}

// Leaving tension out is allowed, but an explicit null is refused. The array messages speak of 3
// elements even though 2 are enough.
TEST(CurvePointJson, RefusesWithTheReaderMessages) {
  const Case cases[] = {
      {R"({"y": 1})", "missing field `x`"},
      {"{}", "missing field `x`"},
      {R"({"x": 1})", "missing field `y`"},
      {R"({"x": 0, "y": 0, "tension": null})", "invalid type: null, expected f64"},
      {R"({"x": "0", "y": 0})", "invalid type: string \"0\", expected f64"},
      // Keys are met in byte order: the bad `tension` is found before `x` is missed.
      {R"({"tension": true})", "invalid type: boolean `true`, expected f64"},
      {R"({"y": "b", "x": "a"})", "invalid type: string \"a\", expected f64"},
      {"[]", "invalid length 0, expected struct CurvePoint with 3 elements"},
      {"[0]", "invalid length 1, expected struct CurvePoint with 3 elements"},
      {"[0, null]", "invalid type: null, expected f64"},
      {"[0, 1, 0, 0]", "invalid length 4, expected fewer elements in array",
       "invalid length 4, expected 3 elements in sequence"},
      {"5", "invalid type: integer `5`, expected struct CurvePoint"},
      {"\"p\"", "invalid type: string \"p\", expected struct CurvePoint"},
      {"null", "invalid type: null, expected struct CurvePoint"},
  };
  testing::expect_outcomes<CurvePoint>(cases);
}

// Checked on text because a parsed object could no longer show the repeat. Column 10 is the
// closing quote of the second "x", so the error is raised at the key, before its value is read.
TEST(CurvePointJson, RepeatedKeyInTextIsRefused) {
  auto r = json::from_text<CurvePoint>(R"({"x":1,"x":2,"y":0})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().bare_message(), "duplicate field `x`");
  EXPECT_EQ(r.error().message_with_position(), "duplicate field `x` at line 1 column 10");
}

TEST(CurvePointJson, ReadsListsAndStopsAtTheFirstBadElement) {
  EXPECT_TRUE(testing::must_read<std::vector<CurvePoint>>("[]").empty());
  const auto two = testing::must_read<std::vector<CurvePoint>>(R"([[0, 0], {"x": 1, "y": 1, "tension": 0.5}])");
  EXPECT_EQ(two, (std::vector<CurvePoint>{{0.0, 0.0, 0.0}, {1.0, 1.0, 0.5}}));
  const Case cases[] = {
      {R"({"x": 0, "y": 0})", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {R"([[0, 0], {"x": 1}, [7]])", "missing field `y`"},
  };
  testing::expect_outcomes<std::vector<CurvePoint>>(cases);
}

// Text follows the field order x, y, tension, whereas a Json value holds its keys sorted.
TEST(CurvePointJson, WritesEveryFieldAsNumbers) {
  EXPECT_EQ(json::to_text(CurvePoint{1.0, 0.5, 0.0}), R"({"x":1.0,"y":0.5,"tension":0.0})");
  EXPECT_EQ(json::to_text(std::vector<CurvePoint>{}), "[]");
  // Negative zero keeps its sign. NaN and infinity become null, which the reader refuses for a
  // number, so such points do not read back.
  EXPECT_EQ(json::to_text(std::vector<CurvePoint>{{0.0, -0.0, 1e16}, {NaN, 1.0, INFINITY}}),
            R"([{"x":0.0,"y":-0.0,"tension":1e+16},{"x":null,"y":1.0,"tension":null}])");
  // As a value the keys are held sorted.
  EXPECT_EQ(json::print(json::to_value(CurvePoint{1.0, 0.5, 0.0})), R"({"tension":0.0,"x":1.0,"y":0.5})");
  // What is written reads back; an unknown key read in is not written back.
  const auto p = testing::must_read<CurvePoint>(R"({"x": 2, "y": 3, "label": "a"})");
  EXPECT_EQ(json::to_text(p), R"({"x":2.0,"y":3.0,"tension":0.0})");
}

// Equality is that of the doubles, without tolerance: 0.0 equals -0.0, and a NaN makes a list
// unequal even to itself.
TEST(CurvePointEquality, ComparesNumbers) {
  EXPECT_EQ((std::vector<CurvePoint>{{0.0, 1.0, 0.0}}), (std::vector<CurvePoint>{{-0.0, 1.0, -0.0}}));
  EXPECT_NE((std::vector<CurvePoint>{{0.0, 1.0, 0.0}}), (std::vector<CurvePoint>{{0.0, 1.0, 0.1}}));
  EXPECT_NE((std::vector<CurvePoint>{{0.0, 1.0}}), (std::vector<CurvePoint>{{0.0, 1.0}, {1.0, 1.0}}));
  const std::vector<CurvePoint> with_nan{{NaN, 1.0, 0.0}};
  EXPECT_FALSE(with_nan == with_nan);
}

// A record holding two lists of points, to see where the point's schema goes.
struct TwoCurves {
  std::vector<CurvePoint> a;
  std::vector<CurvePoint> b;
};

}  // namespace
}  // namespace tovix::dsp_ir

// A specialization has to be declared in a namespace that encloses the template, so the test
// namespaces are closed above and reopened below. TwoCurves can still be named from here because
// members of an unnamed namespace are visible in the enclosing one.
template <>
struct tovix::json::Describe<tovix::dsp_ir::TwoCurves> {
  static const Descriptor<tovix::dsp_ir::TwoCurves>& get() {
    using tovix::dsp_ir::TwoCurves;
    static const auto d = Record<TwoCurves>("TwoCurves", {field("a", &TwoCurves::a), field("b", &TwoCurves::b)});
    return d;
  }
};

namespace tovix::dsp_ir {
namespace {

// Compared as a whole, so a change to a description, default or bound in the point's schema must
// be repeated here. The tension bounds are stated for callers only; the reader accepts 3.
const json::Json POINT_SCHEMA = json::Json::parse(R"({
  "type": "object",
  "description": "One breakpoint: at input `x` the curve outputs `y`. Points should be sorted ascending by `x`. `tension` bends the segment *from this point to the next* (0 = straight line); it's ignored on the last point.",
  "required": ["x", "y"],
  "properties": {
    "x": {"type": "number", "format": "double"},
    "y": {"type": "number", "format": "double"},
    "tension": {
      "type": "number", "format": "double",
      "description": "Curvature of the outgoing segment: 0 = linear, positive bows the curve up (fast-then-slow), negative bows it down. Range ~[-1, 1].",
      "default": 0.0, "minimum": -1.0, "maximum": 1.0
    }
  }
})");

// The document form defines the point once and has both fields refer to it. The tool input form
// has no definitions section, so the full schema is written in place of the reference.
TEST(CurvePointSchema, DefinedOnceInDocumentsAndInlinedInToolInputs) {
  const json::Json doc = json::document_schema<TwoCurves>();
  ASSERT_TRUE(doc.contains("definitions"));
  EXPECT_EQ(doc["definitions"]["CurvePoint"], POINT_SCHEMA);
  const json::Json ref{{"$ref", "#/definitions/CurvePoint"}};
  EXPECT_EQ(doc["properties"]["a"], (json::Json{{"type", "array"}, {"items", ref}}));
  EXPECT_EQ(doc["properties"]["b"], (json::Json{{"type", "array"}, {"items", ref}}));

  const json::Json tool = json::input_schema<TwoCurves>();
  EXPECT_FALSE(tool.contains("definitions"));
  EXPECT_EQ(tool["properties"]["a"], (json::Json{{"type", "array"}, {"items", POINT_SCHEMA}}));
}

}  // namespace
}  // namespace tovix::dsp_ir
