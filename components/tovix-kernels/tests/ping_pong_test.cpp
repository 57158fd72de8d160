/*
 * Plays single impulses through the ping-pong echo units and checks when the echoes arrive, how
 * loud they are and on which side. The rendering tests reduce a channel to a sparse index-to-value
 * map, so delay and gain can be read straight from its entries. Sample positions are for 44100 Hz,
 * and index 0 holds the dry impulse.
 */
#include "tovix/kernels/ping_pong.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "kernel_run.hpp"
#include "tovix/dsp_ir/tempo_sync.hpp"
#include "tovix/units/cell.hpp"

namespace tovix::kernels {
namespace {

// EXPECT is used because gtest's ASSERT macros need a function returning void; a net that fails to
// build is recorded as a failure and comes back as null.
units::UnitBox unit_of(units::Net net) {
  auto u = std::move(net).into_unit();
  EXPECT_TRUE(u.has_value());
  return u ? std::move(*u) : nullptr;
}

// n must be at least 1, because sample 0 is written unconditionally.
testing::Channels impulse_response(units::Unit& u, std::size_t n) {
  testing::Signal x(n, 0.0f);
  x[0] = 1.0f;
  return testing::run_blocks(u, {x}, n);
}

// The non-zero samples of a channel (|v| above 1e-6), by index.
std::map<std::size_t, float> taps(const testing::Signal& s) {
  std::map<std::size_t, float> out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (std::fabs(s[i]) > 1e-6f) out[i] = s[i];
  }
  return out;
}

TEST(PingPong, StaticEchoesAlternateSides) {
  auto u = unit_of(ping_pong_unit(0.25f, 0.5f));
  ASSERT_EQ(u->inputs(), 1u);
  ASSERT_EQ(u->outputs(), 2u);
  const auto y = impulse_response(*u, 40000);
  EXPECT_EQ(testing::last_allocations(), 0u);
  // 0.25 s is 11025 samples. Each crossing after the first takes one sample more and halves the
  // level: 11025 + 11026 = 22051 on the left, then 33077 on the right. The next echo, at 44103,
  // lies past the 40000 rendered.
  const std::map<std::size_t, float> left{{0, 1.0f}, {22051, 0.25f}};
  const std::map<std::size_t, float> right{{0, 1.0f}, {11025, 0.5f}, {33077, 0.125f}};
  EXPECT_EQ(taps(y[0]), left);
  EXPECT_EQ(taps(y[1]), right);
}

TEST(PingPong, TimeAndFeedbackClamps) {
  struct Case {
    float time, feedback;
    std::size_t first_echo;
    float gain;
  } cases[] = {
      {0.001f, 0.5f, 882, 0.5f},     // 20 ms floor
      {5.0f, 0.5f, 88200, 0.5f},     // 2 s ceiling
      {0.1f, 1.2f, 4410, 0.95f},     // feedback ceiling
      {0.1f, -0.5f, 0, 0.0f},        // no echoes
  };
  for (const Case& c : cases) {
    auto u = unit_of(ping_pong_unit(c.time, c.feedback));
    // The render must outlast the 2 s ceiling, whose echo lands at 88200.
    const auto y = impulse_response(*u, 90000);
    auto right = taps(y[1]);
    right.erase(0);
    // Negative feedback acts as 0, which leaves just the dry impulse; first_echo is not read for
    // this case.
    if (c.gain == 0.0f) {
      EXPECT_TRUE(right.empty()) << c.time;
      EXPECT_EQ(taps(y[0]).size(), 1u);
      continue;
    }
    ASSERT_FALSE(right.empty()) << c.time;
    EXPECT_EQ(right.begin()->first, c.first_echo) << c.time;
    EXPECT_FLOAT_EQ(right.begin()->second, c.gain) << c.time;
  }
}

TEST(PingPong, LiveFormMatchesTheStaticOneAtAWholeSampleDelay) {
  auto fixed = unit_of(ping_pong_unit(0.25f, 0.5f));
  const auto time = units::make_cell(0.25f);
  auto live = unit_of(ping_pong_live_unit(time, units::make_cell(0.5f)));
  const auto a = impulse_response(*fixed, 40000);
  const auto b = impulse_response(*live, 40000);
  EXPECT_EQ(taps(a[0]), taps(b[0]));
  EXPECT_EQ(taps(a[1]), taps(b[1]));
}

TEST(PingPong, SyncedTimeTable) {
  using dsp_ir::Division;
  // Seconds are beats * 60 / bpm, held to 0.02..2: a whole note at 30 bpm would be 8 s and gives
  // 2, a sixty-fourth at 240 would be 0.015625 s and gives 0.02. A tempo of zero or below gives
  // the ceiling.
  struct Case {
    float bpm;
    Division division;
    float seconds;
  } cases[] = {
      {120.0f, Division::Quarter, 0.5f},
      {120.0f, Division::EighthTriplet, 1.0f / 6.0f},
      {120.0f, Division::Whole, 2.0f},
      {30.0f, Division::Whole, 2.0f},
      {240.0f, Division::SixtyFourth, 0.02f},
      {0.0f, Division::Quarter, 2.0f},
      {-10.0f, Division::Quarter, 2.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(ping_pong_synced_s(c.bpm, dsp_ir::beats(c.division)), c.seconds) << c.bpm;
  }
}

TEST(PingPong, SyncedEchoFollowsTheTempoAndGlidesOnAChange) {
  const auto tempo = units::make_cell(120.0f);
  auto u = unit_of(ping_pong_synced_unit(tempo, 0.5f, 1.0));
  const auto y = impulse_response(*u, 30000);
  auto right = taps(y[1]);
  right.erase(0);
  ASSERT_FALSE(right.empty());
  EXPECT_EQ(right.begin()->first, 22050u);
  EXPECT_FLOAT_EQ(right.begin()->second, 0.5f);
  // The tempo is read while the unit runs: at 60 bpm (after the glide settles) the echo comes
  // one second after the impulse.
  tempo->set(60.0f);
  testing::run_blocks(*u, {testing::Signal(200000, 0.0f)}, 200000);
  const auto z = impulse_response(*u, 50000);
  auto later = taps(z[1]);
  later.erase(0);
  ASSERT_FALSE(later.empty());
  EXPECT_EQ(later.begin()->first, 44100u);
  EXPECT_NEAR(later.begin()->second, 0.5f, 1e-6f);
}

}  // namespace
}  // namespace tovix::kernels
