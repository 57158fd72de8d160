/*
 * Checks the reverb at two levels: the functions that map time, damping and room size to loop
 * gains, cutoffs and line lengths, and the mono and stereo units rendered from impulses or a loud
 * square wave. The rendered tests look at onset, decay, boundedness and channel separation rather
 * than exact samples. Where a unit is rendered twice, it is reset in between so the first tail
 * cannot leak into the second result.
 */
#include "tovix/kernels/reverb.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kernel_run.hpp"
#include "tovix/units/cell.hpp"

namespace tovix::kernels {
namespace {

units::UnitBox unit_of(units::Net net) {
  auto u = std::move(net).into_unit();
  EXPECT_TRUE(u.has_value());
  return u ? std::move(*u) : nullptr;
}

// n must be at least 1, because sample 0 is written unconditionally.
testing::Signal impulse(std::size_t n) {
  testing::Signal s(n, 0.0f);
  s[0] = 1.0f;
  return s;
}

TEST(ReverbMaps, Figures) {
  // The loop gain is 0.001^(line / time), a fall of 60 dB over the decay time: 0.001^(0.0297 /
  // 0.1) = 0.1285. Damping runs linearly from 10000 Hz down to 1000 Hz. Line lengths scale by room
  // / 20, so a live room of 50, held to 30, gives 0.0297 * 1.5 = 0.04455, while the fixed form
  // uses 2.5 and gives 0.07425.
  struct Case {
    const char* what;
    float got, expected, tolerance;
  } cases[] = {
      {"time 0 acts as 0.1 s", reverb_loop_gain(0.0f, 0.0297f), 0.1285f, 1e-4f},
      {"time 12, line 0", reverb_loop_gain(12.0f, 0.0297f), 0.9830f, 1e-4f},
      {"time 12, line 1", reverb_loop_gain(12.0f, 0.0371f), 0.9789f, 1e-4f},
      {"time 12, line 2", reverb_loop_gain(12.0f, 0.0411f), 0.9766f, 1e-4f},
      {"time 12, line 3", reverb_loop_gain(12.0f, 0.0437f), 0.9752f, 1e-4f},
      {"time 1000 hits the cap", reverb_loop_gain(1000.0f, 0.0437f), 0.995f, 0.0f},
      {"damping -1 acts as 0", reverb_damping_hz(-1.0f), 10000.0f, 0.0f},
      {"damping 2 acts as 1", reverb_damping_hz(2.0f), 1000.0f, 0.0f},
      {"damping 0.5", reverb_damping_hz(0.5f), 5500.0f, 0.0f},
      {"live room 50 acts as 30, line 0", reverb_live_line_s(50.0f, 0.0297f), 0.04455f, 1e-7f},
      {"live room 50, line 1", reverb_live_line_s(50.0f, 0.0371f), 0.05565f, 1e-7f},
      {"live room 50, line 2", reverb_live_line_s(50.0f, 0.0411f), 0.06165f, 1e-7f},
      {"live room 50, line 3", reverb_live_line_s(50.0f, 0.0437f), 0.06555f, 1e-7f},
      {"live room 1 acts as 10", reverb_live_line_s(1.0f, 0.0297f), 0.01485f, 1e-7f},
      {"fixed room 50, line 0", reverb_fixed_line_s(50.0f, 0.0297f), 0.07425f, 1e-7f},
      {"fixed room 50, line 3", reverb_fixed_line_s(50.0f, 0.0437f), 0.10925f, 1e-7f},
      {"fixed room 0 floors at 1 m", reverb_fixed_line_s(0.0f, 0.0297f), 0.001485f, 1e-8f},
  };
  // A tolerance of 0 makes EXPECT_NEAR demand the exact value, which suits the limits.
  for (const Case& c : cases) EXPECT_NEAR(c.got, c.expected, c.tolerance) << c.what;
}

TEST(MonoReverb, ImpulseEchoesAfterTheShortestLineAndDecays) {
  auto u = unit_of(reverb_unit(20.0f, 0.5f, 0.0f));
  const std::size_t n = 44100 * 2;
  const auto out = testing::run_blocks(*u, {impulse(n)}, n)[0];
  EXPECT_EQ(testing::last_allocations(), 0u);
  // Nothing before the first line's delay (29.7 ms = 1310 samples) comes out but the allpass's
  // ringing of nothing: silence.
  for (std::size_t i = 0; i < 1300; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  float early = 0.0f;
  for (std::size_t i = 1300; i < 4000; ++i) early = std::max(early, std::fabs(out[i]));
  EXPECT_GT(early, 0.01f);
  EXPECT_LT(early, 0.25f);  // scaled by 0.25 and by each line's gain
  float late = 0.0f;
  // The last 0.1 s begins 1.9 s in, nearly four times the 0.5 s decay time, so the tail should be
  // far below this bound.
  for (std::size_t i = n - 4410; i < n; ++i) late = std::max(late, std::fabs(out[i]));
  EXPECT_LT(late, 1e-4f);
}

TEST(MonoReverb, LongestDecayStaysBoundedUnderLoudInput) {
  // A time of 1000 puts the loop gains at their 0.995 cap, the slowest decay the map allows.
  auto u = unit_of(reverb_unit(units::make_cell(30.0f), 1000.0f, 0.0f));
  const std::size_t n = 44100 * 3;
  testing::Signal x(n);
  // A full-scale square wave that flips sign every 37 samples keeps feeding energy into the loops
  // for the whole 3 s.
  for (std::size_t i = 0; i < n; ++i) x[i] = (i / 37) % 2 ? 1.0f : -1.0f;
  const auto out = testing::run_blocks(*u, {x}, n)[0];
  for (float y : out) ASSERT_TRUE(std::isfinite(y) && std::fabs(y) < 100.0f);
}

TEST(MonoReverb, LiveRoomTimeAndDampingFollowTheirCells) {
  const auto room = units::make_cell(20.0f);
  const auto time = units::make_cell(0.3f);
  auto u = unit_of(reverb_unit(room, time, units::make_cell(0.5f)));
  const std::size_t n = 44100;
  const auto short_tail = testing::run_blocks(*u, {impulse(n)}, n)[0];
  u->reset();
  time->set(5.0f);
  const auto long_tail = testing::run_blocks(*u, {impulse(n)}, n)[0];
  float a = 0.0f;
  float b = 0.0f;
  // Energy is summed over the second half, from 0.5 s on. By then a 0.3 s decay has fallen about
  // 100 dB and a 5 s decay about 6 dB, so the factor of 100 (20 dB) leaves a wide margin.
  for (std::size_t i = n / 2; i < n; ++i) {
    a += short_tail[i] * short_tail[i];
    b += long_tail[i] * long_tail[i];
  }
  EXPECT_GT(b, 100.0f * a);
}

TEST(StereoReverb, ChannelsStayApartAndMatchForEqualInputs) {
  auto u = unit_of(reverb_stereo_unit(units::make_cell(20.0f), 1.0f, 0.3f));
  ASSERT_EQ(u->inputs(), 2u);
  ASSERT_EQ(u->outputs(), 2u);
  const std::size_t n = 8000;
  const auto left_only = testing::run_blocks(*u, {impulse(n), testing::Signal(n, 0.0f)}, n);
  float left = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    // Exact zero, not a small bound: the right channel must receive nothing at all from the left
    // input.
    ASSERT_EQ(left_only[1][i], 0.0f) << i;
    left = std::max(left, std::fabs(left_only[0][i]));
  }
  EXPECT_GT(left, 0.01f);
  u->reset();
  const auto both = testing::run_blocks(*u, {impulse(n), impulse(n)}, n);
  EXPECT_EQ(both[0], both[1]);
  // Adding the right impulse must leave the left output unchanged, which rules out leakage the
  // other way and also shows that reset() restores the starting state.
  EXPECT_EQ(both[0], left_only[0]);
}

}  // namespace
}  // namespace tovix::kernels
