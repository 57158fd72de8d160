/*
 * Tests the wrapper that runs an inner unit at twice the outer sample rate. A recording unit
 * placed inside shows which rate and block sizes reach it, while pass-through, gain and constant
 * units show what the resampling does to signals. Outputs are compared between block and tick
 * processing, and nesting is checked by reading the rate through two wrappers.
 */
#include "tovix/units/oversample.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "run_unit.hpp"
#include "spectrum.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/net.hpp"

namespace tovix::units {
namespace {

using testing::Channels;
using testing::run_blocks;
using testing::run_ticks;

// Records the rate and the largest block it was given.
class Probe final : public UnitBase<Probe> {
 public:
  Probe() : UnitBase(1, 1) {}
  std::uint64_t type_id() const noexcept override { return 0x7e57000000000099ULL; }
  void tick(const float* in, float* out) noexcept override { out[0] = in[0]; }
  void process(std::size_t n, const float* const* in, float* const* out) noexcept override {
    // Keeps the maximum over every process call, so one oversized block is enough to show; tick
    // leaves it alone.
    largest = std::max(largest, n);
    for (std::size_t i = 0; i < n; ++i) out[0][i] = in[0][i];
  }
  void set_sample_rate(double r) override { rate = r; }
  double rate{0};
  std::size_t largest{0};
};

TEST(Oversampler2x, InnerRunsAtTwiceTheRateInBlocksOfAtMost64) {
  Oversampler2x o(std::make_unique<Probe>());
  // The reference looks into the wrapper's own inner unit, so later calls on o show up in it. The
  // cast is valid because a Probe was passed in.
  const auto& probe = static_cast<const Probe&>(o.inner());
  EXPECT_EQ(probe.rate, 88200.0);
  o.set_sample_rate(48000.0);
  EXPECT_EQ(probe.rate, 96000.0);
  // 64 outer frames become 128 at the inner rate, so a largest block of 64 means the work was
  // split.
  run_blocks(o, Channels{testing::noise(64)}, 64);
  EXPECT_EQ(probe.largest, 64u);
  // Nested: the innermost unit sees four times the rate.
  Oversampler2x outer(std::make_unique<Oversampler2x>(std::make_unique<Probe>()));
  outer.set_sample_rate(44100.0);
  const auto& mid = static_cast<const Oversampler2x&>(outer.inner());
  EXPECT_EQ(static_cast<const Probe&>(mid.inner()).rate, 176400.0);
}

TEST(Oversampler2x, TransparentInnerPassesDcAndTheAudioBand) {
  Oversampler2x o(std::make_unique<Pass>(1));
  const auto dc = run_blocks(o, Channels{std::vector<float>(500, 1.0f)}, 500)[0];
  // Only the last sample is checked, which gives the filters 499 frames to settle.
  EXPECT_NEAR(dc.back(), 1.0f, 1e-6f);
  // Without the reset, the history left by the constant input would ring into the silence, which
  // must be exactly zero.
  o.reset();
  const auto silence = run_blocks(o, Channels{std::vector<float>(100, 0.0f)}, 100)[0];
  for (float v : silence) EXPECT_EQ(v, 0.0f);
  // Starting from rest, the output is the impulse response, from which the gain at each frequency
  // is read.
  const auto h = run_blocks(o, Channels{testing::impulse(1 << 13)}, 1 << 13)[0];
  for (double hz : {100.0, 1000.0, 10000.0, 16000.0}) {
    EXPECT_NEAR(std::abs(testing::response_at(h, hz, 44100.0)), 1.0, 0.01) << hz;
  }
}

TEST(Oversampler2x, TicksAndBlocksAgreeAndShapesAreKept) {
  // Two inputs, two outputs: a stereo gain stage.
  UnitBox inner = (Net(scale_by(0.5f)) | Net(scale_by(2.0f))).into_unit().value();
  Oversampler2x a(std::move(inner));
  EXPECT_EQ(a.inputs(), 2u);
  EXPECT_EQ(a.outputs(), 2u);
  // Copied before either runs, so both start from the same state and differ only in how they are
  // driven.
  Oversampler2x b = a;
  const Channels in{testing::noise(300), testing::noise(300, 1.0f, 7u)};
  const auto ya = run_blocks(a, in, 300, 50);
  const auto yb = run_ticks(b, in, 300);
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < 300; ++i) ASSERT_NEAR(ya[c][i], yb[c][i], 1e-6f) << c << " " << i;
  }
  // A no-input source keeps its shape too.
  Oversampler2x src(std::make_unique<Constant>(0.25f));
  EXPECT_EQ(src.inputs(), 0u);
  const auto s = run_blocks(src, {}, 400)[0];
  EXPECT_NEAR(s.back(), 0.25f, 1e-6f);
}

}  // namespace
}  // namespace tovix::units
