/*
 * Checks a recipe from end to end: rendering a base through its modifier chains, reporting errors,
 * telling whether it moves, comparing, and converting to and from JSON. Rendering is verified by
 * repeating the stages by hand, or by comparing two recipes that must sound the same. Limits such
 * as the pulse width take effect during rendering and leave the stored recipe alone, which is why
 * recipes with equal frames can still compare unequal and write different JSON. A small record
 * that contains a recipe shows how key order behaves when the two ways of writing are nested.
 */
#include "tovix/wavetable/recipe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json_cases.hpp"

// A record written field by field in declaration order that holds records built as JSON values.
struct RecipeHolder {
  // Declared first although it sorts last, with alpha the other way round, so sorted keys can't be
  // mistaken for declaration order.
  std::string zeta;
  tovix::wavetable::Recipe recipe;
  std::vector<tovix::wavetable::ShapeMod> mods;
  double alpha{0.0};
};

// This specialisation is how the JSON code learns the fields of RecipeHolder. It has to appear
// before the first use that would instantiate Describe for that type.
template <>
struct tovix::json::Describe<RecipeHolder> {
  static const Descriptor<RecipeHolder>& get() {
    // Built once, on the first call. Being static, it outlives the call, so the returned reference
    // stays valid. The order of this list is the order in which the keys are written.
    static const auto d = Record<RecipeHolder>("RecipeHolder", {
                                                                  field("zeta", &RecipeHolder::zeta),
                                                                  field("recipe", &RecipeHolder::recipe),
                                                                  field("mods", &RecipeHolder::mods),
                                                                  field("alpha", &RecipeHolder::alpha),
                                                              });
    return d;
  }
};

namespace tovix::wavetable {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// On an error the failure is recorded and an empty frame comes back, so the test can carry on. Two
// failed renders would compare equal, but the test has already failed by then.
Frame render(const Recipe& r, double pos = 0.0) {
  auto frame = r.render_frame(pos);
  EXPECT_TRUE(frame.has_value()) << (frame ? "" : frame.error().message());
  return frame ? *frame : Frame{};
}

// An empty frame passes, so a caller that cares has to check the size too.
bool all_finite(const Frame& f) {
  for (const float s : f) {
    if (!std::isfinite(s)) return false;
  }
  return true;
}

Recipe formula(std::string text, std::vector<SpectralMod> spectral = {},
               std::vector<ShapeMod> shape = {}) {
  return Recipe{Base::Formula{std::move(text)}, std::move(spectral), std::move(shape)};
}

// Repeats the four stages by hand: harmonic series, spectral chain in list order, synthesis, then
// the shape chain in list order. Both chains contain a moving sweep, so a stage that ignored the
// position would show up at 0.4 or 1.0.
TEST(RecipeRender, PipelineOrderIsSeriesSpectralSynthesisShape) {
  const Recipe r{Base::Saw{},
                 {SpectralMod::HarmonicFilter{FilterMode::Lowpass, Sweep::keyed(3, 16), 4.0},
                  SpectralMod::Tilt{-2.0}},
                 {ShapeMod::Fold{0.3}, ShapeMod::Warp{Sweep::keyed(0.0, 0.5)}}};
  for (const double pos : {0.0, 0.4, 1.0}) {
    // Taken anew for each position, because apply_spectral changes the series in place and the
    // gains would otherwise pile up from one position to the next.
    std::vector<double> series = *r.base.series();
    for (const auto& m : r.spectral) apply_spectral(series, m, pos);
    Frame expected = synthesize(series);
    for (const auto& m : r.shape) expected = apply_shape(std::move(expected), m, pos);
    // Compared bit for bit: the same operations in the same order must give identical floats, so
    // even a reordering that is mathematically neutral may break this.
    EXPECT_EQ(render(r, pos), expected) << pos;
  }
}

// Widths are held to 0.01..0.99 while rendering: 0 and -5 give the frame of 0.01, and 1 and 7 that
// of 0.99.
TEST(RecipeRender, PulseWidthIsLimitedWhenRendered) {
  const Frame narrow = render(Recipe{Base::Pulse{0.01}});
  EXPECT_EQ(render(Recipe{Base::Pulse{0.0}}), narrow);
  EXPECT_EQ(render(Recipe{Base::Pulse{-5.0}}), narrow);
  const Frame wide = render(Recipe{Base::Pulse{0.99}});
  EXPECT_EQ(render(Recipe{Base::Pulse{1.0}}), wide);
  EXPECT_EQ(render(Recipe{Base::Pulse{7.0}}), wide);
  EXPECT_NE(narrow, wide);
  // A NaN width makes every amplitude NaN, which synthesis turns into silence.
  EXPECT_EQ(render(Recipe{Base::Pulse{NaN}}), Frame(FRAME_SIZE, 0.0f));
}

TEST(RecipeRender, PositionsOutsideTheRangeRenderLikeTheEnds) {
  const Recipe r{Base::Square{}, {}, {ShapeMod::Window{Sweep::keyed(0.9, 0.3), WindowShape::Cosine}}};
  EXPECT_EQ(render(r, -2.0), render(r, 0.0));
  EXPECT_EQ(render(r, 5.0), render(r, 1.0));
  // Shows that the window really moves between the ends; without it, the two checks above would
  // also pass for a render that ignored the position.
  EXPECT_NE(render(r, 0.0), render(r, 1.0));
}

// A formula is evaluated over one cycle of phase and scaled to a peak of 1 before shaping.
TEST(RecipeRender, FormulaBase) {
  const Frame plain = render(formula("sin(tau * phase)"));
  for (std::size_t i = 0; i < FRAME_SIZE; i += 128) {
    EXPECT_NEAR(plain[i], std::sin(6.283185307179586 * static_cast<double>(i) / 2048.0), 1e-6);
  }
  // Normalised, then shaped.
  const Frame half = render(formula("0.5 * sin(tau * phase)"));
  // Sample 512 of 2048 is phase 0.25, where the sine peaks. Its value 0.5 is doubled by the
  // normalisation to exactly 1. The check that follows folds this scaled frame, so shaping before
  // scaling would be noticed.
  EXPECT_EQ(half[512], 1.0f);
  EXPECT_EQ(render(formula("0.5 * sin(tau * phase)", {}, {ShapeMod::Fold{1.0}})),
            apply_shape(half, ShapeMod::Fold{1.0}, 0.0));
  // Non-finite values are 0; a peak at or below 1e-9 leaves the samples unscaled.
  EXPECT_EQ(render(formula("0/0")), Frame(FRAME_SIZE, 0.0f));
  // The constant 1e-10 lies under the 1e-9 limit, so it keeps its tiny value instead of being
  // blown up to 1.
  EXPECT_EQ(render(formula("0.0000000001")), Frame(FRAME_SIZE, 1e-10f));
  // At sample 0 the division by zero gives infinity, which becomes 0. Sample 1 then holds the
  // largest value, 1 / (1 / 2048) = 2048, and scales to 1. Replacing non-finite values has to come
  // before the peak search, or the infinity would be taken as the peak.
  const Frame inv = render(formula("1 / phase"));
  EXPECT_EQ(inv[0], 0.0f);
  EXPECT_EQ(inv[1], 1.0f);
}

// Using pos in the text neither makes a recipe moving nor changes its frames. Only the shape chain
// can make a formula recipe move.
TEST(RecipeRender, FormulaBaseIgnoresThePosition) {
  const Recipe r = formula("sin(tau * phase * (1 + pos))");
  EXPECT_FALSE(r.is_moving());
  EXPECT_EQ(render(r, 0.0), render(r, 1.0));
  EXPECT_EQ(render(r, 0.5), render(r, 0.0));
}

// A spectral chain on a formula is refused before the text is parsed: ")" is not a valid formula,
// yet the error is about the chain. The position makes no difference.
TEST(RecipeRender, FormulaErrors) {
  const SpectralMod tilt = SpectralMod::Tilt{-1.0};
  for (const char* text : {"sin(tau * phase)", ")"}) {
    for (const double pos : {0.0, 0.5, 1.0}) {
      const auto frame = formula(text, {tilt}).render_frame(pos);
      ASSERT_FALSE(frame.has_value());
      EXPECT_EQ(frame.error().kind, RecipeError::Kind::SpectralOnFormula);
      EXPECT_EQ(frame.error().message(),
                "spectral modifiers can't apply to a formula base (no harmonic series) \u2014 "
                "use a harmonic_stack base or drop the spectral chain");
    }
  }
  struct Case {
    const char* text;
    const char* message;
  };
  // The parser's own message follows a fixed prefix. Names are case-sensitive, so PI is unknown
  // although pi is a constant.
  const Case cases[] = {
      {")", "formula base failed to render: unexpected token RParen"},
      {"", "formula base failed to render: unexpected end of formula"},
      {"PI", "formula base failed to render: unknown name \"PI\" (variables: phase/pos; "
             "constants: pi/tau/e)"},
  };
  for (const Case& c : cases) {
    const auto frame = formula(c.text, {}, {ShapeMod::Fold{1.0}}).render_frame(0.0);
    ASSERT_FALSE(frame.has_value()) << c.text;
    EXPECT_EQ(frame.error().kind, RecipeError::Kind::FormulaFailed);
    EXPECT_EQ(frame.error().message(), c.message);
  }
}

// Inputs that overflow or spread NaN at different stages. Two amplitudes of 1e308 already add up
// to more than a double can hold, and 10^300 is far above the largest float, about 3.4e38, so a
// conversion made before scaling would give infinity.
TEST(RecipeRender, FramesNeverHoldNonFiniteSamples) {
  const Recipe cases[] = {
      // Amplitudes whose sums overflow double.
      Recipe{Base::HarmonicStack{std::vector<double>(256, 1e308)}},
      Recipe{Base::HarmonicStack{std::vector<double>(256, 1e308)}, {}, {ShapeMod::Warp{0.3}}},
      // A formula value beyond the float range.
      formula("10^300 * sin(tau * phase)"),
      formula("10^300 * sin(tau * phase)", {}, {ShapeMod::Window{0.5, WindowShape::Cosine}}),
      // A NaN modifier value.
      Recipe{Base::Saw{}, {}, {ShapeMod::Warp{NaN}}},
      Recipe{Base::Saw{}, {}, {ShapeMod::Window{NaN, WindowShape::Rect}, ShapeMod::Fold{NaN}}},
      Recipe{Base::Saw{}, {SpectralMod::Tilt{NaN}}},
  };
  for (const Recipe& r : cases) {
    const Frame f = render(r);
    // Guards the next check, which an empty frame would pass.
    EXPECT_EQ(f.size(), FRAME_SIZE);
    EXPECT_TRUE(all_finite(f)) << base_kind_name(r.base);
  }
}

// The number of frames is held to 2..64, so asking for 0 gives 2 and asking for 100 gives 64.
// Frame k of n is rendered at k / (n - 1), which puts the first at 0 and the last at exactly 1. A
// minimum of 2 also keeps that divisor from being zero.
TEST(RecipeRenderFrames, CountAndPositions) {
  const Recipe r{Base::Saw{},
                 {SpectralMod::HarmonicFilter{FilterMode::Lowpass, Sweep::keyed(4, 20), 3.0}}};
  struct Case {
    std::size_t count;
    std::size_t frames;
  };
  const Case cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {32, 32}, {64, 64}, {100, 64}};
  for (const Case& c : cases) {
    const auto frames = r.render_frames(c.count);
    ASSERT_TRUE(frames.has_value());
    ASSERT_EQ(frames->size(), c.frames) << c.count;
    const double last = static_cast<double>(c.frames - 1);
    // Long lists are sampled at each seventh frame to save time. With 32 frames that stops at 28
    // and misses the last one, which is why back() is checked separately below.
    for (std::size_t k = 0; k < c.frames; k += (c.frames > 8 ? 7 : 1)) {
      EXPECT_EQ((*frames)[k], render(r, static_cast<double>(k) / last)) << c.count << "/" << k;
    }
    EXPECT_EQ(frames->back(), render(r, 1.0));
  }
  const auto three = r.render_frames(3);
  EXPECT_EQ((*three)[1], render(r, 0.5));

  // A failure in rendering fails the whole call; there is no list of partial results.
  const auto failed = formula("1 +").render_frames(16);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, RecipeError::Kind::FormulaFailed);
}

// A single moving sweep in either chain is enough, in a width as well as in a cutoff. Movement
// follows the difference between the ends, so 3 to 3, a difference of 1e-13 and a NaN end all
// count as still.
TEST(RecipeIsMoving, OnlyMovingSweepsOfEitherChainCount) {
  auto lowpass = [](Sweep cutoff) {
    return SpectralMod{SpectralMod::HarmonicFilter{FilterMode::Lowpass, cutoff, 4.0}};
  };
  struct Case {
    const char* label;
    Recipe recipe;
    bool moving;
  };
  const Case cases[] = {
      {"plain sine", Recipe{Base::Sine{}}, false},
      {"plain stack", Recipe{Base::HarmonicStack{{1, 0.5}}}, false},
      {"formula with pos", formula("sin(tau * phase * pos)"), false},
      {"keyed 3 to 3", Recipe{Base::Saw{}, {lowpass(Sweep::keyed(3, 3))}}, false},
      {"keyed 0 to 1e-13", Recipe{Base::Saw{}, {lowpass(Sweep::keyed(0, 1e-13))}}, false},
      {"keyed 0 to 1e-11", Recipe{Base::Saw{}, {lowpass(Sweep::keyed(0, 1e-11))}}, true},
      {"keyed NaN", Recipe{Base::Saw{}, {lowpass(Sweep::keyed(NaN, 3))}}, false},
      {"formant width",
       Recipe{Base::Saw{}, {SpectralMod::Formant{5.0, 9.0, Sweep::keyed(1, 2)}}}, true},
      {"static chains", Recipe{Base::Saw{}, {SpectralMod::Tilt{-3.0}}, {ShapeMod::Fold{0.4}}},
       false},
      {"moving shape only",
       Recipe{Base::Square{}, {SpectralMod::Tilt{0.0}}, {ShapeMod::Fold{Sweep::keyed(0, 0.85)}}},
       true},
      {"moving window on formula",
       formula("saw(phase)", {}, {ShapeMod::Window{Sweep::keyed(1, 0.5), WindowShape::Rect}}),
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.recipe.is_moving(), c.moving) << c.label;
}

// Recipes are compared by their stored parts, not by sound. The order of a chain counts, and so do
// a trailing zero amplitude and a trailing space in a formula.
TEST(RecipeEquality, StructuralAndIeee) {
  const Recipe a{Base::Saw{}, {SpectralMod::Tilt{-1.0}, SpectralMod::Formant{3.0, 9.0}},
                 {ShapeMod::Fold{0.2}, ShapeMod::Warp{0.3}}};
  Recipe swapped_spectral = a;
  std::swap(swapped_spectral.spectral[0], swapped_spectral.spectral[1]);
  Recipe swapped_shape = a;
  std::swap(swapped_shape.shape[0], swapped_shape.shape[1]);
  EXPECT_EQ(a, a);
  EXPECT_NE(a, swapped_spectral);
  EXPECT_NE(a, swapped_shape);
  EXPECT_NE(a, (Recipe{Base::Square{}, a.spectral, a.shape}));

  const Recipe nan_pulse{Base::Pulse{NaN}};
  EXPECT_NE(nan_pulse, nan_pulse);
  // Both widths render as 0.99, but the stored numbers differ.
  EXPECT_NE(Recipe{Base::Pulse{0.99}}, Recipe{Base::Pulse{2.0}});
  EXPECT_EQ(Recipe{Base::Pulse{0.0}}, Recipe{Base::Pulse{-0.0}});
  EXPECT_NE((Recipe{Base::HarmonicStack{{1, 0.5}}}), (Recipe{Base::HarmonicStack{{1, 0.5, 0}}}));
  EXPECT_NE(formula("saw(phase)"), formula("saw(phase) "));

  // A copy is equal and independent.
  const Recipe original{Base::HarmonicStack{{1, 0.5}}, {SpectralMod::Tilt{1.0}}};
  Recipe copy = original;
  EXPECT_EQ(copy, original);
  // Both edits go deep, into the base's amplitude list and into a chain, so a copy that shared
  // either one would change the original.
  std::get<Base::HarmonicStack>(copy.base.kind).amps[1] = 0.25;
  copy.spectral.push_back(SpectralMod::Tilt{2.0});
  EXPECT_EQ(std::get<Base::HarmonicStack>(original.base.kind).amps[1], 0.5);
  EXPECT_EQ(original.spectral.size(), 1u);
}

}  // namespace
}  // namespace tovix::wavetable

// ---- JSON ----------------------------------------------------------------------------------

namespace tovix::wavetable {
namespace {

using testing_json::read_both;
using testing_json::read_message;
using testing_json::written;

// Each text is read, compared and written again. Empty chains are left out of the output, so a
// recipe with "spectral": [] comes back as its base alone. A pulse width of 5 is kept as it is,
// since reading doesn't apply the rendering limits.
TEST(RecipeJson, ReadsAndWritesBack) {
  struct Case {
    const char* text;
    Recipe expected;
    const char* rewritten;
  };
  // The formula row uses R"j(...)j" because its text contains )" itself, which would end a plain
  // raw string early. Arrays work for a recipe as well, in the order base, spectral, shape, with
  // missing chains taken as empty.
  const Case cases[] = {
      {R"({"base": {"kind": "sine"}})", Recipe{Base::Sine{}}, R"({"base":{"kind":"sine"}})"},
      {R"({"base": {"kind": "saw"}, "spectral": [], "shape": []})", Recipe{Base::Saw{}},
       R"({"base":{"kind":"saw"}})"},
      {R"({"base": {"kind": "pulse", "width": 0.3, "gain": 1}})", Recipe{Base::Pulse{0.3}},
       R"({"base":{"kind":"pulse","width":0.3}})"},
      {R"({"base": {"kind": "pulse", "width": 5}})", Recipe{Base::Pulse{5.0}},
       R"({"base":{"kind":"pulse","width":5.0}})"},
      {R"({"base": {"kind": "harmonic_stack", "amps": []}})", Recipe{Base::HarmonicStack{}},
       R"({"base":{"amps":[],"kind":"harmonic_stack"}})"},
      {R"j({"base": {"kind": "formula", "formula": ")"}})j", Recipe{Base::Formula{")"}},
       R"j({"base":{"formula":")","kind":"formula"}})j"},
      {R"([{"kind": "square"}])", Recipe{Base::Square{}}, R"({"base":{"kind":"square"}})"},
      {R"([["pulse", 0.5], [["tilt", -2]]])", Recipe{Base::Pulse{0.5}, {SpectralMod::Tilt{-2.0}}},
       R"({"base":{"kind":"pulse","width":0.5},"spectral":[{"db_per_octave":-2.0,"kind":"tilt"}]})"},
      {R"({"shape": [{"kind": "fold", "drive": 0.2}], "base": {"kind": "triangle"},
           "spectral": [{"kind": "harmonic_filter", "mode": "comb", "cutoff": 3, "width": 1}]})",
       Recipe{Base::Triangle{},
              {SpectralMod::HarmonicFilter{FilterMode::Comb, 3.0, 1.0}},
              {ShapeMod::Fold{0.2}}},
       R"({"base":{"kind":"triangle"},"shape":[{"drive":0.2,"kind":"fold"}],)"
       R"("spectral":[{"cutoff":3.0,"kind":"harmonic_filter","mode":"comb","width":1.0}]})"},
  };
  for (const Case& c : cases) {
    const auto r = read_both<Recipe>(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().bare_message();
    EXPECT_EQ(*r, c.expected) << c.text;
    EXPECT_EQ(written(*r), c.rewritten) << c.text;
  }
}

// Shape modifiers, bases and recipes give sorted keys even when written straight to text, because
// they are built as JSON values first. A spectral modifier written alone keeps its declaration
// order, but inside a recipe it is sorted with the rest.
TEST(RecipeJson, KeysComeOutSortedAsTextDirectlyAndNested) {
  struct Case {
    // Owns its string, as the text is computed by the writer while the table is being built.
    std::string text;
    std::string expected;
  };
  const Recipe full{Base::HarmonicStack{{1.0, 0.5}},
                    {SpectralMod::HarmonicFilter{FilterMode::Lowpass, Sweep::keyed(3, 16), 4.0}},
                    {ShapeMod::Window{0.5, WindowShape::Cosine}}};
  const Case cases[] = {
      {json::to_text(ShapeMod{ShapeMod::Fold{0.5}}), R"({"drive":0.5,"kind":"fold"})"},
      {json::to_text(ShapeMod{ShapeMod::Window{0.5, WindowShape::Rect}}),
       R"({"kind":"window","shape":"rect","width":0.5})"},
      {json::to_text(ShapeMod{ShapeMod::Warp{Sweep::keyed(0.0, 0.5)}}),
       R"({"amount":{"from":0.0,"to":0.5},"kind":"warp"})"},
      {json::to_text(Base{Base::Pulse{0.25}}), R"({"kind":"pulse","width":0.25})"},
      {json::to_text(Base{Base::HarmonicStack{{1.0}}}), R"({"amps":[1.0],"kind":"harmonic_stack"})"},
      {json::to_text(Base{Base::Formula{"phase"}}), R"({"formula":"phase","kind":"formula"})"},
      // The spectral modifiers inside a recipe are part of its value, so they come sorted too.
      {json::to_text(full),
       R"({"base":{"amps":[1.0,0.5],"kind":"harmonic_stack"},)"
       R"("shape":[{"kind":"window","shape":"cosine","width":0.5}],)"
       R"("spectral":[{"cutoff":{"from":3.0,"to":16.0},"kind":"harmonic_filter","mode":"lowpass","width":4.0}]})"},
      // Inside a record written in declaration order: its own keys keep that order.
      {json::to_text(RecipeHolder{"z", Recipe{Base::Pulse{0.5}, {}, {ShapeMod::Fold{1.0}}},
                                  {ShapeMod::Warp{0.25}}, 1.0}),
       R"({"zeta":"z","recipe":{"base":{"kind":"pulse","width":0.5},"shape":[{"drive":1.0,"kind":"fold"}]},)"
       R"("mods":[{"amount":0.25,"kind":"warp"}],"alpha":1.0})"},
      {json::to_text(RecipeHolder{"z", Recipe{Base::Saw{}}, {ShapeMod::Fold{1.0}}, 2.0}, json::Style::Pretty),
       "{\n  \"zeta\": \"z\",\n  \"recipe\": {\n    \"base\": {\n      \"kind\": \"saw\"\n    }\n  },\n"
       "  \"mods\": [\n    {\n      \"drive\": 1.0,\n      \"kind\": \"fold\"\n    }\n  ],\n  \"alpha\": 2.0\n}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
  // Text and value writers agree on a recipe.
  EXPECT_EQ(json::to_text(full), written(full));
}

// A recipe is stricter than its parts: an unknown key such as gain is refused here, but skipped
// inside a base or a modifier. A chain may be left out, yet null doesn't count as left out. Errors
// from nested parts come through with their own message and no prefix.
TEST(RecipeJson, Errors) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {R"({"spectral": []})", "missing field `base`"},
      {R"({"base": {"kind": "sine"}, "gain": 1})",
       "unknown field `gain`, expected one of `base`, `spectral`, `shape`"},
      {R"("saw")", "invalid type: string \"saw\", expected struct Recipe"},
      {"null", "invalid type: null, expected struct Recipe"},
      {"[]", "invalid length 0, expected struct Recipe with 3 elements"},
      {R"([{"kind": "sine"}, [], [], []])", "invalid length 4, expected fewer elements in array"},
      {R"({"base": {"kind": "sine"}, "spectral": null})", "invalid type: null, expected a sequence"},
      {R"({"base": {"kind": "sine"}, "shape": null})", "invalid type: null, expected a sequence"},
      {R"({"base": {"kind": "sine"}, "shape": {"kind": "fold", "drive": 1}})",
       "invalid type: map, expected a sequence"},
      {R"({"base": {}})", "missing field `kind`"},
      {R"({"base": {"kind": "sine"}, "spectral": [{"kind": "tilt"}]})",
       "missing field `db_per_octave`"},
      {R"({"base": {"kind": "sine"}, "shape": [{"kind": "fold", "drive": "x"}]})",
       "data did not match any variant of untagged enum Sweep"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_message<Recipe>(c.text), c.message) << c.text;
}

// The loss happens on writing: null stands in for NaN, and a pulse width must be a number. Such a
// recipe can be written but not loaded again.
TEST(RecipeJson, NonFiniteValuesAreWrittenAsNullAndDoNotReadBack) {
  const Recipe r{Base::Pulse{std::numeric_limits<double>::quiet_NaN()}};
  EXPECT_NE(r, r);
  const std::string text = written(r);
  EXPECT_EQ(text, R"({"base":{"kind":"pulse","width":null}})");
  EXPECT_EQ(read_message<Recipe>(text), "invalid type: null, expected f64");
}

}  // namespace
}  // namespace tovix::wavetable
