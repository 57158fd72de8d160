/*
 * Checks cycle analysis against waveforms whose figures can be worked out by hand, then the pieces
 * around it: rounding, rolloff slope, sample positions and the movement summary. The last tests
 * run whole recipes through rendering and analysis. Most comparisons are exact because the
 * reported figures are rounded to a few decimals.
 */
#include "tovix/wavetable/analysis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tovix::wavetable {
namespace {

Frame sine_frame() {
  Frame x(2048);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(std::sin(6.283185307179586 * static_cast<double>(i) / 2048.0));
  }
  return x;
}

// Rises from -1 to 1 - 1/1024 and never reaches 1, which leaves a mean of -1/2048 and a jump of
// about 1.999 back to the start.
Frame ramp_frame() {
  Frame x(2048);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 2.0f * static_cast<float>(i) / 2048.0f - 1.0f;
  return x;
}

Frame square_frame() {
  Frame x(2048);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = i < 1024 ? 1.0f : -1.0f;
  return x;
}

TEST(AnalyzeCycle, SineFigures) {
  const FrameAnalysis a = analyze_cycle(sine_frame(), 0.25);
  EXPECT_EQ(a.position, 0.25);
  EXPECT_EQ(a.dc, 0.0f);
  EXPECT_EQ(a.peak, 1.0f);
  EXPECT_EQ(a.rms, 0.7071f);
  // The last sample lies one step before zero, and sin(2 pi / 2048) is about 0.00307.
  EXPECT_EQ(a.wrap_step, 0.0031f);
  std::vector<float> harmonics(32, 0.0f);
  harmonics[0] = 1.0f;
  EXPECT_EQ(a.harmonics, harmonics);
  EXPECT_EQ(a.centroid, 1.0f);
  EXPECT_EQ(a.fundamental_share, 1.0f);
  // The fundamental does not count towards the balance, so a pure sine has nothing to compare and
  // gets the neutral 0.5. With one audible partial there is no slope either, hence a rolloff of 0.
  EXPECT_EQ(a.odd_even_balance, 0.5f);
  EXPECT_EQ(a.rolloff_db_per_octave, 0.0f);
}

TEST(AnalyzeCycle, RampFigures) {
  const FrameAnalysis a = analyze_cycle(ramp_frame(), 0.0);
  EXPECT_EQ(a.dc, -0.0005f);
  EXPECT_EQ(a.peak, 1.0f);
  EXPECT_EQ(a.wrap_step, 1.999f);
  ASSERT_EQ(a.harmonics.size(), 32u);
  const std::vector<float> first = {1.0f, 0.5f, 0.3333f, 0.25f, 0.2f, 0.1667f};
  EXPECT_EQ(std::vector<float>(a.harmonics.begin(), a.harmonics.begin() + 6), first);
  // Partial k has amplitude near 1/k, so its power is 1/k^2. Over 32 partials the powers sum to
  // about 1.614 and k times power to about 4.059, which gives a centroid of 2.51 and a fundamental
  // share of 1 / 1.614 = 0.6195. Above the fundamental, the odd powers sum to 0.218 and the even
  // ones to 0.396, so the balance is 0.218 / 0.614 = 0.355.
  EXPECT_EQ(a.centroid, 2.51f);
  EXPECT_EQ(a.fundamental_share, 0.6195f);
  EXPECT_EQ(a.odd_even_balance, 0.3551f);
  EXPECT_EQ(a.rolloff_db_per_octave, -6.0f);
}

TEST(AnalyzeCycle, SquareFigures) {
  const FrameAnalysis a = analyze_cycle(square_frame(), 0.0);
  ASSERT_EQ(a.harmonics.size(), 32u);
  // The second half is the negated first half, which cancels the even partials and puts the
  // balance fully on the odd side.
  for (std::size_t k = 2; k <= 32; k += 2) EXPECT_EQ(a.harmonics[k - 1], 0.0f) << k;
  EXPECT_EQ(a.harmonics[2], 0.3333f);
  EXPECT_EQ(a.odd_even_balance, 1.0f);
  EXPECT_EQ(a.rms, 1.0f);
  EXPECT_EQ(a.wrap_step, 2.0f);
  // Odd powers up to partial 31 sum to about 1.218 and k times power to about 2.368, so the
  // centroid is 1.94 and the share 1 / 1.218 = 0.821.
  EXPECT_EQ(a.centroid, 1.94f);
  EXPECT_EQ(a.fundamental_share, 0.821f);
  EXPECT_EQ(a.rolloff_db_per_octave, -6.0f);
}

TEST(AnalyzeCycle, SilenceAndShortInputs) {
  // Silence keeps its full list of 32 partials; the ratios must fall back to fixed values instead
  // of dividing by zero.
  const FrameAnalysis zero = analyze_cycle(Frame(2048, 0.0f), 1.0);
  EXPECT_EQ(zero.harmonics, std::vector<float>(32, 0.0f));
  EXPECT_EQ(zero.centroid, 0.0f);
  EXPECT_EQ(zero.fundamental_share, 0.0f);
  EXPECT_EQ(zero.odd_even_balance, 0.5f);
  EXPECT_EQ(zero.rolloff_db_per_octave, 0.0f);
  EXPECT_EQ(zero.rms, 0.0f);

  struct Case {
    Frame samples;
    std::size_t harmonics;
    float dc;
    float wrap_step;
  };
  // The partial count is half the sample count, capped at 32: 10 samples give 5, 100 give 32, and
  // a single sample gives none. The wrap step is the distance between last and first sample, so
  // {1, -0.5} gives 1.5 and one sample gives 0.
  const std::vector<Case> cases = {
      {{}, 0, 0.0f, 0.0f},
      {{0.5f}, 0, 0.5f, 0.0f},
      {{1.0f, -0.5f}, 1, 0.25f, 1.5f},
      {Frame(10, 0.25f), 5, 0.25f, 0.0f},
      {Frame(100, 0.0f), 32, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const FrameAnalysis a = analyze_cycle(c.samples, 0.0);
    EXPECT_EQ(a.harmonics.size(), c.harmonics) << c.samples.size();
    EXPECT_EQ(a.dc, c.dc) << c.samples.size();
    EXPECT_EQ(a.wrap_step, c.wrap_step) << c.samples.size();
    if (c.harmonics == 0) {
      EXPECT_EQ(a.centroid, 0.0f);
      EXPECT_EQ(a.fundamental_share, 0.0f);
      EXPECT_EQ(a.odd_even_balance, 0.5f);
      EXPECT_EQ(a.rolloff_db_per_octave, 0.0f);
    }
  }
}

TEST(AnalyzeCycle, TinyNegativeMeanKeepsItsSign) {
  Frame x(2048, 0.0f);
  x[7] = -0.01f;  // mean about -5e-6, which rounds to negative zero
  const FrameAnalysis a = analyze_cycle(x, 0.0);
  EXPECT_EQ(a.dc, 0.0f);
  // Needed besides the comparison above, since -0.0f == 0.0f holds.
  EXPECT_TRUE(std::signbit(a.dc));
}

TEST(RoundDecimals, HalfAwayFromZeroInSinglePrecision) {
  struct Case {
    float v;
    int decimals;
    float expected;
  };
  // 0.25 is exact in binary, so scaling by 10 gives a true tie at 2.5, which goes to 3; rounding
  // to even would give 0.2.
  const std::vector<Case> cases = {
      {0.25f, 1, 0.3f},     {-0.25f, 1, -0.3f},  {0.70710677f, 4, 0.7071f},
      {2.5149f, 2, 2.51f},  {-6.0206f, 1, -6.0f}, {0.0f, 4, 0.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(round_decimals(c.v, c.decimals), c.expected) << c.v;
  // -0.00004 scales to -0.4 and rounds to zero, which must stay negative.
  EXPECT_TRUE(std::signbit(round_decimals(-0.00004f, 4)));
}

TEST(Rolloff, SlopeOfTheAudibleHarmonics) {
  const float third = 1.0f / 3.0f;
  struct Case {
    std::vector<float> amps;
    float expected;
  };
  // Partials 1 and 2 are one octave apart, so with just those two the slope is the level
  // difference: 20 * log10(0.0011) is about -59.2 dB.
  const std::vector<Case> cases = {
      {{1.0f, 0.5f, third, 0.25f}, -6.0f},                // 1/k falls 6 dB per octave
      {{1.0f, 0.25f, third * third, 0.0625f}, -12.0f},    // 1/k^2
      {{0.5f, 0.25f, third / 2.0f, 0.125f}, -6.0f},       // the level does not matter
      {{1.0f}, 0.0f},                                     // one point
      {{1.0f, 0.001f}, 0.0f},                             // exactly at the floor: left out
      {{1.0f, 0.0011f}, -59.2f},                          // just above it: counted
      {{0.0f, 0.0f, 0.0f}, 0.0f},                         // silence
      {{}, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rolloff_of(c.amps), c.expected) << c.amps.size();
  }
}

TEST(AnalysisPositions, FrameCountIsLimited) {
  // Requests below two are raised to two, so that both ends of the morph range are covered.
  EXPECT_EQ(analysis_positions(0), (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(analysis_positions(1), (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(analysis_positions(2), (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(analysis_positions(5), (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));
  const std::vector<double> many = analysis_positions(100);
  // Large requests are cut to 16, and the spacing follows the reduced count: steps of 1/15, not
  // 1/99.
  ASSERT_EQ(many.size(), 16u);
  for (std::size_t k = 0; k < many.size(); ++k) EXPECT_EQ(many[k], static_cast<double>(k) / 15.0);
}

// Sets the three fields these movement cases vary; the others keep their defaults.
FrameAnalysis record(float centroid, float rms, std::vector<float> harmonics) {
  FrameAnalysis f;
  f.centroid = centroid;
  f.rms = rms;
  f.harmonics = std::move(harmonics);
  return f;
}

TEST(Movement, SummaryFromStoredValues) {
  // Identical frames do not move.
  {
    const std::vector<FrameAnalysis> frames(3, record(2.51f, 0.5773f, {1.0f, 0.5f}));
    const MovementSummary m = summarize_movement(frames);
    EXPECT_EQ(m.spectral_flux, 0.0f);
    EXPECT_EQ(m.centroid_min, m.centroid_max);
    EXPECT_EQ(m.rms_min, 0.5773f);
    EXPECT_EQ(m.rms_max, 0.5773f);
    EXPECT_FALSE(m.moving);
  }
  // A centroid change of 0.01 moves even with no flux at all.
  {
    const std::vector<FrameAnalysis> frames = {record(2.0f, 0.5f, {1.0f}),
                                               record(2.01f, 0.5f, {1.0f})};
    const MovementSummary m = summarize_movement(frames);
    EXPECT_EQ(m.spectral_flux, 0.0f);
    EXPECT_EQ(m.centroid_min, 2.0f);
    EXPECT_EQ(m.centroid_max, 2.01f);
    EXPECT_TRUE(m.moving);
  }
  // Flux: each step is the summed change over the common partials divided by the earlier list's
  // length; the mean of the steps is reported.
  {
    // The lists differ in length on purpose. In the first step the added third partial has no
    // counterpart and is left out; counting it would raise that step from 0.1 to 0.2.
    const std::vector<FrameAnalysis> frames = {record(1.0f, 0.2f, {1.0f, 0.5f}),
                                               record(1.0f, 0.8f, {1.0f, 0.3f, 0.2f}),
                                               record(1.0f, 0.4f, {1.0f, 0.3f, 0.5f})};
    const MovementSummary m = summarize_movement(frames);
    // (0.2 / 2 + 0.3 / 3) / 2 = 0.1
    EXPECT_EQ(m.spectral_flux, 0.1f);
    EXPECT_EQ(m.rms_min, 0.2f);
    EXPECT_EQ(m.rms_max, 0.8f);
    EXPECT_TRUE(m.moving);
  }
  // A flux just above 1e-4 moves; NaN values are passed over by the extremes.
  {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> h(32, 0.5f);
    std::vector<float> g = h;
    g[0] = 0.5f + 0.0033f;  // 0.0033 / 32 is about 1.03e-4
    // The NaN leaves one usable centroid and one usable rms, so their extremes coincide and the
    // flux alone must set moving.
    const std::vector<FrameAnalysis> frames = {record(nan, nan, h), record(3.0f, 0.25f, g)};
    const MovementSummary m = summarize_movement(frames);
    EXPECT_EQ(m.spectral_flux, 0.0001f);
    EXPECT_TRUE(m.moving);
    EXPECT_EQ(m.centroid_min, 3.0f);
    EXPECT_EQ(m.rms_min, 0.25f);
  }
}

TEST(AnalyzeWithCycles, StaticRecipe) {
  Recipe recipe;
  recipe.base = Base::Saw{};
  const auto result = analyze_with_cycles(recipe, 5);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->analysis.frames.size(), 5u);
  ASSERT_EQ(result->cycles.size(), 5u);
  // Rendered separately as the reference: with no modifiers, each position has to give this same
  // cycle, and the records may differ in position alone.
  const auto first = recipe.render_frame(0.0);
  ASSERT_TRUE(first);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(result->analysis.frames[i].position, static_cast<double>(i) / 4.0);
    EXPECT_EQ(result->cycles[i], *first);
    EXPECT_EQ(result->analysis.frames[i], analyze_cycle(*first, static_cast<double>(i) / 4.0));
  }
  const MovementSummary& m = result->analysis.movement;
  EXPECT_EQ(m.spectral_flux, 0.0f);
  EXPECT_EQ(m.centroid_min, m.centroid_max);
  EXPECT_FALSE(m.moving);
}

TEST(AnalyzeWithCycles, MovingRecipe) {
  Recipe recipe;
  recipe.base = Base::Saw{};
  recipe.spectral.push_back(
      SpectralMod::HarmonicFilter{FilterMode::Lowpass, Sweep::keyed(2.0, 24.0), 4.0});
  const auto result = analyze_with_cycles(recipe, 100);
  ASSERT_TRUE(result.has_value());
  // The request for 100 frames is limited to 16, and the cycles must stay paired with the records.
  ASSERT_EQ(result->analysis.frames.size(), 16u);
  ASSERT_EQ(result->cycles.size(), 16u);
  const MovementSummary& m = result->analysis.movement;
  EXPECT_LT(m.centroid_min, m.centroid_max);
  EXPECT_GT(m.spectral_flux, 0.0f);
  EXPECT_TRUE(m.moving);
}

TEST(AnalyzeWithCycles, RenderErrorsComeBackUnchanged) {
  Recipe spectral_on_formula;
  // The formula itself is valid, so the failure can come only from combining it with a spectral
  // modifier.
  spectral_on_formula.base = Base::Formula{"sin(tau * phase)"};
  spectral_on_formula.spectral.push_back(SpectralMod::Tilt{Sweep(-3.0)});
  const auto a = analyze_with_cycles(spectral_on_formula, 5);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error(), RecipeError::spectral_on_formula());

  Recipe bad_formula;
  // No modifiers here, so rendering gets as far as the parser, whose own message must survive
  // inside the recipe error.
  bad_formula.base = Base::Formula{")"};
  const auto b = analyze_with_cycles(bad_formula, 5);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().kind, RecipeError::Kind::FormulaFailed);
  EXPECT_EQ(b.error().formula.message(), "unexpected token RParen");
}

}  // namespace
}  // namespace tovix::wavetable
