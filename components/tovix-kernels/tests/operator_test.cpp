#include "tovix/kernels/operator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "kernel_run.hpp"

namespace tovix::kernels {
namespace {

using dsp_ir::BuiltinCycle;
using testing::Channels;
using testing::Signal;

constexpr float TWO_PI = dsp_ir::TWO_PI_F32;
constexpr float PI_F = 3.14159265f;

TEST(FmOperator, PlainSineAt441Hz) {
  FmOperator op;
  const auto y = EXPECT_BLOCKS_MATCH_TICKS(op, testing::constant_inputs({441.0f, 0.0f, 0.0f}, 300), 300)[0];
  EXPECT_EQ(y[0], 0.0f);
  for (std::size_t n = 0; n < 300; ++n) {
    EXPECT_NEAR(y[n], std::sin(TWO_PI * static_cast<float>(n % 100) / 100.0f), 2e-4f) << n;
  }
}

TEST(FmOperator, FeedbackIsClampedAndBounded) {
  struct Case {
    float given, acts_as;
  } cases[] = {{-1.0f, 0.0f}, {-100.0f, 0.0f}, {20.0f, 8.0f}, {8.5f, 8.0f}};
  for (const auto& c : cases) {
    FmOperator a, b;
    const auto ya = testing::run_ticks(a, testing::constant_inputs({300.0f, 0.0f, c.given}, 500), 500)[0];
    const auto yb = testing::run_ticks(b, testing::constant_inputs({300.0f, 0.0f, c.acts_as}, 500), 500)[0];
    EXPECT_EQ(ya, yb) << c.given;
    for (float v : ya) ASSERT_LE(std::fabs(v), 1.0f);
  }
  FmOperator op;
  op.set_sample_rate(48000.0);
  testing::run_ticks(op, testing::constant_inputs({300.0f, 1.0f, 3.0f}, 50), 50);
  op.reset();
  const float silent[3] = {0.0f, 0.0f, 3.0f};
  float out = 1.0f;
  op.tick(silent, &out);
  EXPECT_EQ(out, 0.0f);  // phase and feedback memory cleared
}

// Each unit with its inputs, the phase-modulation input set to `pm`.
struct Maker {
  const char* name;
  std::function<std::unique_ptr<units::Unit>()> make;
  std::function<Channels(float f, float pm, std::size_t n)> inputs;
};

const Maker MAKERS[] = {
    {"fm operator", [] { return std::make_unique<FmOperator>(); },
     [](float f, float pm, std::size_t n) { return testing::constant_inputs({f, pm, 0.0f}, n); }},
    {"sine", [] { return std::make_unique<PhaseModWave>(BuiltinCycle::Sine, 0.0f); },
     [](float f, float pm, std::size_t n) { return testing::constant_inputs({f, pm}, n); }},
    {"saw", [] { return std::make_unique<PhaseModWave>(BuiltinCycle::Saw, 0.0f); },
     [](float f, float pm, std::size_t n) { return testing::constant_inputs({f, pm}, n); }},
    {"triangle", [] { return std::make_unique<PhaseModWave>(BuiltinCycle::Triangle, 0.0f); },
     [](float f, float pm, std::size_t n) { return testing::constant_inputs({f, pm}, n); }},
    {"pulse", [] { return std::make_unique<PhaseModPulse>(0.0f); },
     [](float f, float pm, std::size_t n) { return testing::constant_inputs({f, 0.3f, pm}, n); }},
};

TEST(PhaseModulation, FullCycleChangesNothingAndNegativeFrequencyRunsBackwards) {
  for (const auto& m : MAKERS) {
    auto plain = m.make();
    auto shifted = m.make();
    const auto a = testing::run_ticks(*plain, m.inputs(433.0f, 0.0f, 400), 400)[0];
    const auto b = EXPECT_BLOCKS_MATCH_TICKS(*shifted, m.inputs(433.0f, TWO_PI, 400), 400)[0];
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differ += std::fabs(a[i] - b[i]) > 1e-4f;
    EXPECT_LE(differ, 2u) << m.name;  // a step shape may flip on a rounding edge

    // Backwards: the sample order of +f is reversed under -f (after the shared first sample).
    auto fwd = m.make();
    auto bwd = m.make();
    const auto yf = testing::run_ticks(*fwd, m.inputs(441.0f, 0.3f, 101), 101)[0];
    const auto yb = testing::run_ticks(*bwd, m.inputs(-441.0f, 0.3f, 101), 101)[0];
    for (std::size_t i = 1; i < 100; ++i) EXPECT_NEAR(yb[i], yf[100 - i], 2e-3f) << m.name << " " << i;
  }
  // Half a cycle of modulation negates the sine.
  PhaseModWave a(BuiltinCycle::Sine, 0.0f), b(BuiltinCycle::Sine, 0.0f);
  const auto ya = testing::run_ticks(a, testing::constant_inputs({500.0f, 0.0f}, 200), 200)[0];
  const auto yb = testing::run_ticks(b, testing::constant_inputs({500.0f, PI_F}, 200), 200)[0];
  for (std::size_t i = 0; i < 200; ++i) EXPECT_NEAR(yb[i], -ya[i], 1e-4f);
}

TEST(PhaseModWave, ShapeTable) {
  // Frequency 0: the phase read is the modulation alone.
  struct Case {
    BuiltinCycle shape;
    float p, expect;
  } cases[] = {
      {BuiltinCycle::Square, 0.5f, -1.0f},    {BuiltinCycle::Square, 0.25f, 1.0f},
      {BuiltinCycle::Pulse, 0.75f, -1.0f},    {BuiltinCycle::Triangle, 0.0f, -1.0f},
      {BuiltinCycle::Triangle, 0.5f, 1.0f},   {BuiltinCycle::Triangle, 0.25f, 0.0f},
      {BuiltinCycle::Saw, 0.75f, 0.5f},       {BuiltinCycle::SoftSaw, 0.25f, -0.5f},
      {BuiltinCycle::Sine, 0.25f, 1.0f},
  };
  for (const auto& c : cases) {
    PhaseModWave w(c.shape, 0.0f);
    const float in[2] = {0.0f, c.p * TWO_PI};
    float out = 0.0f;
    w.tick(in, &out);
    EXPECT_NEAR(out, c.expect, 1e-6f) << dsp_ir::name_of(c.shape) << " at " << c.p;
  }
}

TEST(PhaseModWave, StartPhaseTakesEffectAtReset) {
  PhaseModWave w(BuiltinCycle::Sine, 90.0f);
  const float in[2] = {0.0f, 0.0f};
  float out = 1.0f;
  w.tick(in, &out);
  EXPECT_EQ(out, 0.0f);  // built at phase 0
  w.reset();
  w.tick(in, &out);
  EXPECT_EQ(out, 1.0f);
  EXPECT_EQ(start_phase_from_degrees(-90.0f), 0.75f);
  EXPECT_EQ(start_phase_from_degrees(450.0f), 0.25f);
}

TEST(PhaseModPulse, WidthTable) {
  struct Case {
    float width, p, expect;
  } cases[] = {
      {0.0f, 0.005f, 1.0f},  {0.0f, 0.02f, -1.0f},   // width 0 acts as 0.01
      {1.0f, 0.985f, 1.0f},  {1.0f, 0.995f, -1.0f},  // width 1 acts as 0.99
      {0.25f, 0.25f, -1.0f}, {0.25f, 0.2f, 1.0f},    // at p equal to the width: low
  };
  for (const auto& c : cases) {
    PhaseModPulse pulse(0.0f);
    const float in[3] = {0.0f, c.width, c.p * TWO_PI};
    float out = 0.0f;
    pulse.tick(in, &out);
    EXPECT_EQ(out, c.expect) << c.width << " at " << c.p;
  }
}

}  // namespace
}  // namespace tovix::kernels
