/*
 * Checks the level-to-gain laws as plain functions first, then the networks built on them.
 * Expected values are worked out in decibels and turned into linear factors by one helper, so the
 * figures can be followed by hand. Each network is turned into a runnable unit and either fed a
 * constant until its level follower comes to rest, or run for a few single samples where smoothing
 * is absent. Control values reach the units as constant networks, as plain numbers or through a
 * shared cell that the test can change between runs.
 */
#include "tovix/kernels/dynamics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kernel_run.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"

namespace tovix::kernels {
namespace {

using units::Net;

// Amplitude decibels, 20 dB to a factor of ten: db(-20) is 0.1, which is why a level of 0.1f sits
// exactly on a -20 dB threshold in the cases below.
float db(float x) { return std::pow(10.0f, x / 20.0f); }

// A network that cannot become a unit records a failure but still yields a one-channel
// pass-through, so the caller can go on without dereferencing an empty result.
units::UnitBox unit_of(Net net) {
  auto u = std::move(net).into_unit();
  EXPECT_TRUE(u.has_value());
  return u ? std::move(*u) : std::make_unique<units::Pass>(1);
}

// The last output of `frames` samples of a constant input.
float settle(units::Unit& u, float x, std::size_t frames = 44100) {
  // Nothing here resets the unit, so a second call on it is a further run, not a fresh start. At
  // 44.1 kHz the default length is one second, twenty times the longest release used here.
  return testing::run_blocks(u, testing::constant_inputs({x}, frames), frames)[0].back();
}

// The excess over the threshold is multiplied by 1/ratio - 1: 20 dB over at 4:1 gives 20 * -0.75 =
// -15 dB. Upward, 0.001 is -60 dB, 40 dB under; at 20:1 that asks for 40 * 0.95 = 38 dB, which the
// cap cuts to 24 before make-up is added.
TEST(GainLaws, Figures) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    float got, expected_db;
  } cases[] = {
      {"silence: no reduction, make-up only", downward_gain(0.0f, -20.0f, 4.0f, 6.0f), 6.0f},
      {"0 dB over -20 at 4:1", downward_gain(1.0f, -20.0f, 4.0f, 0.0f), -15.0f},
      {"negative level rectified", downward_gain(-1.0f, -20.0f, 4.0f, 0.0f), -15.0f},
      {"ratio 1: slope 0", downward_gain(1.0f, -20.0f, 1.0f, 0.0f), 0.0f},
      {"ratio 0.5: slope 0", downward_gain(1.0f, -20.0f, 0.5f, 0.0f), 0.0f},
      {"below threshold", downward_gain(0.01f, -20.0f, 4.0f, 0.0f), 0.0f},
      {"upward: boost capped at 24 dB", upward_gain(0.001f, -20.0f, 20.0f, 0.0f), 24.0f},
      {"upward: make-up added after the cap", upward_gain(0.001f, -20.0f, 20.0f, 3.0f), 27.0f},
      {"upward: 10 dB under at 2:1", upward_gain(std::pow(10.0f, -1.5f), -20.0f, 2.0f, 0.0f), 5.0f},
      {"upward: ratio 1 gives no boost", upward_gain(0.001f, -20.0f, 1.0f, 0.0f), 0.0f},
      {"upward: above threshold", upward_gain(1.0f, -20.0f, 4.0f, 2.0f), 2.0f},
      {"knee: at threshold, knee 6", soft_knee_gain(0.1f, -20.0f, 4.0f, 6.0f), -0.5625f},
      {"knee: silence", soft_knee_gain(0.0f, -20.0f, 4.0f, 6.0f), 0.0f},
      {"knee 0: hard knee at threshold", soft_knee_gain(0.1f, -20.0f, 4.0f, 0.0f), 0.0f},
      {"knee 0: 10 dB over", soft_knee_gain(std::pow(10.0f, -0.5f), -20.0f, 4.0f, 0.0f), -7.5f},
      {"negative knee acts as 0", soft_knee_gain(std::pow(10.0f, -0.5f), -20.0f, 4.0f, -6.0f), -7.5f},
      {"knee: well above the knee", soft_knee_gain(1.0f, -20.0f, 4.0f, 6.0f), -15.0f},
      {"knee: ratio 0.5", soft_knee_gain(1.0f, -20.0f, 0.5f, 6.0f), 0.0f},
      {"knee: NaN knee acts as 0", soft_knee_gain(0.1f, -20.0f, 4.0f, nan), 0.0f},
  };
  // The tolerance scales with the expected factor, so a 24 dB boost (about 15.8) and a 15 dB cut
  // (about 0.18) are held to the same relative accuracy.
  for (const Case& c : cases) EXPECT_NEAR(c.got, db(c.expected_db), 1e-4f * db(c.expected_db)) << c.what;
}

// Between the ends the settings lie on straight lines: amount 0.5 gives -12 - 6 = -18 dB and 1.5 +
// 1 = 2.5:1. Amounts outside 0 to 1 take the nearer end, and NaN takes the lower one.
TEST(Glue, SettingsClampTheAmount) {
  struct Case {
    float amount;
    GlueSettings expected;
  } cases[] = {
      {0.0f, {-12.0f, 1.5f, 0.0f, 1.0f}},
      {0.5f, {-18.0f, 2.5f, 2.0f, 1.3f}},
      {1.0f, {-24.0f, 3.5f, 4.0f, 1.6f}},
      {1.5f, {-24.0f, 3.5f, 4.0f, 1.6f}},
      {-0.2f, {-12.0f, 1.5f, 0.0f, 1.0f}},
      {std::numeric_limits<float>::quiet_NaN(), {-12.0f, 1.5f, 0.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    const GlueSettings s = glue_settings(c.amount);
    EXPECT_FLOAT_EQ(s.threshold_db, c.expected.threshold_db) << c.amount;
    EXPECT_FLOAT_EQ(s.ratio, c.expected.ratio) << c.amount;
    EXPECT_FLOAT_EQ(s.makeup_db, c.expected.makeup_db) << c.amount;
    EXPECT_FLOAT_EQ(s.drive, c.expected.drive) << c.amount;
  }
}

Net constant(float v) { return Net(units::Constant(v)); }
// One input, swallowed by the sink, and one constant output: the shape taken both by a live time
// and by a key.
Net time_net(float v) { return Net(units::Sink(1)) | constant(v); }

TEST(DynamicsUnit, SettlesOnTheLawOfTheFollowedLevel) {
  // A 0 dB input over a -20 dB threshold at 4:1 settles 15 dB down, with fixed or live times.
  struct Case {
    const char* what;
    bool live_times;
    GainLaw law;
    float input, expected;
  } cases[] = {
      {"fixed times, downward", false, GainLaw::Downward, 1.0f, db(-15.0f)},
      {"live times, downward", true, GainLaw::Downward, 1.0f, db(-15.0f)},
      {"fixed times, upward below threshold", false, GainLaw::Upward, 0.01f, 0.01f * db(15.0f)},
      {"live times, upward below threshold", true, GainLaw::Upward, 0.01f, 0.01f * db(15.0f)},
  };
  for (const Case& c : cases) {
    TimeParam attack = 0.001f;
    TimeParam release = 0.05f;
    if (c.live_times) {
      attack = time_net(0.001f);
      release = time_net(0.05f);
    }
    auto u = unit_of(dynamics_unit(constant(-20.0f), constant(4.0f), constant(0.0f),
                                   std::move(attack), std::move(release), std::nullopt, c.law));
    EXPECT_EQ(u->inputs(), 1u);
    EXPECT_EQ(u->outputs(), 1u);
    // Upward, 0.01 is -40 dB, 20 dB under the threshold, so the boost is 20 * 0.75 = 15 dB.
    EXPECT_NEAR(settle(*u, c.input), c.expected, 2e-3f * c.expected) << c.what;
    EXPECT_EQ(testing::last_allocations(), 0u) << c.what;
  }
}

TEST(DynamicsUnit, KeyReplacesTheDetectorInput) {
  // A loud key compresses a quiet input; a silent key leaves a loud one alone.
  auto keyed_loud = unit_of(dynamics_unit(constant(-20.0f), constant(4.0f), constant(0.0f), 0.001f,
                                          0.05f, time_net(1.0f), GainLaw::Downward));
  // On its own level of -40 dB the input would pass unchanged; the 15 dB cut can only come from
  // the key.
  EXPECT_NEAR(settle(*keyed_loud, 0.01f), 0.01f * db(-15.0f), 1e-5f);
  auto keyed_silent = unit_of(dynamics_unit(constant(-20.0f), constant(4.0f), constant(0.0f),
                                            0.001f, 0.05f, time_net(0.0f), GainLaw::Downward));
  EXPECT_FLOAT_EQ(settle(*keyed_silent, 1.0f), 1.0f);
}

TEST(DynamicsUnit, ZeroTimesFollowAtOnceAndSilenceKeepsTheMakeUp) {
  auto u = unit_of(dynamics_unit(constant(-20.0f), constant(4.0f), constant(6.0f), 0.0f, 0.0f,
                                 std::nullopt, GainLaw::Downward));
  const auto out = testing::run_ticks(*u, {{1.0f, 0.0f}}, 2)[0];
  EXPECT_NEAR(out[0], db(-15.0f + 6.0f), 1e-5f);  // no smoothing: the first sample is compressed
  // The gain must stay finite at silence: an infinite gain times 0 would be NaN and fail here.
  EXPECT_FLOAT_EQ(out[1], 0.0f);
}

// The output is the gain itself, not the processed signal. At the threshold with a 6 dB knee the
// reduction is 0.75 * 3 * 3 / (2 * 6) = 0.5625 dB.
TEST(GainComputerUnit, OutputsTheSoftKneeGainOfItsInputLevel) {
  auto u = unit_of(gain_computer_unit(constant(-20.0f), constant(4.0f), constant(6.0f)));
  const auto out = testing::run_ticks(*u, {{0.0f, 0.1f, 1.0f}}, 3)[0];
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  EXPECT_NEAR(out[1], db(-0.5625f), 1e-6f);
  EXPECT_NEAR(out[2], db(-15.0f), 1e-6f);
}

TEST(GlueUnit, CompressesAndSaturatesWithTheAmountFromItsCell) {
  const units::SharedCell amount = units::make_cell(1.0f);
  auto u = unit_of(glue_unit(amount));
  // Amount 1: -24 dB threshold, 3.5:1, +4 dB, drive 1.6 on a steady 0 dB input.
  const float gain = db((1.0f / 3.5f - 1.0f) * 24.0f + 4.0f);
  EXPECT_NEAR(settle(*u, 1.0f), std::tanh(gain * 1.6f), 1e-3f);
  // Amount 0 (a cell changed while running): -12 dB, 1.5:1, no make-up, drive 1.
  amount->set(-0.2f);
  // The cell's -0.2 is clamped to 0. The gain is -4 dB, about 0.631, and tanh brings it to about
  // 0.559.
  EXPECT_NEAR(settle(*u, 1.0f), std::tanh(db((1.0f / 1.5f - 1.0f) * 12.0f)), 1e-3f);
  EXPECT_FLOAT_EQ(settle(*u, 0.0f), 0.0f);
}

}  // namespace
}  // namespace tovix::kernels
