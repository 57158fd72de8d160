#include "tovix/units/envelope.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "run_unit.hpp"

namespace tovix::units {
namespace {

using testing::Channels;
using testing::run_blocks;
using testing::run_ticks;

// Records every evaluation time into a fixed array (no allocation on the audio path).
struct TimeLog {
  std::array<double, 4096> times{};
  std::size_t count{0};
};

TEST(Envelope, InterpolatesLinearlyBetweenSegmentEnds) {
  // A linear function is reproduced exactly at every sample, whatever the segment lengths.
  auto env = make_envelope([](double t) { return static_cast<float>(3.0 * t); });
  const std::size_t frames = 5000;
  const auto y = run_blocks(env, Channels{}, frames, 37)[0];
  for (std::size_t n = 0; n < frames; ++n) {
    ASSERT_NEAR(y[n], 3.0 * static_cast<double>(n) / DEFAULT_SAMPLE_RATE, 1e-5) << n;
  }
}

TEST(Envelope, EvaluatesAtJitteredSegmentEndsOfAboutTwoMilliseconds) {
  auto log = std::make_shared<TimeLog>();
  auto env = make_envelope([log](double t) {
    if (log->count < log->times.size()) log->times[log->count++] = t;
    return 0.0f;
  });
  const std::size_t frames = 44100;
  run_blocks(env, Channels{}, frames);
  ASSERT_GT(log->count, 300u);
  EXPECT_EQ(log->times[0], 0.0);  // the start value
  const double period = 1.0 / DEFAULT_SAMPLE_RATE;
  const double shortest = std::round(0.75 * ENVELOPE_INTERVAL_S / period);
  const double longest = std::round(1.25 * ENVELOPE_INTERVAL_S / period);
  double min_len = 1e9;
  double max_len = 0.0;
  for (std::size_t i = 2; i < log->count; ++i) {
    const double len = (log->times[i] - log->times[i - 1]) / period;
    EXPECT_NEAR(len, std::round(len), 1e-6);  // segments are whole samples
    min_len = std::min(min_len, len);
    max_len = std::max(max_len, len);
  }
  EXPECT_GE(min_len, shortest - 1e-6);
  EXPECT_LE(max_len, longest + 1e-6);
  EXPECT_GT(max_len - min_len, 10.0);  // the lengths really vary
}

TEST(Envelope, ReadsItsInputsOnlyAtSegmentStarts) {
  // f(t, gate) = gate: the output ramps to the gate seen at the start of each segment.
  auto env = make_envelope(1, [](double, const float* in) { return in[0]; });
  const std::size_t frames = 2000;
  std::vector<float> gate(frames, 0.0f);
  for (std::size_t i = 500; i < frames; ++i) gate[i] = 1.0f;
  const auto y = run_blocks(env, Channels{gate}, frames)[0];
  // Nothing moves before the first segment start at or after sample 500, and the ramp then takes
  // one segment (66 to 110 samples) to reach 1.
  std::size_t first_move = frames;
  for (std::size_t i = 0; i < frames; ++i) {
    if (y[i] != 0.0f) {
      first_move = i;
      break;
    }
  }
  EXPECT_GT(first_move, 500u);
  EXPECT_LE(first_move, 500u + 111u);
  EXPECT_EQ(y[first_move + 115], 1.0f);
}

TEST(Envelope, SeedComesFromTheHashAndResetRestartsTheClock) {
  auto make = [] {
    return make_envelope([](double t) { return static_cast<float>(std::sin(100.0 * t)); });
  };
  auto a = make();
  auto b = make();
  const std::size_t frames = 3000;
  EXPECT_EQ(run_blocks(a, Channels{}, frames)[0], run_blocks(b, Channels{}, frames)[0]);

  auto c = make();
  c.ping(false, 0x1234);
  auto d = make();
  d.ping(false, 0x1234);
  auto e = make();
  e.ping(false, 0x9999);
  const auto yc = run_blocks(c, Channels{}, frames)[0];
  EXPECT_EQ(yc, run_blocks(d, Channels{}, frames)[0]);
  EXPECT_NE(yc, run_blocks(e, Channels{}, frames)[0]);
  // A probe reports the hash without changing the seed.
  EXPECT_EQ(c.ping(true, 7), hash_step(7, ENVELOPE_ID));

  c.reset();
  EXPECT_EQ(run_blocks(c, Channels{}, frames)[0], yc);
}

TEST(Envelope, FollowsTheSampleRateAndProcessesWithoutAllocating) {
  auto a = make_envelope([](double t) { return static_cast<float>(t); });
  auto b = make_envelope([](double t) { return static_cast<float>(t); });
  a.set_sample_rate(96000.0);
  b.set_sample_rate(96000.0);
  testing::HeapTraffic ta, tb;
  const auto ya = run_blocks(a, Channels{}, 9600, 64, &ta)[0];
  const auto yb = run_ticks(b, Channels{}, 9600, &tb)[0];
  EXPECT_EQ(ya, yb);
  EXPECT_NEAR(ya[9599], 9599.0 / 96000.0, 1e-6);
  EXPECT_EQ(ta.allocations + ta.frees + tb.allocations + tb.frees, 0u);
}

TEST(Envelope, SegmentLengthsAreTheRoundedJitteredIntervalAtEveryRate) {
  // Each segment is ENVELOPE_INTERVAL_S times its jitter factor in samples, rounded half away
  // from 0, at least 1 and at most 1e9: the evaluation times are the sums of those lengths, at
  // rates whose segments are one sample, hundreds of samples, or capped.
  for (const double rate : {100.0, 999.0, 44100.0, 48000.0, 96000.0, 192000.0, 1e12}) {
    auto log = std::make_shared<TimeLog>();
    auto env = make_envelope([log](double t) {
      if (log->count < log->times.size()) log->times[log->count++] = t;
      return 0.0f;
    });
    env.set_sample_rate(rate);
    env.reset();
    const std::size_t frames = rate > 1e9 ? 3 : 3000;
    run_blocks(env, Channels{}, frames, 61);
    detail::JitterSource jitter(hash_step(ROOT_HASH, ENVELOPE_ID));
    const double period = 1.0 / rate;
    double clock = 0.0;
    ASSERT_GT(log->count, 1u);
    for (std::size_t i = 1; i < log->count; ++i) {
      const double samples = std::round(ENVELOPE_INTERVAL_S * jitter.next_factor() / period);
      const double length = samples < 1.0 ? 1.0 : std::min(samples, 1e9);
      clock += length * period;
      ASSERT_EQ(log->times[i], clock) << rate << " segment " << i;
    }
  }
}

TEST(Envelope, EachSampleIsItsSegmentsLineStepped) {
  // Sample k of a segment of n samples from a to b is float(a + (b - a) * (k * (1 / n))), the step
  // 1 / n the quotient itself, for segments shorter and longer than the lengths whose steps are
  // looked up (some of each at the higher rate).
  for (const double rate : {48000.0, 560000.0}) {
    const auto f = [](double t) { return static_cast<float>(std::sin(700.0 * t) + 1e3 * t); };
    auto env = make_envelope(f);
    env.set_sample_rate(rate);
    env.reset();
    const std::size_t frames = 30000;
    const auto y = run_blocks(env, Channels{}, frames, 61)[0];
    detail::JitterSource jitter(hash_step(ROOT_HASH, ENVELOPE_ID));
    const double period = 1.0 / rate;
    double clock = 0.0;
    bool shorter = false;
    bool longer = false;
    for (std::size_t i = 0; i < frames;) {
      const double samples = std::round(ENVELOPE_INTERVAL_S * jitter.next_factor() / period);
      const auto n = static_cast<std::uint32_t>(std::max(samples, 1.0));
      shorter |= n < detail::RECIPROCAL_LENGTHS;
      longer |= n >= detail::RECIPROCAL_LENGTHS;
      const auto a = static_cast<double>(f(clock));
      clock += static_cast<double>(n) * period;
      const double rise = static_cast<double>(f(clock)) - a;
      const double step = 1.0 / static_cast<double>(n);
      for (std::uint32_t k = 0; k < n && i < frames; ++k, ++i) {
        const auto want = static_cast<float>(a + rise * (static_cast<double>(k) * step));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(y[i]), std::bit_cast<std::uint32_t>(want)) << rate << " sample " << i;
      }
    }
    EXPECT_TRUE(shorter) << rate;
    EXPECT_EQ(longer, rate > 100000.0) << rate;
  }
}

TEST(Envelope, IdleLanesReadAsZeroWhileTheirGroupIsKept) {
  // Idle lanes' lines are set once, when a stamped group's envelopes are taken; over many runs
  // of the kept group (and a new stamp between) they stay 0 on every frame while the live lanes
  // run on.
  for (std::size_t width = lane_width(); width >= 4; width /= 2) {
    const std::size_t live = width - 3;
    std::vector<Envelope<float (*)(double, const float*)>> envs;
    for (std::size_t l = 0; l < live; ++l) {
      envs.push_back(make_envelope(1, +[](double t, const float* g) { return static_cast<float>(1.0 + g[0] * t); }));
      envs.back().ping(false, 100 + l);
    }
    std::vector<Unit*> group(width, &envs[0]);
    for (std::size_t l = 0; l < live; ++l) group[l] = &envs[l];
    const auto form = envs[0].lane_form();
    LaneBuffer in(1);
    LaneBuffer out(1);
    for (std::size_t i = 0; i < MAX_BLOCK * width; ++i) in.channel(0)[i] = 2.0f;
    for (std::size_t run = 0; run < 300; ++run) {
      const std::size_t n = 1 + (run * 37) % MAX_BLOCK;
      for (std::size_t i = 0; i < n * width; ++i) out.channel(0)[i] = -1.0f;
      const std::uint64_t stamp = run < 150 ? 1 : 2;
      form->run(n, LaneGroup{group.data(), live, width, 0, stamp}, in.inputs(), out.outputs());
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t l = 0; l < width; ++l) {
          const float y = out.channel(0)[i * width + l];
          if (l < live) {
            ASSERT_GE(y, 1.0f) << width << " lane " << l << " run " << run << " frame " << i;
          } else {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(y), 0u) << width << " lane " << l << " run " << run << " frame " << i;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tovix::units
