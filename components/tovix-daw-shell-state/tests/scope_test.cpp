// The output scope: its ring, its snapshots, its spectrum and its face as an audio tap.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "tovix/audio_probe/analysis.hpp"
#include "tovix/daw_shell_state/scope.hpp"
#include "tovix/testing/alloc_counter.hpp"

namespace tovix::daw_shell_state {
namespace {

std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
  return v;
}

TEST(OutputScope, KeepsTheNewest4096SamplesOldestFirst) {
  OutputScope scope;
  EXPECT_EQ(scope.snapshot(), std::vector<float>(512, 0.0f));
  EXPECT_EQ(scope.sample_rate(), 48000.0f);

  const std::vector<float> block = ramp(5000);
  {
    testing::AllocationScope allocations;
    scope.push_samples(block, std::nullopt);
    EXPECT_EQ(allocations.allocations(), 0u);
  }
  const std::vector<float> all = scope.snapshot_n(4096);
  ASSERT_EQ(all.size(), 4096u);
  EXPECT_EQ(all.front(), 904.0f);
  EXPECT_EQ(all.back(), 4999.0f);
  EXPECT_EQ(scope.snapshot_n(10000), all);
  EXPECT_TRUE(scope.snapshot_n(0).empty());
  const std::vector<float> newest = scope.snapshot();
  ASSERT_EQ(newest.size(), 512u);
  EXPECT_EQ(newest.front(), 4488.0f);
  EXPECT_EQ(scope.snapshot(3), (std::vector<float>{4997.0f, 4998.0f, 4999.0f}));  // the tap's view
}

TEST(OutputScope, FoldsStereoToMonoAndKeepsLeftPastAShortRightList) {
  OutputScope scope;
  const std::vector<float> left(12, 1.0f);
  const std::vector<float> right(10, 0.0f);
  scope.push_samples(left, std::optional<std::span<const float>>(right));
  const std::vector<float> got = scope.snapshot_n(12);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(got[i], 0.5f) << i;
  EXPECT_EQ(got[10], 1.0f);
  EXPECT_EQ(got[11], 1.0f);
}

// Blocks of every shape, across the ring's end at odd offsets, land as the frame-by-frame fold
// would put them: (l + r) × 0.5 where both channels have the frame, else the left sample.
TEST(OutputScope, BlocksAcrossTheRingsEndMatchTheFrameByFrameFold) {
  struct Push {
    std::size_t left;
    std::optional<std::size_t> right;
  };
  const std::vector<Push> pushes{{4093, 4093}, {7, 7}, {9, std::nullopt}, {4100, 4097}, {5, 11}, {66, 64},
                                 {1, 1},       {0, 3}, {130, 130}};
  OutputScope scope;
  std::vector<float> expected;  // every folded frame in order
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f;
  };
  for (const Push& push : pushes) {
    std::vector<float> left(push.left), right(push.right.value_or(0));
    for (float& x : left) x = next();
    for (float& x : right) x = next();
    for (std::size_t i = 0; i < left.size(); ++i)
      expected.push_back(push.right ? (left[i] + (i < right.size() ? right[i] : left[i])) * 0.5f : left[i]);
    scope.push_samples(left, push.right ? std::optional<std::span<const float>>(right) : std::nullopt);
    const std::vector<float> newest = scope.snapshot_n(4096);
    for (std::size_t k = 0; k < 4096; ++k) {
      const float want = k + expected.size() >= 4096 ? expected[k + expected.size() - 4096] : 0.0f;
      ASSERT_EQ(newest[k], want) << "push of " << push.left << ", slot " << k;
    }
  }
}

// A window hands out the ring's next places for a block that fits before the ring's end and
// holds the ring until it goes: the committed places are the newest samples, pushes and other
// windows meanwhile find the ring busy, and a block that would run past the end gets no window.
TEST(OutputScope, AWindowWritesTheNextPlacesAndHoldsTheRingMeanwhile) {
  OutputScope scope;
  const std::vector<float> first = ramp(4000);
  scope.push_samples(first, std::nullopt);
  {
    OutputScope::Window window = scope.reserve(97);
    EXPECT_FALSE(window);  // 97 places from 4000 run past the end
  }
  {
    OutputScope::Window window = scope.reserve(92);
    ASSERT_TRUE(window);
    EXPECT_FALSE(scope.reserve(1));  // the ring is held
    const std::vector<float> dropped(8, -1.0f);
    scope.push_samples(dropped, std::nullopt);  // dropped whole
    for (std::size_t i = 0; i < 92; ++i) window.data()[i] = 5000.0f + static_cast<float>(i);
    window.commit();
  }
  const std::vector<float> newest = scope.snapshot_n(93);
  EXPECT_EQ(newest.front(), 3999.0f);
  for (std::size_t i = 0; i < 92; ++i) ASSERT_EQ(newest[i + 1], 5000.0f + static_cast<float>(i)) << i;
  // The window at the ring's very end leaves the next push at its start.
  {
    OutputScope::Window window = scope.reserve(4);
    ASSERT_TRUE(window);
    std::fill_n(window.data(), 4, 7.0f);
    window.commit();
  }
  scope.push_samples(std::vector<float>{8.0f, 9.0f}, std::nullopt);
  EXPECT_EQ(scope.snapshot_n(7), (std::vector<float>{5091.0f, 7.0f, 7.0f, 7.0f, 7.0f, 8.0f, 9.0f}));
  // A window that goes uncommitted leaves the newest samples as they were.
  {
    OutputScope::Window window = scope.reserve(3);
    ASSERT_TRUE(window);
  }
  EXPECT_EQ(scope.snapshot_n(2), (std::vector<float>{8.0f, 9.0f}));
  EXPECT_TRUE(scope.reserve(3));
}

// A reader never sees a block half written: while a writer fills the whole ring with one value
// per block, every full snapshot holds one value.
TEST(OutputScope, AReaderNeverSeesABlockHalfWritten) {
  OutputScope scope;
  std::atomic<bool> done{false};
  std::atomic<int> pushed{0};
  std::thread writer([&] {
    std::vector<float> block(OutputScope::RING);
    for (int k = 1; k <= 20000; ++k) {
      std::fill(block.begin(), block.end(), static_cast<float>(k));
      scope.push_samples(block, std::nullopt);
      pushed.store(k, std::memory_order_relaxed);
    }
    done = true;
  });
  int torn = 0;
  int reads = 0;
  while (!done || reads < 10) {
    const std::vector<float> all = scope.snapshot_n(OutputScope::RING);
    ++reads;
    if (std::any_of(all.begin(), all.end(), [&](float v) { return v != all.front(); })) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0) << reads;
  EXPECT_EQ(pushed.load(), 20000);
}

TEST(OutputScope, SampleRateAndLabel) {
  OutputScope scope;
  for (const auto& [given, stored] : std::vector<std::pair<float, float>>{
           {44100.0f, 44100.0f}, {0.5f, 1.0f}, {-3.0f, 1.0f}, {std::nanf(""), 1.0f}}) {
    scope.set_sample_rate(given);
    EXPECT_EQ(scope.sample_rate(), stored) << given;
  }
  const frontier_builder::AudioTap& tap = scope;
  EXPECT_EQ(tap.label(), "unknown");
  scope.set_label("tovix-shell:0a1b2c3d");
  EXPECT_EQ(tap.label(), "tovix-shell:0a1b2c3d");
  const audio_probe::AudioTap& probe_tap = scope;
  EXPECT_EQ(probe_tap.label(), "tovix-shell:0a1b2c3d");
}

TEST(OutputScope, SpectrumPeaksAtTheTonePlayed) {
  OutputScope scope;
  scope.set_sample_rate(48000.0f);
  EXPECT_EQ(scope.spectrum(64), std::vector<float>(64, 0.0f));  // silence

  std::vector<float> tone(4096);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000.0));
  scope.push_samples(tone, std::nullopt);
  const std::vector<float> levels = scope.spectrum(128);
  ASSERT_EQ(levels.size(), 128u);
  const auto loudest = static_cast<std::size_t>(std::max_element(levels.begin(), levels.end()) - levels.begin());
  // The loudest bin is the one centred near 1 kHz, as the probe's own measurement places it.
  const audio_probe::SpectrumBins reference = audio_probe::spectrum_log_bins(tone, 128, 48000.0f);
  EXPECT_NEAR(reference.bin_hz[loudest], 1000.0f, 100.0f);
  EXPECT_NEAR(levels[loudest], reference.bin_db_0_1[loudest], 1e-3f);
  EXPECT_GT(levels[loudest], 0.8f);
}

}  // namespace
}  // namespace tovix::daw_shell_state
