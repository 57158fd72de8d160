#include "tovix/daw_shell/output_stage.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "tovix/units/simd.hpp"

namespace tovix::daw_shell {
namespace {

// Bit patterns, so that a NaN or a signed zero compares as itself.
std::vector<std::uint32_t> bits(const std::vector<float>& x) {
  std::vector<std::uint32_t> out;
  out.reserve(x.size());
  for (const float v : x) out.push_back(std::bit_cast<std::uint32_t>(v));
  return out;
}

// Samples whose double sums depend on the order they are added in: large and small magnitudes
// side by side (a sum over both runs past a double's precision), both signs, a negative zero, and
// with `nan` a NaN (which a peak never takes).
std::vector<float> wide_samples(std::uint32_t n, std::uint32_t seed, bool nan) {
  std::vector<float> x(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t k = i * 7 + seed * 13;
    const float scale = k % 5 == 0 ? 3e15f : (k % 3 == 0 ? 1e-9f : 1.0f);
    x[i] = (k % 2 == 0 ? 1.0f : -1.0f) * scale * (1.0f + 1e-3f * static_cast<float>(k % 97));
  }
  if (nan && n > 11) x[11] = std::bit_cast<float>(0x7fc00000u);
  if (n > 5) x[5] = -0.0f;
  return x;
}

// The one-pass stereo stage against the one that stages and measures each channel after the
// other: the same samples, scope frames, peak and sum, bit for bit, over block lengths, gains and
// the peak and sum a measure goes on from.
TEST(OutputStage, TheOnePassStereoStageWritesAndMeasuresWhatTheChannelByChannelOneDoes) {
  if (!units::simd::has_avx()) GTEST_SKIP() << "no eight-lane vectors on this machine";
  struct Case {
    std::uint32_t n;
    float g;
    float keep;
    float peak;
    double sum;
    bool nan = false;
  };
  const Case cases[] = {
      {8, 1.0f, 1.0f, 0.0f, 0.0},         {16, 1.9952623f, 0.75f, 0.0f, 0.0}, {64, 1.0f, 1.0f, 0.0f, 0.0},
      {64, 0.25118864f, 0.5f, 0.0f, 0.0}, {128, 15.848932f, 1.0f, 0.0f, 0.0}, {512, 1.0f, 0.0f, 0.0f, 0.0},
      {24, 1.0f, 1.0f, 4e15f, -7.5e15},   {72, 0.5f, 0.9f, 0.125f, 1.0e-3},   {32, 1.0f, 1.0f, 0.0f, 0.0, true},
  };
  for (const Case& c : cases) {
    const std::vector<float> from_left = wide_samples(c.n, 1, false);
    const std::vector<float> from_right = wide_samples(c.n, 2, c.nan);
    std::vector<float> left(c.n), right(c.n), left_pass(c.n), right_pass(c.n), fold(c.n);
    float peak = c.peak, peak_pass = c.peak;
    double sum = c.sum, sum_pass = c.sum;
    detail::stage_measured_pair(left.data(), right.data(), from_left.data(), from_right.data(), c.n, c.g, c.keep, peak,
                                sum);
    ASSERT_TRUE(detail::stage_measured_pair_eights(left_pass.data(), right_pass.data(), from_left.data(),
                                                   from_right.data(), c.n, c.g, c.keep, fold.data(), peak_pass,
                                                   sum_pass))
        << c.n;
    EXPECT_EQ(bits(left_pass), bits(left)) << c.n;
    EXPECT_EQ(bits(right_pass), bits(right)) << c.n;
    std::vector<float> folded(c.n);
    for (std::uint32_t i = 0; i < c.n; ++i) folded[i] = (left[i] + right[i]) * 0.5f;
    EXPECT_EQ(bits(fold), bits(folded)) << c.n;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(peak_pass), std::bit_cast<std::uint32_t>(peak)) << c.n;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(sum_pass), std::bit_cast<std::uint64_t>(sum)) << c.n;
  }
  // Lengths that are not whole eight-frame steps stay with the channel-by-channel stage.
  std::vector<float> x(12, 0.5f), y(12), z(12), f(12);
  float peak = 0.0f;
  double sum = 0.0;
  EXPECT_FALSE(detail::stage_measured_pair_eights(y.data(), z.data(), x.data(), x.data(), 12, 1.0f, 1.0f, f.data(),
                                                  peak, sum));
  EXPECT_EQ(y, std::vector<float>(12, 0.0f));
}

}  // namespace
}  // namespace tovix::daw_shell
