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
  BlockOversampler2x os(pass());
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
  cases.push_back({"2x", std::make_unique<BlockOversampler2x>(pass())});
  cases.push_back({"4x", std::make_unique<BlockOversampler4x>(oversampler_4x(pass()))});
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
  BlockOversampler4x os = oversampler_4x(pass());
  std::vector<float> x(4096);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(units::TAU * 1000.0 * double(i) / 44100.0));
  const auto y = run_blocks(os, x, 64);
  float peak = 0.0f;
  for (std::size_t i = 2048; i < y.size(); ++i) peak = std::max(peak, std::fabs(y[i]));
  EXPECT_NEAR(peak, 1.0f, 1e-3f);
}

// 1 input, 1 output: passes its input through and keeps every sample it was given.
class Capture final : public units::UnitBase<Capture> {
 public:
  explicit Capture(std::shared_ptr<std::vector<float>> seen) : UnitBase(1, 1), seen_(std::move(seen)) {}
  std::uint64_t type_id() const noexcept override { return 0x7e57000000000010ULL; }
  void tick(const float* input, float* output) noexcept override {
    seen_->push_back(input[0]);
    output[0] = input[0];
  }
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override {
    for (std::size_t i = 0; i < n; ++i) tick(input[0] + i, output[0] + i);
  }

 private:
  std::shared_ptr<std::vector<float>> seen_;
};

// 1 input (ignored), 1 output: sin(2 pi f k) at sample k of its own rate.
class Tone final : public units::UnitBase<Tone> {
 public:
  explicit Tone(double cycles_per_sample) : UnitBase(1, 1), f_(cycles_per_sample) {}
  std::uint64_t type_id() const noexcept override { return 0x7e57000000000011ULL; }
  void tick(const float*, float* output) noexcept override {
    output[0] = static_cast<float>(std::sin(units::TAU * f_ * double(k_++)));
  }
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override {
    for (std::size_t i = 0; i < n; ++i) tick(input[0] + i, output[0] + i);
  }

 private:
  double f_;
  std::uint64_t k_{0};
};

// Amplitude of the component of x[start .. start + n) at `cycles` cycles per n samples (a whole
// number, so that other whole-cycle components do not leak into it).
double amplitude(const std::vector<float>& x, std::size_t start, std::size_t n, double cycles) {
  double re = 0.0, im = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double w = units::TAU * cycles * double(k) / double(n);
    re += double(x[start + k]) * std::cos(w);
    im -= double(x[start + k]) * std::sin(w);
  }
  return 2.0 * std::hypot(re, im) / double(n);
}

TEST(BlockOversampler, HalfBandResponseRejectsImagesAndAliases) {
  // Worked figures: |H(f)| of the half-band lowpass (A(z^2) + z^-1 B(z^2)) / 2, f in cycles per
  // doubled-rate sample, A and B the two allpass paths. The stopband figures move by several
  // percent when any coefficient moves by 1e-5, and swapping the roles of the paths turns the
  // filter into a shelf that passes about half of the stopband.
  constexpr double STOP_1741 = 1.1477889887704173e-4;  // f = 1741/4096
  constexpr double STOP_1638 = 1.9761650278784403e-4;  // f = 1638/4096
  constexpr std::size_t N = 4096;

  {
    // Interpolation: a base-rate tone at 307/2048 appears in the doubled stream at 307/4096 with
    // unit amplitude, and its image at 1741/4096 with amplitude |H(1741/4096)|.
    auto seen = std::make_shared<std::vector<float>>();
    seen->reserve(4 * N);
    BlockOversampler2x os(std::make_unique<Capture>(seen));
    std::vector<float> x(N);
    for (std::size_t k = 0; k < N; ++k) x[k] = float(std::sin(units::TAU * 307.0 * double(k) / 2048.0));
    run_blocks(os, x, 64);
    ASSERT_EQ(seen->size(), 2 * N);
    EXPECT_NEAR(amplitude(*seen, N, N, 307.0), 1.0, 1e-6);
    EXPECT_NEAR(amplitude(*seen, N, N, 1741.0), STOP_1741, 0.005 * STOP_1741);
  }
  struct Case {
    const char* name;
    double doubled_f;     // the inner unit's tone, cycles per doubled-rate sample
    double base_cycles;   // where it lands in 2048 base-rate samples
    double amplitude;
    double tolerance;
  };
  const std::vector<Case> cases = {
      {"passband tone", 205.0 / 4096.0, 205.0, 1.0, 1e-6},
      {"alias above the base Nyquist", 1638.0 / 4096.0, 410.0, STOP_1638, 0.005 * STOP_1638},
  };
  for (const auto& c : cases) {
    // Decimation: an inner tone comes back at the base rate scaled by |H|.
    SCOPED_TRACE(c.name);
    BlockOversampler2x os(std::make_unique<Tone>(c.doubled_f));
    const auto y = run_blocks(os, std::vector<float>(N, 0.0f), 64);
    EXPECT_NEAR(amplitude(y, N / 2, N / 2, c.base_cycles), c.amplitude, c.tolerance);
  }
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
    units::UnitBox os = c.nested ? units::UnitBox(std::make_unique<BlockOversampler4x>(oversampler_4x(std::move(inner))))
                                 : units::UnitBox(std::make_unique<BlockOversampler2x>(std::move(inner)));
    os->set_sample_rate(48000.0);
    ASSERT_EQ(log->rates, std::vector<double>{c.inner_rate});
    const auto x = noise(c.block);
    run_blocks(*os, x, c.block);
    EXPECT_EQ(log->blocks, c.inner_blocks);
  }
}

TEST(BlockOversampler, EmptyBlockDoesNothing) {
  BlockOversampler2x a(std::make_unique<OnePole>());
  BlockOversampler2x b(std::make_unique<OnePole>());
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
  BlockOversampler4x ref = oversampler_4x(std::make_unique<OnePole>());
  const auto expected = run_blocks(ref, x, 64);
  for (std::size_t block : {1u, 3u, 17u, 32u, 33u, 64u}) {
    SCOPED_TRACE(block);
    BlockOversampler4x os = oversampler_4x(std::make_unique<OnePole>());
    EXPECT_EQ(run_blocks(os, x, block), expected);
  }
  BlockOversampler4x ticked = oversampler_4x(std::make_unique<OnePole>());
  std::vector<float> y;
  for (float s : x) y.push_back(ticked.filter_mono(s));
  EXPECT_EQ(y, expected);
}

TEST(BlockOversampler, CloneCarriesTheState) {
  const auto x = noise(300);
  BlockOversampler2x os(std::make_unique<OnePole>());
  run_blocks(os, x, 64);
  units::UnitBox copy = os.clone();
  EXPECT_EQ(run_blocks(*copy, x, 64), run_blocks(os, x, 64));
}

TEST(BlockOversampler, HashRoutingAndForwarding) {
  auto log = std::make_shared<RecorderLog>();
  BlockOversampler4x os = oversampler_4x(std::make_unique<Recorder>(1, 1, log));
  const std::uint64_t h = 77;
  const std::uint64_t inner = units::hash_step(units::hash_step(units::hash_step(h, BlockOversampler4x::ID),
                                                                BlockOversampler2x::ID),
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
  EXPECT_EQ(os.ping(true, 9), units::hash_step(units::hash_step(9, BlockOversampler2x::ID), 5));
}

TEST(BlockOversampler, ProcessingAllocatesNothing) {
  BlockOversampler4x os = oversampler_4x(std::make_unique<OnePole>());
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
  EXPECT_DEATH(BlockOversampler2x(std::make_unique<units::Pass>(2)),
               "oversampler inner unit must have 1 input and 1 output");
}

}  // namespace
}  // namespace tovix::dsp_exec
