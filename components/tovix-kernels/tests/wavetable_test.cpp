/*
 * Checks a wavetable oscillator from its raw material up to the finished network. Cycles come from
 * a cut-up sample or a formula, morph_tables turns them into shared band-limited tables, and
 * WavetableOsc or UnisonMorphOsc reads those by frequency, position and further control inputs.
 * morph_form decides the voice count and whether the result is stereo, and morph_network builds
 * the matching unit. The oscillators are mostly reset before a run so that their start phases are
 * known.
 */
#include "tovix/kernels/wavetable.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kernel_run.hpp"
#include "tovix/kernels/operator.hpp"
#include "tovix/units/basic.hpp"

namespace tovix::kernels {
namespace {

using testing::Channels;
using testing::Signal;

// Unison is rounded and held to 1..16, so 1.4 gives 1 voice, 1.5 gives 2 and 40 gives 16; NaN
// gives 1. Phase modulation that is not zero forces a single voice. Stereo needs more than one
// voice and a width that is either live or clearly above zero: 0.000001 still counts as none.
TEST(MorphForm, VoiceCountAndStereoTable) {
  struct Case {
    float unison;
    bool pm_zero, width_live;
    float width;
    MorphForm expect;
  } cases[] = {
      {1.0f, true, false, 0.5f, {1, false}},   {1.4f, true, false, 0.5f, {1, false}},
      {1.5f, true, false, 0.5f, {2, true}},    {40.0f, true, false, 0.5f, {16, true}},
      {7.0f, false, false, 0.5f, {1, false}},  {NAN, true, false, 0.5f, {1, false}},
      {3.0f, true, false, 0.0f, {3, false}},   {3.0f, true, false, 0.000001f, {3, false}},
      {3.0f, true, false, 0.01f, {3, true}},   {3.0f, true, true, 0.0f, {3, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(morph_form(c.unison, c.pm_zero, c.width_live, c.width), c.expect) << c.unison << " " << c.width;
  }
}

TEST(SampleCycles, CuttingTable) {
  // Each sample holds its own index, so the first value of a cycle tells where it was cut.
  auto ramp = [](std::size_t n) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<float>(i);
    return s;
  };
  struct Case {
    std::size_t length;
    std::uint32_t frame;
    std::vector<std::size_t> starts;
    std::size_t cycle_length;
  } cases[] = {
      {10000, 2048, {0, 2048, 4096, 6144}, 2048},
      {5, 1, {0, 2}, 2},     // frame size 1 is treated as 2
      {3, 2048, {0}, 3},     // shorter than a frame: one short cycle
  };
  for (const auto& c : cases) {
    const auto cycles = sample_cycles(ramp(c.length), c.frame);
    ASSERT_EQ(cycles.size(), c.starts.size()) << c.length;
    for (std::size_t k = 0; k < cycles.size(); ++k) {
      ASSERT_EQ(cycles[k].size(), c.cycle_length);
      EXPECT_EQ(cycles[k][0], static_cast<float>(c.starts[k]));
    }
  }
  // 300000 samples: 64 cycles spread over 146 whole frames, first and last included.
  const auto many = sample_cycles(ramp(300000), 2048);
  ASSERT_EQ(many.size(), 64u);
  // Cycle k takes frame k * 145 / 63 rounded down, so k = 1 gives 2.3, frame 2, and k = 63 gives
  // frame 145.
  EXPECT_EQ(many[1][0], 2048.0f * 2);  // frame 145 / 63 = 2
  EXPECT_EQ(many[63][0], 2048.0f * 145);
  // An empty sample: one silent cycle.
  const auto none = sample_cycles({}, 2048);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0].empty());
}

// Linear interpolation around a closed loop: with 8 outputs from 4 inputs, output 7 sits at 3.5,
// halfway between the last value -1 and the first value 0, hence -0.5. Shrinking to 2 just picks
// inputs 0 and 2. An empty cycle gives zeros.
TEST(ResampleCycle, Table) {
  const float quad[4] = {0.0f, 1.0f, 0.0f, -1.0f};
  EXPECT_EQ(resample_cycle(quad, 8), (std::vector<float>{0, 0.5f, 1, 0.5f, 0, -0.5f, -1, -0.5f}));
  EXPECT_EQ(resample_cycle(quad, 4), (std::vector<float>{0, 1, 0, -1}));
  EXPECT_EQ(resample_cycle(quad, 2), (std::vector<float>{0, 0}));
  EXPECT_EQ(resample_cycle({}, 3), (std::vector<float>{0, 0, 0}));
}

// Frames that each hold a constant: frame k reads k / 31.
MorphTables dc_frames() {
  Cycles cycles;
  // Constant frames make the output independent of phase, so a reading shows only which frames
  // were blended.
  for (int k = 0; k < 32; ++k) cycles.emplace_back(16, static_cast<float>(k) / 31.0f);
  return morph_tables(cycles);
}

TEST(WavetableOsc, PositionTable) {
  // Position is held to 0..1 and spans the 31 gaps between frames: 0.5 lands at 15.5, midway
  // between frames 15 and 16.
  struct Case {
    float position, expect;
  } cases[] = {{-1.0f, 0.0f}, {0.0f, 0.0f}, {0.5f, 15.5f / 31.0f}, {1.0f, 1.0f}, {3.0f, 1.0f}, {NAN, NAN}};
  const auto tables = dc_frames();
  for (const auto& c : cases) {
    WavetableOsc osc(tables, 0.0f);
    const float in[3] = {100.0f, c.position, 0.0f};
    float out = 0.0f;
    osc.tick(in, &out);
    if (std::isnan(c.expect)) continue;  // a NaN position reads something; it must not crash
    EXPECT_NEAR(out, c.expect, 1e-5f) << c.position;
  }
  WavetableOsc empty(std::make_shared<const std::vector<units::SharedTable>>(), 0.25f);
  const float in[3] = {100.0f, 0.5f, 0.0f};
  // Starts at 1 so that the check proves the empty oscillator writes a zero instead of leaving the
  // output alone.
  float out = 1.0f;
  empty.tick(in, &out);
  EXPECT_EQ(out, 0.0f);
}

TEST(WavetableOsc, FormulaTablesAreBandLimitedAndShared) {
  const auto cycles = formula_morph_cycles("2 * phase - 1");
  ASSERT_EQ(cycles.size(), 32u);
  ASSERT_EQ(cycles[0].size(), 2048u);
  const auto tables = morph_tables(cycles);
  ASSERT_EQ(tables->size(), 32u);
  // Compares shared pointers, so equal contents in a second set of tables would not pass.
  EXPECT_EQ(morph_tables(cycles), tables);  // built once, shared
  const auto& t = *(*tables)[0];
  EXPECT_EQ(t.partials_at(0), 1023u);  // a saw of 2048 samples: partials 1 .. 1023 (none at 1024)
  // 22050 / 40 = 551.25, so partial 551 still fits at 22040 Hz and 552 would not.
  EXPECT_EQ(t.partials_at(4), 551u);   // fundamentals up to 40 Hz: partials below 22050 Hz
  EXPECT_EQ(t.partials_at(40), 1u);
  // A saw at a quarter of the rate keeps only its fundamental: y[i] = -y[i + 2].
  WavetableOsc osc(tables, 0.1f);
  osc.reset();
  const auto y = EXPECT_BLOCKS_MATCH_TICKS(osc, testing::constant_inputs({11025.0f, 0.3f, 0.0f}, 200), 200)[0];
  // Two samples are half a period here. A second partial would fall on 22050 Hz and repeat every
  // two samples instead of changing sign, as would a constant offset, so either breaks the
  // equality.
  for (std::size_t i = 0; i + 2 < y.size(); ++i) ASSERT_NEAR(y[i], -y[i + 2], 2e-3f) << i;
  // Silence would also satisfy the sign test; samples 0 and 1 are a quarter period apart, so a
  // sounding sine cannot have both near zero.
  EXPECT_GT(std::fabs(y[0]) + std::fabs(y[1]), 0.3f);
  // Clones share the tables.
  auto copy = osc.clone();
  EXPECT_EQ(static_cast<WavetableOsc&>(*copy).tables(), tables);
  // A formula that does not parse: 32 silent frames.
  const auto bad = formula_morph_cycles("phase +* (");
  ASSERT_EQ(bad.size(), 32u);
  for (const auto& c : bad) EXPECT_EQ(c, std::vector<float>(2048, 0.0f));
}

TEST(WavetableOsc, PhaseModulationMovesTheReadOnly) {
  const auto tables = morph_tables(formula_morph_cycles("sin(2 * pi * phase)"));
  WavetableOsc a(tables, 0.0f), b(tables, 0.0f);
  a.reset();
  b.reset();
  const auto ya = testing::run_ticks(a, testing::constant_inputs({441.0f, 0.0f, 0.0f}, 300), 300)[0];
  // Modulation is in radians: 2 pi is one full turn, so the output must match the unmodulated one.
  // Equal phases afterwards show that the offset is not added to the running phase.
  const auto yb = testing::run_ticks(b, testing::constant_inputs({441.0f, 0.0f, 6.2831855f}, 300), 300)[0];
  for (std::size_t i = 0; i < 300; ++i) ASSERT_NEAR(ya[i], yb[i], 1e-3f);
  EXPECT_EQ(a.phase(), b.phase());
  // Start phases from degrees.
  EXPECT_EQ(start_phase_from_degrees(-90.0f), 0.75f);
  EXPECT_EQ(start_phase_from_degrees(450.0f), 0.25f);
  // Without an initial phase the start comes from the assigned hash.
  WavetableOsc c(tables, std::nullopt), d(tables, std::nullopt);
  c.ping(false, 1);
  d.ping(false, 2);
  EXPECT_NE(c.phase(), d.phase());
  EXPECT_GE(c.phase(), 0.0f);
  EXPECT_LT(c.phase(), 1.0f);
}

// Inputs are frequency, position, spread in cents and width. Voice k of n starts k / n of a turn
// on, and the sum is scaled by 1 / sqrt(n) to hold the level as voices are added.
TEST(UnisonMorphOsc, VoicesGainAndPanning) {
  const auto tables = morph_tables(formula_morph_cycles("sin(2 * pi * phase)"));
  const float three[3] = {-1.0f, 0.0f, 1.0f};
  UnisonMorphOsc mono(tables, three, 0.0f, false);
  EXPECT_EQ(mono.outputs(), 1u);
  EXPECT_EQ(mono.gain(), 1.0f / std::sqrt(3.0f));
  mono.reset();
  EXPECT_EQ(mono.voice_phase(0), 0.0f);
  EXPECT_NEAR(mono.voice_phase(1), 1.0f / 3.0f, 1e-7f);
  EXPECT_NEAR(mono.voice_phase(2), 2.0f / 3.0f, 1e-7f);
  EXPECT_BLOCKS_MATCH_TICKS(mono, testing::constant_inputs({220.0f, 0.5f, 20.0f, 0.0f}, 500), 500);

  // Two voices at offsets -1 and +1, width 1: each side hears one voice only.
  const float two[2] = {-1.0f, 1.0f};
  UnisonMorphOsc wide(tables, two, 0.0f, true);
  // Uses only the first offset, -1, to match the voice that the wide oscillator puts on the left.
  // Its gain is 1 against 1 / sqrt(2) for two voices, which is the factor in the comparison.
  UnisonMorphOsc solo(tables, std::span<const float>(two, 1), 0.0f, false);
  wide.reset();
  solo.reset();
  const auto lr = EXPECT_BLOCKS_MATCH_TICKS(wide, testing::constant_inputs({300.0f, 0.0f, 0.0f, 1.0f}, 200), 200);
  const auto one = testing::run_ticks(solo, testing::constant_inputs({300.0f, 0.0f, 0.0f, 1.0f}, 200), 200)[0];
  for (std::size_t i = 0; i < 200; ++i) ASSERT_NEAR(lr[0][i], one[i] / std::sqrt(2.0f), 1e-5f);
  // Width 0: both voices in the middle, equal on both sides.
  UnisonMorphOsc centre(tables, two, 0.25f, true);
  centre.reset();
  // A width of -3 is held at 0.
  const auto mid = testing::run_ticks(centre, testing::constant_inputs({300.0f, 0.0f, 10.0f, -3.0f}, 100), 100);
  EXPECT_EQ(mid[0], mid[1]);
  // A spread of 60 cents acts as 50.
  UnisonMorphOsc a(tables, two, 0.0f, false), b(tables, two, 0.0f, false);
  EXPECT_EQ(testing::run_ticks(a, testing::constant_inputs({300.0f, 0.0f, 60.0f, 0.0f}, 300), 300),
            testing::run_ticks(b, testing::constant_inputs({300.0f, 0.0f, 50.0f, 0.0f}, 300), 300));
}

TEST(MorphNetwork, FormsTable) {
  const auto tables = morph_tables(formula_morph_cycles("sin(2 * pi * phase)"));
  const float offsets[3] = {-1.0f, 0.0f, 1.0f};
  struct Case {
    MorphForm form;
    std::size_t outputs;
  } cases[] = {{{1, false}, 1}, {{3, false}, 1}, {{3, true}, 2}};
  for (const auto& c : cases) {
    // Built afresh for each case because morph_network takes the sources by move.
    MorphSources sources{units::Net(units::Constant(220.0f)), units::Net(units::Constant(0.5f)),
                         units::Net(units::Constant(0.0f)), units::Net(units::Constant(10.0f)),
                         units::Net(units::Constant(0.5f))};
    auto net = morph_network(tables, c.form, -90.0f, offsets, std::move(sources));
    ASSERT_TRUE(net.ok());
    // Constants supply every control, so the network needs no input and the run below gets no
    // channels.
    EXPECT_EQ(net.inputs(), 0u);
    EXPECT_EQ(net.outputs(), c.outputs);
    auto unit = std::move(net).into_unit().value();
    unit->reset();
    const auto y = EXPECT_BLOCKS_MATCH_TICKS(*unit, Channels{}, 300);
    // Several voices start at different phases, so only the single voice has a first sample that
    // follows directly from -90 degrees.
    if (c.form.voices == 1) {
      EXPECT_NEAR(y[0][0], -1.0f, 1e-3f);  // start phase 0.75 of a sine
    }
  }
}

}  // namespace
}  // namespace tovix::kernels
