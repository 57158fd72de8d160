#include "tovix/units/fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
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

// Every size class the wrapper handles (half a power of two, with and without the four-bin loop's
// remainder; other sizes, half even and half odd) against a direct transform in double precision.
// The inverse ignores the imaginary parts of DC and Nyquist and leaves its input alone.
TEST(RealFft, MatchesTheDirectTransformForEverySizeClass) {
  for (std::size_t n : {2u, 4u, 8u, 16u, 64u, 1024u, 4096u, 6u, 12u, 30u, 1000u}) {
    RealFft fft(n);
    const auto x = testing::noise(n);
    double scale = 0.0;
    for (float v : x) scale += std::abs(static_cast<double>(v));
    const double tolerance = 1e-6 * scale + 1e-6;
    std::vector<std::complex<double>> exact(fft.bins());
    for (std::size_t k = 0; k < fft.bins(); ++k) {
      for (std::size_t i = 0; i < n; ++i) {
        const double a = -TAU * static_cast<double>((k * i) % n) / static_cast<double>(n);
        exact[k] += static_cast<double>(x[i]) * std::polar(1.0, a);
      }
    }
    std::vector<std::complex<float>> bins(fft.bins());
    fft.forward(x.data(), bins.data());
    for (std::size_t k = 0; k < bins.size(); ++k) {
      EXPECT_LT(std::abs(std::complex<double>(bins[k]) - exact[k]), tolerance) << n << " bin " << k;
    }
    EXPECT_EQ(bins.front().imag(), 0.0f) << n;
    EXPECT_EQ(bins.back().imag(), 0.0f) << n;

    bins.front().imag(5.0f);
    bins.back().imag(-3.0f);
    const auto given = bins;
    std::vector<float> back(n);
    fft.inverse(bins.data(), back.data());
    EXPECT_EQ(bins, given) << n;
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_NEAR(back[i], static_cast<double>(n) * x[i], tolerance) << n << " sample " << i;
    }
  }
}

TEST(RealFft, CopiesAreIndependentAndTransformsAllocateNothing) {
  RealFft a(256);
  RealFft b = a;
  RealFft c(64);
  c = b;
  EXPECT_EQ(c.size(), 256u);
  RealFft d(30);
  const auto x = testing::noise(256);
  std::vector<std::complex<float>> fa(a.bins()), fc(c.bins()), fd(d.bins());
  std::vector<float> back(256);
  testing::AllocationScope scope;
  a.forward(x.data(), fa.data());
  c.forward(x.data(), fc.data());
  c.inverse(fc.data(), back.data());
  d.forward(x.data(), fd.data());
  d.inverse(fd.data(), back.data());
  EXPECT_EQ(scope.allocations() + scope.frees(), 0u);
  EXPECT_EQ(fa, fc);
}

}  // namespace
}  // namespace tovix::units
