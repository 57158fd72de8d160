/*
 * Drives Resynth with whole signals and checks what comes out against the input delayed by one
 * window. Samples go through run_blocks or run_ticks, while a callback sees the spectrum of each
 * frame and may edit it in place before it is turned back into samples. The tests cover
 * reconstruction, frame timing, reset, reported latency and heap use.
 */
#include "tovix/units/resynth.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "run_unit.hpp"

namespace tovix::units {
namespace {

using testing::Channels;
using testing::run_blocks;
using testing::run_ticks;

TEST(Resynth, IdentityProcessorReconstructsTheInputOneWindowLater) {
  for (std::size_t window : {std::size_t{1024}, std::size_t{256}, std::size_t{64}}) {
    for (FrameProcessor proc : {FrameProcessor{}, FrameProcessor{[](auto) {}}}) {
      Resynth r(window, proc);
      // The extra 77 samples leave a short final block of 13 frames after the blocks of 64, at
      // each window size.
      const auto x = testing::noise(window * 12 + 77);
      const auto y = run_blocks(r, Channels{x}, x.size(), 64)[0];
      for (std::size_t i = 0; i < window; ++i) ASSERT_NEAR(y[i], 0.0f, 1e-6f) << i;
      for (std::size_t i = window; i < x.size(); ++i) {
        ASSERT_NEAR(y[i], x[i - window], 2e-5f) << "window " << window << " at " << i;
      }
    }
  }
}

TEST(Resynth, ProcessorSeesEveryFrameOfUnnormalisedBins) {
  std::size_t calls = 0;
  std::size_t bins = 0;
  float dc = 0.0f;
  Resynth r(1024, [&](std::span<std::complex<float>> x) {
    ++calls;
    bins = x.size();
    // Overwritten at each call, so the check below sees the last frame, which holds only ones; the
    // first three frames still include zeros from before the signal began.
    dc = x[0].real();
  });
  const std::vector<float> ones(4096, 1.0f);
  run_blocks(r, Channels{ones}, ones.size());
  EXPECT_EQ(calls, 4096u / 256u);  // a frame every quarter window
  // A real signal of 1024 samples has 1024 / 2 + 1 distinct bins.
  EXPECT_EQ(bins, 513u);
  EXPECT_NEAR(dc, 512.0f, 1e-2f);  // the sum of a Hann window of 1024 over a constant 1
}

TEST(Resynth, ProcessorShapesTheOutput) {
  // Halving every bin halves the output; clearing every bin silences it.
  Resynth half(256, [](std::span<std::complex<float>> x) {
    for (auto& b : x) b *= 0.5f;
  });
  Resynth none(256, [](std::span<std::complex<float>> x) {
    for (auto& b : x) b = {0.0f, 0.0f};
  });
  const auto x = testing::noise(3000);
  const auto yh = run_blocks(half, Channels{x}, x.size())[0];
  const auto yn = run_blocks(none, Channels{x}, x.size())[0];
  // Starts one window in, which skips the latency and keeps i - 256 from wrapping below zero.
  for (std::size_t i = 256; i < x.size(); ++i) {
    ASSERT_NEAR(yh[i], 0.5f * x[i - 256], 2e-5f);
    ASSERT_EQ(yn[i], 0.0f);
  }
}

TEST(Resynth, ResetClearsBuffersButKeepsTheProcessorsState) {
  // Shared with the lambda, so the count stays readable here however the processor is stored.
  auto frames = std::make_shared<int>(0);
  Resynth r(256, [frames](std::span<std::complex<float>>) { ++*frames; });
  // With a hop of 64, 1000 samples give 15 frames and leave 40 samples over. If reset kept that
  // remainder, the second run would give 16 frames and the doubled count would fail.
  const auto x = testing::noise(1000);
  const auto first = run_blocks(r, Channels{x}, x.size())[0];
  const int seen = *frames;
  r.reset();
  EXPECT_EQ(*frames, seen);
  const auto again = run_blocks(r, Channels{x}, x.size())[0];
  EXPECT_EQ(first, again);  // buffers and frame timing start afresh
  EXPECT_EQ(*frames, 2 * seen);
}

TEST(Resynth, ReportsTheWindowAsLatency) {
  Resynth r(1024, {});
  SignalInfo in[1] = {SignalInfo::latency(0.0)};
  SignalInfo out[1];
  r.route(in, out);
  EXPECT_EQ(out[0].kind, SignalInfo::Kind::Latency);
  EXPECT_EQ(out[0].value, 1024.0);
}

TEST(Resynth, BlockAndFrameProcessingAgreeAndAllocateNothing) {
  Resynth a(1024, [](std::span<std::complex<float>> x) { x[3] = {0.0f, 0.0f}; });
  Resynth b(1024, [](std::span<std::complex<float>> x) { x[3] = {0.0f, 0.0f}; });
  const auto x = testing::noise(5000);
  testing::HeapTraffic ta, tb;
  const auto ya = run_blocks(a, Channels{x}, x.size(), 64, &ta)[0];
  const auto yb = run_ticks(b, Channels{x}, x.size(), &tb)[0];
  // Exact equality holds only if both paths start frames at the same samples and do the same
  // arithmetic.
  EXPECT_EQ(ya, yb);
  EXPECT_EQ(ta.allocations + ta.frees + tb.allocations + tb.frees, 0u);
  const auto reset = testing::reset_traffic(a);
  EXPECT_EQ(reset.allocations + reset.frees, 0u);
}

}  // namespace
}  // namespace tovix::units
