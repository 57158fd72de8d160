#include "tovix/dsp_exec/halfband.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "tovix/testing/alloc_counter.hpp"
#include "test_units.hpp"
#include "tovix/units/basic.hpp"

namespace tovix::dsp_exec {
namespace {

using testing::noise;
using testing::OnePole;
using testing::Recorder;
using testing::RecorderLog;

units::UnitBox pass() { return std::make_unique<units::Pass>(1); }

// Runs `x` through `unit` in blocks of `block` samples.
std::vector<float> run_blocks(units::Unit& unit, const std::vector<float>& x, std::size_t block) {
  std::vector<float> y(x.size());
  for (std::size_t t = 0; t < x.size(); t += block) {
    const std::size_t n = std::min(block, x.size() - t);
    const float* in[1] = {x.data() + t};
    float* out[1] = {y.data() + t};
    unit.process(n, in, out);
  }
  return y;
}

TEST(TwoPath, SectionsFollowTheAllpassRecurrence) {
  // An impulse through path A: the first output is A1 * A2, the second follows
  // y = x1 + (x - y1) * c section by section.
  TwoPath f;
  const double y0 = f.path_a(1.0);
  EXPECT_DOUBLE_EQ(y0, TwoPath::A1 * TwoPath::A2);
  const double s1 = 1.0 + (0.0 - TwoPath::A1) * TwoPath::A1;  // section 1, second sample
  const double s2 = TwoPath::A1 + (s1 - y0) * TwoPath::A2;     // section 2, second sample
  EXPECT_DOUBLE_EQ(f.path_a(0.0), s2);
  f.reset();
  EXPECT_DOUBLE_EQ(f.path_b(1.0), TwoPath::B1 * TwoPath::B2);
}

TEST(BlockOversampler, FirstSampleOfAnImpulseIsTheProductOfAllFourCoefficients) {
  // Interpolation gives (A1 A2, B1 B2); decimation feeds the later one through path A and the
  // earlier one through path B and averages: (A1A2 B1B2 + B1B2 A1A2) / 2.
  Oversampler2x os(pass());
  const float a = static_cast<float>(TwoPath::A1 * TwoPath::A2);
  const float b = static_cast<float>(TwoPath::B1 * TwoPath::B2);
  const double expected = (double(b) * TwoPath::A1 * TwoPath::A2 + double(a) * TwoPath::B1 * TwoPath::B2) * 0.5;
  EXPECT_FLOAT_EQ(os.filter_mono(1.0f), static_cast<float>(expected));
}

TEST(BlockOversampler, DcSettlesToOneAndSilenceAfterResetIsExactlyZero) {
  struct Case {
    const char* name;
    units::UnitBox unit;
  };
  std::vector<Case> cases;
  cases.push_back({"2x", std::make_unique<Oversampler2x>(pass())});
  cases.push_back({"4x", std::make_unique<Oversampler4x>(oversampler_4x(pass()))});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> dc(2048, 1.0f);
    const auto y = run_blocks(*c.unit, dc, 64);
    for (std::size_t i = 1024; i < y.size(); ++i) ASSERT_NEAR(y[i], 1.0f, 1e-6f) << i;
    EXPECT_EQ(y.back(), 1.0f);

    run_blocks(*c.unit, noise(500), 64);
    c.unit->reset();
    const auto silent = run_blocks(*c.unit, std::vector<float>(300, 0.0f), 37);
    for (float s : silent) ASSERT_EQ(s, 0.0f);
  }
}

TEST(BlockOversampler, PassesALowSineAtUnityGain) {
  Oversampler4x os = oversampler_4x(pass());
  std::vector<float> x(4096);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(units::TAU * 1000.0 * double(i) / 44100.0));
  const auto y = run_blocks(os, x, 64);
  float peak = 0.0f;
  for (std::size_t i = 2048; i < y.size(); ++i) peak = std::max(peak, std::fabs(y[i]));
  EXPECT_NEAR(peak, 1.0f, 1e-3f);
}

TEST(BlockOversampler, InnerBlocksAndRates) {
  struct Case {
    const char* name;
    bool nested;
    std::size_t block;
    std::vector<std::size_t> inner_blocks;
    double inner_rate;
  };
  const std::vector<Case> cases = {
      {"2x, 64", false, 64, {64, 64}, 96000.0},
      {"2x, 40", false, 40, {64, 16}, 96000.0},
      {"2x, 1", false, 1, {2}, 96000.0},
      {"4x, 64", true, 64, {64, 64, 64, 64}, 192000.0},
      {"4x, 20", true, 20, {64, 16}, 192000.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<RecorderLog>();
    units::UnitBox inner = std::make_unique<Recorder>(1, 1, log);
    units::UnitBox os = c.nested ? units::UnitBox(std::make_unique<Oversampler4x>(oversampler_4x(std::move(inner))))
                                 : units::UnitBox(std::make_unique<Oversampler2x>(std::move(inner)));
    os->set_sample_rate(48000.0);
    ASSERT_EQ(log->rates, std::vector<double>{c.inner_rate});
    const auto x = noise(c.block);
    run_blocks(*os, x, c.block);
    EXPECT_EQ(log->blocks, c.inner_blocks);
  }
}

TEST(BlockOversampler, EmptyBlockDoesNothing) {
  Oversampler2x a(std::make_unique<OnePole>());
  Oversampler2x b(std::make_unique<OnePole>());
  float sentinel = 42.0f;
  const float in0 = 5.0f;
  const float* in[1] = {&in0};
  float* out[1] = {&sentinel};
  a.process(0, in, out);
  EXPECT_EQ(sentinel, 42.0f);
  const auto x = noise(100);
  EXPECT_EQ(run_blocks(a, x, 64), run_blocks(b, x, 64));
}

TEST(BlockOversampler, TicksAndBlocksGiveTheSameSamples) {
  // A one-pole inner does not care how its input is cut, so every cut of the outer signal must
  // give bit-identical output, ticks included.
  const auto x = noise(700);
  Oversampler4x ref = oversampler_4x(std::make_unique<OnePole>());
  const auto expected = run_blocks(ref, x, 64);
  for (std::size_t block : {1u, 3u, 17u, 32u, 33u, 64u}) {
    SCOPED_TRACE(block);
    Oversampler4x os = oversampler_4x(std::make_unique<OnePole>());
    EXPECT_EQ(run_blocks(os, x, block), expected);
  }
  Oversampler4x ticked = oversampler_4x(std::make_unique<OnePole>());
  std::vector<float> y;
  for (float s : x) y.push_back(ticked.filter_mono(s));
  EXPECT_EQ(y, expected);
}

TEST(BlockOversampler, CloneCarriesTheState) {
  const auto x = noise(300);
  Oversampler2x os(std::make_unique<OnePole>());
  run_blocks(os, x, 64);
  units::UnitBox copy = os.clone();
  EXPECT_EQ(run_blocks(*copy, x, 64), run_blocks(os, x, 64));
}

TEST(BlockOversampler, HashRoutingAndForwarding) {
  auto log = std::make_shared<RecorderLog>();
  Oversampler4x os = oversampler_4x(std::make_unique<Recorder>(1, 1, log));
  const std::uint64_t h = 77;
  const std::uint64_t inner = units::hash_step(units::hash_step(units::hash_step(h, Oversampler4x::ID),
                                                                Oversampler2x::ID),
                                               Recorder::ID);
  EXPECT_EQ(os.ping(true, h), inner);

  units::SignalInfo in[1] = {units::SignalInfo::unknown()};
  units::SignalInfo out[1];
  os.route(in, out);
  EXPECT_EQ(out[0].kind, units::SignalInfo::Kind::Latency);
  EXPECT_EQ(out[0].value, 3.0);

  os.set(units::Setting::gain(2.0f));
  os.allocate();
  os.reset();
  EXPECT_EQ(log->calls, (std::vector<std::string>{"set", "allocate", "reset"}));
}

// A filter kernel held by value rather than boxed.
struct HalvingKernel {
  int resets{0};
  double rate{0};
  void process(std::size_t n, const float* const* in, float* const* out) noexcept {
    for (std::size_t i = 0; i < n; ++i) out[0][i] = in[0][i] * 0.5f;
  }
  void reset() noexcept { ++resets; }
  void set_sample_rate(double r) { rate = r; }
  void set(const units::Setting&) noexcept {}
  std::uint64_t ping(bool, std::uint64_t hash) { return units::hash_step(hash, 5); }
};

TEST(BlockOversampler, KernelInnerReportsAnUnknownOutput) {
  BlockOversampler<HalvingKernel> os(HalvingKernel{});
  os.set_sample_rate(44100.0);
  EXPECT_EQ(os.inner().rate, 88200.0);
  const std::vector<float> dc(2048, 1.0f);
  EXPECT_NEAR(run_blocks(os, dc, 64).back(), 0.5f, 1e-6f);
  units::SignalInfo in[1] = {units::SignalInfo::constant(1.0)};
  units::SignalInfo out[1] = {units::SignalInfo::constant(1.0)};
  os.route(in, out);
  EXPECT_EQ(out[0].kind, units::SignalInfo::Kind::Unknown);
  os.reset();
  EXPECT_EQ(os.inner().resets, 1);
  EXPECT_EQ(os.ping(true, 9), units::hash_step(units::hash_step(9, Oversampler2x::ID), 5));
}

TEST(BlockOversampler, ProcessingAllocatesNothing) {
  Oversampler4x os = oversampler_4x(std::make_unique<OnePole>());
  const auto x = noise(64);
  std::vector<float> y(64);
  const float* in[1] = {x.data()};
  float* out[1] = {y.data()};
  testing::AllocationScope scope;
  for (int i = 0; i < 10; ++i) os.process(64, in, out);
  for (int i = 0; i < 10; ++i) os.tick(in[0], out[0]);
  os.reset();
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(scope.frees(), 0u);
}

TEST(BlockOversamplerDeath, InnerUnitMustBeMono) {
  EXPECT_DEATH(Oversampler2x(std::make_unique<units::Pass>(2)),
               "oversampler inner unit must have 1 input and 1 output");
}

}  // namespace
}  // namespace tovix::dsp_exec
