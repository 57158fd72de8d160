/*
 * Checks the convolver against a plain double-precision sum and against impulses whose result is
 * known in advance. Noise from the test helpers goes through run_blocks or run_ticks, and channel
 * 0 of the result is compared sample by sample. A convolver keeps its history from one run to the
 * next, so a comparison that must start from silence needs a new object or a reset first.
 */
#include "tovix/units/convolve.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "run_unit.hpp"

namespace tovix::units {
namespace {

using testing::Channels;
using testing::run_blocks;
using testing::run_ticks;

std::vector<double> direct_convolution(const std::vector<float>& x, const std::vector<float>& h) {
  std::vector<double> y(x.size(), 0.0);
  for (std::size_t n = 0; n < x.size(); ++n) {
    double acc = 0.0;
    // Input before sample 0 counts as silence, so the sum stops at t = n; this also keeps n - t
    // from wrapping below zero. With 5 taps, y[2] sums only h[0] to h[2].
    for (std::size_t t = 0; t < h.size() && t <= n; ++t) {
      acc += static_cast<double>(h[t]) * static_cast<double>(x[n - t]);
    }
    y[n] = acc;
  }
  return y;
}

// Impulses whose lengths put the head/tail split and the partition edges in every place: no tail,
// one short tail partition, exact multiples, and many partitions.
TEST(Convolver, EqualsDirectConvolutionFromTheFirstSample) {
  for (std::size_t taps : {1u, 5u, 16u, 17u, 100u, 256u, 1000u, 5000u}) {
    auto h = testing::noise(taps, 1.0f, 777u + static_cast<unsigned>(taps));
    for (std::size_t t = 0; t < taps; ++t) h[t] *= std::exp(-3.0f * static_cast<float>(t) / taps);
    // The input outlasts the impulse, so every tap gets used: 5000 taps run over 15700 samples.
    const auto x = testing::noise(taps * 3 + 700, 1.0f, 99u);
    const auto ref = direct_convolution(x, h);
    double scale = 0.0;
    // The sum of absolute taps is the largest output that input within ±1 can give, so the
    // tolerance below grows with the impulse's gain.
    for (float v : h) scale += std::fabs(v);
    // 23 does not divide a power of two, so block ends drift across partition edges.
    for (std::size_t block : {std::size_t{64}, std::size_t{23}}) {
      Convolver conv(h);
      const auto y = run_blocks(conv, Channels{x}, x.size(), block)[0];
      // No added latency: the very first output is h[0] · x[0].
      EXPECT_NEAR(y[0], h[0] * x[0], 1e-6f);
      for (std::size_t n = 0; n < x.size(); ++n) {
        ASSERT_NEAR(y[n], ref[n], 2e-6 * scale + 1e-6) << taps << " taps, sample " << n;
      }
    }
  }
}

TEST(Convolver, UnitImpulseReproducesTheInputAndEmptyImpulseIsSilent) {
  const auto x = testing::noise(2000);
  Convolver identity(std::vector<float>{1.0f});
  EXPECT_EQ(run_blocks(identity, Channels{x}, x.size())[0], x);
  // Broken taps in a long impulse are dropped instead of turning the output into NaN.
  std::vector<float> broken(600, 0.0f);
  broken[0] = 1.0f;
  broken[300] = std::nanf("");
  broken[500] = INFINITY;
  Convolver tolerant(broken);
  EXPECT_EQ(run_blocks(tolerant, Channels{x}, x.size())[0], x);
  Convolver empty(std::vector<float>{});
  const auto y = run_blocks(empty, Channels{x}, x.size())[0];
  EXPECT_EQ(*std::max_element(y.begin(), y.end()), 0.0f);
}

TEST(Convolver, DelayedImpulseDelaysExactly) {
  std::vector<float> h(3000, 0.0f);
  h[2500] = 0.5f;  // deep in the tail partitions
  Convolver conv(h);
  ASSERT_GT(conv.partitions(), 0u);
  const auto x = testing::noise(6000);
  const auto y = run_blocks(conv, Channels{x}, x.size())[0];
  for (std::size_t n = 0; n < 2500; ++n) ASSERT_NEAR(y[n], 0.0f, 1e-6f);
  for (std::size_t n = 2500; n < x.size(); ++n) ASSERT_NEAR(y[n], 0.5f * x[n - 2500], 1e-6f);
}

TEST(Convolver, CloneSharesTheKernelAndCopiesTheState) {
  auto h = testing::noise(700, 0.3f, 5u);
  Convolver conv(h);
  const auto x = testing::noise(1500);
  // Stopping at 900 samples, past the 700 taps, leaves history that both the original and the copy
  // need for their next outputs.
  run_blocks(conv, Channels{x}, 900);
  UnitBox copy = conv.clone();
  const std::vector<float> tail(x.begin() + 900, x.end());
  const auto a = run_blocks(conv, Channels{tail}, tail.size())[0];
  const auto b = run_blocks(*copy, Channels{tail}, tail.size())[0];
  EXPECT_EQ(a, b);
  conv.reset();
  // History left by the earlier 1500 samples would show in the first 699 outputs here, since the
  // reference starts from silence.
  const auto fresh = run_blocks(conv, Channels{x}, x.size())[0];
  const auto ref = direct_convolution(x, h);
  for (std::size_t n = 0; n < x.size(); ++n) ASSERT_NEAR(fresh[n], ref[n], 1e-4);
}

TEST(Convolver, ProcessingAllocatesNothing) {
  Convolver a(testing::noise(4000));
  Convolver b(testing::noise(4000));
  const auto x = testing::noise(5000);
  testing::HeapTraffic ta, tb;
  const auto ya = run_blocks(a, Channels{x}, x.size(), 64, &ta)[0];
  const auto yb = run_ticks(b, Channels{x}, x.size(), &tb)[0];
  // Blocks of 64 and single frames must agree bit for bit, not just within a tolerance.
  EXPECT_EQ(ya, yb);
  EXPECT_EQ(ta.allocations + ta.frees + tb.allocations + tb.frees, 0u);
  const auto reset = testing::reset_traffic(a);
  EXPECT_EQ(reset.allocations + reset.frees, 0u);
}

}  // namespace
}  // namespace tovix::units
