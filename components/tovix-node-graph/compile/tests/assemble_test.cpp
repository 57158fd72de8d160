/*
 * Tests how prepared units are joined into one playable unit, from channel inference and the
 * summing and stereo helpers up to whole assemblies. Several cases describe their nodes in a
 * lambda and hand it to expect_both_forms, which builds a plan and a network from it and compares
 * both with the same expected samples. Where the two forms differ or the inner steps matter, a
 * case builds the plan itself and looks at its ports and taps. Some node lists put readers before
 * their sources, so results can't hang on list order.
 */
#include "tovix/graph_compile/assemble.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fixtures.hpp"
#include "render.hpp"
#include "tovix/dsp_exec/plan.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/delay.hpp"
#include "tovix/units/pan.hpp"

namespace tovix::graph_compile {
namespace {

using namespace testing;  // NOLINT
using units::UnitBox;

// Moves a concrete unit to the heap behind the common UnitBox type, so units of different classes
// fit in one node list.
template <class U>
UnitBox box(U unit) {
  return std::make_unique<U>(std::move(unit));
}
UnitBox constant(float v) {
  return box(units::Constant(v));
}
UnitBox scale(float f) {
  return box(units::scale_by(f));
}
UnitBox panner(float p) {
  return box(units::Pan(p));
}
// Two inputs, one output: a - b.
UnitBox difference() {
  return box(units::map<2, 1>([](float a, float b) { return a - b; }));
}

std::vector<AssemblyNode> single(NodeId id, std::vector<Source> inputs, UnitBox unit) {
  std::vector<AssemblyNode> nodes;
  nodes.push_back({id, std::move(inputs), std::move(unit)});
  return nodes;
}

// The cast is to a reference, so a unit that isn't an ExecPlan throws std::bad_cast instead of
// giving a null to check.
const dsp_exec::ExecPlan& as_plan(const UnitBox& unit) {
  return dynamic_cast<const dsp_exec::ExecPlan&>(*unit);
}

TEST(InferChannels, StereoSpreadsDownstreamAndTheInputCountFollowsItsFirstReader) {
  // 1 constant -> 2 pan -> 3 scale; 4 reads the graph input with a one-input unit.
  std::vector<AssemblyNode> nodes;
  // Node 3 stands before its source, yet the two channels of the panner must still reach it.
  nodes.push_back({n(3), {from(2)}, scale(2)});
  nodes.push_back({n(2), {from(1)}, panner(0)});
  nodes.push_back({n(1), {}, constant(1)});
  nodes.push_back({n(4), {INPUT}, scale(1)});
  ChannelCounts c = infer_out_channels(nodes);
  EXPECT_EQ(c.of(n(1)), 1U);
  EXPECT_EQ(c.of(n(2)), 2U);
  EXPECT_EQ(c.of(n(3)), 2U);
  EXPECT_EQ(c.of(n(4)), 1U);
  EXPECT_EQ(c.input, 1U);

  // A two-input reader of the graph input makes it stereo, and its readers with it.
  nodes.push_back({n(5), {INPUT}, difference()});
  nodes.push_back({n(6), {from(5)}, scale(1)});
  // Node 5 counts 2 channels although its unit has one output: the count belongs to the path, not
  // to the unit. Node 4 rises from 1 to 2 as well, because it reads the same graph input.
  c = infer_out_channels(nodes);
  EXPECT_EQ(c.input, 2U);
  EXPECT_EQ(c.of(n(5)), 2U);
  EXPECT_EQ(c.of(n(6)), 2U);
  EXPECT_EQ(c.of(n(4)), 2U);

  // When no node reads the graph input, its channel count is 0.
  EXPECT_EQ(infer_out_channels(single(n(1), {}, constant(1))).input, 0U);
}

TEST(InferChannels, CyclesEndTheWalkWithoutLooping) {
  std::vector<AssemblyNode> nodes;
  nodes.push_back({n(1), {INPUT, from(2)}, scale(1)});
  nodes.push_back({n(2), {from(1)}, scale(1)});
  const ChannelCounts c = infer_out_channels(nodes);
  EXPECT_EQ(c.of(n(1)), 1U);
  EXPECT_EQ(c.of(n(2)), 1U);
}

TEST(SumUnits, AddsOutputZeroOfEachAndSharesAOneChannelInput) {
  std::vector<UnitBox> parts;
  parts.push_back(constant(0.25f));
  parts.push_back(scale(2.0f));
  parts.push_back(box(units::Pan(0.0f)));  // only its left output is summed
  UnitBox sum = sum_units(std::move(parts));
  ASSERT_EQ(sum->inputs(), 1U);
  ASSERT_EQ(sum->outputs(), 1U);
  const auto x = test_signal(100);
  const auto y = render(sum, {x}, 100);
  for (std::size_t i = 0; i < x.size(); ++i) {
    float in = x[i];
    float lr[2];
    units::Pan(0.0f).tick(&in, lr);
    // The constant takes no input, while the scale and the panner read the same sample. For x =
    // 0.5 the first two parts give 0.25 + 1.0, and the panner's left side is added to that.
    EXPECT_FLOAT_EQ(y[0][i], 0.25f + x[i] * 2.0f + lr[0]) << i;
  }
  std::vector<UnitBox> one;
  one.push_back(scale(3));
  // Taken before the move, to show that a single part comes back as the same object with no
  // summing wrapper around it.
  const units::Unit* raw = one.front().get();
  EXPECT_EQ(sum_units(std::move(one)).get(), raw);
}

TEST(LiftToStereo, SourcesBranchAndProcessorsRunAnIndependentCopy) {
  UnitBox source = lift_to_stereo(constant(0.5f));
  EXPECT_EQ(source->inputs(), 0U);
  EXPECT_EQ(render(source, {}, 4), (Channels{{0.5f, 0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f}}));

  // A one-sample delay holding state: the copy starts from it, then runs on its own input.
  auto delay = box(units::SampleDelay());
  // Stores 7 in the delay, so both copies put out 7 first. After that the left gives 1, 2 and the
  // right 10, 20, each from its own input.
  delay->filter_mono(7.0f);
  UnitBox both = lift_to_stereo(std::move(delay));
  ASSERT_EQ(both->inputs(), 2U);
  EXPECT_EQ(render(both, {{1, 2, 3}, {10, 20, 30}}, 3), (Channels{{7, 1, 2}, {7, 10, 20}}));

  // Neither of these is doubled: the two-input unit keeps its one output and the panner its one
  // input.
  EXPECT_EQ(lift_to_stereo(difference())->outputs(), 1U);
  EXPECT_EQ(lift_to_stereo(panner(0))->inputs(), 1U);
}

// The same nodes as a plan and as a network must sound the same.
void expect_both_forms(const std::function<std::vector<AssemblyNode>()>& make, NodeId output,
                       const Channels& input, const Channels& expected) {
  // The factory runs once per form, because the node list is moved into the assembly and units may
  // hold state that one render would leave behind for the other.
  auto plan = assemble_plan(make(), output);
  ASSERT_TRUE(plan.has_value());
  auto net = assemble(make(), output);
  ASSERT_TRUE(net.has_value());
  const std::size_t frames = expected.front().size();
  const Channels a = render(*plan, input, frames);
  const Channels b = render(*net, input, frames);
  // The sizes must match before the loops index the channels. An ASSERT leaves only this helper,
  // not the test that called it.
  ASSERT_EQ(a.size(), expected.size());
  ASSERT_EQ(b.size(), expected.size());
  for (std::size_t c = 0; c < expected.size(); ++c)
    for (std::size_t i = 0; i < frames; ++i) {
      EXPECT_FLOAT_EQ(a[c][i], expected[c][i]) << "plan channel " << c << " frame " << i;
      EXPECT_FLOAT_EQ(b[c][i], expected[c][i]) << "network channel " << c << " frame " << i;
    }
}

TEST(Assemble, MonoChainHasNoInputAndOneOutput) {
  const auto make = [] {
    std::vector<AssemblyNode> nodes;
    nodes.push_back({n(2), {from(1)}, scale(3)});
    nodes.push_back({n(1), {}, constant(0.5f)});
    return nodes;
  };
  auto plan = assemble_plan(make(), n(2));
  ASSERT_TRUE(plan);
  EXPECT_EQ((*plan)->inputs(), 0U);
  EXPECT_EQ((*plan)->outputs(), 1U);
  // Each of the two frames is 0.5 * 3 = 1.5, rendered with no input channels at all.
  expect_both_forms(make, n(2), {}, {{1.5f, 1.5f}});
}

TEST(Assemble, MonoUnitAfterAPannerIsDoubledPerChannel) {
  // input -> 1 pan -> 2 scale(2); the scale reads left and right through its two copies.
  const auto make = [] {
    std::vector<AssemblyNode> nodes;
    nodes.push_back({n(1), {INPUT}, panner(0.5f)});
    nodes.push_back({n(2), {from(1)}, scale(2)});
    return nodes;
  };
  const auto x = test_signal(70);
  // A separate panner with the same setting supplies the expected left and right, which are then
  // doubled by hand.
  units::Pan pan(0.5f);
  Channels expected(2, std::vector<float>(x.size()));
  for (std::size_t i = 0; i < x.size(); ++i) {
    float in = x[i];
    float lr[2];
    pan.tick(&in, lr);
    expected[0][i] = lr[0] * 2;
    expected[1][i] = lr[1] * 2;
  }
  expect_both_forms(make, n(2), {x}, expected);

  auto plan = assemble_plan(make(), n(2));
  const auto& steps = as_plan(*plan).steps();
  // Two steps, not three: the doubled scale stays one step with two ports, port 0 reading the
  // panner's output 0 and port 1 its output 1.
  ASSERT_EQ(steps.size(), 2U);
  EXPECT_EQ(steps[1].input_count, 2U);
  EXPECT_EQ(steps[1].port_taps[0], (std::vector<dsp_exec::Tap>{dsp_exec::Tap::step_output(0, 0)}));
  EXPECT_EQ(steps[1].port_taps[1], (std::vector<dsp_exec::Tap>{dsp_exec::Tap::step_output(0, 1)}));
  EXPECT_EQ(as_plan(*plan).output_taps()[1],
            (std::vector<dsp_exec::Tap>{dsp_exec::Tap::step_output(1, 1)}));
}

TEST(Assemble, EdgesIntoOneInletAreSummed) {
  const auto make = [] {
    std::vector<AssemblyNode> nodes;
    nodes.push_back({n(1), {}, constant(0.25f)});
    nodes.push_back({n(2), {}, constant(0.5f)});
    nodes.push_back({n(4), {INPUT}, scale(-1)});
    nodes.push_back({n(3), {from(1), from(2), from(4)}, scale(2)});
    return nodes;
  };
  // First frame: (0.25 + 0.5 - 1.0) * 2 = -0.5. Second frame: (0.25 + 0.5 - 2.0) * 2 = -2.5.
  expect_both_forms(make, n(3), {{1.0f, 2.0f}}, {{-0.5f, -2.5f}});
  auto plan = assemble_plan(make(), n(3));
  // The three sources are taps on a single port, which is where the sum is formed.
  EXPECT_EQ(as_plan(*plan).steps().back().port_taps[0].size(), 3U);
}

TEST(Assemble, OneInputReaderOfAStereoSourceHearsItsLeft) {
  const auto make = [] {
    std::vector<AssemblyNode> nodes;
    nodes.push_back({n(1), {}, box(units::Constant(std::vector<float>{0.25f, 0.75f}))});
    nodes.push_back({n(2), {from(1)}, panner(0.0f)});
    return nodes;
  };
  // The panner has one input, so the 0.75 on the right is dropped and both expected sides derive
  // from 0.25.
  float in = 0.25f;
  float lr[2];
  units::Pan(0.0f).tick(&in, lr);
  expect_both_forms(make, n(2), {}, {{lr[0]}, {lr[1]}});
}

TEST(Assemble, MonoOutputInAStereoGraphFeedsBothSides) {
  // 1 stereo constant -> 2 difference (two inputs: left - right); output 2 is mono.
  const auto make = [] {
    std::vector<AssemblyNode> nodes;
    nodes.push_back({n(1), {}, box(units::Constant(std::vector<float>{0.25f, 0.75f}))});
    nodes.push_back({n(2), {from(1)}, difference()});
    nodes.push_back({n(3), {from(2)}, scale(2)});
    return nodes;
  };
  // Node 2 is on a stereo path but cannot be doubled; its readers take its one output.
  expect_both_forms(make, n(3), {}, {{-1.0f}, {-1.0f}});
  // Taken as the output itself, node 2 gives 0.25 - 0.75 = -0.5 on both sides; the scale in the
  // case above turned that into -1.
  expect_both_forms(make, n(2), {}, {{-0.5f}, {-0.5f}});
}

TEST(Assemble, TwoInputReaderOfTheGraphInputGetsAStereoPlan) {
  const auto make = [] {
    std::vector<AssemblyNode> nodes;
    nodes.push_back({n(1), {INPUT}, difference()});
    return nodes;
  };
  auto plan = assemble_plan(make(), n(1));
  ASSERT_EQ((*plan)->inputs(), 2U);
  EXPECT_EQ(render(*plan, {{3.0f}, {1.0f}}, 1), (Channels{{2.0f}}));
  // The network form is stereo only when some unit has two outputs: a mono network has one input.
  auto net = assemble(make(), n(1));
  // With one network input the 1 on the second channel isn't read, so the result is 3 where the
  // plan gave 3 - 1 = 2.
  ASSERT_EQ((*net)->inputs(), 1U);
  EXPECT_EQ(render(*net, {{3.0f}, {1.0f}}, 1), (Channels{{3.0f}}));
}

TEST(Assemble, CyclesAndMissingNodesAreUnresolved) {
  const GraphCompileError unresolved{GraphCompileError::UnresolvedCycle{}};
  const auto cycle = [] {
    std::vector<AssemblyNode> nodes;
    nodes.push_back({n(1), {from(2)}, scale(1)});
    nodes.push_back({n(2), {from(1)}, scale(1)});
    return nodes;
  };
  EXPECT_EQ(assemble_plan(cycle(), n(1)).error(), unresolved);
  EXPECT_EQ(assemble(cycle(), n(1)).error(), unresolved);
  const auto one = [] { return single(n(1), {}, constant(1)); };
  // An output id or a source id that no node carries yields the same error as a real cycle, so the
  // error alone can't tell them apart.
  EXPECT_EQ(assemble_plan(one(), n(9)).error(), unresolved);
  EXPECT_EQ(assemble(one(), n(9)).error(), unresolved);
  EXPECT_EQ(assemble(single(n(1), {from(7)}, scale(1)), n(1)).error(), unresolved);
}

}  // namespace
}  // namespace tovix::graph_compile
