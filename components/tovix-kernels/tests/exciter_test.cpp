/*
 * Checks the exciter and pluck networks from their finished units, using constant control networks
 * and signals computed in place. The helpers turn a network into a unit and build its inputs;
 * testing::run_blocks then plays whole signals, and the tests compare samples, peak differences or
 * correlations. Small pure mapping functions are checked directly, so a wrong clamp shows up apart
 * from the audio path.
 */
#include "tovix/kernels/exciter.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kernel_run.hpp"
#include "tovix/units/basic.hpp"

namespace tovix::kernels {
namespace {

using units::Net;

// EXPECT is used because gtest's ASSERT macros need a void function; a network that fails to
// compose is recorded as a failure and gives a null unit.
units::UnitBox unit_of(Net net) {
  auto u = std::move(net).into_unit();
  EXPECT_TRUE(u.has_value());
  return u ? std::move(*u) : nullptr;
}

Net constant(float v) { return Net(units::Constant(v)); }

// With half_period 7, samples 0 to 6 are +level and 7 to 13 are -level, a full period of 14
// samples. half_period must not be 0, since it divides.
testing::Signal square(std::size_t n, std::size_t half_period, float level) {
  testing::Signal s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = (i / half_period) % 2 ? -level : level;
  return s;
}

TEST(Exciter, BandAndAmountClamps) {
  EXPECT_EQ(exciter_band_hz(500.0f), 1000.0f);
  EXPECT_EQ(exciter_band_hz(20000.0f), 12000.0f);
  EXPECT_EQ(exciter_band_hz(3000.0f), 3000.0f);
  const std::size_t n = 4000;
  const auto x = square(n, 7, 0.5f);
  for (float amount : {0.0f, -1.0f}) {
    auto u = unit_of(exciter_unit(constant(amount), 3000.0f));
    EXPECT_EQ(testing::run_blocks(*u, {x}, n)[0], x) << amount;
  }
  auto two = unit_of(exciter_unit(constant(2.0f), 3000.0f));
  auto one = unit_of(exciter_unit(constant(1.0f), 3000.0f));
  EXPECT_EQ(testing::run_blocks(*two, {x}, n), testing::run_blocks(*one, {x}, n));
}

TEST(Exciter, AddedBandSaturatesAtTheAmount) {
  const std::size_t n = 4000;
  // At an amplitude of 50 the added band is driven to its limit, so y - x peaks close to the
  // amount.
  const auto x = square(n, 3, 50.0f);  // a loud, bright input
  for (float amount : {0.3f, 1.0f, 5.0f}) {
    auto u = unit_of(exciter_unit(constant(amount), 1000.0f));
    const auto y = testing::run_blocks(*u, {x}, n)[0];
    float most = 0.0f;
    for (std::size_t i = 0; i < n; ++i) most = std::max(most, std::fabs(y[i] - x[i]));
    EXPECT_LE(most, std::min(amount, 1.0f) + 1e-4f) << amount;
    // The lower bound keeps a unit that adds nothing from passing: for 0.3 the peak must lie
    // between 0.27 and 0.3001.
    EXPECT_GT(most, 0.9f * std::min(amount, 1.0f)) << amount;
  }
}

TEST(Pluck, Maps) {
  // 0.05 s is the period of 20 Hz, so 10 Hz acts as 20 Hz.
  EXPECT_FLOAT_EQ(pluck_loop_s(10.0f), 0.05f);
  EXPECT_FLOAT_EQ(pluck_loop_s(440.0f), 1.0f / 440.0f);
  EXPECT_FLOAT_EQ(pluck_cutoff_hz(0.0f), 8200.0f);
  EXPECT_FLOAT_EQ(pluck_cutoff_hz(1.0f), 200.0f);
  EXPECT_FLOAT_EQ(pluck_cutoff_hz(-3.0f), 8200.0f);
  EXPECT_FLOAT_EQ(pluck_loop_gain(1.0f), 0.995f);
  EXPECT_FLOAT_EQ(pluck_loop_gain(-1.0f), 0.0f);
  EXPECT_FLOAT_EQ(pluck_loop_gain(0.5f), 0.5f);
}

// Energy of the first difference relative to the signal's energy: a measure of brightness.
float brightness(const testing::Signal& y) {
  // A constant signal gives 0 and one alternating in sign approaches 4; all zeros give 0/0, a NaN.
  double d = 0.0;
  double e = 0.0;
  for (std::size_t i = 1; i < y.size(); ++i) {
    d += (y[i] - y[i - 1]) * (y[i] - y[i - 1]);
    e += y[i] * y[i];
  }
  return static_cast<float>(d / e);
}

TEST(Pluck, RingsNearItsFrequencyDarkerWithDamping) {
  const std::size_t n = 44100;
  testing::Signal burst(n, 0.0f);
  // i * 7919 % 13 runs over 0 to 12, so the burst spans -1 to 1 and lasts one period of 441 Hz.
  for (std::size_t i = 0; i < 100; ++i) burst[i] = (i * 7919 % 13) / 6.0f - 1.0f;
  auto ring = [&](float freq, float decay, float damping) {
    auto u = unit_of(pluck_unit(constant(freq), constant(decay), constant(damping)));
    return testing::run_blocks(*u, {burst}, n)[0];
  };
  const auto y = ring(441.0f, 0.99f, 0.2f);
  EXPECT_EQ(testing::last_allocations(), 0u);
  // The strongest autocorrelation lag in the second half lies near one period (100 samples).
  std::size_t best = 0;
  double best_corr = -1.0;
  for (std::size_t lag = 60; lag < 140; ++lag) {
    double c = 0.0;
    for (std::size_t i = n / 2; i < n / 2 + 2000; ++i) c += y[i] * y[i + lag];
    if (c > best_corr) {
      best_corr = c;
      best = lag;
    }
  }
  EXPECT_NEAR(static_cast<double>(best), 100.0, 3.0);
  EXPECT_GT(brightness(ring(441.0f, 0.99f, 0.0f)), 2.0f * brightness(ring(441.0f, 0.99f, 1.0f)));
  // No decay: nothing comes out. Silence in: silence out.
  for (float v : ring(441.0f, 0.0f, 0.2f)) ASSERT_EQ(v, 0.0f);
  auto quiet = unit_of(pluck_unit(constant(10.0f), constant(1.0f), constant(0.0f)));
  const auto silent = testing::run_blocks(*quiet, {testing::Signal(n, 0.0f)}, n)[0];
  for (float v : silent) ASSERT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace tovix::kernels
