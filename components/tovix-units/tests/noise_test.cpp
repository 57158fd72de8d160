/*
 * Statistical checks on a white noise source and the pink filter fed from it. Samples are
 * collected with run_blocks and then judged by their mean, mean square and power spectrum, so long
 * runs are used to keep the estimates steady. The sequence itself is tested by comparing whole
 * outputs after a reset or a ping.
 */
#include "tovix/units/noise.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "run_unit.hpp"
#include "spectrum.hpp"

namespace tovix::units {
namespace {

using testing::Channels;
using testing::run_blocks;

TEST(WhiteNoise, UniformInRangeWithZeroMeanAndFlatSpectrum) {
  WhiteNoise w;
  // With 65536 samples the mean of U(-1, 1) has a standard error of about 0.577 / 256 = 0.0023, so
  // the 0.01 tolerance leaves roughly four of them.
  const std::size_t n = 1 << 16;
  const auto y = run_blocks(w, {}, n)[0];
  double mean = 0.0, power = 0.0;
  for (float v : y) {
    ASSERT_GE(v, -1.0f);
    ASSERT_LT(v, 1.0f);
    mean += v;
    power += static_cast<double>(v) * v;
  }
  mean /= n;
  power /= n;
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(power, 1.0 / 3.0, 0.01);  // variance of U(-1, 1)
  // Low and high halves of the band carry the same power.
  const auto p = testing::power_spectrum(y);
  double low = 0.0, high = 0.0;
  // Bin 0 holds the constant offset, so it is left out of the low half.
  for (std::size_t k = 1; k < p.size() / 2; ++k) low += p[k];
  for (std::size_t k = p.size() / 2; k < p.size(); ++k) high += p[k];
  EXPECT_NEAR(10.0 * std::log10(low / high), 0.0, 0.5);
}

TEST(WhiteNoise, ResetReplaysTheSequenceAndSeedsDiffer) {
  WhiteNoise a(1), b(2);
  const auto first = run_blocks(a, {}, 100)[0];
  EXPECT_NE(first, run_blocks(b, {}, 100)[0]);
  // The first run advanced the generator, so a replay needs the reset.
  a.reset();
  EXPECT_EQ(run_blocks(a, {}, 100)[0], first);
  // Assigning a hash reseeds; probing does not.
  WhiteNoise c(1);
  c.ping(true, 77);
  EXPECT_EQ(run_blocks(c, {}, 100)[0], first);
  c.ping(false, 77);
  EXPECT_NE(run_blocks(c, {}, 100)[0], first);
}

// Mean power per octave band, in dB, of pink noise at `rate`.
std::vector<double> octave_levels(double rate) {
  WhiteNoise w(5);
  PinkFilter pink;
  pink.set_sample_rate(rate);
  const std::size_t n = 1 << 17;
  const auto white = run_blocks(w, {}, n)[0];
  const auto y = run_blocks(pink, Channels{white}, n)[0];
  const auto p = testing::power_spectrum(y);
  const double bin = rate / static_cast<double>(n);
  std::vector<double> levels;
  // The bands start at 62.5 Hz and the last is 8 to 16 kHz, which still fits below Nyquist at 44.1
  // kHz.
  for (double lo = 62.5; lo < 12000.0; lo *= 2.0) {
    double sum = 0.0;
    // Half-open bin ranges keep neighbouring octaves from sharing a bin: at 48 kHz a bin is about
    // 0.366 Hz, so the first band takes bins 170 to 340 and the next starts at 341.
    for (auto k = static_cast<std::size_t>(lo / bin); k < static_cast<std::size_t>(2.0 * lo / bin); ++k) sum += p[k];
    // The sum is not divided by the bin count: pink density halves per octave while the bins
    // double, so the totals stay level.
    levels.push_back(10.0 * std::log10(sum));
  }
  return levels;
}

TEST(PinkFilter, EqualEnergyPerOctaveAtAnyRate) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    const auto levels = octave_levels(rate);
    double mean = 0.0;
    for (double l : levels) mean += l;
    mean /= static_cast<double>(levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i) {
      // Measuring against the mean of the bands ignores the filter's overall gain and tests only
      // the slope.
      EXPECT_NEAR(levels[i], mean, 1.0) << "octave " << i << " at " << rate;
    }
  }
}

TEST(PinkFilter, StaysWithinRangeOfItsInput) {
  WhiteNoise w;
  PinkFilter pink;
  const auto y = run_blocks(pink, Channels{run_blocks(w, {}, 1 << 16)[0]}, 1 << 16)[0];
  float peak = 0.0f;
  for (float v : y) peak = std::max(peak, std::fabs(v));
  EXPECT_LT(peak, 1.0f);
  // The lower bound keeps a silent or very faint output from passing.
  EXPECT_GT(peak, 0.2f);
}

}  // namespace
}  // namespace tovix::units
