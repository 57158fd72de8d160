/*
 * Pins down the numeric behaviour of the wavetable renderer: additive synthesis from harmonic
 * amplitudes, peak and loudness normalisation, and the fold, window and warp modifiers. Expected
 * values come from a plain reference sum or from inputs chosen so that the result can be worked
 * out by hand. Many checks demand exact float equality, so a change in evaluation order, or in
 * where double is rounded to float, can fail them even when it is inaudible. Shape tests build a
 * cycle, pass it to apply_shape and allow for the peak normalisation that follows the modifier.
 */
#include "tovix/wavetable/render.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tovix/wavetable/base.hpp"

namespace tovix::wavetable {
namespace {

// NaN compares unequal even to itself, so a sample expected to be NaN has to be checked with
// std::isnan rather than EXPECT_EQ.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The additive sum written out term by term with the platform sine, then peak-normalised.
Frame direct_sum(const std::vector<double>& amps) {
  std::vector<double> acc(FRAME_SIZE, 0.0);
  for (std::size_t h = 0; h < amps.size() && h < HARMONIC_COUNT; ++h) {
    const double a = amps[h];
    // Amplitudes this small count as absent. The comparison is false for NaN, so a NaN amplitude
    // would still enter the sum.
    if (std::fabs(a) < 1e-9) continue;
    const double w = static_cast<double>(h + 1) * 6.283185307179586;
    for (std::size_t i = 0; i < FRAME_SIZE; ++i) {
      // 0.00048828125 is exactly 1/2048, so the phase has no rounding error before it is
      // multiplied by w.
      acc[i] += std::sin((static_cast<double>(i) * 0.00048828125) * w) * a;
    }
  }
  return normalize(std::move(acc));
}

Frame sine_frame() { return synthesize(std::vector<double>{1.0}); }

// A flat cycle reads the same at any phase, so shaping it hides the resampling and leaves just the
// gain of the modifier.
Frame constant_frame(float value, std::size_t size = FRAME_SIZE) {
  return Frame(size, value);
}

TEST(Synthesize, MatchesTheDirectSumWithinFloatRounding) {
  // The stack in the last entry is sparse: just partials 1, 4, 8 and 13 are non-zero, which covers
  // gaps between the partials.
  const std::vector<double> series[] = {
      *Base{Base::Saw{}}.series(),
      *Base{Base::Square{}}.series(),
      *Base{Base::Triangle{}}.series(),
      *Base{Base::Pulse{0.25}}.series(),
      *Base{Base::HarmonicStack{{1, 0, 0, 0.45, 0, 0, 0, 0.3, 0, 0, 0, 0, 0.18}}}.series(),
  };
  for (const auto& amps : series) {
    const Frame fast = synthesize(amps);
    const Frame direct = direct_sum(amps);
    ASSERT_EQ(fast.size(), FRAME_SIZE);
    for (std::size_t i = 0; i < FRAME_SIZE; ++i) {
      // 2^-24 is the spacing of floats between 0.5 and 1, so the two sums may differ by about one
      // rounding step near the peak.
      ASSERT_NEAR(fast[i], direct[i], 0x1p-24) << "sample " << i;
    }
  }
}

TEST(Synthesize, SineIsThePlatformSineRoundedToFloat) {
  const Frame f = sine_frame();
  for (std::size_t i = 0; i < FRAME_SIZE; ++i) {
    ASSERT_EQ(f[i], static_cast<float>(std::sin((static_cast<double>(i) * 0.00048828125) *
                                                6.283185307179586)))
        << i;
  }
  // A quarter of the 2048-sample cycle is 512 samples, so the crest sits at 512 and the trough at
  // 1536, both exact after rounding to float.
  EXPECT_EQ(f[0], 0.0f);
  EXPECT_EQ(f[512], 1.0f);
  EXPECT_EQ(f[1536], -1.0f);
}

TEST(Synthesize, BaseShapes) {
  const Frame tri = synthesize(*Base{Base::Triangle{}}.series());
  EXPECT_EQ(tri[512], 1.0f);
  EXPECT_EQ(tri[1536], -1.0f);

  const Frame saw = synthesize(*Base{Base::Saw{}}.series());
  EXPECT_EQ(saw[0], 0.0f);
  // The strict comparison keeps the first of several equal maxima. With 256 partials the highest
  // one spans 8 samples, so the crest of the truncated series lies a few samples after the jump at
  // 0.
  std::size_t top = 0;
  for (std::size_t i = 0; i < FRAME_SIZE; ++i) {
    if (saw[i] > saw[top]) top = i;
  }
  EXPECT_EQ(saw[top], 1.0f);
  EXPECT_LT(top, 16u);
  EXPECT_NEAR(saw[1024], 0.0f, 1e-6);
  EXPECT_NEAR(saw[2047], -0.41f, 0.01);

  const Frame square = synthesize(*Base{Base::Square{}}.series());
  EXPECT_GT(square[256], 0.5f);   // high in the first half
  EXPECT_LT(square[1280], -0.5f);  // low in the second
}

TEST(Synthesize, HarmonicStacks) {
  // Index 0 is the fundamental, so {0, 1} is the second partial alone: two cycles per frame, with
  // the first crest at 2048 / 8 = 256.
  const Frame second = synthesize(std::vector<double>{0.0, 1.0});
  for (std::size_t i = 0; i < FRAME_SIZE; ++i) {
    ASSERT_NEAR(second[i], std::sin(2.0 * 6.283185307179586 * static_cast<double>(i) / 2048.0),
                1e-7)
        << i;
  }
  EXPECT_EQ(second[256], 1.0f);

  // Entries past the 256th must have no effect, not even on the peak used for normalisation. The
  // same 300 entries are also sent through Base, which must give an identical frame.
  std::vector<double> long_stack(300, 0.5);
  const std::vector<double> first256(long_stack.begin(), long_stack.begin() + 256);
  EXPECT_EQ(synthesize(long_stack), synthesize(first256));
  EXPECT_EQ(synthesize(*Base{Base::HarmonicStack{std::vector<double>(300, 0.5)}}.series()),
            synthesize(first256));

  EXPECT_EQ(synthesize(std::vector<double>{}), Frame(FRAME_SIZE, 0.0f));
  EXPECT_EQ(synthesize(std::vector<double>{1e-10, -5e-10}), Frame(FRAME_SIZE, 0.0f));
  // A NaN amplitude is not skipped: every sample is NaN, the peak is 0 and the frame silent.
  EXPECT_EQ(synthesize(std::vector<double>{1.0, NaN}), Frame(FRAME_SIZE, 0.0f));
}

TEST(Normalize, DividesByThePeakOrGivesSilence) {
  // The peak is the largest magnitude, here 2 from the negative sample, so the signs survive: 0.5
  // / 2 = 0.25 and -2 / 2 = -1.
  EXPECT_EQ(normalize({0.5, -2.0, 1.0}), (Frame{0.25f, -1.0f, 0.5f}));
  EXPECT_EQ(normalize({1e-10, -5e-10}), (Frame{0.0f, 0.0f}));
  EXPECT_EQ(normalize({}), Frame{});
  // NaN does not take part in the peak search. The peak is 4, the finite samples scale normally
  // and the NaN stays in its place.
  const Frame with_nan = normalize({2.0, NaN, -4.0});
  EXPECT_EQ(with_nan[0], 0.5f);
  EXPECT_TRUE(std::isnan(with_nan[1]));
  EXPECT_EQ(with_nan[2], -1.0f);
  // Division happens in double before the rounding to float.
  EXPECT_EQ(normalize({1.0, 3.0})[0], static_cast<float>(1.0 / 3.0));
}

TEST(LoudnessNormalize, RmsTargetPeakCapAndSilence) {
  Frame silent(FRAME_SIZE, 0.0f);
  loudness_normalize(silent);
  EXPECT_EQ(silent, Frame(FRAME_SIZE, 0.0f));

  Frame sine = sine_frame();
  loudness_normalize(sine);
  double sum = 0.0;
  for (const float s : sine) sum += static_cast<double>(s) * s;
  // A full-scale sine has an RMS of about 0.7071. Bringing it to 0.25 scales by 0.35355, which is
  // then also the value at the crest.
  EXPECT_NEAR(std::sqrt(sum / FRAME_SIZE), 0.25, 1e-6);
  EXPECT_NEAR(sine[512], 0.35355, 1e-5);

  Frame click(FRAME_SIZE, 0.0f);
  // One sample of 1 in 2048 has an RMS of about 0.0221, so reaching 0.25 would need a gain of
  // about 11.3. The peak cap takes over and stops the sample at 1.4.
  click[7] = 1.0f;
  loudness_normalize(click);
  EXPECT_EQ(click[7], 1.4f);
  EXPECT_EQ(click[8], 0.0f);

  Frame empty;
  loudness_normalize(empty);
  EXPECT_TRUE(empty.empty());
}

// ---- shape modifiers ----

ShapeMod window(Sweep width, WindowShape shape) { return ShapeMod::Window{width, shape}; }

TEST(ApplyShape, RectWindowOfFullWidthLeavesTheFrame) {
  const Frame sine = sine_frame();
  // Widths above 1 act as 1, so 3.0 must also return the frame bit for bit.
  EXPECT_EQ(apply_shape(sine, window(1.0, WindowShape::Rect), 0.0), sine);
  EXPECT_EQ(apply_shape(sine, window(3.0, WindowShape::Rect), 0.0), sine);
  // The window holds the samples with i / 2048 strictly below the width.
  const Frame half = apply_shape(sine, window(0.5, WindowShape::Rect), 0.0);
  // At width 0.5 the whole cycle is squeezed into 1024 samples, so output 256 reads input 512, the
  // crest.
  EXPECT_EQ(half[256], 1.0f);  // a quarter of the squeezed cycle
  const Frame gate = apply_shape(constant_frame(1.0f), window(0.5, WindowShape::Rect), 0.0);
  for (std::size_t i = 0; i < 1024; ++i) ASSERT_EQ(gate[i], 1.0f) << i;
  // Sample 1024 is at exactly 0.5, which is not below the width, so it is already silent.
  for (std::size_t i = 1024; i < FRAME_SIZE; ++i) ASSERT_EQ(gate[i], 0.0f) << i;
}

TEST(ApplyShape, NarrowWindowsActAsTheSmallestWidth) {
  const Frame sine = sine_frame();
  // 0.05 * 2048 = 102.4, so sample 102 is the last one inside the window.
  const Frame smallest = apply_shape(sine, window(0.05, WindowShape::Rect), 0.0);
  for (const double w : {0.0, -1.0, 0.01}) {
    EXPECT_EQ(apply_shape(sine, window(w, WindowShape::Rect), 0.0), smallest) << w;
  }
  // Samples 0..102 hold the squeezed cycle, the rest is silence.
  EXPECT_EQ(smallest[0], 0.0f);
  // 25 / 102.4 is about 0.24 of the cycle, close to the crest; 77 / 102.4 is about 0.75, close to
  // the trough.
  EXPECT_GT(smallest[25], 0.9f);
  EXPECT_LT(smallest[77], -0.9f);
  EXPECT_NE(smallest[102], 0.0f);
  for (std::size_t i = 103; i < FRAME_SIZE; ++i) ASSERT_EQ(smallest[i], 0.0f) << i;
}

TEST(ApplyShape, CosineWindowFades) {
  const Frame gain = apply_shape(constant_frame(1.0f), window(1.0, WindowShape::Cosine), 0.0);
  EXPECT_EQ(gain[0], 0.0f);
  // Each fade takes a tenth of the window, 204.8 samples: 204 is still fading in, 205 has full
  // gain, and 1844 is the first sample of the fade-out.
  for (std::size_t i = 1; i <= 204; ++i) ASSERT_LT(gain[i], 1.0f) << i;
  for (std::size_t i = 205; i <= 1843; ++i) ASSERT_EQ(gain[i], 1.0f) << i;
  for (std::size_t i = 1844; i < FRAME_SIZE; ++i) ASSERT_LT(gain[i], 1.0f) << i;
  EXPECT_GT(gain[1], 0.0f);
  // The fade is the cubic smooth step: half way through the fade-in the gain is 0.5.
  EXPECT_NEAR(gain[102], 0.5, 0.01);
}

TEST(ApplyShape, FoldReflectsAtTheRails) {
  // Drive 1 is gain 4: 0.25 -> 1, 0.375 -> 0.5, 0.5 -> 0, 0.75 -> -1, 1 -> 0.
  const Frame folded = apply_shape(Frame{0.25f, 0.375f, 0.5f, 0.75f, 1.0f},
                                   ShapeMod::Fold{1.0}, 0.0);
  // The gain is 1 + 3 * drive, and whatever passes 1 or -1 is reflected back: 0.375 * 4 = 1.5
  // becomes 0.5. The results already peak at 1, so normalisation leaves them alone.
  EXPECT_EQ(folded, (Frame{1.0f, 0.5f, 0.0f, -1.0f, 0.0f}));

  // Drive 2 is gain 7: -7 folds back to 1 and 3.5 to -0.5.
  const Frame deep = apply_shape(Frame{-1.0f, 0.5f}, ShapeMod::Fold{2.0}, 0.0);
  EXPECT_EQ(deep, (Frame{1.0f, -0.5f}));

  const Frame saw = synthesize(*Base{Base::Saw{}}.series());
  // Negative drive acts as 0, which is gain 1 and folds nothing.
  for (const double drive : {0.0, -3.0}) {
    const Frame same = apply_shape(saw, ShapeMod::Fold{drive}, 0.0);
    ASSERT_EQ(same.size(), saw.size());
    for (std::size_t i = 0; i < saw.size(); ++i) ASSERT_NEAR(same[i], saw[i], 1e-7) << i;
  }
}

TEST(ApplyShape, WarpReadsTheCycleAtAPowerOfThePhase) {
  // A ramp with a known peak at sample 0 (read by output 0 at every amount), so the
  // normalisation divides by exactly 4.
  Frame ramp(FRAME_SIZE);
  for (std::size_t i = 0; i < FRAME_SIZE; ++i) ramp[i] = static_cast<float>(i) / 4096.0f;
  ramp[0] = -4.0f;

  const Frame sine = sine_frame();
  EXPECT_EQ(apply_shape(sine, ShapeMod::Warp{0.0}, 0.0), sine);

  for (const double amount : {1.0, 2.5}) {
    // At amount 1 the phase is raised to the 4th power: 0.5^4 = 1/16, and 1/16 of 2048 is sample
    // 128. Amount 2.5 must match because amounts are limited to 1.
    const Frame w = apply_shape(ramp, ShapeMod::Warp{amount}, 0.0);
    EXPECT_EQ(w[0], -1.0f);
    EXPECT_EQ(w[1024] * 4.0f, 128.0f / 4096.0f) << amount;
  }
  // At amount -1 the exponent is 1/4. The read position falls between samples 1722 and 1723, so
  // the expected value interpolates linearly between them.
  const double x = 2048.0 * std::pow(0.5, 0.25);  // about 1722.156
  const double f = x - 1722.0;
  const double expected = (1723.0 / 4096.0) * f + (1722.0 / 4096.0) * (1.0 - f);
  for (const double amount : {-1.0, -7.0}) {
    const Frame w = apply_shape(ramp, ShapeMod::Warp{amount}, 0.0);
    EXPECT_EQ(w[1024], static_cast<float>(expected / 4.0)) << amount;
  }
}

TEST(ApplyShape, OutputLengthsAndSilence) {
  const ShapeMod mods[] = {ShapeMod::Fold{0.7}, window(0.5, WindowShape::Cosine),
                           window(0.5, WindowShape::Rect), ShapeMod::Warp{0.4},
                           ShapeMod::Warp{-0.4}};
  for (const ShapeMod& mod : mods) {
    // Fold works sample by sample and keeps the input length. Window and warp resample the cycle,
    // so they return FRAME_SIZE samples whatever the input length.
    const bool fold = std::holds_alternative<ShapeMod::Fold>(mod.kind);
    const Frame silent = apply_shape(constant_frame(0.0f), mod, 0.3);
    EXPECT_EQ(silent, Frame(FRAME_SIZE, 0.0f)) << shape_kind_name(mod);

    Frame short_cycle(100);
    for (std::size_t i = 0; i < 100; ++i) short_cycle[i] = std::sin(i * 0.0628f);
    EXPECT_EQ(apply_shape(short_cycle, mod, 0.3).size(), fold ? 100u : FRAME_SIZE)
        << shape_kind_name(mod);

    // An empty cycle gives silence for window and warp and stays empty for fold.
    const Frame empty = apply_shape(Frame{}, mod, 0.3);
    EXPECT_EQ(empty, fold ? Frame{} : Frame(FRAME_SIZE, 0.0f)) << shape_kind_name(mod);
  }
}

TEST(ApplyShape, SweepAtThePositionAndBeyondTheEnds) {
  const Frame saw = synthesize(*Base{Base::Saw{}}.series());
  // The sweep runs from 0 to 0.85 as the position goes from 0 to 1. Past either end it holds the
  // end value instead of extrapolating.
  const ShapeMod moving = ShapeMod::Warp{Sweep::keyed(0.0, 0.85)};
  EXPECT_EQ(apply_shape(saw, moving, 0.0), apply_shape(saw, ShapeMod::Warp{0.0}, 0.0));
  EXPECT_EQ(apply_shape(saw, moving, 1.0), apply_shape(saw, ShapeMod::Warp{0.85}, 0.0));
  EXPECT_EQ(apply_shape(saw, moving, -4.0), apply_shape(saw, moving, 0.0));
  EXPECT_EQ(apply_shape(saw, moving, 4.0), apply_shape(saw, moving, 1.0));
}

TEST(ApplyShape, PeakIsOneAfterEveryKind) {
  const Frame saw = synthesize(*Base{Base::Saw{}}.series());
  const ShapeMod mods[] = {ShapeMod::Fold{0.45}, window(0.3, WindowShape::Cosine),
                           ShapeMod::Warp{-0.6}};
  for (const ShapeMod& mod : mods) {
    float peak = 0.0f;
    for (const float s : apply_shape(saw, mod, 0.0)) peak = std::max(peak, std::fabs(s));
    // Exact equality holds because the largest sample is divided by its own magnitude.
    EXPECT_EQ(peak, 1.0f) << shape_kind_name(mod);
  }
}

}  // namespace
}  // namespace tovix::wavetable
