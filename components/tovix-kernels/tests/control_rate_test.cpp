#include "tovix/kernels/control_rate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "kernel_run.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/net.hpp"

namespace tovix::kernels {
namespace {

using testing::Channels;
using testing::Signal;

// A control network that ignores the audio and reads a cell.
units::UnitBox cell_net(const units::SharedCell& cell) {
  return (units::Net(units::Sink(1)) | units::Net(units::CellReader(cell))).into_unit().value();
}
units::UnitBox pass_net() { return std::make_unique<units::Pass>(1); }

TEST(ControlRateCutoffQ, RefreshThresholdTable) {
  struct Case {
    float from, to;
    bool refreshes;
  } cases[] = {
      {1000.0f, 1000.05f, false}, {1000.0f, 1000.2f, true}, {1000.0f, 999.85f, true},
      {0.0f, 0.00005f, false},    {0.0f, 0.0002f, true},    {1000.0f, NAN, false},
  };
  for (const auto& c : cases) {
    for (bool blocks : {false, true}) {
      auto cutoff = units::make_cell(c.from);
      auto q = units::make_cell(0.3f);
      ControlRateCutoffQ f(1, cell_net(cutoff), cell_net(q), c.from, 0.3f);
      cutoff->set(c.to);
      Channels in{Signal(8, 0.1f)};
      blocks ? testing::run_blocks(f, in, 8) : testing::run_ticks(f, in, 8);
      EXPECT_EQ(f.kernel().cutoff() == static_cast<double>(c.to), c.refreshes) << c.from << " -> " << c.to;
      EXPECT_EQ(f.last_cutoff() == c.to, c.refreshes);
    }
  }
  // q alone refreshes, and takes the small cutoff move with it.
  auto cutoff = units::make_cell(1000.0f);
  auto q = units::make_cell(0.3f);
  ControlRateCutoffQ f(1, cell_net(cutoff), cell_net(q), 1000.0f, 0.3f);
  cutoff->set(1000.05f);
  q->set(0.6f);
  testing::run_ticks(f, {Signal(1, 0.0f)}, 1);
  EXPECT_EQ(f.kernel().cutoff(), static_cast<double>(1000.05f));
  EXPECT_EQ(f.kernel().q(), static_cast<double>(0.6f));
}

TEST(ControlRateCutoffQ, BlocksReadTheLastSampleOnly) {
  // The cutoff network passes the audio: a ramp across one block counts only by its end.
  ControlRateCutoffQ f(1, pass_net(), cell_net(units::make_cell(0.2f)), 500.0f, 0.2f);
  Signal ramp(64);
  for (std::size_t i = 0; i < 64; ++i) ramp[i] = 100.0f + 100.0f * static_cast<float>(i);
  testing::run_blocks(f, {ramp}, 64);
  EXPECT_EQ(testing::last_allocations(), 0u);
  EXPECT_EQ(f.kernel().cutoff(), 6400.0);
  // A block of no samples changes nothing.
  const float* in[1] = {ramp.data()};
  float out[1];
  float* outs[1] = {out};
  ControlRateCutoffQ g(1, pass_net(), cell_net(units::make_cell(0.2f)), 500.0f, 0.2f);
  g.process(0, in, outs);
  EXPECT_EQ(g.kernel().cutoff(), 500.0);
  // Ticked, every sample counts.
  testing::run_ticks(g, {ramp}, 10);
  EXPECT_EQ(g.kernel().cutoff(), 1000.0);
}

TEST(ControlRateCutoffQ, OversamplingFactorTable) {
  struct Case {
    unsigned factor;
    unsigned form;
    double rate_at_48k;
  } cases[] = {{0, 1, 48000.0}, {1, 1, 48000.0}, {2, 2, 96000.0}, {3, 4, 192000.0}, {4, 4, 192000.0}};
  for (const auto& c : cases) {
    ControlRateCutoffQ f(c.factor, cell_net(units::make_cell(800.0f)), cell_net(units::make_cell(0.0f)), 800.0f, 0.0f);
    EXPECT_EQ(f.factor(), c.form);
    EXPECT_EQ(f.kernel().sample_rate(), 44100.0);
    const MoogKernel at_44k = f.kernel();
    f.set_sample_rate(48000.0);
    EXPECT_EQ(f.kernel().sample_rate(), c.rate_at_48k);
    EXPECT_EQ(f.kernel().cutoff(), 800.0);
    EXPECT_NE(f.kernel().p(), at_44k.p());
    // At q 0 the ladder passes DC: a constant settles near its value at every factor (the
    // tanh stage and the one-pole shape bend it a little).
    const auto y = EXPECT_BLOCKS_MATCH_TICKS(f, (Channels{Signal(4000, 0.3f)}), 4000)[0];
    EXPECT_NEAR(y.back(), 0.3f, 0.06f) << c.factor;
    // Route: one output, nothing known, no latency.
    units::SignalInfo out[1] = {units::SignalInfo::latency(5)};
    const units::SignalInfo in[1] = {units::SignalInfo::constant(1)};
    f.route(in, out);
    EXPECT_EQ(out[0].kind, units::SignalInfo::Kind::Unknown);
  }
}

TEST(ControlRateCutoffQ, ResetKeepsTheSettingsAndResonanceStaysBounded) {
  auto cutoff = units::make_cell(600.0f);
  ControlRateCutoffQ f(2, cell_net(cutoff), cell_net(units::make_cell(1.0f)), 200.0f, 0.0f);
  Channels kick{Signal(20000, 0.0f)};
  kick[0][0] = 1.0f;
  const auto y = testing::run_blocks(f, kick, 20000)[0];
  float tail = 0.0f;
  for (std::size_t i = 0; i < y.size(); ++i) {
    ASSERT_LE(std::fabs(y[i]), 1.0f);
    if (i > 15000) tail = std::fmax(tail, std::fabs(y[i]));
  }
  EXPECT_GT(tail, 0.05f);  // q 1 self-oscillates
  f.reset();
  EXPECT_EQ(f.kernel().output(), 0.0);
  EXPECT_EQ(f.kernel().cutoff(), 600.0);
  EXPECT_EQ(f.kernel().q(), 1.0);
  // Settings reach the kernel but leave the last applied values alone.
  f.set(units::Setting::cutoff_q(300.0f, 0.1f));
  EXPECT_EQ(f.kernel().cutoff(), 300.0);
  EXPECT_EQ(f.last_cutoff(), 600.0f);
  f.set(units::Setting::gain(3.0f));
  EXPECT_EQ(f.kernel().q(), static_cast<double>(0.1f));
  // A cutoff beyond half the rate is held below it: the ladder stays finite.
  auto high = units::make_cell(40000.0f);
  ControlRateCutoffQ wild(1, cell_net(high), cell_net(units::make_cell(0.9f)), 40000.0f, 0.9f);
  const auto wild_out = testing::run_blocks(wild, kick, 4000)[0];
  for (float v : wild_out) ASSERT_TRUE(std::isfinite(v));
  // A clone is deep: it keeps its own filter state and nets.
  auto copy = f.clone();
  EXPECT_EQ(copy->ping(true, 1), f.ping(true, 1));
}

}  // namespace
}  // namespace tovix::kernels
