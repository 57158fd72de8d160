#include "tovix/kernels/sampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kernel_run.hpp"

namespace tovix::kernels {
namespace {

using testing::Channels;
using testing::Signal;

// L frames whose value is their index / 1000.
dsp_ir::SampleBuffer ramp(std::size_t frames, double rate = 44100.0) {
  Signal s(frames);
  for (std::size_t i = 0; i < frames; ++i) s[i] = static_cast<float>(i) / 1000.0f;
  return dsp_ir::SampleBuffer::from_samples(s, rate);
}

TEST(VariSampler, PlaybackTable) {
  // 100 frames, loop 20..60, rate 1 at the sample's own rate.
  struct Case {
    const char* name;
    Signal gate;
    float rate;
    std::vector<std::pair<std::size_t, float>> expect;  // (output index, value)
  } cases[] = {
      {"loops while held", Signal(500, 1.0f), 1.0f, {{0, 0.0f}, {59, 0.059f}, {60, 0.020f}, {100, 0.020f}, {499, 0.059f}}},
      {"gate falls inside the loop", testing::runs({{1.0f, 70}, {0.0f, 200}}), 1.0f,
       {{69, 0.029f}, {70, 0.030f}, {99, 0.059f}, {100, 0.060f}, {139, 0.099f}, {140, 0.0f}, {269, 0.0f}}},
      {"rising gate after the end restarts", testing::runs({{1.0f, 70}, {0.0f, 100}, {1.0f, 3}}), 1.0f,
       {{139, 0.099f}, {140, 0.0f}, {169, 0.0f}, {170, 0.0f}, {171, 0.001f}, {172, 0.002f}}},
      {"a gate low from the start never releases", Signal(300, 0.0f), 1.0f, {{60, 0.020f}, {299, 0.059f}}},
      {"rate below 0.01 plays at 0.01", Signal(300, 1.0f), -5.0f, {{100, 0.001f}, {200, 0.002f}}},
      {"NaN rate plays at 0.01", Signal(300, 1.0f), NAN, {{100, 0.001f}}},
  };
  for (const auto& c : cases) {
    VariSampler s(ramp(100), std::pair{20.0, 60.0});
    const std::size_t n = c.gate.size();
    const auto y = EXPECT_BLOCKS_MATCH_TICKS(s, (Channels{Signal(n, c.rate), c.gate}), n)[0];
    for (auto [i, v] : c.expect) EXPECT_NEAR(y[i], v, 1e-6f) << c.name << " at " << i;
  }
}

TEST(VariSampler, LastFrameHoldsAndRateConversion) {
  VariSampler s(ramp(100, 22050.0), std::nullopt);
  EXPECT_EQ(s.step_size(), 1.0);
  s.set_sample_rate(44100.0);
  EXPECT_EQ(s.step_size(), 0.5);
  const auto y = testing::run_ticks(s, (Channels{Signal(202, 1.0f), Signal(202, 1.0f)}), 202)[0];
  EXPECT_NEAR(y[197], 0.0985f, 1e-6f);  // 98.5: between frames 98 and 99
  EXPECT_EQ(y[199], 0.099f);            // 99.5: the last frame, not past it
  EXPECT_EQ(y[200], 0.0f);
  s.reset();
  EXPECT_EQ(s.position(), 0.0);
  VariSampler empty(dsp_ir::SampleBuffer{}, std::nullopt);
  EXPECT_EQ(testing::run_ticks(empty, (Channels{Signal(3, 1.0f), Signal(3, 1.0f)}), 3)[0], Signal(3, 0.0f));
}

// Inputs: position, size ms, pitch, density, jitter.
Channels granular_inputs(float position, float size_ms, float pitch, float density, float jitter, std::size_t n) {
  return testing::constant_inputs({position, size_ms, pitch, density, jitter}, n);
}

TEST(GranularSampler, SpawnTable) {
  struct Case {
    float density;
    std::size_t interval;
  } cases[] = {{100.0f, 441}, {200.0f, 220}, {300.0f, 220}, {1000.0f, 220}};
  for (const auto& c : cases) {
    GranularSampler g(ramp(44100));
    std::vector<std::size_t> spawned_at;
    const float in[5] = {0.5f, 1.0f, 1.0f, c.density, 0.0f};
    float out = 0.0f;
    for (std::size_t i = 0; i < 3000; ++i) {
      g.tick(in, &out);
      // 1 ms grains (44 samples) never overlap here: a grain of age 1 was spawned on this tick.
      if (g.live_grains() == 1 && g.grain(0).age == 1) spawned_at.push_back(i);
    }
    ASSERT_GE(spawned_at.size(), 3u) << c.density;
    for (std::size_t k = 1; k < spawned_at.size(); ++k) {
      const std::size_t gap = spawned_at[k] - spawned_at[k - 1];
      EXPECT_TRUE(gap == c.interval || gap == c.interval + 1) << c.density << ": gap " << gap;
    }
  }
  GranularSampler none(ramp(100));
  const auto y = testing::run_ticks(none, granular_inputs(0.5f, 10.0f, 1.0f, 0.0f, 0.0f, 1000), 1000)[0];
  EXPECT_EQ(none.live_grains(), 0u);
  EXPECT_EQ(*std::max_element(y.begin(), y.end()), 0.0f);
}

TEST(GranularSampler, GrainStartsAndWindow) {
  // Position 1, jitter 0, one second at 44100, 100 ms grains: every grain starts at 39690.
  GranularSampler g(ramp(44100));
  const auto in = granular_inputs(1.0f, 100.0f, 1.0f, 50.0f, 0.0f, 4000);
  testing::run_ticks(g, in, 883);
  ASSERT_EQ(g.live_grains(), 1u);
  EXPECT_EQ(g.grain(0).length, 4410u);
  EXPECT_NEAR(g.grain(0).pos - g.grain(0).age * g.grain(0).step, 39690.0, 1e-6);
  // The Hann window opens from 0: the first output of a grain is silent.
  GranularSampler h(ramp(44100));
  const auto y = testing::run_ticks(h, granular_inputs(0.5f, 10.0f, 1.0f, 100.0f, 0.0f, 1000), 1000)[0];
  const auto first = std::find_if(y.begin(), y.end(), [](float v) { return v != 0.0f; }) - y.begin();
  EXPECT_EQ(h.grain(0).length, 441u);
  EXPECT_GT(first, 400);
  // A grain running past the end keeps reading the last frame: 500 ms grains of a 1000-frame
  // sample start at frame 0 and, at pitch 4, pass its end after 250 samples.
  GranularSampler end(ramp(1000));
  const float tail_in[5] = {1.0f, 500.0f, 4.0f, 100.0f, 0.0f};
  float out = 0.0f;
  std::size_t ticks = 0;
  while (end.live_grains() == 0) end.tick(tail_in, &out), ++ticks;
  ASSERT_LT(ticks, 500u);
  for (int i = 0; i < 300; ++i) end.tick(tail_in, &out);
  ASSERT_EQ(end.live_grains(), 1u);
  const float w = 0.5f - 0.5f * std::cos(6.2831855f * 300.0f / 22050.0f);
  EXPECT_EQ(out, w * 0.999f);
}

TEST(GranularSampler, GrainStepFollowsTheRateRatio) {
  // A 22050 Hz sample at pitch 1.5: until a rate is set the ratio is 1 (step = pitch); then it
  // is the sample's rate over the unit's.
  struct Case {
    double rate;  // 0: never set
    double step;
    std::uint32_t length;  // 10 ms grains at the unit's rate
  } cases[] = {{0.0, 1.5, 441}, {44100.0, 0.75, 441}, {22050.0, 1.5, 220}, {96000.0, 0.344531, 960}};
  for (const auto& c : cases) {
    GranularSampler g(ramp(1000, 22050.0));
    if (c.rate > 0.0) g.set_sample_rate(c.rate);
    const float in[5] = {0.0f, 10.0f, 1.5f, 200.0f, 0.0f};
    float out = 0.0f;
    for (int i = 0; i < 1000 && g.live_grains() == 0; ++i) g.tick(in, &out);
    ASSERT_EQ(g.live_grains(), 1u) << c.rate;
    EXPECT_NEAR(g.grain(0).step, c.step, 1e-6) << c.rate;
    EXPECT_EQ(g.grain(0).length, c.length) << c.rate;
  }
}

TEST(GranularSampler, JitterSequenceRestartsAtReset) {
  GranularSampler a(ramp(44100)), b(ramp(44100));
  const auto in = granular_inputs(0.3f, 40.0f, 1.5f, 200.0f, 1.0f, 44100);
  const auto ya = testing::run_blocks(a, in, 44100)[0];
  EXPECT_GT(a.live_grains(), 5u);
  a.reset();
  EXPECT_EQ(a.live_grains(), 0u);
  const auto again = testing::run_ticks(a, in, 44100)[0];
  const auto yb = EXPECT_BLOCKS_MATCH_TICKS(b, in, 44100)[0];
  EXPECT_EQ(ya, again);
  EXPECT_EQ(ya, yb);
}

TEST(GranularSampler, ManyGrainsNeverAllocate) {
  // 200 grains per second of 500 ms: about 100 live at once, well past 64.
  GranularSampler g(ramp(44100));
  auto clone = g.clone();
  auto& c = static_cast<GranularSampler&>(*clone);
  const auto in = granular_inputs(0.5f, 500.0f, 1.0f, 200.0f, 0.5f, 44100);
  testing::run_blocks(c, in, 44100);
  EXPECT_EQ(testing::last_allocations(), 0u);
  EXPECT_GE(c.live_grains(), 99u);
  EXPECT_LE(c.live_grains(), 101u);
}

}  // namespace
}  // namespace tovix::kernels
