/*
 * Checks that db_to_linear computes 10^(dB/20), so -6.0206 dB gives 0.5, and that float underflow,
 * overflow and NaN show in the result without any clamping.
 */
#include "tovix/dsp_ir/db.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovix::dsp_ir {
namespace {

TEST(DbToLinear, Levels) {
  struct Case {
    float db;
    float linear;
    float tolerance;
  };
  // The allowed error follows the size of the result, and 0 dB must give exactly 1.
  for (const Case& c :
       {Case{0.0f, 1.0f, 0.0f}, Case{20.0f, 10.0f, 1e-5f}, Case{-6.0206f, 0.5f, 1e-5f},
        Case{-120.0f, 1e-6f, 1e-11f}, Case{40.0f, 100.0f, 1e-4f}}) {
    EXPECT_NEAR(db_to_linear(c.db), c.linear, c.tolerance) << c.db;
  }
}

TEST(DbToLinear, NoClamping) {
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(db_to_linear(-inf), 0.0f);
  EXPECT_EQ(db_to_linear(-2000.0f), 0.0f);  // underflows
  EXPECT_EQ(db_to_linear(1000.0f), inf);    // overflows
  EXPECT_TRUE(std::isnan(db_to_linear(std::numeric_limits<float>::quiet_NaN())));
}

}  // namespace
}  // namespace tovix::dsp_ir
