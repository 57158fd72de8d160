/*
 * Checks the bit crushers against worked values: rounding to a bit depth, holding each taken
 * sample, and, in the modulated form, the moments at which depth is read. Block and per-sample
 * processing must also agree.
 */
#include "tovix/kernels/bitcrush.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kernel_run.hpp"

namespace tovix::kernels {
namespace {

using testing::Channels;
using testing::Signal;

// The scale is 2^(bits - 1): at 2 bits, 1.3 * 2 = 2.6 rounds to 3, giving 1.5.
TEST(BitCrusher, QuantisationTable) {
  struct Case {
    float bits, x, expect;
  } cases[] = {
      {1.0f, 0.5f, 1.0f},    {1.0f, -0.5f, -1.0f},  {1.0f, 0.49f, 0.0f},  // halves away from 0
      {1.0f, -0.9f, -1.0f},  {0.0f, 0.7f, 1.0f},                          // below 1 bit acts as 1
      {2.0f, 1.3f, 1.5f},                                                 // no clipping
      {8.0f, 0.3f, 38.0f / 128.0f},  {16.0f, 0.1f, 3277.0f / 32768.0f},
      {24.0f, 0.1f, std::round(0.1f * 8388608.0f) / 8388608.0f},  // fixed depth: no upper bound
      {4.5f, 0.5f, std::round(0.5f * std::exp2(3.5f)) / std::exp2(3.5f)},
  };
  for (const auto& c : cases) {
    BitCrusher b(c.bits, 1.0f);
    EXPECT_EQ(b.filter_mono(c.x), c.expect) << c.bits << " bits, x " << c.x;
  }
  EXPECT_NEAR(crush_scale(4.5f), 11.3137f, 1e-4f);
  EXPECT_EQ(crush_scale(16.0f), 32768.0f);
}

TEST(BitCrusher, HoldTable) {
  struct Case {
    float downsample;
    std::uint32_t hold;
  } cases[] = {{1.0f, 1}, {1.49f, 1}, {1.5f, 2}, {0.0f, 1}, {-3.0f, 1}, {NAN, 1}, {4.0f, 4}, {1e12f, 4294967295u}};
  // The hold is rounded, is at least 1 even for NaN, and saturates at the largest 32-bit value.
  for (const auto& c : cases) EXPECT_EQ(BitCrusher(8.0f, c.downsample).hold(), c.hold) << c.downsample;

  // downsample 4, 16 bits: 0.1 .. 0.5 give 0.1, 0.1, 0.1, 0.1, 0.5.
  BitCrusher b(16.0f, 4.0f);
  const Channels in{{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f}};
  const auto y = EXPECT_BLOCKS_MATCH_TICKS(b, in, 9)[0];
  // Only inputs 0, 4 and 8 are taken; 0.1 * 32768 = 3276.8 rounds to 3277.
  const float q1 = 3277.0f / 32768.0f, q5 = 16384.0f / 32768.0f, q9 = 29491.0f / 32768.0f;
  EXPECT_EQ(y, (Signal{q1, q1, q1, q1, q5, q5, q5, q5, q9}));
  // After a reset the next sample is taken at once instead of waiting out a hold.
  b.reset();
  EXPECT_EQ(b.filter_mono(-0.25f), -0.25f);
}

TEST(BitCrusherMod, DepthIsReadAtSamplingInstantsOnly) {
  // With a hold of 2, depth counts at samples 0, 2, 4 and 6, so the NaN and the -2 fall mid-hold.
  BitCrusherMod b(2.0f);
  //          x:   0.3   0.3   0.3   0.3   0.3   0.3
  //      depth:   1     16    16    NaN   30    -2
  const Channels in{{0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f},
                    {1.0f, 16.0f, 16.0f, NAN, 30.0f, -2.0f, 3.0f}};
  const auto y = testing::run_ticks(b, in, 7)[0];
  EXPECT_EQ(y[0], 0.0f);  // 1 bit
  EXPECT_EQ(y[1], 0.0f);  // the change mid-hold waits
  EXPECT_EQ(y[2], 9830.0f / 32768.0f);
  EXPECT_EQ(y[3], y[2]);
  EXPECT_EQ(y[4], 9830.0f / 32768.0f);  // above 16 acts as 16
  EXPECT_EQ(y[5], y[4]);
  EXPECT_EQ(y[6], 0.25f);  // 3 bits: steps of 1/4
  // A hold of 1 samples every input, so here the NaN depth does reach the output.
  BitCrusherMod nan_depth(1.0f);
  const float frame[2] = {0.3f, NAN};
  float out = 0.0f;
  nan_depth.tick(frame, &out);
  EXPECT_TRUE(std::isnan(out));
  BitCrusherMod blocks(3.0f);
  Channels noise{Signal(500), Signal(500)};
  for (std::size_t i = 0; i < 500; ++i) {
    noise[0][i] = std::sin(0.01f * i);
    // Depth cycles through 1 to 17, and since 17 is no multiple of the hold of 3, each value gets
    // sampled.
    noise[1][i] = 1.0f + (i % 17);
  }
  EXPECT_BLOCKS_MATCH_TICKS(blocks, noise, 500);
}

}  // namespace
}  // namespace tovix::kernels
