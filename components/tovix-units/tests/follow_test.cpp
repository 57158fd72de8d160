#include "tovix/units/follow.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "run_unit.hpp"

namespace tovix::units {
namespace {

using testing::Channels;
using testing::run_blocks;
using testing::run_ticks;

constexpr std::size_t LEAD = 16;  // samples of the old level before the step

// Index (counted from the step's own sample) of the first output at or past half of the step.
std::size_t halfway_index(const std::vector<float>& y, float from, float to) {
  const float half = from + 0.5f * (to - from);
  for (std::size_t i = LEAD; i < y.size(); ++i) {
    if ((to > from && y[i] >= half) || (to < from && y[i] <= half)) return i - LEAD;
  }
  return y.size();
}

std::vector<float> step_signal(std::size_t frames, float from, float to) {
  std::vector<float> x(frames, to);
  std::fill(x.begin(), x.begin() + LEAD, from);
  return x;
}

struct HalfwayCase {
  float seconds;
  double rate;
};

const HalfwayCase HALFWAY_CASES[] = {
    {0.008f, 44100.0},  // 352.8 samples
    {0.01f, 44100.0},   {0.005f, 48000.0}, {0.1f, 96000.0},
    {0.0005f, 44100.0}, {1.0f, 48000.0},   {3e-5f, 44100.0},  // about one sample
};

TEST(Follow, ReachesHalfOfAStepAtItsHalfwayTime) {
  for (const auto& c : HALFWAY_CASES) {
    Follow f(c.seconds);
    f.set_sample_rate(c.rate);  // the coefficient follows the real rate
    const double h = static_cast<double>(c.seconds) * c.rate;
    const std::size_t frames = LEAD + static_cast<std::size_t>(h * 3) + 16;
    const auto y = run_blocks(f, Channels{step_signal(frames, 0.0f, 1.0f)}, frames)[0];
    const std::size_t k = halfway_index(y, 0.0f, 1.0f);
    // Output sample k is k samples after the step: it crosses 0.5 within one sample of h.
    EXPECT_GE(static_cast<double>(k), h - 1.0) << c.seconds << " s at " << c.rate;
    EXPECT_LT(static_cast<double>(k), h + 1.0) << c.seconds << " s at " << c.rate;
  }
}

TEST(Follow, StartsFromItsFirstInputAndAgainAfterReset) {
  Follow f(0.05f);
  EXPECT_FLOAT_EQ(f.filter_mono(0.7f), 0.7f);
  EXPECT_FLOAT_EQ(f.filter_mono(0.7f), 0.7f);
  f.reset();
  EXPECT_FLOAT_EQ(f.filter_mono(-0.3f), -0.3f);
}

// A follower that starts from zero fades in: a signal present from the first sample is a step
// from zero, half covered at the halfway time (8 ms is 352.8 samples at 44100 Hz), and reset
// starts the fade again.
TEST(Follow, CanStartFromZeroAndFadeIn) {
  Follow f(0.008f, FollowStart::Zero);
  const std::size_t frames = 2000;
  const Channels ones{std::vector<float>(frames, 1.0f)};
  const auto y = run_blocks(f, ones, frames)[0];
  EXPECT_GT(y[0], 0.0f);
  EXPECT_LT(y[0], 1e-6f);
  const auto k = static_cast<double>(std::find_if(y.begin(), y.end(), [](float v) { return v >= 0.5f; }) - y.begin());
  EXPECT_GE(k, 352.8 - 1.0);
  EXPECT_LT(k, 352.8 + 1.0);
  f.reset();
  const auto again = run_ticks(f, ones, frames)[0];
  for (std::size_t i = 0; i < frames; ++i) ASSERT_NEAR(again[i], y[i], 1e-7f) << i;
}

TEST(Follow, ZeroTimePassesThrough) {
  Follow f(0.0f);
  for (float x : {0.0f, 1.0f, -2.0f, 0.25f}) EXPECT_EQ(f.filter_mono(x), x);
  Follow nan_time(std::nanf(""));
  EXPECT_EQ(nan_time.filter_mono(0.0f), 0.0f);
  EXPECT_EQ(nan_time.filter_mono(1.0f), 1.0f);
}

TEST(Follow, LongTimesSettleOnTheTarget) {
  // Single-precision state would stall short of the target with a pole this close to 1.
  Follow f(2.0f);
  f.set_sample_rate(48000.0);
  const std::size_t frames = 48000 * 40;
  const auto y = run_blocks(f, Channels{step_signal(frames, 0.0f, 1.0f)}, frames)[0];
  EXPECT_NEAR(y.back(), 1.0f, 1e-6f);
}

TEST(Follow, SettingATimeChangesTheLaw) {
  Follow f(1.0f);
  f.set(Setting::time(0.01f));
  const double h = 0.01 * DEFAULT_SAMPLE_RATE;
  const std::size_t frames = 2000;
  const auto y = run_blocks(f, Channels{step_signal(frames, 0.0f, 1.0f)}, frames)[0];
  const auto k = static_cast<double>(halfway_index(y, 0.0f, 1.0f));
  EXPECT_GE(k, h - 1.0);
  EXPECT_LT(k, h + 1.0);
}

TEST(AFollow, UsesAttackTimeRisingAndReleaseTimeFalling) {
  struct Case {
    float attack;
    float release;
    float from;
    float to;
  };
  const Case cases[] = {
      {0.005f, 0.2f, 0.0f, 1.0f},   // rising: attack 220.5 samples
      {0.005f, 0.2f, 1.0f, 0.0f},   // falling: release 8820 samples
      {0.05f, 0.001f, -1.0f, 1.0f},
      {0.05f, 0.001f, 1.0f, -1.0f},
  };
  for (const auto& c : cases) {
    AFollow f(c.attack, c.release);
    const double h = static_cast<double>(c.to > c.from ? c.attack : c.release) * DEFAULT_SAMPLE_RATE;
    const std::size_t frames = LEAD + static_cast<std::size_t>(h * 3) + 16;
    const auto y = run_blocks(f, Channels{step_signal(frames, c.from, c.to)}, frames)[0];
    const auto k = static_cast<double>(halfway_index(y, c.from, c.to));
    EXPECT_GE(k, h - 1.0) << c.from << " -> " << c.to;
    EXPECT_LT(k, h + 1.0) << c.from << " -> " << c.to;
  }
}

TEST(AFollow, FollowsARectifiedBurstUpQuicklyAndDownSlowly) {
  AFollow f(0.001f, 0.1f);
  std::vector<float> x(20000, 0.0f);
  for (std::size_t i = 1000; i < 3000; ++i) x[i] = 1.0f;
  const auto y = run_blocks(f, Channels{x}, x.size())[0];
  EXPECT_GT(y[1000 + 200], 0.99f);   // 4.5 attack halfway times in
  EXPECT_GT(y[3000 + 2205], 0.5f);   // half a release time after the burst
  EXPECT_LT(y[3000 + 8820], 0.5f);   // two release halfway times after
  EXPECT_GE(*std::min_element(y.begin(), y.end()), 0.0f);
}

TEST(AFollow, CanStartFromZeroInsteadOfTheFirstInput) {
  AFollow f(0.001f, 0.01f, FollowStart::Zero);
  const float first = f.filter_mono(1.0f);
  EXPECT_GT(first, 0.0f);
  EXPECT_LT(first, 0.01f);  // attacked like any later step
  for (int i = 0; i < 2000; ++i) f.filter_mono(1.0f);
  f.reset();
  EXPECT_FLOAT_EQ(f.filter_mono(1.0f), first);
  AFollow primed(0.001f, 0.01f);
  EXPECT_EQ(primed.filter_mono(1.0f), 1.0f);
}

TEST(Follow, TimesBecomeSampleCountsInSinglePrecision) {
  // 0.15 s at 44100 Hz is 6615.0005 samples as a single-precision product.
  EXPECT_EQ(Follow(0.15f).pole(), three_stage_halfway_pole(static_cast<double>(6615.0005f)));
  Follow f(0.15f);
  f.set_sample_rate(48000.0);
  EXPECT_EQ(f.pole(), three_stage_halfway_pole(static_cast<double>(0.15f * 48000.0f)));
}

TEST(Followers, BlockAndFrameProcessingAgreeAndAllocateNothing) {
  const auto x = testing::noise(5000);
  Follow a(0.003f);
  Follow b(0.003f);
  AFollow c(0.001f, 0.02f);
  AFollow d(0.001f, 0.02f);
  testing::HeapTraffic t1, t2, t3, t4;
  const auto ya = run_blocks(a, Channels{x}, x.size(), 37, &t1);
  const auto yb = run_ticks(b, Channels{x}, x.size(), &t2);
  const auto yc = run_blocks(c, Channels{x}, x.size(), 64, &t3);
  const auto yd = run_ticks(d, Channels{x}, x.size(), &t4);
  EXPECT_EQ(ya, yb);
  EXPECT_EQ(yc, yd);
  for (const auto& t : {t1, t2, t3, t4}) {
    EXPECT_EQ(t.allocations, 0u);
    EXPECT_EQ(t.frees, 0u);
  }
}

TEST(Followers, PassConstantsAndLatencyThroughRouting) {
  Follow f(0.01f);
  SignalInfo in[1] = {SignalInfo::constant(0.25)};
  SignalInfo out[1];
  f.route(in, out);
  EXPECT_EQ(out[0].kind, SignalInfo::Kind::Constant);
  EXPECT_EQ(out[0].value, 0.25);
}

// A follower that starts from zero fades a constant in, so only a zero constant stays known.
TEST(Followers, RoutingKnowsThatAFollowerFromZeroFadesIn) {
  struct Case {
    FollowStart start;
    SignalInfo input;
    SignalInfo::Kind want;
  };
  const Case cases[] = {
      {FollowStart::FirstInput, SignalInfo::constant(0.25), SignalInfo::Kind::Constant},
      {FollowStart::Zero, SignalInfo::constant(0.25), SignalInfo::Kind::Unknown},
      {FollowStart::Zero, SignalInfo::constant(0.0), SignalInfo::Kind::Constant},
      {FollowStart::Zero, SignalInfo::latency(12.0), SignalInfo::Kind::Latency},
  };
  for (const auto& c : cases) {
    Follow f(0.01f, c.start);
    AFollow a(0.01f, 0.1f, c.start);
    SignalInfo in[1] = {c.input};
    SignalInfo out[1];
    f.route(in, out);
    EXPECT_EQ(out[0].kind, c.want) << c.input.value;
    a.route(in, out);
    EXPECT_EQ(out[0].kind, c.want) << c.input.value;
  }
}

TEST(ThreeStageHalfwayPole, IsZeroForNoTimeAndGrowsWithTime) {
  EXPECT_EQ(three_stage_halfway_pole(0.0), 0.0);
  EXPECT_EQ(three_stage_halfway_pole(-5.0), 0.0);
  EXPECT_EQ(three_stage_halfway_pole(std::nan("")), 0.0);
  EXPECT_LT(three_stage_halfway_pole(10.0), three_stage_halfway_pole(100.0));
  EXPECT_LT(three_stage_halfway_pole(1e7), 1.0);
}

TEST(AFollow, AttackAndReleaseSettingsAreTheConstructorsTimes) {
  // Set before it runs: as the follower built with those times.
  const auto x = testing::noise(4000);
  AFollow moved(0.01f, 0.1f);
  AFollow built(0.002f, 0.05f);
  moved.set(Setting::attack(0.002f));
  moved.set(Setting::release(0.05f));
  moved.set(Setting::time(1.0f));  // not a follower's own: ignored
  EXPECT_EQ(run_blocks(moved, Channels{x}, x.size(), 37),
            run_blocks(built, Channels{x}, x.size(), 37));
}

}  // namespace
}  // namespace tovix::units
