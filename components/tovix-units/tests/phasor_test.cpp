#include "tovix/units/phasor.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "run_unit.hpp"

namespace tovix::units {
namespace {

using testing::Channels;
using testing::run_blocks;

TEST(Phasor, RampsAndWrapsAtOneInBothDirections) {
  struct Case {
    float start;
    float freq;
    std::vector<float> expected;
  };
  const float quarter = static_cast<float>(DEFAULT_SAMPLE_RATE / 4.0);
  const Case cases[] = {
      {0.0f, quarter, {0.0f, 0.25f, 0.5f, 0.75f, 0.0f, 0.25f}},
      {0.0f, -quarter, {0.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.75f}},  // backwards
      {0.5f, 0.0f, {0.5f, 0.5f, 0.5f}},                           // standing still
      {1.25f, quarter, {0.25f, 0.5f, 0.75f, 0.0f}},               // start wrapped into [0, 1)
      {-0.25f, quarter, {0.75f, 0.0f, 0.25f}},
      {0.0f, std::nanf(""), {0.0f, 0.0f}},                        // NaN rate holds the phase
  };
  for (const auto& c : cases) {
    Phasor p(c.start);
    const std::vector<float> freq(c.expected.size(), c.freq);
    const auto y = run_blocks(p, Channels{freq}, freq.size())[0];
    for (std::size_t i = 0; i < y.size(); ++i) {
      EXPECT_NEAR(y[i], c.expected[i], 1e-6f) << "start " << c.start << " freq " << c.freq << " " << i;
    }
  }
}

TEST(Phasor, StaysInRangeAndAccurateOverLongRuns) {
  Phasor p;
  p.set_sample_rate(48000.0);
  const std::size_t frames = 48000 * 10;
  const std::vector<float> freq(frames, 1.0f);
  testing::HeapTraffic traffic;
  const auto y = run_blocks(p, Channels{freq}, frames, 64, &traffic)[0];
  EXPECT_EQ(traffic.allocations + traffic.frees, 0u);
  for (float v : y) {
    ASSERT_GE(v, 0.0f);
    ASSERT_LT(v, 1.0f);
  }
  EXPECT_NEAR(p.filter_mono(1.0f), 0.0, 1e-9);  // ten whole cycles later
  EXPECT_NEAR(y[12000], 0.25f, 1e-6f);
}

TEST(Phasor, APhaseJustBelowOneNeverComesOutAsOne) {
  Phasor p(0.0f);
  // One step of 1 Hz at a rate a hair above 1 Hz: short of a whole cycle by far less than a
  // float can show.
  p.set_sample_rate(1.0 + 1e-10);
  p.filter_mono(1.0f);
  const float out = p.filter_mono(0.0f);
  EXPECT_LT(out, 1.0f);
  EXPECT_GE(out, 0.0f);
}

TEST(Phasor, ResetReturnsToTheStartPhase) {
  Phasor p(0.3f);
  for (int i = 0; i < 10; ++i) p.filter_mono(1000.0f);
  p.reset();
  EXPECT_NEAR(p.filter_mono(0.0f), 0.3f, 1e-7f);
}

}  // namespace
}  // namespace tovix::units
