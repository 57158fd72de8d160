/*
 * Boots the synth at several sample rates and judges it by the audio it renders: pitch, level,
 * release and repeatability. The tests get a synth from boot_at, send it notes, render into
 * separate left and right buffers and measure the result with a frequency search, an RMS level or
 * a direct comparison.
 */
#include "tovix/studio_audio/slot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace tovix::studio_audio {
namespace {

// A failed boot is recorded as a test failure and gives null, so callers check the pointer before
// they use it.
std::unique_ptr<NativeSynth> boot_at(float rate) {
  auto synth = NativeSynth::boot(rate);
  if (!synth) ADD_FAILURE() << synth.error().message();
  return synth ? std::move(*synth) : nullptr;
}

// The frequency between lo and hi Hz (1 Hz steps) where the signal has the most energy (Goertzel).
double strongest_frequency(const std::vector<float>& x, double rate, int lo, int hi) {
  double best = 0.0;
  int best_hz = lo;
  for (int hz = lo; hz <= hi; ++hz) {
    // The angle per sample at hz: 440 Hz at a rate of 48000 gives about 0.058 radians.
    const double w = 2.0 * std::numbers::pi * hz / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (float v : x) {
      const double s = v + c * s1 - s2;
      s2 = s1;
      s1 = s;
    }
    // The squared magnitude at this frequency follows from the last two filter states alone, so no
    // spectrum is stored.
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    // Being strict, this keeps the lowest of equally strong frequencies and returns lo for
    // silence.
    if (power > best) {
      best = power;
      best_hz = hz;
    }
  }
  return best_hz;
}

// n must not be 0, or the mean becomes 0/0.
double rms(const float* x, std::size_t n) {
  double sum = 0.0;
  for (std::size_t k = 0; k < n; ++k) sum += double{x[k]} * x[k];
  return std::sqrt(sum / static_cast<double>(n));
}

TEST(NativeSynth, TheStarterSoundsAtTheSamePitchAtAnyRate) {
  std::vector<double> pitches;
  for (float rate : {22050.0f, 44100.0f, 48000.0f, 96000.0f}) {
    auto synth = boot_at(rate);
    ASSERT_NE(synth, nullptr);
    // Half a second at each rate: 11025 frames at 22050, 24000 at 48000.
    const auto n = static_cast<std::size_t>(rate / 2);
    std::vector<float> left(n), right(n);
    synth->note_on(69, 0.8f);
    synth->render(left.data(), right.data(), n);
    // Skip the attack; A4 is 440 Hz, and the three unison legs lie 12 cents (about 3 Hz) apart.
    std::vector<float> steady(left.begin() + static_cast<std::ptrdiff_t>(n / 4), left.end());
    pitches.push_back(strongest_frequency(steady, rate, 400, 480));
    EXPECT_NEAR(pitches.back(), 440.0, 4.0) << rate;
    EXPECT_GT(rms(left.data(), n), 0.01) << rate;
    EXPECT_EQ(synth->bank().sample_counter(), n) << rate;
  }
  // Exact equality works because the search returns whole Hz.
  for (double pitch : pitches) EXPECT_EQ(pitch, pitches.front());
}

TEST(NativeSynth, AllNotesOffFadesThroughTheRelease) {
  auto synth = boot_at(48000.0f);
  ASSERT_NE(synth, nullptr);
  std::vector<float> left(4800), right(4800);
  synth->note_on(60, 0.8f);
  synth->render(left.data(), right.data(), 4800);
  // Taken from the second half of the block, so the attack does not lower the reference level.
  const double held = rms(left.data() + 2400, 2400);
  synth->all_notes_off();
  synth->render(left.data(), right.data(), 4800);
  // Still sounding just after, silent well after the 0.1 s release.
  EXPECT_GT(rms(left.data(), 240), held * 0.5);
  EXPECT_LT(rms(left.data() + 4000, 800), held * 0.05);
}

TEST(NativeSynth, AllNotesOffOnASilentSynthChangesNothing) {
  auto a = boot_at(48000.0f);
  auto b = boot_at(48000.0f);
  ASSERT_TRUE(a && b);
  b->all_notes_off();
  std::vector<float> la(512), ra(512), lb(512), rb(512);
  for (auto* s : {a.get(), b.get()}) s->note_on(64, 1.0f);
  a->render(la.data(), ra.data(), 512);
  b->render(lb.data(), rb.data(), 512);
  // Exact comparison also relies on two fresh synths rendering identical samples for the same
  // note.
  EXPECT_EQ(la, lb);
  EXPECT_EQ(ra, rb);
}

TEST(NativeSynth, RenderFillsBothBuffersInFullAndZeroFramesIsNothing) {
  auto synth = boot_at(48000.0f);
  ASSERT_NE(synth, nullptr);
  // NaN marks unwritten frames: the empty render must leave it in place, and the full one must
  // replace it everywhere.
  std::vector<float> left(300, std::nanf("")), right(300, std::nanf(""));
  synth->render(left.data(), right.data(), 0);
  EXPECT_TRUE(std::isnan(left[0]));
  EXPECT_EQ(synth->bank().sample_counter(), 0u);
  synth->render(left.data(), right.data(), 300);
  for (std::size_t k = 0; k < 300; ++k) {
    ASSERT_TRUE(std::isfinite(left[k]) && std::isfinite(right[k])) << k;
  }
  EXPECT_EQ(synth->bank().sample_counter(), 300u);
}

}  // namespace
}  // namespace tovix::studio_audio
