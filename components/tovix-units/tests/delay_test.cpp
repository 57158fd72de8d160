#include "tovix/units/delay.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "run_unit.hpp"

namespace tovix::units {
namespace {

using testing::Channels;
using testing::run_blocks;
using testing::run_ticks;

std::size_t first_nonzero(const std::vector<float>& y) {
  for (std::size_t i = 0; i < y.size(); ++i) {
    if (y[i] != 0.0f) return i;
  }
  return y.size();
}

TEST(Delay, ImpulseComesOutAfterExactlyTheRoundedSampleCount) {
  struct Case {
    double seconds;
    double rate;
    std::size_t samples;
  };
  const Case cases[] = {
      {0.25, 44100.0, 11025},  {0.001, 48000.0, 48},   {1.5 / 44100.0, 44100.0, 2},  // half up
      {0.0, 44100.0, 0},       {-1.0, 44100.0, 0},     {3.0, 44100.0, 132300},  // no 2 s cap
      {1.0 / 44100.0, 44100.0, 1}, {0.03, 96000.0, 2880},
  };
  for (const auto& c : cases) {
    for (std::size_t block : {std::size_t{64}, std::size_t{37}, std::size_t{1}}) {
      Delay d(c.seconds);
      d.set_sample_rate(c.rate);
      ASSERT_EQ(d.length(), c.samples) << c.seconds;
      const std::size_t frames = c.samples + 200;
      const auto y = run_blocks(d, Channels{testing::impulse(frames, 5)}, frames, block)[0];
      EXPECT_EQ(first_nonzero(y), c.samples + 5) << c.seconds << " block " << block;
      EXPECT_EQ(y[c.samples + 5], 1.0f);
    }
  }
}

TEST(Delay, CarriesASignalUnchangedAndAgreesWithTicks) {
  Delay a(0.001);
  Delay b(0.001);
  const auto x = testing::noise(1000);
  const auto ya = run_blocks(a, Channels{x}, x.size(), 29)[0];
  const auto yb = run_ticks(b, Channels{x}, x.size())[0];
  EXPECT_EQ(ya, yb);
  for (std::size_t i = 44; i < x.size(); ++i) ASSERT_EQ(ya[i], x[i - 44]);
}

TEST(Delay, AMovableLineMovesToTheInputOfThatManySamplesAgo) {
  // Built at 1 ms (44 samples) with room for 10 ms: it plays as the fixed line of 1 ms.
  const auto x = testing::noise(3000);
  Delay fixed(0.001);
  Delay movable(0.001, 0.01);
  EXPECT_EQ(run_blocks(movable, Channels{x}, x.size(), 29),
            run_blocks(fixed, Channels{x}, x.size(), 29));
  // Moved while running, each block reads the input of its new length ago; longer than its room
  // is held at its room; 0 passes the input; a fixed line ignores the setting.
  movable.reset();
  struct Move {
    float seconds;
    std::size_t samples;
  };
  // (0.005 as a float is a little under: 220.4999... samples.)
  const Move moves[] = {{0.005f, 220}, {0.002f, 88}, {1.0f, 441}, {0.0f, 0}, {0.001f, 44}};
  std::vector<float> y(64);
  std::size_t t = 0;
  for (int round = 0; round < 4; ++round) {
    for (const Move& m : moves) {
      {
        testing::AllocationScope scope;
        movable.set(Setting::time(m.seconds));
        EXPECT_EQ(scope.allocations(), 0u);
      }
      EXPECT_EQ(movable.length(), m.samples) << m.seconds;
      const float* in = x.data() + t;
      float* out = y.data();
      movable.process(64, &in, &out);
      for (std::size_t i = 0; i < 64; ++i) {
        const std::size_t at = t + i;
        ASSERT_EQ(y[i], at >= m.samples ? x[at - m.samples] : 0.0f) << m.seconds << " at " << at;
      }
      t += 64;
    }
  }
  fixed.set(Setting::time(0.005f));
  EXPECT_EQ(fixed.length(), 44u);
}

TEST(Delay, AbsurdTimesAreHeldAtTheLimit) {
  Delay d(1e12);
  EXPECT_EQ(d.length(), static_cast<std::size_t>(DELAY_MAX_S * DEFAULT_SAMPLE_RATE));
  Delay n(std::nan(""));
  EXPECT_EQ(n.length(), 0u);
}

TEST(Delay, RoutesLatency) {
  Delay d(0.5);
  d.set_sample_rate(48000.0);
  SignalInfo in[1] = {SignalInfo::latency(3.0)};
  SignalInfo out[1];
  d.route(in, out);
  EXPECT_EQ(out[0].kind, SignalInfo::Kind::Latency);
  EXPECT_EQ(out[0].value, 24003.0);
}

TEST(SampleDelay, DelaysByOneSampleAndResets) {
  SampleDelay z;
  EXPECT_EQ(z.filter_mono(1.0f), 0.0f);
  EXPECT_EQ(z.filter_mono(2.0f), 1.0f);
  z.reset();
  EXPECT_EQ(z.filter_mono(3.0f), 0.0f);
  EXPECT_EQ(z.filter_mono(0.0f), 3.0f);
}

// A ramp x[n] = n through the tap: linear interpolation of a ramp is exact, so the output tells
// the delay that was read, fractions included.
TEST(TapDelay, ReadsTheTimeGivenPerSampleWithLinearInterpolation) {
  const double rate = DEFAULT_SAMPLE_RATE;
  // The time input is single precision; the delay read is that value times the rate.
  auto samples_of = [&](double samples) {
    return static_cast<double>(static_cast<float>(samples / rate)) * rate;
  };
  struct Case {
    float time_s;
    double expected_samples;
  };
  const Case cases[] = {
      {static_cast<float>(10.0 / rate), samples_of(10.0)},
      {static_cast<float>(10.25 / rate), samples_of(10.25)},
      {static_cast<float>(0.5 / rate), samples_of(0.5)},
      {0.0f, 0.0},            // the sample just written
      {5.0f, 2.0 * rate},     // above the range: held at 2 s
      {-1.0f, 0.0},           // below: held at 0
      {std::nanf(""), 0.0},   // NaN: the low end
  };
  const std::size_t frames = 2 * 44100 + 2000;
  std::vector<float> ramp(frames);
  for (std::size_t i = 0; i < frames; ++i) ramp[i] = static_cast<float>(i);
  for (const auto& c : cases) {
    TapDelay tap(0.0, 2.0);
    const std::vector<float> times(frames, c.time_s);
    const auto y = run_blocks(tap, Channels{ramp, times}, frames)[0];
    const std::size_t at = frames - 1;
    EXPECT_NEAR(y[at], static_cast<double>(at) - c.expected_samples, 1e-2) << c.time_s;
  }
}

TEST(TapDelay, ImpulseAtAWholeSampleDelayAndBetweenSamples) {
  TapDelay tap(0.001, 0.08);
  const std::size_t frames = 400;
  const std::vector<float> times(frames, static_cast<float>(100.0 / DEFAULT_SAMPLE_RATE));
  auto y = run_blocks(tap, Channels{testing::impulse(frames, 3), times}, frames)[0];
  EXPECT_EQ(first_nonzero(y), 103u);
  EXPECT_NEAR(y[103], 1.0f, 1e-4f);

  tap.reset();
  const std::vector<float> half(frames, static_cast<float>(100.5 / DEFAULT_SAMPLE_RATE));
  y = run_blocks(tap, Channels{testing::impulse(frames, 3), half}, frames)[0];
  EXPECT_NEAR(y[103], 0.5f, 1e-3f);
  EXPECT_NEAR(y[104], 0.5f, 1e-3f);
  // Times below the range are held at its low end (1 ms = 44.1 samples).
  tap.reset();
  const std::vector<float> zero(frames, 0.0f);
  y = run_blocks(tap, Channels{testing::impulse(frames, 3), zero}, frames)[0];
  EXPECT_EQ(first_nonzero(y), 3u + 44u);
}

TEST(Delays, ProcessingAllocatesNothing) {
  Delay d(0.01);
  TapDelay t(0.0, 2.0);
  SampleDelay z;
  const auto x = testing::noise(3000);
  const std::vector<float> times(3000, 0.3f);
  testing::HeapTraffic a, b, c;
  run_blocks(d, Channels{x}, x.size(), 64, &a);
  run_blocks(t, Channels{x, times}, x.size(), 64, &b);
  run_blocks(z, Channels{x}, x.size(), 64, &c);
  for (const auto& h : {a, b, c, testing::reset_traffic(d), testing::reset_traffic(t)}) {
    EXPECT_EQ(h.allocations, 0u);
    EXPECT_EQ(h.frees, 0u);
  }
}

}  // namespace
}  // namespace tovix::units
