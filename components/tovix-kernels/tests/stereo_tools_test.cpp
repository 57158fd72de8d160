/*
 * Checks units that make or alter a stereo pair: a delayed right channel, a mid/side width, a pan
 * position and a control reader. Each net passes through unit_of to become a runnable unit, which
 * is then driven by whole runs, single ticks or stereo frames. Controls are fixed numbers, small
 * nets or a shared cell that the test changes between runs or ticks. Settings beyond their range
 * are expected to act as the nearest end.
 */
#include "tovix/kernels/stereo_tools.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kernel_run.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"

namespace tovix::kernels {
namespace {

using units::Net;

// EXPECT rather than ASSERT, because the ASSERT macros only compile in functions that return void.
units::UnitBox unit_of(Net net) {
  auto u = std::move(net).into_unit();
  EXPECT_TRUE(u.has_value());
  return u ? std::move(*u) : nullptr;
}

// Climbs by 1 per sample, so input minus output at one index reads as the delay in samples,
// fractions included.
testing::Signal ramp(std::size_t n) {
  testing::Signal s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<float>(i + 1);
  return s;
}

// Delay in samples of the right channel for a fixed-width widener (the left is the input).
std::size_t fixed_delay(float width) {
  auto u = unit_of(widener_unit(width));
  // Longer than the table's longest delay, 1323, so the impulse has time to come out; a result of
  // n means it never did.
  const std::size_t n = 2000;
  testing::Signal x(n, 0.0f);
  x[0] = 1.0f;
  const auto y = testing::run_blocks(*u, {x}, n);
  EXPECT_EQ(y[0], x);
  for (std::size_t i = 0; i < n; ++i) {
    if (y[1][i] != 0.0f) return i;
  }
  return n;
}

TEST(Widener, FixedDelayTable) {
  // At 44100 Hz width 0 is 0.0001 s, or 4.41 samples, first heard at index 4; width 1 is 0.03 s,
  // or 1323 samples.
  struct Case {
    float width;
    std::size_t samples;
  } cases[] = {{0.5f, 661}, {-1.0f, 4}, {0.0f, 4}, {7.0f, 1323}, {1.0f, 1323}};
  for (const Case& c : cases) EXPECT_EQ(fixed_delay(c.width), c.samples) << c.width;
  EXPECT_FLOAT_EQ(widener_delay_s(std::nanf("")), 0.0001f);
}

TEST(Widener, ModulatedDelayGlidesToItsWidth) {
  // Width 0 for 2000 samples, then 1 (through a cell, so the width network ignores the audio):
  // the right channel's delay (ramp minus output) moves smoothly from 4.41 samples to 1323.
  const std::size_t n = 20000;
  const auto x = ramp(n);
  const auto cell = units::make_cell(0.0f);
  auto v = unit_of(widener_mod_unit(Net(units::Sink(1)) | Net(units::CellReader(cell))));
  testing::Channels out{testing::Signal(n), testing::Signal(n)};
  for (std::size_t i = 0; i < n; ++i) {
    if (i == 2000) cell->set(1.0f);
    float o[2];
    v->tick(&x[i], o);
    out[0][i] = o[0];
    out[1][i] = o[1];
  }
  EXPECT_EQ(out[0], x);
  EXPECT_NEAR(x[1999] - out[1][1999], 4.41f, 1e-2f);
  float previous = x[2000] - out[1][2000];
  EXPECT_LT(previous, 10.0f);  // no jump at the step
  for (std::size_t i = 2001; i < 4000; ++i) {
    const float d = x[i] - out[1][i];
    // Jumping straight to the new width would move the delay by about 1319 samples at once.
    EXPECT_LE(std::fabs(d - previous), 25.0f) << i;
    previous = d;
  }
  EXPECT_NEAR(x[n - 1] - out[1][n - 1], 1323.0f, 0.5f);
}

// Width scales the side half of the signal and is held to 0..2. For input (1, 0) mid and side are
// both 0.5; width 2 makes the side 1, giving 0.5 + 1 = 1.5 and 0.5 - 1 = -0.5.
TEST(MidSide, WidthTable) {
  struct Case {
    float width, left, right, out_left, out_right;
  } cases[] = {
      {1.0f, 0.3f, -0.7f, 0.3f, -0.7f}, {0.0f, 1.0f, 0.0f, 0.5f, 0.5f},
      {2.0f, 1.0f, 0.0f, 1.5f, -0.5f},  {3.0f, 1.0f, 0.0f, 1.5f, -0.5f},
      {-1.0f, 1.0f, 0.0f, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    auto u = unit_of(mid_side_unit(c.width));
    const auto [l, r] = u->filter_stereo(c.left, c.right);
    EXPECT_FLOAT_EQ(l, c.out_left) << c.width;
    EXPECT_FLOAT_EQ(r, c.out_right) << c.width;
  }
}

TEST(MidSide, LiveWidthTakesEffectFromTheNextBlock) {
  const auto cell = units::make_cell(1.0f);
  auto u = unit_of(mid_side_live_unit(cell));
  const testing::Channels in{testing::Signal(64, 1.0f), testing::Signal(64, 0.0f)};
  EXPECT_EQ(testing::run_blocks(*u, in, 64)[0], testing::Signal(64, 1.0f));
  cell->set(0.0f);
  EXPECT_EQ(testing::run_blocks(*u, in, 64)[0], testing::Signal(64, 0.5f));
  cell->set(9.0f);
  EXPECT_EQ(testing::run_blocks(*u, in, 64)[1], testing::Signal(64, -0.5f));
}

TEST(PanMod, PositionBeyondTheEndsIsHeld) {
  auto u = unit_of(pan_mod_unit(Net(units::Sink(1)) | Net(units::Constant(3.0f))));
  float out[2];
  const float x = 0.8f;
  u->tick(&x, out);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.8f);
  auto centre = unit_of(pan_mod_unit(Net(units::Sink(1)) | Net(units::Constant(0.0f))));
  centre->tick(&x, out);
  // The centre gives each side sqrt(0.5) of the input, so the summed power stays that of the
  // input.
  EXPECT_NEAR(out[0], 0.8f * std::sqrt(0.5f), 1e-6f);
  EXPECT_EQ(out[0], out[1]);
}

TEST(Reader, EachCallReadsTheSameControl) {
  const auto cell = units::make_cell(0.25f);
  auto a = unit_of(reader(cell));
  auto b = unit_of(reader(cell));
  EXPECT_EQ(a->get_mono(), 0.25f);
  cell->set(0.5f);
  EXPECT_EQ(a->get_mono(), 0.5f);
  EXPECT_EQ(b->get_mono(), 0.5f);
  EXPECT_EQ(unit_of(reader(2.0f))->get_mono(), 2.0f);
}

}  // namespace
}  // namespace tovix::kernels
