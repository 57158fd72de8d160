/*
 * Checks the live control units one sample at a time, and some of them also in blocks against a
 * ticked clone. Tables pair each control value with the settled output, or with the control value
 * it must be equivalent to, so clamps are seen through the sound alone. The last test runs one
 * sequence over six units to separate what a rate change keeps from what a reset clears.
 */
#include "tovix/kernels/live_controls.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "kernel_run.hpp"

namespace tovix::kernels {
namespace {

using testing::Channels;
using testing::Signal;

// Holds every input constant and returns the first output channel; the unit is not reset, so a
// second call would carry on from its state.
Signal run(units::Unit& u, std::initializer_list<float> inputs, std::size_t n) {
  return testing::run_ticks(u, testing::constant_inputs(inputs, n), n)[0];
}

TEST(LiveControls, TypeIdentifiersAndRates) {
  EXPECT_EQ(LiveFollower().type_id(), 0xa117000000000001ULL);
  EXPECT_EQ(LiveAsymFollower().type_id(), 0xa117000000000002ULL);
  EXPECT_EQ(LiveNormalize().type_id(), 0xa117000000000003ULL);
  EXPECT_EQ(LiveDcBlock().type_id(), 0xa117000000000004ULL);
  EXPECT_EQ(LivePhasor().type_id(), 0xa117000000000005ULL);
  EXPECT_EQ(LiveLimiter().type_id(), 0xa117000000000006ULL);
  EXPECT_EQ(live_period(44100.0), 2.2675737e-05f);
  // A rate of 0 gives the period of 1 Hz, so no division by zero reaches the units.
  EXPECT_EQ(live_period(0.0), 1.0f);
}

TEST(LiveDcBlock, CutoffClampTable) {
  // Each given cutoff must behave exactly as the cutoff it is clamped to.
  struct Case {
    // The upper limit is 0.45 of the rate: 44100 * 0.45 = 19845. At rate 1 that would be 0.45, but
    // the expected cutoff is 1, so the lower limit wins.
    double rate;
    float given, acts_as;
  } cases[] = {
      {44100.0, 0.0f, 1.0f},         {44100.0, -50.0f, 1.0f},  {44100.0, 30000.0f, 19845.0f},
      {44100.0, 19845.0f, 19845.0f}, {1.0, 5.0f, 1.0f},
  };
  for (const auto& c : cases) {
    LiveDcBlock a, b;
    a.set_sample_rate(c.rate);
    b.set_sample_rate(c.rate);
    const Signal x = [] {
      Signal s(200);
      // The 0.5 offset gives the filter a constant part to remove, so different cutoffs give
      // different outputs.
      for (std::size_t i = 0; i < s.size(); ++i) s[i] = std::sin(0.05f * i) + 0.5f;
      return s;
    }();
    const auto ya = testing::run_ticks(a, {x, Signal(200, c.given)}, 200)[0];
    const auto yb = testing::run_ticks(b, {x, Signal(200, c.acts_as)}, 200)[0];
    EXPECT_EQ(ya, yb) << c.rate << " " << c.given;
  }
  LiveDcBlock d;
  const auto y = run(d, {0.7f, 20.0f}, 20000);
  EXPECT_EQ(y[0], 0.7f);
  EXPECT_NEAR(y.back(), 0.0f, 1e-6f);  // a constant settles to 0
}

TEST(LiveLimiter, ConstantInputTable) {
  struct Case {
    float x, attack, release, expect;
  } cases[] = {{0.5f, 0.01f, 0.1f, 0.5f}, {2.0f, 0.01f, 0.1f, 1.0f}, {-3.0f, 0.0f, 0.5f, -1.0f},
               {2.0f, NAN, NAN, 1.0f}};
  for (const auto& c : cases) {
    LiveLimiter l;
    const auto y = EXPECT_BLOCKS_MATCH_TICKS(l, testing::constant_inputs({c.x, c.attack, c.release}, 3000), 3000)[0];
    // Every sample is checked, the first included, so the gain must already be right at the onset
    // whatever the attack, and NaN times must not reach the output.
    for (float v : y) ASSERT_EQ(v, c.expect) << c.x;
  }
}

TEST(LiveNormalize, SettledGainTable) {
  struct Case {
    float x, target, expect;
  } cases[] = {{0.1f, 0.3f, 0.3f}, {0.05f, 0.3f, 0.2f}, {0.0f, 0.3f, 0.0f}, {0.1f, 0.0f, 0.0f}, {0.1f, -1.0f, 0.0f}};
  for (const auto& c : cases) {
    LiveNormalize n;
    const auto y = run(n, {c.x, c.target, 0.5f}, 44100);
    EXPECT_NEAR(y.back(), c.expect, 1e-4f) << c.x << " target " << c.target;
  }
}

TEST(LiveFollowers, SmoothingAndAsymmetry) {
  LiveFollower f;
  Signal sine(44100);
  for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = std::sin(6.2831855f * 100.0f * i / 44100.0f);
  const auto y = testing::run_ticks(f, {sine, Signal(sine.size(), 1.0f)}, sine.size())[0];
  for (std::size_t i = 4410; i < y.size(); ++i) ASSERT_LT(std::fabs(y[i]), 0.005f);

  // Attack 0 (floored at 0.1 ms) rises within a few samples; release 1 s decays slowly.
  LiveAsymFollower a;
  Signal x(400, 1.0f);
  std::fill(x.begin() + 100, x.end(), 0.0f);
  const auto e = EXPECT_BLOCKS_MATCH_TICKS(a, (Channels{x, Signal(400, 0.0f), Signal(400, 1.0f)}), 400)[0];
  EXPECT_GT(e[30], 0.99f);
  // The 300 samples from 99 to 399 last 6.8 ms at 44100 Hz, under 1% of the 1 s release, so less
  // than 1% may be lost.
  EXPECT_GT(e[399], 0.99f * e[99]);
  EXPECT_LT(e[399], e[99]);
  // The signed signal is followed: a negative input pulls the envelope below 0.
  LiveAsymFollower neg;
  EXPECT_LT(run(neg, {-1.0f, 0.001f, 0.001f}, 100).back(), -0.5f);

  // env: rectified input, the follower, then a clamp to [0, 1].
  auto env = std::move(live_env()).into_unit().value();
  const auto big = testing::run_ticks(*env, testing::constant_inputs({5.0f, 0.0f, 0.0f}, 50), 50)[0];
  EXPECT_EQ(big.back(), 1.0f);
  // The same unit goes on from the state the loud run left, without a reset, and must still end at
  // exactly 0.
  const auto low = testing::run_ticks(*env, testing::constant_inputs({-5.0f, 0.0f, 0.0f}, 50), 50)[0];
  EXPECT_EQ(low.back(), 0.0f);
}

TEST(LivePhasor, RampTable) {
  struct Case {
    float rate;
    std::vector<float> expect;
  } cases[] = {
      {11025.0f, {0.0f, 0.25f, 0.5f, 0.75f, 0.0f, 0.25f}},
      {0.0f, {0.0f, 0.0f, 0.0f}},
      {-500.0f, {0.0f, 0.0f, 0.0f}},
      {NAN, {0.0f, 0.0f}},
  };
  for (const auto& c : cases) {
    LivePhasor p;
    EXPECT_EQ(run(p, {c.rate}, c.expect.size()), c.expect) << c.rate;
  }
}

TEST(LiveControls, RateChangeKeepsStateAndResetClearsIt) {
  const std::function<std::unique_ptr<units::Unit>()> makers[] = {
      [] { return std::make_unique<LiveDcBlock>(); },      [] { return std::make_unique<LiveLimiter>(); },
      [] { return std::make_unique<LiveNormalize>(); },    [] { return std::make_unique<LiveFollower>(); },
      [] { return std::make_unique<LiveAsymFollower>(); }, [] { return std::make_unique<LivePhasor>(); },
  };
  for (const auto& make : makers) {
    auto u = make();
    Channels in(u->inputs(), Signal(300, 0.01f));
    // Only the phasor has one input, and there it is a frequency: without the extra 500 it would
    // move about 0.01 of a cycle in 300 samples.
    for (std::size_t i = 0; i < 300; ++i) in[0][i] = 1.5f + 1.2f * std::sin(0.1f * i) + (u->inputs() == 1 ? 500.0f : 0.0f);
    const auto first = testing::run_ticks(*u, in, 300)[0];
    u->set_sample_rate(48000.0);
    // The clone must be taken after the rate change and before the reset, since it alone carries
    // the old state on at the new rate.
    auto moved = u->clone();
    u->reset();
    const auto after_reset = testing::run_ticks(*u, in, 300)[0];
    const auto continued = EXPECT_BLOCKS_MATCH_TICKS(*moved, in, 300)[0];
    EXPECT_NE(after_reset, continued) << u->type_id();  // the rate change kept the state
    auto fresh = make();
    fresh->set_sample_rate(48000.0);
    // A new unit at 48000 Hz must match the reset one exactly, so reset clears all that is heard
    // of the first run but keeps the rate.
    EXPECT_EQ(testing::run_ticks(*fresh, in, 300)[0], after_reset) << u->type_id();
  }
}

}  // namespace
}  // namespace tovix::kernels
