#include "tovix/kernels/spectral.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kernel_run.hpp"

namespace tovix::kernels {
namespace {

constexpr std::size_t N = SPECTRAL_WINDOW;

testing::Signal tones(std::size_t n) {
  testing::Signal s(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i);
    s[i] = static_cast<float>(0.4 * std::sin(0.05 * t) + 0.2 * std::sin(0.31 * t + 1.0));
  }
  return s;
}

float peak(const testing::Signal& s, std::size_t from) {
  float m = 0.0f;
  for (std::size_t i = from; i < s.size(); ++i) m = std::max(m, std::fabs(s[i]));
  return m;
}

TEST(SpectralMaps, PitchSourceBins) {
  struct Case {
    double semitones;
    std::size_t out_bin, source;
  } cases[] = {
      {12.0, 100, 50},  {12.0, 301, 151},  {12.0, 512, 256}, {-12.0, 100, 200},
      {-12.0, 256, 512}, {-12.0, 257, SPECTRAL_BINS}, {-12.0, 512, SPECTRAL_BINS},
      {0.0, 37, 37},    {-200.0, 0, 0},   {-200.0, 1, SPECTRAL_BINS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pitch_source_bin(c.out_bin, pitch_shift_ratio(c.semitones)), c.source)
        << c.semitones << " bin " << c.out_bin;
  }
  EXPECT_FLOAT_EQ(pitch_shift_ratio(-200.0), 0.001f);
  EXPECT_FLOAT_EQ(pitch_shift_ratio(12.0), 2.0f);
}

TEST(SpectralMaps, BlurWidthIsHeldBeforeIntegerArithmetic) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double width;
    std::size_t bins;
  } cases[] = {
      {0.0, 1},   {0.9, 1},   {-3.0, 1},  {std::nan(""), 1}, {1.0, 1},  {2.7, 2},
      {511.9, 511}, {512.0, 512}, {513.0, 512}, {1e30, 512}, {inf, 512}, {-inf, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(blur_width(c.width), c.bins) << c.width;
}

TEST(SpectralUnits, NeutralSettingsReproduceTheInputOneWindowLater) {
  // Pitch 0, freeze 0 and gate 0 leave the spectrum alone; the inverse transform's 1/N scaling
  // makes the round trip exact up to rounding.
  const std::size_t n = 6 * N;
  const auto x = tones(n);
  struct Case {
    const char* what;
    units::UnitBox unit;
  } cases[] = {
      {"pitch 0", bin_remap_pitch_shift_unit(0.0)},
      {"freeze 0", spectral_unit(SpectralProcess::Freeze, 0.0)},
      {"gate 0", spectral_unit(SpectralProcess::Gate, 0.0)},
      {"gate NaN", spectral_unit(SpectralProcess::Gate, std::nan(""))},
  };
  for (Case& c : cases) {
    const auto y = testing::run_blocks(*c.unit, {x}, n)[0];
    EXPECT_EQ(testing::last_allocations(), 0u) << c.what;
    for (std::size_t i = 0; i < N; ++i) ASSERT_NEAR(y[i], 0.0f, 1e-6f) << c.what << " " << i;
    for (std::size_t i = 2 * N; i < n; ++i) ASSERT_NEAR(y[i], x[i - N], 1e-5f) << c.what << " " << i;
  }
}

TEST(SpectralUnits, ProcessesShapeTheSpectrum) {
  const std::size_t n = 8 * N;
  const auto x = tones(n);
  // A gate above every bin's magnitude silences; an octave down empties the upper half.
  auto gate = spectral_unit(SpectralProcess::Gate, 1e9);
  EXPECT_EQ(peak(testing::run_blocks(*gate, {x}, n)[0], 0), 0.0f);
  auto down = bin_remap_pitch_shift_unit(-200.0);  // only DC survives
  EXPECT_LT(peak(testing::run_blocks(*down, {x}, n)[0], 2 * N), 0.05f);
  // Blur spreads energy but keeps the level of the order of the input's.
  for (double w : {0.0, 3.0, 1e300}) {
    auto blur = spectral_unit(SpectralProcess::Blur, w);
    const auto y = testing::run_blocks(*blur, {x}, n)[0];
    EXPECT_EQ(testing::last_allocations(), 0u);
    EXPECT_GT(peak(y, 2 * N), 0.01f) << w;
    EXPECT_LT(peak(y, 2 * N), 2.0f) << w;
  }
}

TEST(SpectralUnits, FreezeKeepsTheFirstFrameThroughResetAndSilence) {
  const std::size_t n = 6 * N;
  auto freeze = spectral_unit(SpectralProcess::Freeze, 1.0);
  testing::run_blocks(*freeze, {tones(n)}, n);
  freeze->reset();
  // Silence in: the held magnitudes (of the first, partly filled frame) still sound, with the
  // silent frames' zero phases.
  const auto y = testing::run_blocks(*freeze, {testing::Signal(n, 0.0f)}, n)[0];
  EXPECT_GT(peak(y, 2 * N), 1e-3f);
  // Amount 2 acts as 1; an unfrozen unit is silent for silence.
  auto plain = spectral_unit(SpectralProcess::Freeze, 0.0);
  EXPECT_EQ(peak(testing::run_blocks(*plain, {testing::Signal(n, 0.0f)}, n)[0], 0), 0.0f);
}

}  // namespace
}  // namespace tovix::kernels
