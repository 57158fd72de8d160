#include "tovix/units/fft.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "fft_dft.hpp"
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

// The complex transforms behind the large and the awkward sizes, checked in full against a direct
// transform at small sizes: with libavutil's own transform limited to 4 points, powers of two
// run four-step (nested, and with a side of one cache line or less) and other sizes run as chirp
// transforms over those.
TEST(RealFft, FourStepAndChirpTransformsMatchTheDirectTransform) {
  for (std::size_t n : {1u, 2u, 8u, 32u, 256u, 2048u, 3u, 5u, 12u, 100u, 127u, 999u, 1000u, 1009u}) {
    const auto dft = fft_detail::make_complex_dft(n, 4);
    ASSERT_NE(dft, nullptr) << n;
    const auto noise = testing::noise(2 * n);
    for (const bool inverse : {false, true}) {
      auto in = fft_detail::av_complex(n);
      auto out = fft_detail::av_complex(n);
      double scale = 0.0;
      for (std::size_t j = 0; j < n; ++j) {
        in[j] = {noise[2 * j], noise[2 * j + 1]};
        scale += std::abs(std::complex<double>(in[j]));
      }
      std::vector<std::complex<double>> roots(n);
      for (std::size_t e = 0; e < n; ++e) {
        roots[e] = std::polar(1.0, (inverse ? TAU : -TAU) * static_cast<double>(e) / static_cast<double>(n));
      }
      std::vector<std::complex<double>> exact(n);
      for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t j = 0; j < n; ++j) exact[k] += std::complex<double>(in[j]) * roots[(k * j) % n];
      }
      if (inverse) {
        dft->inverse(out.get(), in.get());
      } else {
        dft->forward(out.get(), in.get());
      }
      for (std::size_t k = 0; k < n; ++k) {
        EXPECT_LT(std::abs(std::complex<double>(out[k]) - exact[k]), 1e-6 * scale) << n << " bin " << k << " " << inverse;
      }
    }
  }
}

// Sizes that libavutil (2^19: its transform of 2^18 points is a direct one; 2^20, whose four
// steps have unequal sides) and kissfft (2 x 100003: one prime radix) would each have taken
// minutes over run in milliseconds. A full direct transform would take minutes too, so: a cosine
// lands in its bin, 16 bins (both ends, around the cosine, and spread over the spectrum) match a
// direct transform to within the rounding of a float transform, the round trip gives size x
// input, and the transforms allocate nothing.
TEST(RealFft, LargeAndPrimeHalfSizesMatchTheDirectTransform) {
  for (const std::size_t n : {std::size_t{1} << 19, std::size_t{1} << 20, std::size_t{200006}}) {
    RealFft fft(n);
    const std::size_t k = 1234;
    std::vector<float> x(n);
    const auto noise = testing::noise(n, 0.25f);
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = static_cast<float>(std::cos(TAU * static_cast<double>((k * i) % n) / static_cast<double>(n))) + noise[i];
    }
    std::vector<std::complex<float>> bins(fft.bins());
    std::vector<float> back(n);
    {
      const testing::AllocationScope scope;
      fft.forward(x.data(), bins.data());
      fft.inverse(bins.data(), back.data());
      EXPECT_EQ(scope.allocations() + scope.frees(), 0u) << n;
    }
    double scale = 0.0;
    for (float v : x) scale += std::abs(static_cast<double>(v));
    const double tolerance = 1e-6 * scale;
    std::vector<std::complex<double>> roots(n);
    for (std::size_t e = 0; e < n; ++e) roots[e] = std::polar(1.0, -TAU * static_cast<double>(e) / static_cast<double>(n));
    std::vector<std::size_t> checked{0, 1, 2, k - 1, k, k + 1, n / 2 - 1, n / 2};
    for (std::size_t b = 7919; checked.size() < 16; b = (b + 7919 * 13) % (n / 2)) checked.push_back(b);
    for (const std::size_t b : checked) {
      std::complex<double> exact;
      for (std::size_t i = 0, e = 0; i < n; ++i, e = e + b >= n ? e + b - n : e + b) exact += static_cast<double>(x[i]) * roots[e];
      EXPECT_LT(std::abs(std::complex<double>(bins[b]) - exact), tolerance) << n << " bin " << b;
    }
    EXPECT_NEAR(std::abs(bins[k]), static_cast<double>(n) / 2.0, 1e-3 * static_cast<double>(n)) << n;
    EXPECT_EQ(bins.front().imag(), 0.0f) << n;
    EXPECT_EQ(bins.back().imag(), 0.0f) << n;
    double worst = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      worst = std::max(worst, std::abs(static_cast<double>(back[i]) - static_cast<double>(n) * x[i]));
    }
    // Rounding grows with the number of passes: a few parts in 10^6 at these lengths, as for
    // libavutil's own transforms at 2^17 and 2^18 points.
    EXPECT_LT(worst, 4e-6 * scale) << n;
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
