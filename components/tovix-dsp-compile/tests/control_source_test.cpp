/*
 * Checks how one effect argument, written as a number, a bound slot or a nested expression,
 * becomes a static value, a live cell or a signal network. The resolved source is then consumed
 * either by into_net, which gives a network to run, or by into_control, which gives a control and,
 * for a signal, a bridge. The bridge runs the signal and stores its value in a cell, so it must
 * run before whatever reads that cell. The later tests attach bridges to units and fit channel
 * counts to what a signal consumer needs.
 */
#include "tovix/dsp_compile/control_source.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "expr_fixture.hpp"
#include "tovix/units/basic.hpp"

namespace tovix::dsp_compile {
namespace {

using dsp_ir::LeafArg;
using units::Net;

struct ControlSourceTest : testing::ResolverFixture {
  ControlSourceTest() : ResolverFixture(0.25f) {}
};

TEST_F(ControlSourceTest, NumbersBecomeStaticNarrowedToFloat) {
  const double inf = std::numeric_limits<double>::infinity();
  // 0.1 has no exact float and 1e300 lies beyond the largest finite float (about 3.4e38), so the
  // expected value goes through the same cast instead of being compared as a double.
  const double values[] = {0.1, -3.0, 1e30, 1e300, -inf, inf};
  for (double v : values) {
    auto src = resolve_bindable(LeafArg::number(v), resolver, mods, "dc", "value", {});
    ASSERT_TRUE(src.has_value());
    ASSERT_TRUE(src->is_static());
    EXPECT_EQ(*src->static_value(), static_cast<float>(v)) << v;
  }
  // NaN compares unequal to itself, so it cannot join the loop above and needs isnan.
  auto nan = resolve_bindable(LeafArg::number(std::nan("")), resolver, mods, "dc", "value", {});
  ASSERT_TRUE(nan && nan->is_static());
  EXPECT_TRUE(std::isnan(*nan->static_value()));
}

TEST_F(ControlSourceTest, BindingsShareTheResolversCell) {
  // The two calls name different ops and arguments but the same slot. Both must hold the same
  // cell, not equal copies, so that one write moves both.
  auto a = resolve_bindable(LeafArg::bound("macro_01__t0"), resolver, mods, "dc", "value", {});
  auto b = resolve_bindable(LeafArg::bound("macro_01__t0"), resolver, mods, "vca", "gain", {});
  ASSERT_TRUE(a && a->is_live());
  ASSERT_TRUE(b && b->is_live());
  EXPECT_EQ(std::get<BindableSrc::Live>(a->source).cell, cell);
  EXPECT_EQ(std::get<BindableSrc::Live>(b->source).cell, cell);
  EXPECT_EQ(cell.use_count(), 4);  // fixture, resolver map, two sources
}

TEST_F(ControlSourceTest, ResolutionErrors) {
  // A non-empty path shows that the errors built from it carry the position through;
  // missing_modulator takes none.
  const dsp_ir::Path path{dsp_ir::PathSeg::index(3)};
  auto unbound = resolve_bindable(LeafArg::bound("macro_09__t2"), resolver, mods, "dc", "value", path);
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error(), CompileError::unbound_slot("value", path, "dc", "macro_09__t2"));

  // The nested expression is valid, yet it is not compiled here: its unit is looked up in mods
  // under the argument's name, and nothing was registered for cutoff_hz.
  auto missing = resolve_bindable(LeafArg::expression(testing::expr(R"({"op":"dc","value":1})")),
                                  resolver, mods, "lowpass_hz", "cutoff_hz", path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CompileError::missing_modulator("lowpass_hz", "cutoff_hz"));

  // This slot does resolve, as the test above shows, so the error comes from the rule that a key
  // cannot be bound and not from a failed lookup.
  auto key_bound = signal_inlet_key_source(LeafArg::bound("macro_01__t0"), resolver, mods,
                                           "compressor", path);
  ASSERT_FALSE(key_bound);
  EXPECT_EQ(key_bound.error(), CompileError::not_bindable("key", path, "compressor"));
}

TEST_F(ControlSourceTest, ModulatedArgumentTakesItsUnitOnce) {
  mods.arg_units.emplace("cutoff_hz", std::make_unique<units::Constant>(880.0f));
  mods.arg_units.emplace("q", std::make_unique<units::Constant>(0.5f));
  const LeafArg nested = LeafArg::expression(testing::expr(R"({"op":"dc","value":1})"));
  // The expression says 1 while the registered unit yields 880, so reading 880 below proves that
  // the value comes from mods.
  auto src = resolve_bindable(nested, resolver, mods, "lowpass_hz", "cutoff_hz", {});
  ASSERT_TRUE(src && src->is_signal());
  EXPECT_FALSE(mods.arg_units.contains("cutoff_hz"));
  EXPECT_TRUE(mods.arg_units.contains("q"));
  Net net = std::move(*src).into_net();
  EXPECT_FLOAT_EQ(net.unit()->get_mono(), 880.0f);

  // The first call moved the unit out of mods, so resolving the same argument again fails instead
  // of sharing or rebuilding it.
  auto again = resolve_bindable(nested, resolver, mods, "lowpass_hz", "cutoff_hz", {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), CompileError::missing_modulator("lowpass_hz", "cutoff_hz"));
}

TEST_F(ControlSourceTest, StaticLiveAndSignalGiveTheSameValue) {
  // One argument resolved three ways: a number, a cell holding the same number, a modulator
  // producing it. Every network outputs the same value.
  cell->set(0.75f);
  // One registered unit is enough for the loop, because only the expression form takes it.
  mods.arg_units.emplace("gain", std::make_unique<units::Constant>(0.75f));
  const LeafArg forms[] = {LeafArg::number(0.75), LeafArg::bound("macro_01__t0"),
                           LeafArg::expression(testing::expr(R"({"op":"dc","value":1})"))};
  for (const LeafArg& form : forms) {
    auto net = arg_source(form, resolver, mods, "vca", "gain", {});
    ASSERT_TRUE(net.has_value());
    ASSERT_EQ(net->inputs(), 0u);
    ASSERT_EQ(net->outputs(), 1u);
    EXPECT_FLOAT_EQ(net->unit()->get_mono(), 0.75f);
  }
}

TEST_F(ControlSourceTest, LiveNetworkFollowsTheCell) {
  // The network is built before the cell is written, so a value captured at construction would
  // fail both checks.
  Net net = BindableSrc::live(cell).into_net();
  cell->set(2.0f);
  EXPECT_FLOAT_EQ(net.unit()->get_mono(), 2.0f);
  cell->set(-1.0f);
  EXPECT_FLOAT_EQ(net.unit()->get_mono(), -1.0f);
}

TEST_F(ControlSourceTest, IntoControl) {
  auto fixed = BindableSrc::fixed(3.0f).into_control();
  ASSERT_TRUE(fixed.control.is_static());
  EXPECT_EQ(*fixed.control.static_value(), 3.0f);
  EXPECT_FALSE(fixed.bridge.has_value());

  // A live source hands over its own cell and needs no bridge, since nothing has to run to fill
  // it.
  auto live = BindableSrc::live(cell).into_control();
  ASSERT_FALSE(live.control.is_static());
  EXPECT_EQ(*live.control.cell(), cell);
  EXPECT_FALSE(live.bridge.has_value());

  // A signal has a value only once it runs, so into_control supplies a cell that starts at 0 and a
  // bridge to fill it. The bridge has one input even though the constant has none.
  auto signal = BindableSrc::signal(Net(units::Constant(5.0f))).into_control();
  ASSERT_FALSE(signal.control.is_static());
  ASSERT_TRUE(signal.bridge.has_value());
  EXPECT_EQ(signal.control.current(), 0.0f);  // nothing ran yet
  ASSERT_EQ(signal.bridge->inputs(), 1u);
  ASSERT_EQ(signal.bridge->outputs(), 1u);
  EXPECT_EQ(signal.bridge->unit()->filter_mono(0.3f), 0.0f);  // silent
  EXPECT_EQ(signal.control.current(), 5.0f);
  Net reader = signal.control.reader();
  EXPECT_EQ(reader.unit()->get_mono(), 5.0f);
}

TEST_F(ControlSourceTest, BridgeOutputStaysSilentForNonFiniteSignals) {
  auto signal =
      BindableSrc::signal(Net(units::Constant(std::numeric_limits<float>::infinity()))).into_control();
  // Silencing by multiplying with zero would turn infinity into NaN, so the output must be a true
  // 0 while the cell still receives the infinity.
  EXPECT_EQ(signal.bridge->unit()->filter_mono(1.0f), 0.0f);
  EXPECT_TRUE(std::isinf(signal.control.current()));
}

TEST(Bridges, WithoutBridgeTheUnitIsUnchanged) {
  Net unit(units::scale_by(2.0f));
  // Comparing addresses proves that the same unit comes back with no wrapper around it.
  const units::Unit* inner = unit.unit();
  Net out = with_bridge(std::move(unit), std::nullopt);
  EXPECT_EQ(out.unit(), inner);
  Net stereo(units::Pass(2));
  const units::Unit* inner2 = stereo.unit();
  EXPECT_EQ(with_bridge_stereo(std::move(stereo), std::nullopt).unit(), inner2);
}

TEST(Bridges, MonoBridgeRunsAheadOfTheUnitOnItsInput) {
  // The signal is the audio input itself (a pass-through): the cell holds the latest input and
  // the unit sees its input unchanged.
  auto control = BindableSrc::signal(Net(units::Pass(1))).into_control();
  const SharedCell cell = *control.control.cell();
  Net unit = with_bridge(Net(units::scale_by(2.0f)), std::move(control.bridge));
  ASSERT_TRUE(unit.ok());
  // For -0.25 the unit gives -0.5 while the cell holds -0.25, so the bridge neither alters the
  // audio nor hears the unit's output.
  for (float x : {0.5f, -0.25f, 3.0f}) {
    EXPECT_EQ(unit.unit()->filter_mono(x), 2.0f * x);
    EXPECT_EQ(cell->get(), x);
  }
}

TEST(Bridges, StereoBridgeHearsOnlyTheLeftChannel) {
  auto control = BindableSrc::signal(Net(units::Pass(1))).into_control();
  const SharedCell cell = *control.control.cell();
  Net unit = with_bridge_stereo(Net(units::Pass(2)), std::move(control.bridge));
  ASSERT_TRUE(unit.ok());
  ASSERT_EQ(unit.inputs(), 2u);
  ASSERT_EQ(unit.outputs(), 2u);
  // With 0.5 on the left and 7 on the right, an average would store 3.75; only the left value may
  // reach the cell.
  const auto [l, r] = unit.unit()->filter_stereo(0.5f, 7.0f);
  EXPECT_EQ(l, 0.5f);
  EXPECT_EQ(r, 7.0f);
  EXPECT_EQ(cell->get(), 0.5f);
  (void)unit.unit()->filter_stereo(0.0f, 9.0f);
  EXPECT_EQ(cell->get(), 0.0f);
}

TEST(Bridges, BlockProcessingWritesTheCellBeforeTheUnitReadsIt) {
  // The unit reads the cell (once per block); the bridge writes the block's last sample first.
  auto control = BindableSrc::signal(Net(units::Pass(1))).into_control();
  // The input and the cell's value run side by side and are multiplied, so the output shows which
  // cell value the unit saw.
  Net reader_times_input =
      (Net(units::Pass(1)) | control.control.reader()) >> Net(units::multiply());
  Net unit = with_bridge(std::move(reader_times_input), std::move(control.bridge));
  ASSERT_TRUE(unit.ok());
  std::array<float, 4> in{1.0f, 2.0f, 3.0f, 4.0f};
  std::array<float, 4> out{};
  const float* ins[] = {in.data()};
  float* outs[] = {out.data()};
  // The cell holds 4 when the unit runs, giving 4, 8, 12, 16. Were the unit to run first, it would
  // multiply by the cell's initial 0.
  unit.unit()->process(4, ins, outs);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(out[i], in[i] * 4.0f);
}

TEST(Adapters, MonoFold) {
  Net one(units::Constant(1.0f));
  const units::Unit* inner = one.unit();
  EXPECT_EQ(mono_fold(std::move(one)).unit(), inner);
  // Two channels are averaged: 1 and 0 give 0.5, where a sum would give 1. Three channels, below,
  // pass through unfolded.
  Net two = mono_fold(Net(units::Constant(std::vector<float>{1.0f, 0.0f})));
  ASSERT_EQ(two.outputs(), 1u);
  EXPECT_EQ(two.unit()->get_mono(), 0.5f);
  Net three = mono_fold(Net(units::Constant(std::vector<float>{1.0f, 2.0f, 3.0f})));
  EXPECT_EQ(three.outputs(), 3u);
}

TEST(Adapters, AsSignalConsumer) {
  // A unit without inputs gains one that it ignores, so the 100 fed in has no effect.
  Net constant = as_signal_consumer(Net(units::Constant(4.0f)));
  ASSERT_EQ(constant.inputs(), 1u);
  ASSERT_EQ(constant.outputs(), 1u);
  EXPECT_EQ(constant.unit()->filter_mono(100.0f), 4.0f);

  // Two inputs: both receive the one audio input.
  Net sum = as_signal_consumer(Net(units::map<2, 1>([](float a, float b) { return a + 10.0f * b; })));
  ASSERT_EQ(sum.inputs(), 1u);
  // Both inputs receive 1, so the result is 1 + 10 * 1 = 11.
  EXPECT_EQ(sum.unit()->filter_mono(1.0f), 11.0f);

  // Stereo out, no input: folded and fed.
  Net stereo = as_signal_consumer(Net(units::Constant(std::vector<float>{2.0f, 4.0f})));
  ASSERT_EQ(stereo.inputs(), 1u);
  ASSERT_EQ(stereo.outputs(), 1u);
  EXPECT_EQ(stereo.unit()->filter_mono(0.0f), 3.0f);

  // A unit that already has one input and one output is returned as it is.
  Net one(units::scale_by(3.0f));
  const units::Unit* inner = one.unit();
  EXPECT_EQ(as_signal_consumer(std::move(one)).unit(), inner);
}

}  // namespace
}  // namespace tovix::dsp_compile
