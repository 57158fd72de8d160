#include "tovix/units/limiter.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "run_unit.hpp"

namespace tovix::units {
namespace {

using testing::Channels;
using testing::run_blocks;

// Loud noise with sudden single-sample spikes and bursts, the hardest input for a look-ahead.
std::vector<float> hostile_signal(std::size_t frames) {
  auto x = testing::noise(frames, 0.8f);
  for (std::size_t i = 0; i < frames; ++i) {
    if (i % 997 == 0) x[i] = (i % 2 == 0 ? 1.0f : -1.0f) * 40.0f;  // lone spikes
    if (i % 5000 > 4000) x[i] *= 6.0f;                            // bursts
  }
  return x;
}

TEST(Limiter, OutputNeverExceedsTheCeiling) {
  struct Case {
    float attack;
    float release;
    float ceiling;
    std::size_t block;
  };
  const Case cases[] = {
      {0.005f, 0.05f, 1.0f, 64}, {0.0f, 0.05f, 1.0f, 64},  {0.001f, 0.0f, 0.5f, 17},
      {0.02f, 0.3f, 0.25f, 64},  {1e-5f, 0.01f, 1.0f, 1},
  };
  const auto x = hostile_signal(30000);
  for (const auto& c : cases) {
    Limiter lim(c.attack, c.release, c.ceiling);
    const auto y = run_blocks(lim, Channels{x}, x.size(), c.block)[0];
    float peak = 0.0f;
    for (float v : y) peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, c.ceiling) << "attack " << c.attack << " ceiling " << c.ceiling;
    EXPECT_GT(peak, 0.9f * c.ceiling);  // it limits, it does not mute
  }
}

TEST(Limiter, QuietSignalPassesUnchangedAfterTheLookAhead) {
  Limiter lim(0.004f, 0.1f);
  const std::size_t d = lim.lookahead();
  EXPECT_EQ(d, 176u);  // 0.004 s × 44100 = 176.4
  const auto x = testing::noise(4000, 0.9f);
  const auto y = run_blocks(lim, Channels{x}, x.size())[0];
  for (std::size_t i = 0; i < d; ++i) EXPECT_EQ(y[i], 0.0f);
  for (std::size_t i = d; i < x.size(); ++i) ASSERT_EQ(y[i], x[i - d]) << i;
}

TEST(Limiter, RampsDownBeforeASpikeAndHitsTheCeilingExactly) {
  Limiter lim(0.002f, 0.05f);  // 88 samples of look-ahead
  const std::size_t d = lim.lookahead();
  std::vector<float> x(12000, 0.5f);
  x[1000] = 4.0f;
  const auto y = run_blocks(lim, Channels{x}, x.size())[0];
  const std::size_t spike = 1000 + d;
  EXPECT_NEAR(y[spike], 1.0f, 1e-6f);
  // The gain falls gradually over the look-ahead instead of jumping at the spike.
  EXPECT_NEAR(y[spike - d - 1], 0.5f, 1e-6f);
  for (std::size_t i = spike - d; i < spike; ++i) {
    EXPECT_LT(y[i], y[i - 1] + 1e-7f) << i;
    EXPECT_GT(y[i], 0.5f * 0.25f - 1e-6f);
  }
  // After the spike the gain recovers toward 1 with the release (halfway in 2205 samples).
  const float recovered_half = 0.5f * (0.25f + 0.5f * 0.75f);  // gain 0.25 at the spike
  EXPECT_NEAR(y[spike + 1 + 2205], recovered_half, 0.005f);
  EXPECT_GT(y[11999], 0.48f);  // about five halfway times later
}

TEST(Limiter, ReportsItsLookAheadAsLatencyAndFollowsTheRate) {
  Limiter lim(0.01f, 0.1f);
  lim.set_sample_rate(48000.0);
  EXPECT_EQ(lim.lookahead(), 480u);
  SignalInfo in[1] = {SignalInfo::latency(10.0)};
  SignalInfo out[1];
  lim.route(in, out);
  EXPECT_EQ(out[0].kind, SignalInfo::Kind::Latency);
  EXPECT_EQ(out[0].value, 490.0);
  // Absurd and broken times are held: NaN and negative act as 0, long times at the cap.
  EXPECT_EQ(Limiter(std::nanf(""), 0.1f).lookahead(), 0u);
  EXPECT_EQ(Limiter(-1.0f, 0.1f).lookahead(), 0u);
  EXPECT_EQ(Limiter(1e9f, 0.1f).lookahead(), 44100u);
}

TEST(Limiter, ResetClearsStateAndProcessingAllocatesNothing) {
  Limiter lim(0.003f, 0.05f);
  const auto x = hostile_signal(6000);
  testing::HeapTraffic traffic;
  const auto first = run_blocks(lim, Channels{x}, x.size(), 64, &traffic)[0];
  EXPECT_EQ(traffic.allocations, 0u);
  EXPECT_EQ(traffic.frees, 0u);
  const auto reset = testing::reset_traffic(lim);
  EXPECT_EQ(reset.allocations + reset.frees, 0u);
  const auto again = run_blocks(lim, Channels{x}, x.size())[0];
  EXPECT_EQ(first, again);
}

TEST(Limiter, AReleaseSettingIsTheConstructorsReleaseAndKeepsTheLookAhead) {
  const auto x = hostile_signal(12000);
  Limiter moved(0.002f, 0.5f);
  Limiter built(0.002f, 0.02f);
  moved.set(Setting::release(0.02f));
  moved.set(Setting::attack(0.1f));  // the look-ahead stays as built
  EXPECT_EQ(moved.lookahead(), built.lookahead());
  testing::HeapTraffic traffic;
  EXPECT_EQ(run_blocks(moved, Channels{x}, x.size(), 64, &traffic),
            run_blocks(built, Channels{x}, x.size(), 64));
  EXPECT_EQ(traffic.allocations, 0u);
}

}  // namespace
}  // namespace tovix::units
