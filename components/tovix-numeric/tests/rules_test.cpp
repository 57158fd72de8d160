/*
 * Pins exact results of the numeric rules at their awkward inputs: NaN, infinities, halves, signed
 * zeros, reversed bounds and type limits. The tests share two constants and no mutable state, so
 * they can run in any order. Expected NaN results go through `std::isnan`, because NaN compares
 * unequal even to itself.
 */
#include "tovix/numeric/rules.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace n = tovix::numeric;

namespace {
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
}  // namespace

TEST(NumericRules, MinMaxIgnoreNaN) {
  struct Case { double a, b, lo, hi; };
  const Case cases[] = {
      {1.0, 2.0, 1.0, 2.0}, {NaN, 2.0, 2.0, 2.0}, {3.0, NaN, 3.0, 3.0}, {-Inf, Inf, -Inf, Inf}};
  for (const auto& c : cases) {
    EXPECT_EQ(n::min(c.a, c.b), c.lo) << c.a << " " << c.b;
    EXPECT_EQ(n::max(c.a, c.b), c.hi) << c.a << " " << c.b;
  }
  EXPECT_TRUE(std::isnan(n::min(NaN, NaN)));
  // A separate float case, since the table above exercises the double version alone.
  EXPECT_EQ(n::max(std::numeric_limits<float>::quiet_NaN(), 0.5f), 0.5f);
}

TEST(NumericRules, RoundHalfAwayFromZero) {
  struct Case { double x, want; };
  // The ties tell this rule from rounding half to even, which would turn 2.5 into 2 and 0.5 into
  // 0. 2.4999 shows that values short of a tie still go to the nearer integer.
  const Case cases[] = {{0.5, 1.0}, {-0.5, -1.0}, {2.5, 3.0}, {-2.5, -3.0}, {2.4999, 2.0}};
  for (const auto& c : cases) EXPECT_EQ(n::round_half_away(c.x), c.want) << c.x;
  // The inline range and its edges give the library's figures, in both widths.
  for (double x : {0.49999999999999994, 0.5000000000000001, 1e-300, 4503599627370495.5, 4503599627370496.0, 9.5e15,
                   -0.0, 0.0, 1e300, std::numeric_limits<double>::infinity()}) {
    // Compares bits because -0.0 == 0.0 would hide a lost sign. 0.49999999999999994 catches an
    // implementation that adds 0.5 and floors: that sum rounds to 1.0. From 4503599627370496
    // (2^52) upward a double has no fractional part left.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(n::round_half_away(x)), std::bit_cast<std::uint64_t>(std::round(x))) << x;
  }
  for (float x : {0.49999997f, 8388607.5f, 8388608.0f, 1.5f, 95.5f, 1e30f}) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(n::round_half_away(x)), std::bit_cast<std::uint32_t>(std::round(x))) << x;
  }
  EXPECT_TRUE(std::isnan(n::round_half_away(std::numeric_limits<double>::quiet_NaN())));
  // Rounding comes before the limit: 32767.5 goes to 32768, one above the int16_t maximum, and
  // saturates to 32767.
  EXPECT_EQ(n::round_to<int16_t>(32767.5), 32767);
  EXPECT_EQ(n::round_to<int16_t>(-32768.6), -32768);
}

TEST(NumericRules, SaturatingCasts) {
  EXPECT_EQ(n::saturating_cast<int32_t>(NaN), 0);
  EXPECT_EQ(n::saturating_cast<int32_t>(Inf), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(n::saturating_cast<int32_t>(-Inf), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(n::saturating_cast<uint8_t>(-3.7), 0);
  EXPECT_EQ(n::saturating_cast<uint8_t>(300.0), 255);
  EXPECT_EQ(n::saturating_cast<int64_t>(1e30), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(n::saturating_cast<int32_t>(-7.9), -7);
  // 1e19 lies above the int64_t maximum but fits uint64_t, so a conversion passing through a
  // signed type would fail here.
  EXPECT_EQ(n::saturating_cast<uint64_t>(1e19), 10000000000000000000ull);
}

TEST(NumericRules, EuclideanRemainder) {
  EXPECT_EQ(n::rem_euclid(-1.0, 4.0), 3.0);
  EXPECT_EQ(n::rem_euclid(5.5, 2.0), 1.5);
  EXPECT_EQ(n::rem_euclid(-1.0, -4.0), 3.0);
  EXPECT_EQ(n::rem_euclid(-7, 3), 2);
  EXPECT_EQ(n::rem_euclid(-7, -3), 2);
  EXPECT_EQ(n::rem_euclid(7, 3), 1);
  // Quotient and remainder belong together: -7 = -3 * 3 + 2, -7 = 3 * -3 + 2 and 7 = -2 * -3 + 1.
  // The remainder stays non-negative whatever the signs.
  EXPECT_EQ(n::div_euclid(-7, 3), -3);
  EXPECT_EQ(n::div_euclid(-7, -3), 3);
  EXPECT_EQ(n::div_euclid(7, -3), -2);
}

TEST(NumericRules, TotalClampIsDefinedForEveryInput) {
  struct Case { double x, lo, hi, want; };
  const Case cases[] = {
      {0.5, 0.0, 1.0, 0.5},  {-2.0, 0.0, 1.0, 0.0}, {7.0, 0.0, 1.0, 1.0},
      {0.5, 1.0, 0.0, 0.5},  {7.0, 1.0, 0.0, 1.0},  {-7.0, 1.0, 0.0, 0.0},  // reversed bounds
      {NaN, 0.0, 1.0, 0.0},  {NaN, 1.0, 0.0, 0.0},  {NaN, NaN, 1.0, 1.0},    // NaN value
      {5.0, NaN, 1.0, 1.0},  {-5.0, 0.0, NaN, 0.0}, {5.0, NaN, NaN, 5.0},    // NaN bounds open a side
      {Inf, 0.0, 1.0, 1.0},  {-Inf, 0.0, 1.0, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(n::clamp_total(c.x, c.lo, c.hi), c.want) << c.x << " in " << c.lo << ".." << c.hi;
  }
  EXPECT_TRUE(std::isnan(n::clamp_total(NaN, NaN, NaN)));
  EXPECT_EQ(n::clamp_total<int64_t>(5, 10, 0), 5);
  EXPECT_EQ(n::clamp_total<int64_t>(-3, 10, 0), 0);
  EXPECT_EQ(n::clamp_total<int64_t>(12, 10, 0), 10);
}

TEST(NumericRules, SaturatingAdd) {
  constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
  constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(n::saturating_add<int64_t>(MAX, 1), MAX);
  EXPECT_EQ(n::saturating_add<int64_t>(MIN, -1), MIN);
  // Operands of opposite sign cannot overflow, so even the two extremes give their exact sum.
  EXPECT_EQ(n::saturating_add<int64_t>(MIN, MAX), -1);
  EXPECT_EQ(n::saturating_add<int64_t>(41, 1), 42);
  // 250 + 10 is 260 in int arithmetic, so the limit has to be that of uint8_t, not of the promoted
  // type.
  EXPECT_EQ(n::saturating_add<uint8_t>(250, 10), 255);
}
