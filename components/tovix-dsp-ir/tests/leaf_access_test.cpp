/*
 * Checks that leaf_arg finds a numeric argument of an expression by its exact catalogue name and
 * returns a pointer into that expression. Each table row goes from JSON text through read to a
 * DspExpr, then through leaf_arg, and the result is compared with a number or with null. The last
 * test writes through the returned pointer and looks at the expression again.
 */
#include "tovix/dsp_ir/leaf_access.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "tovix/dsp_ir/expr.hpp"
#include "tovix/json/json.hpp"

namespace tovix::dsp_ir {
namespace {

namespace json = tovix::json;

// The text must be a valid expression: EXPECT_TRUE records a failure but does not leave the
// function, so both dereferences need a value to be there.
DspExpr read(std::string_view text) {
  json::Result<json::Json> v = json::parse_value(text);
  EXPECT_TRUE(v) << text;
  json::Result<DspExpr> e = read_expr(*v);
  EXPECT_TRUE(e) << text << ": " << (e ? "" : e.error().bare_message());
  return std::move(*e);
}

// An omitted argument is still found and holds its default: drywet with only wet given yields mix
// 0.5. Structured arguments give null, and nested expressions are not searched, so a chain around
// a vca has no gain.
TEST(LeafArg, FindsNumericArgumentsByCatalogueName) {
  struct Case {
    std::string_view expr;
    std::string_view name;
    std::optional<double> number;  // nothing: no argument of that name
  };
  const Case cases[] = {
      {R"({"op": "lowpass_hz", "cutoff_hz": 800, "q": 0.7})", "cutoff_hz", 800},
      {R"({"op": "lowpass_hz", "cutoff_hz": 800, "q": 0.7})", "q", 0.7},
      {R"({"op": "lowpass_hz", "cutoff_hz": 800, "q": 0.7})", "gain_db", std::nullopt},
      {R"({"op": "lowpass_hz", "cutoff_hz": 800, "q": 0.7})", "Q", std::nullopt},
      {R"({"op": "lowpass_hz", "cutoff_hz": 800, "q": 0.7})", "cutoff", std::nullopt},
      {R"({"op": "autotune", "key": "c", "scale": "major", "strength": 0.5})", "strength", 0.5},
      {R"({"op": "autotune", "key": "c", "scale": "major"})", "key", std::nullopt},
      {R"({"op": "autotune", "key": "c", "scale": "major"})", "scale", std::nullopt},
      // The reader's alias is no argument name.
      {R"({"op": "scale", "gain": 2})", "factor", 2},
      {R"({"op": "scale", "gain": 2})", "gain", std::nullopt},
      {R"({"op": "drywet", "wet": 1})", "mix", 0.5},
      {R"({"op": "oscillator", "freq_hz": 440})", "phase_mod", 0},
      {R"({"op": "oscillator", "freq_hz": 440})", "source", std::nullopt},
      {R"({"op": "lfo", "rate_hz": 1})", "content", std::nullopt},
      {R"({"op": "lfo", "rate_hz": 1})", "sync", std::nullopt},
      {R"({"op": "phasor", "rate_hz": 1})", "direction", std::nullopt},
      {R"({"op": "curve_shape", "points": []})", "points", std::nullopt},
      {R"({"op": "spectral", "mode": {"type": "blur", "width": 2}})", "mode", std::nullopt},
      {R"({"op": "spectral", "mode": {"type": "blur", "width": 2}})", "width", std::nullopt},
      {R"({"op": "compressor", "threshold_db": -1, "ratio": 2, "attack_s": 1, "release_s": 1,
           "makeup_db": 3})",
       "key", 0},
      {R"({"op": "chain", "stages": [{"op": "vca", "gain": 1}]})", "gain", std::nullopt},
      {R"({"op": "feedback", "body": {"op": "vca", "gain": 1}})", "gain", std::nullopt},
      {R"({"op": "pass"})", "gain", std::nullopt},
      {R"({"op": "db_to_lin"})", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const DspExpr e = read(c.expr);
    const LeafArg* a = leaf_arg(e, c.name);
    // A row without a number ends here, before the dereferences that need a pointer.
    if (!c.number) {
      EXPECT_EQ(a, nullptr) << c.expr << " / " << c.name;
      continue;
    }
    ASSERT_NE(a, nullptr) << c.expr << " / " << c.name;
    ASSERT_TRUE(a->is_number());
    EXPECT_EQ(*a->as_number(), *c.number) << c.expr << " / " << c.name;
  }
}

// The gain starts as a binding and becomes 0.25 through the pointer; with a pointer to a copy, the
// Vca would keep its binding.
TEST(LeafArg, PointsIntoTheExpression) {
  DspExpr e = read(R"({"op": "vca", "gain": {"bind": "w"}})");
  LeafArg* a = leaf_arg(e, "gain");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, &e.get_if<DspExpr::Vca>()->gain);
  *a = LeafArg::number(0.25);
  EXPECT_EQ(*e.get_if<DspExpr::Vca>()->gain.as_number(), 0.25);
}

}  // namespace
}  // namespace tovix::dsp_ir
