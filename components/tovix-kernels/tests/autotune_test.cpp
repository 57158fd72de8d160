#include "tovix/kernels/autotune.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel_run.hpp"
#include "tovix/units/basic.hpp"

namespace tovix::kernels {
namespace {

using testing::Channels;
using testing::Signal;

constexpr std::uint8_t C = 0, A = 9;
constexpr std::uint8_t CHROMATIC = 0, MAJOR = 1, MINOR = 2;

float hz_of(float midi) { return 440.0f * std::exp2((midi - 69.0f) / 12.0f); }

TEST(PitchTracker, SetupTable) {
  struct Case {
    float rate;
    std::uint32_t decimation;
    float analysis_rate;
    std::uint32_t min_lag, max_lag;
    std::size_t n;
  } cases[] = {
      {44100.0f, 4, 11025.0f, 11, 158, 512},  {48000.0f, 4, 12000.0f, 12, 172, 1024},
      {96000.0f, 8, 12000.0f, 12, 172, 1024}, {8000.0f, 1, 8000.0f, 8, 115, 512},
      {0.0f, 1, 1.0f, 1, 1, 512},
  };
  for (const auto& c : cases) {
    PitchTracker t;
    t.set_sample_rate(c.rate);
    EXPECT_EQ(t.decimation(), c.decimation) << c.rate;
    EXPECT_EQ(t.analysis_rate(), c.analysis_rate) << c.rate;
    EXPECT_EQ(t.min_lag(), c.min_lag) << c.rate;
    EXPECT_EQ(t.max_lag(), c.max_lag) << c.rate;
    EXPECT_EQ(t.size(), c.n) << c.rate;
  }
}

TEST(PitchCorrection, NearestScaleNoteTable) {
  struct Case {
    float midi;
    std::uint8_t key, scale;
    int expect;
  } cases[] = {
      {57.389f, C, MAJOR, 57}, {61.0f, C, MAJOR, 60},  {64.5f, C, MAJOR, 64},  {61.3f, C, CHROMATIC, 61},
      {61.3f, 5, CHROMATIC, 61}, {61.0f, A, MINOR, 60}, {65.9f, A, MINOR, 65}, {66.0f, A, MINOR, 65}, {66.1f, A, MINOR, 67},
      {-3.2f, C, MAJOR, -3},   {70.0f, 2, MAJOR, 69},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nearest_scale_note(c.midi, c.key, c.scale), c.expect) << c.midi << " key " << int(c.key);
  }
  EXPECT_TRUE(in_scale(-12, C, MAJOR));
  EXPECT_FALSE(in_scale(-11, C, MAJOR));
  // 225 Hz in C major: C = 57.389, target 57 (A), -38.9 cents.
  EXPECT_NEAR(correction_cents(225.0f, C, MAJOR), -38.9f, 0.05f);
  EXPECT_EQ(correction_cents(0.0f, C, MAJOR), 0.0f);
  EXPECT_EQ(correction_cents(INFINITY, C, MAJOR), 0.0f);
  EXPECT_EQ(correction_cents(NAN, C, MAJOR), 0.0f);
}

AutotuneControl make_control(std::uint8_t key, std::uint8_t scale, double rate = 44100.0) {
  AutotuneControl c(PitchTracker{}, units::make_cell(1.0f), key, scale);
  c.set_sample_rate(rate);
  return c;
}

Signal sine(float hz, std::size_t n, float amplitude = 0.5f, float rate = 44100.0f) {
  Signal s(n);
  for (std::size_t i = 0; i < n; ++i) {
    s[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  }
  return s;
}

TEST(AutotuneControl, SettledRatioTable) {
  struct Case {
    float hz, strength, retune;
    std::uint8_t key, scale;
    float ratio;
    double rate;
  } cases[] = {
      {225.0f, 0.5f, 0.05f, C, MAJOR, 0.98883f, 44100.0},   // 2^(-19.45/1200)
      {225.0f, 1.0f, 0.0f, C, MAJOR, 0.97778f, 44100.0},    // 2^(-38.9/1200)
      {225.0f, 1.0f, 0.0f, C, MAJOR, 0.97778f, 48000.0},
      {hz_of(60.0f), 1.0f, 0.0f, C, MAJOR, 1.0f, 44100.0},  // already in tune
      {225.0f, 0.0f, 0.0f, C, MAJOR, 1.0f, 44100.0},        // strength 0
      {225.0f, -3.0f, 0.0f, C, MAJOR, 1.0f, 44100.0},       // clamped to 0
      {hz_of(61.4f), 1.0f, 0.0f, C, CHROMATIC, 0.97716f, 44100.0},
  };
  for (const auto& c : cases) {
    auto ctl = make_control(c.key, c.scale, c.rate);
    const std::size_t n = 44100;
    const Signal x = sine(c.hz, n, 0.5f, static_cast<float>(c.rate));
    const auto y = EXPECT_BLOCKS_MATCH_TICKS(ctl, (Channels{x, Signal(n, c.strength), Signal(n, c.retune)}), n)[0];
    EXPECT_EQ(y, x);  // the audio passes unchanged
    EXPECT_NEAR(ctl.ratio()->get(), c.ratio, 2e-4f) << c.hz << " strength " << c.strength << " at " << c.rate;
  }
}

TEST(AutotuneControl, AnalysisTimingAndLevelThreshold) {
  // At 44100 Hz every fourth sample is kept (kept sample k is input 4k - 1). The write that fills
  // the 512-sample ring (k = 512) starts the countdown of 128, so the first analysis runs at
  // k = 640, input 2559; then one every 129 kept samples.
  auto ctl = make_control(C, MAJOR);
  const std::size_t n = 3000;
  const Signal x = sine(225.0f, n);
  std::size_t first = n;
  for (std::size_t i = 0; i < n && first == n; ++i) {
    const float frame[3] = {x[i], 1.0f, 0.0f};
    float out = 0.0f;
    ctl.tick(frame, &out);
    if (ctl.target_cents() != 0.0f) first = i;
  }
  EXPECT_EQ(first, 2559u);

  // The level gate is an rms of 0.01 over the ring.
  struct Case {
    float amplitude;
    bool corrects;
  } cases[] = {{0.0141f, false}, {0.0142f, true}, {1.0f, true}};
  for (const auto& c : cases) {
    auto quiet = make_control(C, MAJOR);
    const Signal y = sine(225.0f, 6000, c.amplitude);
    testing::run_blocks(quiet, {y, Signal(6000, 1.0f), Signal(6000, 0.0f)}, 6000);
    EXPECT_EQ(quiet.target_cents() != 0.0f, c.corrects) << c.amplitude;
  }
}

TEST(AutotuneControl, SilenceAndReset) {
  auto ctl = make_control(C, MAJOR);
  const std::size_t n = 20000;
  testing::run_blocks(ctl, {sine(225.0f, n), Signal(n, 1.0f), Signal(n, 0.0f)}, n);
  EXPECT_NE(ctl.ratio()->get(), 1.0f);
  const float target = ctl.target_cents();
  EXPECT_NEAR(target, -38.9f, 0.1f);
  ctl.reset();
  EXPECT_EQ(ctl.ratio()->get(), 1.0f);
  EXPECT_EQ(ctl.smoothed_cents(), 0.0f);
  EXPECT_EQ(ctl.target_cents(), target);  // glided toward again until the next analysis
  // Silence: the next analysis targets 0 and the ratio glides back to within 1e-6 of 1 (the
  // cell is written only on moves above that).
  testing::run_blocks(ctl, {Signal(n, 0.0f), Signal(n, 1.0f), Signal(n, 0.01f)}, n);
  EXPECT_EQ(ctl.target_cents(), 0.0f);
  EXPECT_NEAR(ctl.ratio()->get(), 1.0f, 1e-6f);
  // Silence from the start never moves the ratio off exactly 1.
  auto quiet = make_control(C, MAJOR);
  testing::run_blocks(quiet, {Signal(n, 0.0f), Signal(n, 1.0f), Signal(n, 0.01f)}, n);
  EXPECT_EQ(quiet.ratio()->get(), 1.0f);
  // Noise has no correlation peak of 0.8: no correction either.
  Signal noise(n);
  unsigned s = 7;
  for (auto& v : noise) v = static_cast<float>((s = s * 1664525u + 1013904223u) >> 8) / 8388608.0f - 1.0f;
  testing::run_blocks(ctl, {noise, Signal(n, 1.0f), Signal(n, 0.0f)}, n);
  EXPECT_EQ(ctl.target_cents(), 0.0f);
  // The cell is compared with the current ratio every sample, not only when the correction
  // moves: a cell that holds something else is brought back on the first sample.
  AutotuneControl stale(PitchTracker{}, units::make_cell(1.5f), C, MAJOR);
  const float frame[3] = {0.0f, 1.0f, 0.0f};
  float out = 0.0f;
  stale.tick(frame, &out);
  EXPECT_EQ(stale.ratio()->get(), 1.0f);
}

TEST(SpectralPitchShifter, MovesBinsAndClampsTheRatio) {
  // One frame with a single bin at 10: ratio 2 moves it to 20, ratio 3 acts as 2, 0.25 as 0.5.
  struct Case {
    float ratio;
    std::size_t target;
  } cases[] = {{2.0f, 20}, {3.0f, 20}, {0.5f, 5}, {0.25f, 5}, {1.0f, 10}, {1.04f, 10}};
  for (const auto& c : cases) {
    SpectralPitchShifter shifter;
    std::vector<std::complex<float>> frame(513);
    frame[10] = {0.0f, 2.0f};
    shifter.process(frame, c.ratio);
    for (std::size_t i = 0; i < frame.size(); ++i) {
      if (i == c.target) {
        EXPECT_NEAR(std::abs(frame[i]), 2.0f, 1e-6f) << c.ratio;
        EXPECT_NEAR(std::arg(frame[i]), 1.5707964f, 1e-6f);
      } else {
        ASSERT_EQ(frame[i], std::complex<float>{}) << c.ratio << " bin " << i;
      }
    }
  }
  // Bins that would land past the top are dropped.
  SpectralPitchShifter shifter;
  std::vector<std::complex<float>> frame(513, {1.0f, 0.0f});
  shifter.process(frame, 2.0f);
  EXPECT_EQ(frame[512], std::complex<float>(1.0f, 0.0f));  // from bin 256 only
  EXPECT_EQ(frame[511], std::complex<float>{});
}

TEST(AutotuneUnit, UnshiftedInputReturnsOneWindowLater) {
  // Strength 0: the ratio stays 1 and the network gives back its input 1024 samples late.
  auto net = autotune_unit(C, MAJOR, units::Net(units::Constant(0.0f)), units::Net(units::Constant(0.05f)));
  ASSERT_TRUE(net.ok());
  auto unit = std::move(net).into_unit().value();
  EXPECT_EQ(unit->inputs(), 1u);
  EXPECT_EQ(unit->outputs(), 1u);
  const std::size_t n = 8192;
  const Signal x = sine(330.0f, n);
  const auto y = EXPECT_BLOCKS_MATCH_TICKS(*unit, (Channels{x}), n)[0];
  for (std::size_t i = 0; i < 1024; ++i) ASSERT_NEAR(y[i], 0.0f, 1e-6f);
  for (std::size_t i = 2048; i < n; ++i) ASSERT_NEAR(y[i], x[i - 1024], 2e-4f) << i;

  // Full strength on 225 Hz in C major: the output settles near 220 Hz (A).
  auto tuned = std::move(autotune_unit(C, MAJOR, units::Net(units::Constant(1.0f)), units::Net(units::Constant(0.0f))))
                   .into_unit()
                   .value();
  const std::size_t m = 44100;
  const auto z = testing::run_blocks(*tuned, {sine(225.0f, m)}, m)[0];
  // Count rising zero crossings over the last half second.
  std::size_t crossings = 0;
  for (std::size_t i = m / 2; i < m; ++i) crossings += z[i - 1] < 0.0f && z[i] >= 0.0f;
  EXPECT_NEAR(static_cast<double>(crossings) * 2.0, 220.0, 3.0);
}

// A strength-0 corrector (its ratio stays 1) as one unit.
units::UnitBox unshifted() {
  return std::move(autotune_unit(C, MAJOR, units::Net(units::Constant(0.0f)), units::Net(units::Constant(0.05f))))
      .into_unit()
      .value();
}

// Three partials, low to near the top of the spectrum.
Signal partials(std::size_t n) {
  Signal x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 44100.0;
    x[i] = static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * 330.0 * t) +
                              0.2 * std::sin(2.0 * std::numbers::pi * 2513.7 * t) +
                              0.1 * std::sin(2.0 * std::numbers::pi * 9871.3 * t));
  }
  return x;
}

// RMS of y[i] - x[i - 1024] over [from, to), relative to the RMS of x there.
double relative_error(const Signal& y, const Signal& x, std::size_t from, std::size_t to) {
  double err = 0.0, ref = 0.0;
  for (std::size_t i = from; i < to; ++i) {
    const double d = static_cast<double>(y[i]) - static_cast<double>(x[i - AUTOTUNE_WINDOW]);
    err += d * d;
    ref += static_cast<double>(x[i - AUTOTUNE_WINDOW]) * x[i - AUTOTUNE_WINDOW];
  }
  return std::sqrt(err / ref);
}

TEST(AutotuneUnit, AtRatioOneTheOutputDoesNotDriftFromItsInput) {
  // Ten seconds: the error of the tenth second is that of the first, and both are tiny.
  constexpr std::size_t SECOND = 44100;
  const std::size_t n = 10 * SECOND + AUTOTUNE_WINDOW;
  const Signal x = partials(n);
  auto unit = unshifted();
  const Signal y = testing::run_blocks(*unit, {x}, n)[0];
  const double first = relative_error(y, x, 2 * AUTOTUNE_WINDOW, SECOND + AUTOTUNE_WINDOW);
  const double tenth = relative_error(y, x, 9 * SECOND + AUTOTUNE_WINDOW, n);
  EXPECT_LT(first, 1e-6);
  EXPECT_LT(tenth, 1e-6);
  EXPECT_LT(tenth, 2.0 * first);
}

TEST(AutotuneUnit, RecoversFromNonFiniteInput) {
  // A second of sound, a burst of NaN and infinities, then sound again.
  const std::size_t n = 3 * 44100;
  const std::size_t burst = 44100;
  Signal x = partials(n);
  for (std::size_t i = burst; i < burst + 300; ++i) x[i] = i % 3 == 0 ? INFINITY : NAN;

  // Left running: once the burst has passed through the window, the input comes back as it was.
  {
    auto unit = unshifted();
    const Signal y = testing::run_blocks(*unit, {x}, n)[0];
    const std::size_t clear = burst + 300 + 2 * AUTOTUNE_WINDOW;
    for (std::size_t i = clear; i < n; ++i) ASSERT_TRUE(std::isfinite(y[i])) << i;
    EXPECT_LT(relative_error(y, x, clear, n), 1e-6);
  }
  // Reset after the burst: the same from one window after the reset.
  {
    auto unit = unshifted();
    (void)testing::run_blocks(*unit, {Signal(x.begin(), x.begin() + burst + 100)}, burst + 100);
    unit->reset();
    const Signal rest(x.begin() + burst + 300, x.end());
    const Signal y = testing::run_blocks(*unit, {rest}, rest.size())[0];
    for (std::size_t i = 0; i < y.size(); ++i) ASSERT_TRUE(std::isfinite(y[i])) << i;
    EXPECT_LT(relative_error(y, rest, 2 * AUTOTUNE_WINDOW, rest.size()), 1e-6);
  }
}

TEST(SpectralPitchShifter, DropsNonFiniteBinsAndKeepsItsPhases) {
  // Bins 10 and 20 sound; a frame where bin 20 is NaN leaves that bin out of the output, and the
  // next frame at ratio 1 gives both bins back as they come in.
  SpectralPitchShifter shifter;
  std::vector<std::complex<float>> frame(513);
  const auto at = [](float turn) { return std::polar(1.0f, turn); };
  frame[10] = at(0.3f);
  frame[20] = at(-1.2f);
  shifter.process(frame, 1.0f);
  frame.assign(513, {});
  frame[10] = at(0.7f);
  frame[20] = {NAN, 0.0f};
  frame[30] = {INFINITY, 1.0f};
  shifter.process(frame, 1.0f);
  EXPECT_NEAR(std::arg(frame[10]), 0.7f, 1e-5f);
  EXPECT_EQ(frame[20], std::complex<float>{});
  EXPECT_EQ(frame[30], std::complex<float>{});
  frame.assign(513, {});
  frame[10] = at(2.9f);
  frame[20] = at(-0.4f);
  frame[30] = at(1.1f);
  shifter.process(frame, 1.0f);
  for (const std::size_t bin : {10, 20, 30}) {
    ASSERT_TRUE(std::isfinite(frame[bin].real()) && std::isfinite(frame[bin].imag())) << bin;
    EXPECT_NEAR(std::abs(frame[bin]), 1.0f, 1e-5f) << bin;
  }
  EXPECT_NEAR(std::arg(frame[10]), 2.9f, 1e-5f);
  EXPECT_NEAR(std::arg(frame[20]), -0.4f, 1e-5f);
  EXPECT_NEAR(std::arg(frame[30]), 1.1f, 1e-5f);
}

}  // namespace
}  // namespace tovix::kernels
