// The filter builders: every response at its cutoff on the fixed path and on the live path, the
// shelves at the ends of the band, the morphing filter's blend, the ladder's own oversampling and
// the DC blockers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "expr_fixture.hpp"
#include "tovix/dsp_compile/leaf_factory.hpp"
#include "tovix/dsp_exec/halfband.hpp"
#include "tovix/kernels/control_rate.hpp"
#include "tovix/units/basic.hpp"

namespace tovix::dsp_compile {
namespace {

using testing::expr;
using testing::render;
constexpr double SR = 44100.0;

struct Filters : testing::ResolverFixture {
  units::UnitBox build(const std::string& json) {
    LeafResult r = compile_leaf_with_modulators(expr(json), resolver, mods, {});
    EXPECT_TRUE(r.has_value()) << json << ": " << (r ? "" : r.error().message());
    if (!r || !r->has_value()) return std::make_unique<units::Pass>(1);
    return std::move(**r);
  }
};

// Magnitude of the response to a sine of `hz`, measured over whole seconds after one settling
// second, processed in blocks of 64 (no heap use allowed).
double gain_at(units::Unit& unit, double hz) {
  units::BlockBuffer in(1);
  units::BlockBuffer out(1);
  std::complex<double> acc{0.0, 0.0};
  const std::size_t settle = 44100;
  const std::size_t total = 3 * 44100;
  std::size_t allocations = 0;
  for (std::size_t done = 0; done < total; done += units::MAX_BLOCK) {
    for (std::size_t i = 0; i < units::MAX_BLOCK; ++i) {
      in.channel(0)[i] =
          static_cast<float>(std::sin(units::TAU * hz * static_cast<double>(done + i) / SR));
    }
    const tovix::testing::AllocationScope scope;
    unit.process(units::MAX_BLOCK, in.inputs(), out.outputs());
    allocations += scope.allocations();
    if (done < settle) continue;
    for (std::size_t i = 0; i < units::MAX_BLOCK; ++i) {
      const double w = units::TAU * hz * static_cast<double>(done + i) / SR;
      acc +=
          static_cast<double>(out.channel(0)[i]) * std::complex<double>(std::sin(w), std::cos(w));
    }
  }
  EXPECT_EQ(allocations, 0u);
  return 2.0 * std::abs(acc) / static_cast<double>(total - settle);
}

// The output after a long run of a constant input.
double dc_gain(units::Unit& unit) {
  return render(unit, 44100, 1.0f).back();
}

TEST_F(Filters, ResponsesOnBothPaths) {
  struct Case {
    std::string op;
    std::string args;  // the members after cutoff_hz
    double hz;
    double expected;
    double tolerance;
  };
  const double db6 = std::pow(10.0, 6.0 / 20.0);
  const double db24 = std::pow(10.0, -24.0 / 20.0);
  const Case cases[] = {
      {"lowpass_hz", R"("q":0.707)", 1000, 0.707, 2e-3},  // -3.01 dB
      {"highpass_hz", R"("q":0.707)", 1000, 0.707, 2e-3},
      {"bandpass_hz", R"("q":1)", 1000, 1.0, 2e-3},
      {"bandpass_hz", R"("q":4)", 1000, 4.0,
       1e-2},  // no normalisation: the band output is q at the centre
      {"notch_hz", R"("q":1)", 1000, 0.0, 2e-3},
      {"peak_hz", R"("q":0.707)", 1000, 1.414, 3e-3},
      {"allpass_hz", R"("q":1)", 1000, 1.0, 2e-3},
      {"allpass_hz", R"("q":1)", 150, 1.0, 2e-3},
      {"bell_hz", R"("q":1,"gain_db":6)", 1000, db6, 2e-3},  // 1.9953
      {"bell_hz", R"("q":1,"gain_db":0)", 300, 1.0, 5e-4},
      {"bell_hz", R"("q":1,"gain_db":0)", 7000, 1.0, 5e-4},
      {"lowshelf_hz", R"("q":0.707,"gain_db":-24)", 20, db24, 2e-3},
      {"lowshelf_hz", R"("q":0.707,"gain_db":-24)", 1000, std::sqrt(db24), 5e-3},
      {"lowshelf_hz", R"("q":0.707,"gain_db":-24)", 18000, 1.0, 1e-2},
      {"highshelf_hz", R"("q":0.707,"gain_db":-24)", 20, 1.0, 2e-3},
      {"highshelf_hz", R"("q":0.707,"gain_db":-24)", 1000, std::sqrt(db24), 5e-3},
      {"highshelf_hz", R"("q":0.707,"gain_db":-24)", 18000, db24, 2e-3},
  };
  for (const Case& c : cases) {
    const std::string head = R"({"op":")" + c.op + R"(","cutoff_hz":)";
    units::UnitBox fixed = build(head + "1000," + c.args + "}");
    cell->set(1000.0f);
    units::UnitBox live = build(head + R"({"bind":"macro_01__t0"},)" + c.args + "}");
    EXPECT_NEAR(gain_at(*fixed, c.hz), c.expected, c.tolerance)
        << c.op << " " << c.args << " at " << c.hz;
    EXPECT_NEAR(gain_at(*live, c.hz), c.expected, c.tolerance)
        << "live " << c.op << " " << c.args << " at " << c.hz;
  }
}

TEST_F(Filters, LiveGainAndQFollowTheirSources) {
  // A bound q with a constant cutoff of 1000; a gain in dB from a modulator, converted per sample.
  cell->set(0.707f);
  units::UnitBox lp = build(R"({"op":"lowpass_hz","cutoff_hz":1000,"q":{"bind":"macro_01__t0"}})");
  EXPECT_NEAR(gain_at(*lp, 1000), 0.707, 2e-3);
  cell->set(2.0f);
  EXPECT_NEAR(gain_at(*lp, 1000), 2.0, 5e-3);
  mods.arg_units.emplace("gain_db", std::make_unique<units::Constant>(6.0f));
  units::UnitBox bell =
      build(R"({"op":"bell_hz","cutoff_hz":1000,"q":1,"gain_db":{"op":"dc","value":6}})");
  EXPECT_NEAR(gain_at(*bell, 1000), std::pow(10.0, 6.0 / 20.0), 2e-3);
  // Out-of-range values pass unchanged.
  units::UnitBox wide = build(R"({"op":"lowpass_hz","cutoff_hz":1000,"q":20})");
  EXPECT_NEAR(gain_at(*wide, 1000), 20.0, 0.1);
}

TEST_F(Filters, LivePathRunsItsControlsBesideTheAudio) {
  // Controls that need no input run beside the filter, which reads the audio where it lies: block
  // and frame runs agree, a live cutoff is followed from the next block, a constant Q is kept.
  units::UnitBox lp = build(R"({"op":"lowpass_hz","cutoff_hz":{"bind":"macro_01__t0"},"q":2})");
  units::UnitBox ticked = lp->clone();
  cell->set(300.0f);
  std::vector<float> x(4096);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = (i / 37) % 2 == 0 ? 0.5f : -0.5f;
  units::BlockBuffer in(1);
  units::BlockBuffer out(1);
  for (std::size_t done = 0; done < x.size(); done += units::MAX_BLOCK) {
    if (done == 2048) cell->set(3000.0f);
    std::copy_n(x.data() + done, units::MAX_BLOCK, in.channel(0));
    lp->process(units::MAX_BLOCK, in.inputs(), out.outputs());
    for (std::size_t i = 0; i < units::MAX_BLOCK; ++i) {
      float y = 0.0f;
      ticked->tick(&x[done + i], &y);
      ASSERT_NEAR(out.channel(0)[i], y, 1e-5f) << done + i;
    }
  }
}

TEST_F(Filters, MorphBlendsPeakAndInput) {
  // At DC the peak response (high minus low) is -1: (peak + morph x) / 2.
  const std::pair<float, double> cases[] = {
      {0.0f, -0.5}, {1.0f, 0.0}, {-1.0f, -1.0}, {0.5f, -0.25}};
  for (auto [morph, expected] : cases) {
    units::UnitBox fixed = build(R"({"op":"morph_hz","cutoff_hz":1000,"q":0.707,"morph":)" +
                                 std::to_string(morph) + "}");
    EXPECT_NEAR(dc_gain(*fixed), expected, 1e-4) << morph;
    cell->set(morph);
    units::UnitBox live =
        build(R"({"op":"morph_hz","cutoff_hz":1000,"q":0.707,"morph":{"bind":"macro_01__t0"}})");
    EXPECT_NEAR(dc_gain(*live), expected, 1e-4) << "live " << morph;
  }
}

TEST_F(Filters, LadderOnBothPathsAndItsOversampling) {
  // The live ladder with the cutoff held at the static value sounds like the fixed one.
  cell->set(800.0f);
  units::UnitBox fixed = build(R"({"op":"moog_hz","cutoff_hz":800,"q":0.3})");
  units::UnitBox live = build(R"({"op":"moog_hz","cutoff_hz":{"bind":"macro_01__t0"},"q":0.3})");
  EXPECT_NEAR(gain_at(*live, 800), gain_at(*fixed, 800), 1e-3);
  EXPECT_NEAR(gain_at(*fixed, 100), gain_at(*live, 100), 1e-3);
  EXPECT_LT(gain_at(*fixed, 8000), 0.05);

  // Static arguments: the entry oversamples the ladder. Live ones: the ladder oversamples
  // itself and lowers the node's factor to 1 so that it is not wrapped twice.
  mods.oversample = 2;
  units::UnitBox wrapped = build(R"({"op":"moog_hz","cutoff_hz":800,"q":0.3})");
  EXPECT_NE(dynamic_cast<dsp_exec::BlockOversampler<>*>(wrapped.get()), nullptr);
  EXPECT_EQ(mods.oversample, 2u);
  units::UnitBox own = build(R"({"op":"moog_hz","cutoff_hz":{"bind":"macro_01__t0"},"q":0.3})");
  auto* ladder = dynamic_cast<kernels::ControlRateCutoffQ*>(own.get());
  ASSERT_NE(ladder, nullptr);
  EXPECT_EQ(ladder->factor(), 2u);
  EXPECT_EQ(mods.oversample, 1u);
  EXPECT_NEAR(gain_at(*own, 100), gain_at(*fixed, 100), 2e-2);

  // Initial values of the live ladder: the static argument, else 1000 Hz and 0.5.
  Modulators fresh;
  LeafResult q_live = compile_leaf_with_modulators(
      expr(R"({"op":"moog_hz","cutoff_hz":500,"q":{"bind":"macro_01__t0"}})"), resolver, fresh, {});
  ASSERT_TRUE(q_live.has_value());
  auto* k = dynamic_cast<kernels::ControlRateCutoffQ*>(q_live->value().get());
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->last_cutoff(), 500.0f);
  EXPECT_EQ(k->last_q(), 0.5f);
}

TEST_F(Filters, ControlNetworksOfThreeChannelsAreRefused) {
  // No adapter folds three channels: the filter is refused with an error, never built askew.
  for (const char* op : {"lowpass_hz", "moog_hz"}) {
    Modulators m;
    m.arg_units.emplace("cutoff_hz", std::make_unique<units::Constant>(std::vector<float>{1, 2, 3}));
    LeafResult r = compile_leaf_with_modulators(
        expr(std::string(R"({"op":")") + op + R"(","cutoff_hz":{"op":"dc","value":1},"q":0.5})"),
        resolver, m, {});
    ASSERT_FALSE(r.has_value()) << op;
    EXPECT_NE(r.error().get_if<CompileError::NetRejected>(), nullptr) << r.error().message();
  }
}

TEST_F(Filters, DcBlockers) {
  units::UnitBox fixed = build(R"({"op":"dcblock_hz","cutoff_hz":10})");
  EXPECT_NEAR(dc_gain(*fixed), 0.0, 1e-4);
  EXPECT_NEAR(gain_at(*fixed, 1000), 1.0, 1e-3);
  cell->set(10.0f);
  units::UnitBox live = build(R"({"op":"dcblock_hz","cutoff_hz":{"bind":"macro_01__t0"}})");
  EXPECT_NEAR(dc_gain(*live), 0.0, 1e-4);
  EXPECT_NEAR(gain_at(*live, 1000), 1.0, 1e-3);
}

}  // namespace
}  // namespace tovix::dsp_compile
