#include "tovix/units/fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "run_unit.hpp"

namespace tovix::units {
namespace {

TEST(RealFft, CosineLandsInItsBinAndRoundTripScalesBySize) {
  for (std::size_t n : {std::size_t{8}, std::size_t{128}, std::size_t{1024}, std::size_t{1000}}) {
    RealFft fft(n);
    ASSERT_EQ(fft.bins(), n / 2 + 1);
    const std::size_t k = 3;
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = static_cast<float>(std::cos(TAU * static_cast<double>(k * i) / static_cast<double>(n)));
    }
    std::vector<std::complex<float>> bins(fft.bins());
    fft.forward(x.data(), bins.data());
    for (std::size_t b = 0; b < bins.size(); ++b) {
      const float expected = b == k ? static_cast<float>(n) / 2.0f : 0.0f;
      EXPECT_NEAR(std::abs(bins[b]), expected, 1e-3f * static_cast<float>(n)) << n << " bin " << b;
    }
    std::vector<float> back(n);
    fft.inverse(bins.data(), back.data());
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(back[i], static_cast<float>(n) * x[i], 1e-3f * n);
  }
}

TEST(RealFft, CopiesAreIndependentAndTransformsAllocateNothing) {
  RealFft a(256);
  RealFft b = a;
  RealFft c(64);
  c = b;
  EXPECT_EQ(c.size(), 256u);
  const auto x = testing::noise(256);
  std::vector<std::complex<float>> fa(a.bins()), fc(c.bins());
  std::vector<float> back(256);
  testing::AllocationScope scope;
  a.forward(x.data(), fa.data());
  c.forward(x.data(), fc.data());
  c.inverse(fc.data(), back.data());
  EXPECT_EQ(scope.allocations() + scope.frees(), 0u);
  EXPECT_EQ(fa, fc);
}

}  // namespace
}  // namespace tovix::units
