/*
 * Runs the one-pole, DC-blocking and ladder filters on impulses, constants and noise, then checks
 * single output samples or the gain an impulse response shows at one frequency. The filters carry
 * state from run to run, so each measurement starts from a new filter or a reset one. Where no
 * rate is set, the expected values assume 44100 Hz.
 */
#include "tovix/units/filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "run_unit.hpp"
#include "spectrum.hpp"

namespace tovix::units {
namespace {

using testing::Channels;
using testing::run_blocks;
using testing::run_ticks;

TEST(OnePoleLowpass, FollowsItsPoleLaw) {
  OnePoleLowpass f(10.0f);
  const auto y = run_blocks(f, Channels{testing::impulse(3)}, 3)[0];
  // Here p is about 0.998576, so the impulse gives 0.0014237 and then that value times p,
  // 0.0014217.
  const double p = std::exp(-2.0 * std::numbers::pi * 10.0 / 44100.0);
  EXPECT_NEAR(y[0], 1.0 - p, 1e-7);
  EXPECT_NEAR(y[1], (1.0 - p) * p, 1e-7);
  // Unity gain at DC; -3 dB near the corner.
  OnePoleLowpass g(1000.0f);
  g.set_sample_rate(48000.0);
  const auto dc = run_blocks(g, Channels{std::vector<float>(20000, 1.0f)}, 20000)[0];
  EXPECT_NEAR(dc.back(), 1.0f, 1e-4f);
  // Without the reset, the level of about 1 left by the constant input would decay into the
  // impulse response and spoil the gain.
  g.reset();
  const auto h = run_blocks(g, Channels{testing::impulse(1 << 14)}, 1 << 14)[0];
  EXPECT_NEAR(std::abs(testing::response_at(h, 1000.0, 48000.0)), std::sqrt(0.5), 0.02);
}

TEST(DcBlocker, RemovesDcWithThePoleOfItsLaw) {
  DcBlocker f(10.0f);
  const auto y = run_blocks(f, Channels{std::vector<float>(200000, 0.7f)}, 200000)[0];
  EXPECT_NEAR(y[0], 0.7f, 1e-7f);
  // The input stays at 0.7 from sample 0 to 1, so only the pole acts: 0.7 * 0.9985752 is about
  // 0.6990027.
  EXPECT_NEAR(y[1], 0.7f * static_cast<float>(1.0 - 0.00014247587 * 10.0), 1e-6f);
  EXPECT_NEAR(y.back(), 0.0f, 1e-4f);
  // Passes the audio band.
  DcBlocker g(10.0f);
  const auto h = run_blocks(g, Channels{testing::impulse(1 << 15)}, 1 << 15)[0];
  EXPECT_NEAR(std::abs(testing::response_at(h, 1000.0, 44100.0)), 1.0, 1e-3);
}

TEST(LadderLowpass, LowpassesAndResonatesNearTheTop) {
  LadderLowpass calm(1000.0f, 0.0f);
  const auto h = run_blocks(calm, Channels{testing::impulse(1 << 14, 0, 0.01f)}, 1 << 14)[0];
  const double low = std::abs(testing::response_at(h, 100.0, 44100.0));
  const double high = std::abs(testing::response_at(h, 10000.0, 44100.0));
  EXPECT_GT(low / high, 1000.0);  // 4 poles: far more than 60 dB down a decade above the corner

  // Near q = 1 the ladder keeps ringing after an impulse.
  LadderLowpass ringing(1000.0f, 1.0f);
  const auto r = run_blocks(ringing, Channels{testing::impulse(44100, 0, 0.5f)}, 44100)[0];
  float tail = 0.0f;
  // Takes the peak over the last 4100 samples, about 93 cycles at 1000 Hz, so zero crossings in
  // the ringing do not matter.
  for (std::size_t i = 40000; i < r.size(); ++i) tail = std::max(tail, std::fabs(r[i]));
  EXPECT_GT(tail, 0.05f);
  // std::max keeps the old tail when compared with a NaN, so the peak alone would not reveal one.
  for (float v : r) ASSERT_TRUE(std::isfinite(v));
}

// Settings and rates outside the useful range never make the ladder blow up or go NaN.
TEST(LadderLowpass, OutOfRangeSettingsAndRatesStayFinite) {
  struct Case {
    float cutoff, q;
    double rate;
  };
  const Case cases[] = {
      {30000.0f, 0.5f, 44100.0}, {20000.0f, 0.9f, 22050.0}, {-500.0f, 0.5f, 44100.0},
      {NAN, 0.5f, 44100.0},      {1000.0f, 0.5f, 0.0},      {1000.0f, 0.5f, NAN},
      {1000.0f, 4.0f, 44100.0},  {INFINITY, 1.0f, 48000.0},
  };
  for (const auto& c : cases) {
    LadderLowpass f(c.cutoff, c.q);
    // The rate changes after construction: a 20000 Hz cutoff lies below half of 44100 but above
    // 11025, half of 22050.
    f.set_sample_rate(c.rate);
    const auto y = run_blocks(f, Channels{testing::noise(4096)}, 4096)[0];
    for (float v : y) ASSERT_TRUE(std::isfinite(v)) << c.cutoff << " " << c.q << " " << c.rate;
  }
}

TEST(LadderLowpass, BlockAndTickAgreeAndSettingsMoveTheCutoff) {
  LadderLowpass a(800.0f, 0.5f);
  // Copied before either filter runs, so both start from the same state and the outputs can be
  // compared exactly.
  LadderLowpass b = a;
  const auto x = testing::noise(500);
  EXPECT_EQ(run_blocks(a, Channels{x}, 500, 50)[0], run_ticks(b, Channels{x}, 500)[0]);

  LadderLowpass dark(200.0f, 0.0f), bright(200.0f, 0.0f);
  bright.set(Setting::cutoff(8000.0f));
  const auto hd = run_blocks(dark, Channels{testing::impulse(1 << 13, 0, 0.01f)}, 1 << 13)[0];
  const auto hb = run_blocks(bright, Channels{testing::impulse(1 << 13, 0, 0.01f)}, 1 << 13)[0];
  // 3000 Hz lies between the two cutoffs; if set had no effect, both gains would be equal and the
  // factor of 10 would fail.
  EXPECT_GT(std::abs(testing::response_at(hb, 3000.0, 44100.0)),
            10.0 * std::abs(testing::response_at(hd, 3000.0, 44100.0)));
}

}  // namespace
}  // namespace tovix::units
