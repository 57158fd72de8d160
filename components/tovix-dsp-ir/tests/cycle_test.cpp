/*
 * Tests the rendering of one waveform cycle from whichever source is given: recipe, table,
 * formula, drawn points or a builtin shape. The sources form a priority order, and the tests
 * separate those that fall through when unusable from those whose error is returned. Resampling,
 * polarity conversion and the JSON names of the builtin shapes are tested on their own. Many
 * comparisons of floats are exact on purpose, so a change in the order of arithmetic can fail
 * them.
 */
#include "tovix/dsp_ir/cycle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "json_reading.hpp"
#include "tovix/json/json.hpp"
#include "tovix/wavetable/formula.hpp"

namespace tovix::dsp_ir {
namespace {

namespace json = tovix::json;
using testing::Case;

// Uses EXPECT because ASSERT needs a function returning void. On a failed read the test is marked
// failed but continues with a default recipe.
wavetable::Recipe recipe_from(std::string_view text) {
  auto r = json::from_value<wavetable::Recipe>(testing::parsed(text));
  EXPECT_TRUE(r.has_value()) << text;
  return r ? *r : wavetable::Recipe{};
}

// Sample k of n is taken at phase k / n, so phase 1 is never sampled. For the saw, 2 * phase - 1
// at 0, 0.25, 0.5 and 0.75 gives -1, -0.5, 0 and 0.5.
TEST(BuiltinCycle, FourSamplesOfEachShape) {
  struct Row {
    BuiltinCycle shape;
    std::vector<float> expected;
  };
  const Row rows[] = {
      {BuiltinCycle::Triangle, {-1.0f, 0.0f, 1.0f, 0.0f}},
      {BuiltinCycle::Square, {1.0f, 1.0f, -1.0f, -1.0f}},
      {BuiltinCycle::Pulse, {1.0f, 1.0f, -1.0f, -1.0f}},  // fixed 50 % duty
      {BuiltinCycle::Saw, {-1.0f, -0.5f, 0.0f, 0.5f}},
      {BuiltinCycle::SoftSaw, {-1.0f, -0.5f, 0.0f, 0.5f}},  // the plain saw
  };
  for (const Row& r : rows) EXPECT_EQ(builtin_bipolar_cycle(r.shape, 4), r.expected) << name_of(r.shape);

  const auto sine = builtin_bipolar_cycle(BuiltinCycle::Sine, 4);
  ASSERT_EQ(sine.size(), 4u);
  EXPECT_EQ(sine[0], 0.0f);
  // Exact, so the phase must be multiplied in float precision as here. The later samples are
  // compared with a tolerance because a float cannot hold pi exactly and the sine there is not
  // exactly 0.
  EXPECT_EQ(sine[1], std::sin(0.25f * 6.2831855f));
  EXPECT_NEAR(sine[2], 0.0f, 1e-6f);
  EXPECT_NEAR(sine[3], -1.0f, 1e-6f);
  EXPECT_TRUE(builtin_bipolar_cycle(BuiltinCycle::Sine, 0).empty());
}

// The CycleSource fields are filled by position: recipe, table, formula, points, fallback. Formula
// and points fall through to the next part when they cannot be used, and points need at least two
// entries.
TEST(RenderCycle, PartsAreTriedInOrder) {
  const std::vector<CurvePoint> one{{0.0, 0.5, 0.0}};
  const std::vector<CurvePoint> ramp{{0.0, 0.0, 0.0}, {1.0, 1.0, 0.0}};
  const auto sine4 = builtin_bipolar_cycle(BuiltinCycle::Sine, 4);
  // Drawn points use a 0 to 1 range and are mapped to -1 to 1, so the ramp's 0.25 at phase 0.25
  // becomes -0.5.
  const std::vector<float> rising{-1.0f, -0.5f, 0.0f, 0.5f};  // never reaches +1
  struct Row {
    const char* what;
    CycleSource source;
    std::vector<float> expected;
  };
  const Row rows[] = {
      {"nothing: the fallback", CycleSource{}, sine4},
      {"fallback shape", CycleSource{nullptr, nullptr, {}, {}, BuiltinCycle::Square}, {1.0f, 1.0f, -1.0f, -1.0f}},
      {"one point: the fallback", CycleSource{nullptr, nullptr, {}, one}, sine4},
      {"drawn ramp", CycleSource{nullptr, nullptr, {}, ramp}, rising},
      {"empty formula skips to points", CycleSource{nullptr, nullptr, "", ramp}, rising},
      {"formula that does not parse skips to points", CycleSource{nullptr, nullptr, "sin(", ramp}, rising},
      {"formula that does not parse, no points", CycleSource{nullptr, nullptr, "sin(", {}}, sine4},
      {"formula before points", CycleSource{nullptr, nullptr, "phase", ramp},
       *wavetable::formula_cycle("phase", 4, 0.0)},
  };
  for (const Row& r : rows) {
    auto got = render_bipolar_cycle(r.source, 4, 0.0);
    ASSERT_TRUE(got.has_value()) << r.what;
    EXPECT_EQ(*got, r.expected) << r.what;
  }
}

TEST(RenderCycle, RecipesAndTablesRenderTheirFrame) {
  const wavetable::Recipe saw = recipe_from(R"({"base": {"kind": "saw"}})");
  const auto frame = saw.render_frame(0.0);
  ASSERT_TRUE(frame.has_value());
  ASSERT_EQ(frame->size(), 2048u);

  // At the frame's own length the frame comes back sample for sample.
  auto same = render_bipolar_cycle(CycleSource{&saw}, 2048, 0.0);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(*same, *frame);

  // At twice the length: even samples are the frame, odd ones the mean of neighbours, wrapping.
  auto twice = render_bipolar_cycle(CycleSource{&saw}, 4096, 0.0);
  ASSERT_TRUE(twice.has_value());
  ASSERT_EQ(twice->size(), 4096u);
  // Output sample 2k + 1 falls halfway between frame samples k and k + 1. For the last one, 4095,
  // k is 2047 and its neighbour wraps round to sample 0.
  for (std::size_t k = 0; k < 2048; ++k) {
    const float next = (*frame)[(k + 1) % 2048];
    ASSERT_EQ((*twice)[2 * k], (*frame)[k]) << k;
    ASSERT_EQ((*twice)[2 * k + 1], (*frame)[k] * 0.5f + next * 0.5f) << k;
  }

  // A factory table renders its recipe; the recipe wins over every later part.
  const auto table = wavetable::TableRef::from_name("analog_saw");
  ASSERT_TRUE(table.has_value());
  const std::vector<CurvePoint> ramp{{0.0, 0.0, 0.0}, {1.0, 1.0, 0.0}};
  // Formula and points are both usable here, so a match with the table's frame proves that the
  // table is tried before them.
  auto from_table = render_bipolar_cycle(CycleSource{nullptr, &*table, "phase", ramp}, 2048, 0.0);
  ASSERT_TRUE(from_table.has_value());
  EXPECT_EQ(*from_table, *table->recipe().render_frame(0.0));

  // n = 0 gives an empty list for every kind of source.
  EXPECT_TRUE(render_bipolar_cycle(CycleSource{&saw}, 0, 0.0)->empty());
  EXPECT_TRUE(render_bipolar_cycle(CycleSource{nullptr, nullptr, "phase"}, 0, 0.0)->empty());
  EXPECT_TRUE(render_bipolar_cycle(CycleSource{nullptr, nullptr, {}, ramp}, 0, 0.0)->empty());
  EXPECT_TRUE(render_bipolar_cycle(CycleSource{}, 0, 0.0)->empty());
}

// A spectral step on a formula base is refused when rendered, not when read. The formula and
// points beside the recipe would both work, yet the error is returned instead of either.
TEST(RenderCycle, RecipeErrorsPassThroughWithoutFallback) {
  const wavetable::Recipe bad = recipe_from(
      R"({"base": {"kind": "formula", "formula": "phase"}, "spectral": [{"kind": "tilt", "db_per_octave": 3}]})");
  const std::vector<CurvePoint> ramp{{0.0, 0.0, 0.0}, {1.0, 1.0, 0.0}};
  auto r = render_bipolar_cycle(CycleSource{&bad, nullptr, "phase", ramp}, 16, 0.0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), wavetable::RecipeError::spectral_on_formula());
}

TEST(RenderCycle, ResampleEdges) {
  // An empty frame gives silence of the requested length, not an empty list.
  EXPECT_EQ(resample_cycle(std::vector<float>{}, 3), (std::vector<float>{0.0f, 0.0f, 0.0f}));
  const std::vector<float> frame{0.0f, 1.0f};
  // The read positions are 0, 0.5, 1 and 1.5. The last lies between sample 1 and the wrapped
  // sample 0, giving 0.5 rather than holding at 1.
  EXPECT_EQ(resample_cycle(frame, 4), (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f}));
  EXPECT_EQ(resample_cycle(frame, 1), (std::vector<float>{0.0f}));
}

TEST(PolarityConversion, ClampsAndLetsNaNThrough) {
  constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
  // The mapping is (v + 1) / 2 with the result clamped: 3 maps to 2 and is cut to 1, and -5 maps
  // to -2 and is cut to 0.
  EXPECT_EQ(bipolar_to_unipolar(std::vector<float>{-1.0f, 0.0f, 1.0f, 3.0f, -5.0f}),
            (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f, 0.0f}));
  // The reverse mapping is 2u - 1, so 2 would give 3 and is held at 1. NaN is not turned into a
  // limit in either direction.
  EXPECT_EQ(unipolar_to_bipolar(std::vector<float>{-1.0f, 0.5f, 2.0f, 0.0f}),
            (std::vector<float>{-1.0f, 0.0f, 1.0f, -1.0f}));
  EXPECT_TRUE(std::isnan(bipolar_to_unipolar(std::vector<float>{NaN})[0]));
  EXPECT_TRUE(std::isnan(unipolar_to_bipolar(std::vector<float>{NaN})[0]));
}

// Shapes are written as plain strings but also read from an object with the name as its only key
// and null as its value. The two arrays are matched by index.
TEST(BuiltinCycleJson, NamesReadAndWrite) {
  const BuiltinCycle all[] = {BuiltinCycle::Sine,  BuiltinCycle::Saw,      BuiltinCycle::Square,
                              BuiltinCycle::Pulse, BuiltinCycle::Triangle, BuiltinCycle::SoftSaw};
  const char* names[] = {"sine", "saw", "square", "pulse", "triangle", "soft_saw"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(json::to_text(all[i]), std::string("\"") + names[i] + "\"");
    EXPECT_EQ(testing::must_read<BuiltinCycle>(json::to_text(all[i])), all[i]);
    EXPECT_EQ(testing::must_read<BuiltinCycle>(std::string("{\"") + names[i] + "\": null}"), all[i]);
  }
}

// Names are case sensitive, and the object form must have exactly one key with no payload.
TEST(BuiltinCycleJson, Refusals) {
  const Case cases[] = {
      {"\"Saw\"", "unknown variant `Saw`, expected one of `sine`, `saw`, `square`, `pulse`, `triangle`, `soft_saw`"},
      {R"({"pulse": 0.5})", "invalid type: floating point `0.5`, expected unit"},
      {R"({"pulse": {}})", "invalid type: map, expected unit", ""},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"saw": null, "sine": null})", "invalid value: map, expected map with a single key"},
      {"3", "invalid type: integer `3`, expected string or map"},
      {"[\"saw\"]", "invalid type: sequence, expected string or map"},
  };
  testing::expect_outcomes<BuiltinCycle>(cases);
}

}  // namespace
}  // namespace tovix::dsp_ir
