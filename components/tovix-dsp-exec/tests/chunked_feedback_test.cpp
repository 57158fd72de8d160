/*
 * Tests a feedback loop around a two-in, two-out body, whose second output returns to its second
 * input after a delay held in a ring. Most cases feed an impulse or noise through run_cut() and
 * compare samples exactly, which shows that the loop's timing does not depend on how the input is
 * cut into blocks. Others use a recording body to see chunk sizes and forwarded calls, count
 * allocations, or expect the constructor to die. A sample rate of 1000 Hz is common because a
 * delay in milliseconds is then the ring length in samples.
 */
#include "tovix/dsp_exec/chunked_feedback.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>
#include <vector>

#include "tovix/testing/alloc_counter.hpp"
#include "test_units.hpp"
#include "tovix/dsp_exec/plan.hpp"
#include "tovix/units/basic.hpp"

namespace tovix::dsp_exec {
namespace {

using testing::Recorder;
using testing::RecorderLog;

// Body (x, r) -> (x + r, x + r): everything that comes in goes round again.
struct Loop {
  // With a ring of n samples this gives y[t] = x[t] + y[t - n]. Nothing is lost on the way round,
  // so an impulse comes back at full height for ever.
  std::array<float, 2> operator()(float x, float r) const { return {x + r, x + r}; }
};
units::UnitBox loop_body() { return std::make_unique<units::Map<2, 2, Loop>>(Loop{}); }

// Runs `x` through `fb`, cutting it into blocks of the sizes in `cuts` (repeated).
std::vector<float> run_cut(units::Unit& fb, const std::vector<float>& x,
                           const std::vector<std::size_t>& cuts) {
  std::vector<float> y(x.size());
  std::size_t k = 0;
  // The last block is clipped to what is left: 15 samples with cuts {7} run as 7, 7, 1. cuts must
  // not be empty, and a list of zeros alone would never advance.
  for (std::size_t t = 0; t < x.size();) {
    const std::size_t n = std::min(cuts[k++ % cuts.size()], x.size() - t);
    const float* in[1] = {x.data() + t};
    float* out[1] = {y.data() + t};
    fb.process(n, in, out);
    t += n;
  }
  return y;
}

std::vector<float> impulse(std::size_t n) {
  std::vector<float> x(n, 0.0f);
  x[0] = 1.0f;
  return x;
}

TEST(ChunkedFeedback, RingLengthIsTheRoundedDelay) {
  struct Case {
    double rate, delay_s;
    std::size_t n;
  };
  const std::vector<Case> cases = {
      {44100.0, 0.001, 44},       // 44.1
      {1000.0, 0.0025, 3},        // 2.5, half away from zero
      {1000.0, 0.0004, 1},        // 0.4, below 0.5: one sample
      {1000.0, 0.0, 1},           // no delay at all still closes the loop one sample later
      {48000.0, 0.01, 480},
      {1000.0, -0.5, 1},                                        // negative: no delay
      {1000.0, std::numeric_limits<double>::quiet_NaN(), 1},    // not a time at all
      {100.0, 1e300, 6000},                                     // held to the longest line
      {100.0, std::numeric_limits<double>::infinity(), 6000},
  };
  for (const auto& c : cases) {
    ChunkedFeedback fb(loop_body(), c.delay_s);
    // Until a rate is set the ring is one sample long, whatever the delay.
    EXPECT_EQ(fb.ring_length(), 1u);
    fb.set_sample_rate(c.rate);
    EXPECT_EQ(fb.ring_length(), c.n) << c.rate << " x " << c.delay_s;
  }
}

TEST(ChunkedFeedback, ImpulseReturnsAtExactMultiplesOfTheRingLength) {
  // rate 1000 Hz: delay_s = n / 1000.
  const std::vector<std::vector<std::size_t>> cutting = {{64}, {1}, {7}, {13, 64, 1, 40}, {33}};
  // Lengths lie below, at and above the 64-sample cut, so chunks end before, on and after the
  // ring's wrap. An input of 5n + 10 samples leaves room for returns up to 5n.
  for (std::size_t n : {1u, 2u, 40u, 63u, 64u, 65u, 100u, 441u}) {
    for (const auto& cuts : cutting) {
      SCOPED_TRACE(::testing::Message() << "n=" << n << " first cut " << cuts[0]);
      ChunkedFeedback fb(loop_body(), double(n) / 1000.0);
      fb.set_sample_rate(1000.0);
      ASSERT_EQ(fb.ring_length(), n);
      const auto y = run_cut(fb, impulse(5 * n + 10), cuts);
      for (std::size_t t = 0; t < y.size(); ++t) ASSERT_EQ(y[t], t % n == 0 ? 1.0f : 0.0f) << t;
    }
  }
}

TEST(ChunkedFeedback, TickClosesTheSameLoop) {
  ChunkedFeedback blocks(loop_body(), 0.04);
  ChunkedFeedback ticks(loop_body(), 0.04);
  blocks.set_sample_rate(1000.0);
  ticks.set_sample_rate(1000.0);
  const auto x = testing::noise(300);
  const auto y = run_cut(blocks, x, {64});
  // The 40-sample ring is shorter than the 64-sample blocks, so the block path has to split them,
  // yet it must match one-sample steps exactly.
  for (std::size_t t = 0; t < x.size(); ++t) ASSERT_EQ(ticks.filter_mono(x[t]), y[t]) << t;
}

TEST(ChunkedFeedback, BodySeesChunksNoLongerThanTheRing) {
  struct Case {
    std::size_t n;
    std::vector<std::size_t> chunks;  // for one 64-sample block
  };
  // A chunk longer than the ring would need returned samples that the same chunk has yet to
  // produce. So 64 samples over a ring of 30 run as 30, 30 and 4, while a ring of 100 takes them
  // whole.
  const std::vector<Case> cases = {{100, {64}}, {40, {40, 24}}, {64, {64}}, {30, {30, 30, 4}}};
  for (const auto& c : cases) {
    auto log = std::make_shared<RecorderLog>();
    ChunkedFeedback fb(std::make_unique<Recorder>(2, 2, log), double(c.n) / 1000.0);
    fb.set_sample_rate(1000.0);
    run_cut(fb, std::vector<float>(64, 0.0f), {64});
    EXPECT_EQ(log->blocks, c.chunks) << c.n;
  }
}

TEST(ChunkedFeedback, ResetSilencesTheRingAndKeepsItsLength) {
  ChunkedFeedback fb(loop_body(), 0.05);
  fb.set_sample_rate(1000.0);
  // 120 samples go round the 50-sample ring more than twice, so anything reset() left behind would
  // show among the zeros below.
  run_cut(fb, testing::noise(120), {64});
  fb.reset();
  EXPECT_EQ(fb.ring_length(), 50u);
  const auto y = run_cut(fb, impulse(120), {64});
  for (std::size_t t = 0; t < y.size(); ++t) ASSERT_EQ(y[t], t % 50 == 0 ? 1.0f : 0.0f) << t;
}

TEST(ChunkedFeedback, WithoutARateTheLoopIsOneSample) {
  ChunkedFeedback fb(loop_body(), 0.5);
  // With a ring of one sample, y[t] = x[t] + y[t - 1] holds the impulse at 1 throughout, though
  // the delay asks for half a second.
  const auto y = run_cut(fb, impulse(10), {10});
  for (float s : y) EXPECT_EQ(s, 1.0f);
}

TEST(ChunkedFeedback, ForwardsToTheBodyAndNestsInAPlan) {
  auto log = std::make_shared<RecorderLog>();
  ChunkedFeedback fb(std::make_unique<Recorder>(2, 2, log), 0.01);
  fb.set_sample_rate(48000.0);
  fb.set(units::Setting::gain(1.0f));
  fb.allocate();
  fb.reset();
  EXPECT_EQ(log->rates, std::vector<double>{48000.0});
  EXPECT_EQ(log->calls, (std::vector<std::string>{"rate", "set", "allocate", "reset"}));
  // The loop folds its own ID into the hash first, then passes the result to the body.
  EXPECT_EQ(fb.ping(true, 3), units::hash_step(units::hash_step(3, ChunkedFeedback::ID), Recorder::ID));

  // A loop body made as a two-in, two-out plan, as the graph compiler builds it.
  PlanBuilder b(2, 2);
  const StepId s = b.add_unit(loop_body());
  b.set_port_taps(s, 0, {Tap::plan_input(0)});
  b.set_port_taps(s, 1, {Tap::plan_input(1)});
  b.set_output_taps(0, {Tap::step_output(s, 0)});
  b.set_output_taps(1, {Tap::step_output(s, 1)});
  ChunkedFeedback planned(std::make_unique<ExecPlan>(std::move(b).build()), 0.03);
  planned.set_sample_rate(1000.0);
  const auto y = run_cut(planned, impulse(100), {64});
  for (std::size_t t = 0; t < y.size(); ++t) ASSERT_EQ(y[t], t % 30 == 0 ? 1.0f : 0.0f) << t;
  units::UnitBox copy = planned.clone();
  // After 100 samples the ring of 30 still carries the impulse, due next at t = 120, which is
  // index 20 here. A clone that dropped the ring would give silence, and one that shared it would
  // be advanced by the other's run.
  EXPECT_EQ(run_cut(*copy, std::vector<float>(50, 0.0f), {64}),
            run_cut(planned, std::vector<float>(50, 0.0f), {64}));
}

TEST(ChunkedFeedback, ProcessingAllocatesNothing) {
  ChunkedFeedback fb(loop_body(), 0.04);
  fb.set_sample_rate(1000.0);
  const auto x = testing::noise(64);
  std::vector<float> y(64);
  const float* in[1] = {x.data()};
  float* out[1] = {y.data()};
  // Opened after the setup, so that only processing and reset are counted; the checks come before
  // the locals are destroyed.
  testing::AllocationScope scope;
  for (int i = 0; i < 8; ++i) fb.process(64, in, out);
  for (int i = 0; i < 8; ++i) fb.tick(x.data(), y.data());
  fb.reset();
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(scope.frees(), 0u);
}

TEST(ChunkedFeedbackDeath, BodyMustHaveTwoInputsAndTwoOutputs) {
  // Pass(1) stands for a body of the wrong shape.
  EXPECT_DEATH(ChunkedFeedback(std::make_unique<units::Pass>(1), 0.01),
               "chunked feedback body must have 2 inputs and 2 outputs");
}

}  // namespace
}  // namespace tovix::dsp_exec
