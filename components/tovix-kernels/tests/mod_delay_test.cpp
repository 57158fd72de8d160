/*
 * Checks the chorus, flanger, phaser and ensemble networks, first through the pure functions that
 * give their delay times and then through finished units. Repeatable noise is the usual input, as
 * any change to it shows in an exact comparison, while steady input makes the sum of the voices
 * easy to predict. Settings given as fixed numbers and as live cells are both exercised, because
 * they go through different overloads.
 */
#include "tovix/kernels/mod_delay.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kernel_run.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"

namespace tovix::kernels {
namespace {

using units::Net;

units::UnitBox unit_of(Net net) {
  auto u = std::move(net).into_unit();
  EXPECT_TRUE(u.has_value()) << (u ? "" : u.error().message());
  return u ? std::move(*u) : nullptr;
}

Net constant(float v) { return Net(units::Constant(v)); }

// The unsigned arithmetic wraps by definition and the seed is fixed, so every call gives the same
// sequence. Reading the bits as signed and dividing by 2^31 brings the values into -1 to 1.
testing::Signal noise(std::size_t n) {
  testing::Signal s(n);
  std::uint32_t r = 1;
  for (auto& v : s) {
    r = r * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<std::int32_t>(r)) / 2147483648.0f;
  }
  return s;
}

TEST(ModulatedDelays, DelayLaws) {
  // All delays are in seconds. The fixed flanger keeps its top at least 0.1 ms above its bottom,
  // so 5/1 ms sweeps 5 to 5.1 ms. At depth 1 the ensemble moves 3 ms either way: voice 0 goes from
  // 10 ms to 13 on one side and 7 on the other.
  struct Case {
    const char* what;
    float got, expected;
  } cases[] = {
      {"chorus 0/0, voice 0 centre", chorus_fixed_delay(0.0f, 0.0f, 0, 0.0f), 0.0005f},
      {"chorus 0/0, voice 1 centre", chorus_fixed_delay(0.0f, 0.0f, 1, 0.0f), 0.00055f},
      {"chorus 0/0, voice 2 centre", chorus_fixed_delay(0.0f, 0.0f, 2, 0.0f), 0.0006f},
      {"chorus 0/0, voice 0 top of sweep", chorus_fixed_delay(0.0f, 0.0f, 0, 1.0f), 0.00055f},
      {"chorus 0/0, voice 2 bottom of sweep", chorus_fixed_delay(0.0f, 0.0f, 2, -1.0f), 0.00055f},
      {"chorus live 0.08 separation acts as 0.05", chorus_live_delay(0.08f, 0.0f, 0, 0.0f), 0.05f},
      {"chorus live delay held at 50 ms", chorus_live_delay(0.05f, 0.05f, 2, 1.0f), 0.05f},
      {"chorus live delay held at 0", chorus_live_delay(-1.0f, 0.02f, 0, -1.0f), 0.0f},
      {"ensemble depth 0, voice 0", ensemble_delay(0, 1.0f, 0.0f, 1.0f), 0.01f},
      {"ensemble depth 0, voice 1", ensemble_delay(1, -1.0f, 0.0f, 1.0f), 0.013f},
      {"ensemble depth 0, voice 2", ensemble_delay(2, 1.0f, 0.0f, -1.0f), 0.016f},
      {"ensemble depth 2 acts as 1", ensemble_delay(0, 1.0f, 2.0f, 1.0f), 0.013f},
      {"ensemble opposite side", ensemble_delay(0, -1.0f, 1.0f, 1.0f), 0.007f},
      {"flanger fixed 5/1 ms bottom", flanger_delay(0.005f, 0.001f, -1.0f, false), 0.005f},
      {"flanger fixed 5/1 ms top", flanger_delay(0.005f, 0.001f, 1.0f, false), 0.0051f},
      {"flanger live max held at 20 ms", flanger_delay(0.0f, 0.5f, 1.0f, true), 0.02f},
      {"flanger live min held at 19.9 ms", flanger_delay(0.5f, 0.5f, -1.0f, true), 0.0199f},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.got, c.expected, 1e-7f) << c.what;
}

TEST(ModulatedDelays, ZeroFeedbackLeavesTheInputUnchanged) {
  const std::size_t n = 3000;
  const auto x = noise(n);
  auto flanger = unit_of(flanger_unit(constant(0.5f), constant(0.0f), 0.001f, 0.005f));
  // The comparison is exact: with feedback 0 the delayed path must add nothing at all, not merely
  // something small.
  EXPECT_EQ(testing::run_blocks(*flanger, {x}, n)[0], x);
  auto flanger_live = unit_of(flanger_unit(constant(0.5f), constant(0.0f),
                                           units::make_cell(0.001f), units::make_cell(0.005f)));
  EXPECT_EQ(testing::run_blocks(*flanger_live, {x}, n)[0], x);
  auto phaser = unit_of(phaser_unit(units::make_cell(1.0f), constant(0.0f)));
  EXPECT_EQ(testing::run_blocks(*phaser, {x}, n)[0], x);
  // The counter holds only the latest run, so this covers the phaser.
  EXPECT_EQ(testing::last_allocations(), 0u);
}

TEST(ModulatedDelays, FeedbackColoursAndStaysBounded) {
  const std::size_t n = 20000;
  const auto x = noise(n);
  for (float g : {0.95f, -0.95f}) {
    auto flanger = unit_of(flanger_unit(constant(0.3f), constant(g), 0.0005f, 0.004f));
    // The phaser takes the magnitude, so both passes give it 0.95; only the flanger sees negative
    // feedback.
    auto phaser = unit_of(phaser_unit(0.3f, constant(std::fabs(g))));
    for (units::Unit* u : {flanger.get(), phaser.get()}) {
      const auto y = testing::run_blocks(*u, {x}, n)[0];
      EXPECT_NE(y, x);
      // A feedback comb with gain 0.95 peaks at 1 / (1 - 0.95) = 20, so 50 leaves room for a
      // stable loop while a runaway one fails within the 20000 samples.
      for (float v : y) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 50.0f);
    }
  }
}

TEST(Chorus, SteadyInputSumsTheThreeVoicesAtHalfGain) {
  for (bool live : {false, true}) {
    auto u = live ? unit_of(chorus_unit(units::make_cell(0.01f), units::make_cell(0.005f), 2.0f))
                  : unit_of(chorus_unit(0.01f, 0.005f, 2.0f));
    const auto y = testing::run_blocks(*u, testing::constant_inputs({1.0f}, 4000), 4000)[0];
    // Once the delays have filled, the dry 1 plus three voices at 0.5 make 2.5; 4000 samples are
    // about 90 ms, longer than the delays in use.
    EXPECT_FLOAT_EQ(y.back(), 2.5f) << live;
    EXPECT_FLOAT_EQ(y.front(), 1.0f) << live;  // the voices are still empty
  }
}

TEST(Ensemble, MixAndDepth) {
  const std::size_t n = 6000;
  const auto x = noise(n);
  // Mix 1 and 2: the wet pair alone; the same with a mix network fixed at 1.
  auto wet = unit_of(ensemble_unit(0.5f, 0.7f, 1.0f));
  auto wet2 = unit_of(ensemble_unit(0.5f, 0.7f, 2.0f));
  auto wet_net = unit_of(ensemble_unit(0.5f, 0.7f, constant(1.0f)));
  ASSERT_EQ(wet->inputs(), 1u);
  ASSERT_EQ(wet->outputs(), 2u);
  const auto a = testing::run_blocks(*wet, {x}, n);
  // Exact equality shows that mix 2 is held at 1 and that no dry signal leaks into the wet pair.
  EXPECT_EQ(testing::run_blocks(*wet2, {x}, n), a);
  EXPECT_EQ(testing::run_blocks(*wet_net, {x}, n), a);
  EXPECT_NE(a[0], a[1]);  // opposite sweeps
  // Mix -1: both outputs are the input.
  auto dry = unit_of(ensemble_unit(0.5f, 0.7f, -1.0f));
  const auto d = testing::run_blocks(*dry, {x}, n);
  EXPECT_EQ(d[0], x);
  EXPECT_EQ(d[1], x);
  // Depth 0: fixed 10, 13 and 16 ms taps, the same on both sides.
  auto still = unit_of(ensemble_unit(units::make_cell(3.0f), units::make_cell(0.0f), 1.0f));
  const auto s = testing::run_blocks(*still, {x}, n);
  EXPECT_EQ(s[0], s[1]);
  const std::size_t at = 2000;
  // At 44100 Hz, 10 ms is 441 samples, 13 ms is 573.3 and 16 ms is 705.6, rounded here to whole
  // samples; the wet signal is the mean of the three. Reading at 2000 keeps every index inside the
  // noise.
  const float expected = (x[at - 441] + x[at - 573] + x[at - 706]) / 3.0f;
  EXPECT_NEAR(s[0][at], expected, 0.02f);  // the taps interpolate between neighbouring samples
}

}  // namespace
}  // namespace tovix::kernels
