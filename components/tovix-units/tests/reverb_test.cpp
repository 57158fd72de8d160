#include "tovix/units/reverb.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "run_unit.hpp"

namespace tovix::units {
namespace {

using testing::Channels;
using testing::run_blocks;
using testing::run_ticks;

// Energy of both channels over consecutive windows of `window` samples.
std::vector<double> window_energy(const Channels& y, std::size_t window) {
  std::vector<double> e(y[0].size() / window, 0.0);
  for (std::size_t w = 0; w < e.size(); ++w) {
    for (std::size_t i = w * window; i < (w + 1) * window; ++i) {
      e[w] += static_cast<double>(y[0][i]) * y[0][i] + static_cast<double>(y[1][i]) * y[1][i];
    }
  }
  return e;
}

bool all_finite(const Channels& y) {
  for (const auto& ch : y) {
    for (float v : ch) {
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

TEST(FdnReverb, ImpulseTailDecaysAtTheStatedTimeWithoutBlowingUp) {
  struct Case {
    float room;
    float time;
    float damping;
  };
  const Case cases[] = {
      {20.0f, 1.0f, 0.5f}, {10.0f, 0.3f, 0.0f}, {30.0f, 2.0f, 1.0f}, {1.0f, 0.5f, 0.2f},
  };
  const std::size_t rate = 44100;
  for (const auto& c : cases) {
    FdnReverb rv(c.room, c.time, c.damping);
    const std::size_t frames = static_cast<std::size_t>(3.0f * c.time * rate) + rate / 2;
    const auto y = run_blocks(
        rv, Channels{testing::impulse(frames), testing::impulse(frames, 0, 0.5f)}, frames);
    ASSERT_TRUE(all_finite(y));
    // After the build-up, each quarter second holds less energy than the one before it.
    const auto e = window_energy(y, rate / 4);
    for (std::size_t w = 1; w + 1 < e.size(); ++w) {
      EXPECT_LT(e[w + 1], e[w]) << "room " << c.room << " time " << c.time << " window " << w;
    }
    // One decay time later the level has fallen by about 60 dB (energy by 1e-6); damping only
    // makes it fall faster.
    const std::size_t tenth = rate / 10;
    const auto early = window_energy(y, tenth);
    const auto t_windows = static_cast<std::size_t>(std::lround(c.time * 10.0f));
    const double drop = early[1 + t_windows] / early[1];
    EXPECT_LT(drop, 1e-5) << c.room << " " << c.time;
    if (c.damping == 0.0f) {
      EXPECT_GT(drop, 1e-8);
    }
  }
}

TEST(FdnReverb, LongestDecayWithLoudSustainedInputStaysBounded) {
  FdnReverb rv(100.0f, 100.0f, 0.0f);
  const std::size_t frames = 44100 * 10;
  std::vector<float> loud(frames, 1.0f);  // DC at full scale
  const auto noise = testing::noise(frames);
  const auto y = run_blocks(rv, Channels{loud, noise}, frames);
  ASSERT_TRUE(all_finite(y));
  float peak = 0.0f;
  for (const auto& ch : y) {
    for (float v : ch) peak = std::max(peak, std::fabs(v));
  }
  // The loop gains are below 1: the level saturates instead of growing without bound.
  EXPECT_LT(peak, 1000.0f);
}

TEST(FdnReverb, HoldsParametersToTheirRangesAndSetsLoopGainsFromTheDecayTime) {
  const FdnReverb low(0.5f, 0.05f, 2.0f);
  EXPECT_EQ(low.room(), 1.0f);
  EXPECT_EQ(low.decay(), 0.1f);
  EXPECT_EQ(low.damping(), 1.0f);
  const FdnReverb odd(std::nanf(""), std::nanf(""), -1.0f);
  EXPECT_EQ(odd.room(), 1.0f);
  EXPECT_EQ(odd.decay(), 0.1f);
  EXPECT_EQ(odd.damping(), 0.0f);
  const FdnReverb huge(1e9f, 1e9f, 0.5f);
  EXPECT_EQ(huge.room(), FDN_MAX_ROOM_M);
  EXPECT_EQ(huge.decay(), FDN_MAX_DECAY_S);

  FdnReverb rv(20.0f, 2.0f, 0.3f);
  for (double rate : {44100.0, 96000.0}) {
    rv.set_sample_rate(rate);
    for (std::size_t i = 0; i < FdnReverb::LINES; ++i) {
      const double d = static_cast<double>(rv.line_length(i)) / rate;
      EXPECT_NEAR(rv.line_gain(i), std::pow(10.0, -3.0 * d / 2.0), 1e-6);
      if (i > 0) {
        EXPECT_GT(rv.line_length(i), rv.line_length(i - 1));
      }
    }
  }
}

TEST(FdnReverb, BlocksMatchTicksWhateverTheRingLengths) {
  // Tiny rooms have rings shorter than a block; blocks run in stretches between ring ends.
  const auto x = testing::noise(9000);
  const auto x2 = testing::noise(9000, 1.0f, 9u);
  for (float room : {1.0f, 3.0f, 20.0f, 100.0f}) {
    for (std::size_t block : {std::size_t{64}, std::size_t{37}, std::size_t{1}}) {
      FdnReverb a(room, 2.0f, 0.3f);
      FdnReverb b(room, 2.0f, 0.3f);
      EXPECT_EQ(run_blocks(a, Channels{x, x2}, x.size(), block),
                run_ticks(b, Channels{x, x2}, x.size()))
          << room << " m, blocks of " << block;
    }
  }
}

TEST(FdnReverb, SilenceInGivesSilenceOutAfterResetAndProcessingAllocatesNothing) {
  FdnReverb a(20.0f, 1.0f, 0.5f);
  FdnReverb b(20.0f, 1.0f, 0.5f);
  const auto x = testing::noise(6000);
  const auto x2 = testing::noise(6000, 1.0f, 4u);
  testing::HeapTraffic ta, tb;
  const auto ya = run_blocks(a, Channels{x, x2}, x.size(), 64, &ta);
  const auto yb = run_ticks(b, Channels{x, x2}, x.size(), &tb);
  EXPECT_EQ(ya, yb);
  EXPECT_EQ(ta.allocations + ta.frees + tb.allocations + tb.frees, 0u);
  const auto reset = testing::reset_traffic(a);
  EXPECT_EQ(reset.allocations + reset.frees, 0u);
  const std::vector<float> silence(3000, 0.0f);
  const auto quiet = run_blocks(a, Channels{silence, silence}, silence.size());
  for (const auto& ch : quiet) EXPECT_EQ(*std::max_element(ch.begin(), ch.end()), 0.0f);
}

TEST(FdnReverb, SettingsAreTheConstructorsAndAMovableRoomMovesItsLines) {
  const auto x = testing::noise(6000);
  const std::vector<float> quiet(2000, 0.0f);
  const auto run = [](FdnReverb& r, const std::vector<float>& in) {
    return run_blocks(r, Channels{in, in}, in.size(), 61);
  };
  // A movable room at the size it was built with plays as the fixed reverb of that size.
  FdnReverb fixed(20.0f, 1.5f, 0.3f);
  FdnReverb movable(20.0f, 1.5f, 0.3f, true);
  EXPECT_EQ(run(movable, x), run(fixed, x));
  // Silent so far, then set: as the reverb built with the new figures (held as it holds them).
  struct Case {
    Setting setting;
    float room, time, damping;
  };
  const Case cases[] = {
      {Setting::room(28.0f), 28.0f, 1.5f, 0.3f},
      {Setting::room(11.0f), 11.0f, 1.5f, 0.3f},
      {Setting::room(500.0f), FDN_MAX_ROOM_M, 1.5f, 0.3f},
      {Setting::time(4.0f), 20.0f, 4.0f, 0.3f},
      {Setting::time(0.0f), 20.0f, 0.1f, 0.3f},
      {Setting::damping(0.9f), 20.0f, 1.5f, 0.9f},
  };
  for (const Case& c : cases) {
    FdnReverb moved(20.0f, 1.5f, 0.3f, true);
    FdnReverb built(c.room, c.time, c.damping);
    run(moved, quiet);
    {
      testing::AllocationScope scope;
      moved.set(c.setting);
      EXPECT_EQ(scope.allocations(), 0u);
    }
    EXPECT_EQ(run(moved, x), run(built, x)) << c.room << " m, " << c.time << " s, " << c.damping;
  }
  // A reverb built without a movable room keeps its size.
  FdnReverb kept(20.0f, 1.5f, 0.3f);
  const std::size_t length = kept.line_length(0);
  kept.set(Setting::room(28.0f));
  EXPECT_EQ(kept.line_length(0), length);
  EXPECT_EQ(kept.room(), 20.0f);
}

}  // namespace
}  // namespace tovix::units
