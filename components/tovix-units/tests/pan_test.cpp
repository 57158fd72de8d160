/*
 * Checks the equal-power pan law through the fixed panner, the one that takes its position as a
 * second input, and the gain function itself. Known positions give expected left and right gains,
 * a sweep checks that their squares sum to one, and a changing position checks the per-sample
 * path.
 */
#include "tovix/units/pan.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "run_unit.hpp"

namespace tovix::units {
namespace {

using testing::Channels;
using testing::run_blocks;

TEST(Pan, EqualPowerLawAtTheNamedPositions) {
  struct Case {
    float position;
    float left;
    float right;
  };
  const float c = std::cos(static_cast<float>(std::numbers::pi / 4.0));
  // Positions beyond the ends act as the nearest end, and NaN acts as the centre. With an input of
  // 2, the centre gives about 1.414 on each side.
  const Case cases[] = {
      {-1.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 1.0f},  {0.0f, c, c},
      {-2.0f, 1.0f, 0.0f}, {7.0f, 0.0f, 1.0f},  {std::nanf(""), c, c},
  };
  for (const auto& k : cases) {
    Pan fixed(k.position);
    PanMod moving;
    float out[2];
    const float in[1] = {2.0f};
    fixed.tick(in, out);
    EXPECT_FLOAT_EQ(out[0], 2.0f * k.left) << k.position;
    EXPECT_FLOAT_EQ(out[1], 2.0f * k.right) << k.position;
    const float in2[2] = {2.0f, k.position};
    moving.tick(in2, out);
    EXPECT_FLOAT_EQ(out[0], 2.0f * k.left) << k.position;
    EXPECT_FLOAT_EQ(out[1], 2.0f * k.right) << k.position;
  }
  // The hard positions are exact.
  EXPECT_EQ(pan_gains(1.0f).left, 0.0f);
  EXPECT_EQ(pan_gains(-1.0f).right, 0.0f);
}

TEST(Pan, PowerStaysConstantAcrossPositions) {
  // Counting in integers makes both ends and the centre exact; dividing by 20 steps the position
  // by 0.05.
  for (int i = -20; i <= 20; ++i) {
    const PanGains g = pan_gains(static_cast<float>(i) / 20.0f);
    EXPECT_NEAR(g.left * g.left + g.right * g.right, 1.0f, 1e-6f);
  }
}

TEST(PanMod, ReadsThePositionEverySample) {
  PanMod p;
  const std::vector<float> x(4, 1.0f);
  const std::vector<float> pos = {-1.0f, 1.0f, 0.0f, -1.0f};
  testing::HeapTraffic traffic;
  // All four frames fit in one block of 64, so a position read once per block would fail the
  // comparisons below.
  const auto y = run_blocks(p, Channels{x, pos}, 4, 64, &traffic);
  EXPECT_EQ(traffic.allocations, 0u);
  EXPECT_EQ(y[0], (std::vector<float>{1.0f, 0.0f, pan_gains(0.0f).left, 1.0f}));
  EXPECT_EQ(y[1], (std::vector<float>{0.0f, 1.0f, pan_gains(0.0f).right, 0.0f}));
}

}  // namespace
}  // namespace tovix::units
