/*
 * Checks the path from a leaf expression to a running audio unit. A builder is looked up by op
 * name in LEAF_BUILDERS, reads its arguments through the resolver and the modulators, and the
 * entry point then wraps units marked nonlinear-aliasing in oversamplers according to the factor
 * in the modulators. A result has two layers: an error, or a success that may still hold no unit.
 * Further tests cover the oversampling helpers by themselves, the recipe error and the limits on
 * buffer length.
 */
#include "tovix/dsp_compile/leaf_factory.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "expr_fixture.hpp"
#include "tovix/dsp_exec/halfband.hpp"
#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/oversample.hpp"

namespace tovix::dsp_compile {
namespace {

using testing::expr;
using Block = dsp_exec::BlockOversampler<>;
using Block4 = dsp_exec::BlockOversampler<Block>;

// Compiles at the root path, which is why the messages below begin with "at path []". The caller
// keeps the modulators, so it can set the oversampling factor beforehand.
LeafResult compile(const char* json, Modulators& mods, const BindResolver& resolver) {
  return compile_leaf_with_modulators(expr(json), resolver, mods, {});
}

TEST(BuilderTable, OneRowPerCatalogueOp) {
  std::set<std::string_view> names;
  for (const LeafBuilderRow& row : LEAF_BUILDERS) {
    // The second part of insert's result is false for a name already in the set, which exposes a
    // duplicate row.
    EXPECT_TRUE(names.insert(row.op).second) << "twice: " << row.op;
    EXPECT_NE(dsp_ir::lookup(row.op), nullptr) << row.op;
    EXPECT_NE(row.build, nullptr);
  }
  // Distinct names that are each found in the catalogue, and as many of them as the catalogue has
  // entries, leave no op without a row.
  EXPECT_EQ(names.size(), dsp_ir::LEAF_OPS.size());
  EXPECT_EQ(LEAF_BUILDERS.front().op, "noise");
  // The index counts from 0, so this is the sixteenth row. Together with the first and last row it
  // pins the order of the table.
  EXPECT_EQ(LEAF_BUILDERS[15].op, "lowpass_hz");
  EXPECT_EQ(LEAF_BUILDERS.back().op, "drywet");
}

TEST(BuilderTable, BuildersGiveNoUnitForAnotherOp) {
  // Every builder, handed a `pass` (or, for build_pass, a `clip`), answers with no unit.
  const StaticBindResolver resolver;
  const dsp_ir::DspExpr pass = expr(R"({"op":"pass"})");
  const dsp_ir::DspExpr clip = expr(R"({"op":"clip"})");
  for (const LeafBuilderRow& row : LEAF_BUILDERS) {
    Modulators mods;
    // The pass row gets a clip, because a pass would be its own op and would build a unit.
    LeafResult r = row.build(row.op == "pass" ? clip : pass, resolver, mods, {});
    ASSERT_TRUE(r.has_value()) << row.op;
    // A foreign op is a success with an empty optional, not an error, so a caller must check both
    // layers before taking the unit.
    EXPECT_FALSE(r->has_value()) << row.op;
  }
}

// Combinators hold other expressions and are not leaves. The entry answers as a builder does for a
// foreign op: success, but no unit.
TEST(Entry, CombinatorsGiveNoUnit) {
  const StaticBindResolver resolver;
  for (const char* json : {R"({"op":"chain","stages":[{"op":"pass"}]})",
                           R"({"op":"parallel","branches":[]})",
                           R"({"op":"feedback","body":{"op":"pass"}})"}) {
    Modulators mods;
    LeafResult r = compile(json, mods, resolver);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value()) << json;
  }
}

TEST(Entry, OpsWithoutABuilderYetNameTheOp) {
  // Whichever ops still lack their builder say so, naming the op; the rest build.
  const StaticBindResolver resolver;
  for (const LeafBuilderRow& row : LEAF_BUILDERS) {
    // Builds the shortest JSON for the op, its name and no arguments. Ops that cannot be read from
    // that are skipped below.
    auto value = json::parse_value(R"({"op":")" + std::string(row.op) + R"("})");
    ASSERT_TRUE(value.has_value());
    auto e = dsp_ir::read_expr(*value);
    if (!e) continue;  // an op with a required struct argument
    Modulators mods;
    LeafResult r = compile_leaf_with_modulators(*e, resolver, mods, {});
    // The test on r comes first so that error() is reached on failures alone. Ops that build, or
    // that fail for another reason, are passed over.
    if (r || r.error().get_if<CompileError::InvalidArg>() == nullptr ||
        r.error().get_if<CompileError::InvalidArg>()->arg != "op") {
      continue;
    }
    EXPECT_EQ(r.error().message(), "at path []: " + std::string(row.op) + ".op: leaf op \"" +
                                       std::string(row.op) + "\" cannot be compiled in this build yet");
  }
}

TEST(Entry, ArgumentErrorsComeBackUnchanged) {
  const StaticBindResolver resolver;
  Modulators mods;
  // A factor above 1 shows that the oversampling step leaves a failed build alone: the error comes
  // out as the argument reading made it.
  mods.oversample = 4;
  LeafResult r = compile(R"({"op":"saturate","drive":{"bind":"macro_01__t0"}})", mods, resolver);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), CompileError::unbound_slot("drive", {}, "saturate", "macro_01__t0"));
  EXPECT_EQ(r.error().message(),
            "at path []: leaf op \"saturate\" arg \"drive\" is bound to slot \"macro_01__t0\" but "
            "no `SharedCell` was registered for that slot");
}

TEST(Entry, OversamplesNonlinearOpsByTheFactor) {
  const StaticBindResolver resolver;
  struct Case {
    const char* json;
    std::uint32_t factor;
    int stages;  // block oversampler stages the entry adds
  };
  // The factor is not used literally: 3 gives the same two stages as 4, that is 4x. The wavefolder
  // and vca rows show that a high factor leaves unmarked ops unwrapped.
  const Case cases[] = {
      {R"({"op":"clip"})", 1, 0},
      {R"({"op":"clip"})", 2, 1},
      {R"({"op":"clip"})", 4, 2},
      {R"({"op":"clip"})", 3, 2},
      {R"({"op":"saturate","drive":2})", 2, 1},
      {R"({"op":"wavefolder","drive":2})", 4, 0},  // not marked nonlinear-aliasing
      {R"({"op":"vca","gain":2})", 4, 0},
  };
  for (const Case& c : cases) {
    Modulators mods;
    mods.oversample = c.factor;
    LeafResult r = compile(c.json, mods, resolver);
    ASSERT_TRUE(r.has_value() && r->has_value()) << c.json;
    const units::Unit* unit = r->value().get();
    // The type of the outermost unit tells the number of stages: Block4 is one 2x block
    // oversampler around another, Block is a single one, and any other type counts as none.
    const int stages = dynamic_cast<const Block4*>(unit) ? 2 : dynamic_cast<const Block*>(unit) ? 1 : 0;
    EXPECT_EQ(stages, c.stages) << c.json << " x" << c.factor;
  }
}

TEST(Entry, APipeOfLeavesRendersAudio) {
  // gain_db -6 >> vca (live) >> clip >> pan, run block-wise like the engine does.
  StaticBindResolver resolver;
  // The test keeps its own handle to the shared cell, so it can move the gain after the net is
  // built.
  const SharedCell gain = units::make_cell(4.0f);
  resolver.slots.emplace("macro_01__t0", gain);
  units::Net net;
  bool first = true;
  for (const char* json : {R"({"op":"gain_db","gain_db":-6.0206})",
                           R"({"op":"vca","gain":{"bind":"macro_01__t0"}})", R"({"op":"clip"})",
                           R"({"op":"pan","pan":-1})"}) {
    Modulators mods;
    LeafResult r = compile(json, mods, resolver);
    ASSERT_TRUE(r.has_value() && r->has_value()) << json;
    units::Net leaf(std::move(**r));
    // The first leaf becomes the net itself, as there is nothing yet to pipe it into; later leaves
    // are appended to its output.
    net = first ? std::move(leaf) : std::move(net) >> std::move(leaf);
    first = false;
  }
  ASSERT_TRUE(net.ok());
  auto unit = std::move(net).into_unit();
  ASSERT_TRUE(unit.has_value());
  (*unit)->set_sample_rate(48000.0);
  std::array<float, units::MAX_BLOCK> in{}, left{}, right{};
  const float* ins[] = {in.data()};
  float* outs[] = {left.data(), right.data()};
  in.fill(0.2f);  // 0.2 x 0.5 x 4 = 0.4, under the clip
  // Twenty blocks run before the last sample is looked at, so the comparison is made on a settled
  // value, not on the start-up.
  for (int b = 0; b < 20; ++b) (*unit)->process(units::MAX_BLOCK, ins, outs);
  // Pan -1 sends the whole signal left, so 0.4 is expected here and 0 on the right.
  EXPECT_NEAR(left.back(), 0.4f, 1e-4f);
  EXPECT_NEAR(right.back(), 0.0f, 1e-6f);
  // The clip now receives 0.2 x 0.5 x 40 = 4, far over its limit.
  gain->set(40.0f);  // now clipped at 1
  for (int b = 0; b < 20; ++b) (*unit)->process(units::MAX_BLOCK, ins, outs);
  EXPECT_NEAR(left.back(), 1.0f, 1e-3f);
}

TEST(OversampleUnit, ShapesAndFactors) {
  struct Case {
    std::size_t inputs, outputs;
    std::uint32_t factor;
    const char* kind;  // "same", "block", "block4", "library", "library4"
  };
  // One input and one output get the block form; the other wrapped shapes get the library form.
  // Factors 0 and 1 change nothing, and neither do the rows with 5 inputs, 3 outputs or no output,
  // whatever their factor.
  const Case cases[] = {
      {1, 1, 1, "same"},    {1, 1, 0, "same"},       {1, 1, 2, "block"},
      {1, 1, 4, "block4"},  {1, 1, 3, "block4"},     {2, 2, 2, "library"},
      {0, 1, 4, "library4"}, {4, 2, 2, "library"},   {5, 1, 2, "same"},
      {1, 3, 2, "same"},    {2, 0, 2, "same"},
  };
  for (const Case& c : cases) {
    units::UnitBox unit;
    // Pass has as many outputs as inputs, so the uneven shapes use an empty Network of the wanted
    // size.
    if (c.inputs == c.outputs) {
      unit = std::make_unique<units::Pass>(c.inputs);
    } else {
      auto net = units::Network(c.inputs, c.outputs);
      unit = std::make_unique<units::Network>(std::move(net));
    }
    // Taken before the unit is moved away. Comparing addresses later proves that "same" means the
    // very unit passed in, not an equal copy or a wrapper.
    const units::Unit* original = unit.get();
    units::UnitBox out = oversample_unit(std::move(unit), c.factor);
    const std::string kind = c.kind;
    if (kind == "same") {
      EXPECT_EQ(out.get(), original) << c.inputs << "x" << c.outputs << " f" << c.factor;
    } else if (kind == "block") {
      EXPECT_NE(dynamic_cast<Block*>(out.get()), nullptr);
    } else if (kind == "block4") {
      EXPECT_NE(dynamic_cast<Block4*>(out.get()), nullptr);
    } else {
      auto* outer = dynamic_cast<units::Oversampler2x*>(out.get());
      ASSERT_NE(outer, nullptr);
      // 4x in the library form is one 2x oversampler inside another, so the inner unit tells it
      // from plain 2x.
      const bool nested = dynamic_cast<const units::Oversampler2x*>(&outer->inner()) != nullptr;
      EXPECT_EQ(nested, kind == "library4");
      EXPECT_EQ(out->inputs(), c.inputs);
      EXPECT_EQ(out->outputs(), c.outputs);
    }
  }
}

TEST(OversampleUnit, IdentityAtOnceAndUnityGainAtDc) {
  for (std::uint32_t factor : {1u, 2u, 4u}) {
    units::UnitBox unit = oversample_unit(std::make_unique<units::Pass>(1), factor);
    float y = 0.0f;
    // Feeds a constant long enough for the oversampling filters to settle; before that the output
    // would still show their start-up.
    for (int i = 0; i < 2000; ++i) y = unit->filter_mono(1.0f);
    EXPECT_NEAR(y, 1.0f, 1e-5f) << "x" << factor;
    if (factor == 1) {
      // With factor 1 there is no filter, so after 2000 ones a new value comes out at once and
      // exactly, without a trace of the earlier input.
      EXPECT_EQ(unit->filter_mono(0.3f), 0.3f);
    }
  }
  // The library form (two channels) keeps DC too.
  units::UnitBox stereo = oversample_unit(std::make_unique<units::Pass>(2), 4);
  std::pair<float, float> lr{};
  // Different levels and signs in the two channels would reveal a swap or a mix between them.
  for (int i = 0; i < 2000; ++i) lr = stereo->filter_stereo(1.0f, -0.5f);
  EXPECT_NEAR(lr.first, 1.0f, 1e-5f);
  EXPECT_NEAR(lr.second, -0.5f, 1e-5f);
}

// Unlike oversample_unit, this helper uses the library form even for one input and one output.
// Other shapes are a broken precondition that ends the process, so the caller must check them
// first.
TEST(Oversampled, WrapsInTheLibraryOversamplerAtTwiceTheRate) {
  units::UnitBox unit = oversampled(std::make_unique<units::Pass>(1));
  EXPECT_NE(dynamic_cast<units::Oversampler2x*>(unit.get()), nullptr);
  EXPECT_DEATH((void)oversampled(std::make_unique<units::Pass>(2)),
               "oversampled takes a unit with 1 input and 1 output");
}

// The recipe's own message is passed on as an invalid argument named "recipe" of the given op, so
// users see why the recipe failed and where.
TEST(BadRecipe, CarriesTheRecipeText) {
  const CompileError e = bad_recipe("oscillator", wavetable::RecipeError::spectral_on_formula(), {});
  EXPECT_EQ(e, CompileError::invalid_arg("recipe", {}, "oscillator",
                                         wavetable::RecipeError::spectral_on_formula().message()));
  EXPECT_TRUE(e.message().starts_with("at path []: oscillator.recipe: spectral modifiers"));
}

TEST(BufferBounds, GenerousButBounded) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double seconds;
    bool ok;
  };
  // 60 s itself is allowed. NaN is refused although it compares false with any limit, so a bare
  // "greater than" check would let it through; negative infinity passes, as there is no lower
  // bound here.
  const Case cases[] = {{0.0, true}, {3.0, true}, {60.0, true}, {60.5, false},
                        {1e30, false}, {inf, false}, {std::nan(""), false}, {-inf, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(!check_buffer_seconds(c.seconds, "delay", "time_s", {}).has_value(), c.ok) << c.seconds;
  }
  // An empty result means the length is accepted. This is 576000 samples, three seconds at 192
  // kHz.
  EXPECT_FALSE(check_buffer_samples(3 * 192000, "convolve", "ir", {}).has_value());
  EXPECT_FALSE(check_buffer_samples(MAX_BUFFER_SAMPLES, "convolve", "ir", {}).has_value());
  // The limit of 11520000 samples equals 60 s at 192 kHz and is itself accepted, so one sample
  // more is the shortest length refused.
  auto too_long = check_buffer_samples(MAX_BUFFER_SAMPLES + 1, "sample", "sample", {});
  ASSERT_TRUE(too_long.has_value());
  EXPECT_EQ(too_long->message(),
            "at path []: sample.sample: a buffer of 11520001 samples is longer than the limit of "
            "11520000 samples");
  EXPECT_EQ(check_buffer_seconds(61.0, "delay", "time_s", {})->message(),
            "at path []: delay.time_s: a buffer of 61.0 s is longer than the limit of 60.0 s");
}

}  // namespace
}  // namespace tovix::dsp_compile
