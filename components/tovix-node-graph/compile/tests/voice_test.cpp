// Graphs of sources, filters, envelopes and effects through the whole compiler.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "render.hpp"
#include "tovix/dsp_exec/chunked_feedback.hpp"
#include "tovix/dsp_exec/plan.hpp"
#include "tovix/graph_compile/compile.hpp"
#include "tovix/graph_compile/feedback.hpp"
#include "tovix/graph_compile/node.hpp"
#include "tovix/testing/alloc_counter.hpp"
#include "tovix/units/feedback.hpp"
#include "voice_fixture.hpp"

namespace tovix::graph_compile {
namespace {

using namespace testing;  // NOLINT
using dsp_compile::StaticBindResolver;
using json::Json;
using units::UnitBox;
using G = GraphCompileError;

// The reference cast throws std::bad_cast when the unit is not a plan, which fails the test. The
// result points into the unit, so the box must outlive it.
const dsp_exec::ExecPlan& plan_of(const UnitBox& unit) {
  return dynamic_cast<const dsp_exec::ExecPlan&>(*unit);
}

// A failed ASSERT leaves just this helper, and the calling test carries on. Frames are counted by
// the first argument, so both renders must have the same length; ASSERT_FLOAT_EQ allows a
// difference of four units in the last place.
void expect_same(const Channels& a, const Channels& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t c = 0; c < a.size(); ++c)
    for (std::size_t i = 0; i < a[c].size(); ++i)
      ASSERT_FLOAT_EQ(a[c][i], b[c][i]) << "channel " << c << " frame " << i;
}

TEST(VoiceGraph, SoundsLikeTheSameChainBuiltByHand) {
  voice::Note note;
  const NodeGraph g = voice::graph();
  const StaticBindResolver& r = note.resolver;
  // An inserted repair would add a step to the compiled plan and break its match with the four
  // steps built by hand.
  ASSERT_TRUE(repair_notices(g, Gate::Present).empty()) << "the vca is the gated terminus";
  auto unit = compile_graph_with(g, r, {});
  ASSERT_TRUE(unit) << unit.error().message();
  EXPECT_EQ((*unit)->inputs(), 0U);
  EXPECT_EQ((*unit)->outputs(), 1U);
  // Of the graph's six nodes, the lfo and the adsr move into the modulators of cutoff_hz and gain;
  // oscillator, lowpass, gain stage and vca remain as steps.
  EXPECT_EQ(plan_of(*unit).steps().size(), 4U) << "the modulators live inside their nodes";

  UnitBox hand = voice::by_hand(r);
  // The envelope opens on the gate's rising edge, a block in.
  expect_same(render(*unit, {}, 64), render(hand, {}, 64));
  // Both units were built from the same resolver and read this one cell, so a single set opens
  // both envelopes at the same frame.
  note.gate->set(1.0f);
  const Channels a = render(*unit, {}, 4000);
  const Channels b = render(hand, {}, 4000);
  expect_same(a, b);
  // Two silent outputs would also compare equal, so the voice must be heard as well.
  float peak = 0.0f;
  for (const float v : a[0]) peak = std::max(peak, std::abs(v));
  EXPECT_GT(peak, 0.05f);
}

TEST(VoiceGraph, PlayheadsAndModulatedParametersPublishWithAMotionInstaller) {
  const voice::Note note;
  const StaticBindResolver& r = note.resolver;
  const auto bus = dsp_exec::ModMotionBus::new_shared();
  bus->set_enabled(true);
  GraphCompileOptions o;
  o.mod_motion.emplace("voice", bus);
  auto unit = compile_graph_with(voice::graph(), r, std::move(o));
  ASSERT_TRUE(unit) << unit.error().message();
  render(*unit, {}, 256);
  std::vector<dsp_exec::ModMotionKey> keys;
  for (const auto& [key, value] : bus->snapshot()) keys.push_back(key);
  // Node 1 reports its modulated cutoff and node 5 its modulated gain, while the lfo, node 2,
  // reports a playhead of its own and so has no parameter name. The adsr, node 4, has no entry.
  EXPECT_EQ(keys, (std::vector<dsp_exec::ModMotionKey>{{"voice", 1, "cutoff_hz"},
                                                       {"voice", 2, std::nullopt},
                                                       {"voice", 5, "gain"}}));
}

// Blocks and single frames through a unit, counting heap use after a first warm-up block.
std::size_t allocations_while_running(units::Unit& unit) {
  std::vector<std::vector<float>> in(unit.inputs(), std::vector<float>(64, 0.25f));
  std::vector<std::vector<float>> out(unit.outputs(), std::vector<float>(64));
  std::vector<const float*> ip;
  std::vector<float*> op;
  for (auto& c : in) ip.push_back(c.data());
  for (auto& c : out) op.push_back(c.data());
  // The extra element keeps data() pointing at real storage when a unit has no inputs, as with the
  // voice graph.
  std::vector<float> frame_in(unit.inputs() + 1, 0.25f);
  std::vector<float> frame_out(unit.outputs() + 1);
  unit.process(64, ip.data(), op.data());
  // Counting starts here, after the buffers exist and the first block has run. The return value is
  // worked out before the local vectors are destroyed, so their frees are not counted.
  const tovix::testing::AllocationScope scope;
  // Alternates full blocks of 64 with short ones of 17, so that block sizes which don't divide
  // evenly are covered. The buffers hold 64 frames, which is the upper limit here.
  for (int b = 0; b < 20; ++b) unit.process(b % 2 == 0 ? 64 : 17, ip.data(), op.data());
  for (int i = 0; i < 100; ++i) unit.tick(frame_in.data(), frame_out.data());
  unit.reset();
  return scope.allocations() + scope.frees();
}

TEST(AudioThread, CompiledGraphsRunWithoutTouchingTheHeap) {
  voice::Note note;
  note.gate->set(1.0f);
  const auto presence = dsp_exec::PresenceBus::new_shared();
  const auto motion = dsp_exec::ModMotionBus::new_shared();
  presence->set_enabled(true);
  motion->set_enabled(true);
  // Builds new options for each compile, since they are passed by value, while all of them share
  // the two buses.
  const auto options = [&] {
    GraphCompileOptions o;
    o.presence.emplace("voice", presence);
    o.mod_motion.emplace("voice", motion);
    o.oversample = 2;
    return o;
  };
  NodeGraph sample_loop = delay_ring();
  // With its delay time bound to a slot the ring has no fixed length, so this copy adds
  // sample-by-sample feedback to the chunked form that delay_ring takes.
  ASSERT_TRUE(sample_loop.bind_param(n(1), "time_s", slot_wire("macro_01__t0")));
  note.resolver.slots.emplace("macro_01__t0", units::make_cell(0.01f));
  for (const NodeGraph& g : {voice::graph(), delay_ring(), sample_loop}) {
    auto unit = compile_graph_with(g, note.resolver, options());
    ASSERT_TRUE(unit) << unit.error().message();
    (*unit)->set_sample_rate(48000.0);
    (*unit)->allocate();
    // The sample rate and allocate() come first, so whatever memory the unit sets up there falls
    // outside the count.
    EXPECT_EQ(allocations_while_running(**unit), 0U);
  }
}

TEST(VoiceGraph, PitchReplacesTheFrequencyAloneAndAddsToTheBaseWithAnLfo) {
  const voice::Note note;
  const StaticBindResolver& r = note.resolver;
  NodeGraph g;
  place(g, 1, "oscillator", {{"freq_hz", 100.0}});
  place(g, 2, "note_hz");
  // The depth 0.3 and the stored 100 Hz must both have no effect: the hand-built oscillator below
  // takes note_hz directly, which gives the note cell's 220 Hz, not 320.
  route(g, from(2), 1, "freq_hz", 0.3);
  g.output = n(1);
  GraphCompileOptions o;
  dsp_compile::Modulators alone;
  alone.arg_units.emplace("freq_hz", leaf(Json{{"op", "note_hz"}}, r));
  // The pass expression hands the argument over to the modulator unit registered under the same
  // name.
  UnitBox hand = leaf(Json{{"op", "oscillator"}, {"freq_hz", Json{{"op", "pass"}}}}, r,
                      std::move(alone));
  auto compiled = compile_acyclic(g, r, n(1), o);
  ASSERT_TRUE(compiled) << compiled.error().message();
  expect_same(render(*compiled, {}, 500), render(hand, {}, 500));

  // With an LFO as well: pitch, then the stored value, then the scaled LFO, clamped.
  place(g, 3, "lfo", {{"rate_hz", 2.0}});
  // Depth is a share of the argument's range: 0.01 of 20000 Hz scales the LFO by 200. The
  // frequency becomes 220 + 100 + 200 times the LFO, held within 0 to 20000.
  route(g, from(3), 1, "freq_hz", 0.01);
  std::vector<UnitBox> terms;
  // Keep the terms in this order, since float addition can round differently in another one and
  // expect_same leaves little room.
  terms.push_back(leaf(Json{{"op", "note_hz"}}, r));
  terms.push_back(std::make_unique<units::Constant>(100.0f));
  terms.push_back(chain(leaf(Json{{"op", "lfo"}, {"rate_hz", 2.0}}, r),
                        std::make_unique<units::Map<1, 1, units::ScaleBy>>(
                            units::scale_by(0.01f * 20000.0f))));
  dsp_compile::Modulators both;
  both.arg_units.emplace("freq_hz", chain(sum_units(std::move(terms)),
                                          std::make_unique<units::Map<1, 1, voice::Clamp>>(
                                              voice::Clamp{0.0f, 20000.0f})));
  UnitBox hand2 = leaf(Json{{"op", "oscillator"}, {"freq_hz", Json{{"op", "pass"}}}}, r,
                       std::move(both));
  auto compiled2 = compile_acyclic(g, r, n(1), o);
  ASSERT_TRUE(compiled2) << compiled2.error().message();
  expect_same(render(*compiled2, {}, 500), render(hand2, {}, 500));
}

TEST(VoiceGraph, DisabledSourceIsSilent) {
  NodeGraph g;
  // The reference returned by place is used at once; a later place may grow the node list and move
  // the nodes.
  place(g, 1, "oscillator", {{"freq_hz", 440.0}}).enabled = false;
  place(g, 2, "lfo", {{"rate_hz", 2.0}});
  route(g, from(2), 1, "freq_hz", 0.5);
  g.output = n(1);
  const StaticBindResolver r;
  GraphCompileOptions o;
  auto unit = compile_acyclic(g, r, n(1), o);
  ASSERT_TRUE(unit) << unit.error().message();
  // A disabled source keeps its one output channel and fills it with exact zeros, even with a
  // modulator still wired to it.
  EXPECT_EQ(render(*unit, {}, 100), (Channels{std::vector<float>(100, 0.0f)}));
}

TEST(FeedbackGraphs, DelayRingIsRepairedAndRunsInChunks) {
  const NodeGraph g = delay_ring();
  const StaticBindResolver r;
  auto unit = compile_graph_with(g, r, {});
  ASSERT_TRUE(unit) << unit.error().message();
  (*unit)->set_sample_rate(48000.0);
  const auto& loop = dynamic_cast<const dsp_exec::ChunkedFeedback&>(
      *plan_of(*unit).steps().back().unit);
  // 4800 frames are 0.1 s at 48000 Hz. The length depends on the sample rate, so the rate is set
  // before the loop is inspected.
  EXPECT_EQ(loop.ring_length(), 4800U);
  // The lowpass, the inserted leak after it, and the one-sample return.
  EXPECT_EQ(dynamic_cast<const dsp_exec::ExecPlan&>(loop.body()).steps().size(), 3U);
  const auto typed = compile_graph_typed_with(g, r, Strictness::Strict, {});
  ASSERT_TRUE(typed);
}

TEST(FeedbackGraphs, RingWithoutAFixedDelayRunsSampleBySample) {
  NodeGraph g = delay_ring();
  // A slot's value can change while the unit runs, so the compiler cannot derive a fixed chunk
  // length, even though the cell below holds a steady 0.1.
  ASSERT_TRUE(g.bind_param(n(1), "time_s", slot_wire("macro_01__t0")));
  StaticBindResolver r;
  r.slots.emplace("macro_01__t0", units::make_cell(0.1f));
  auto unit = compile_graph_with(g, r, {});
  ASSERT_TRUE(unit) << unit.error().message();
  // The pointer form of the cast gives null for another type, so a wrong loop form shows up as a
  // failed expectation rather than an exception.
  EXPECT_NE(dynamic_cast<const units::Feedback*>(plan_of(*unit).steps().back().unit.get()),
            nullptr);
}

TEST(FeedbackGraphs, StereoNodeInARingFailsTheArityCheck) {
  // The chunked form gives up on the two-output pan; the sample form then refuses the body.
  NodeGraph g = delay_ring("pan", {{"pan", 0.0}});
  const StaticBindResolver r;
  GraphCompileOptions o;
  // The same reachable set goes to the analysis and to the compile step, so the feedback plans
  // describe exactly the nodes being compiled.
  const NodeSet reachable = audio_reachable(g, n(2));
  auto plans = analyze_feedback(g, reachable);
  ASSERT_TRUE(plans);
  const auto direct = compile_with_feedback(g, r, reachable, std::move(*plans), n(2), o);
  ASSERT_FALSE(direct);
  // One channel enters the loop body and two leave it, so the output cannot be fed back into the
  // input. The full compile below must report the same error, which shows that its repairs don't
  // hide it.
  EXPECT_EQ(direct.error(), (G{G::FeedbackArity{1, 2}}));
  const auto legacy = compile_graph_with(g, r, {});
  ASSERT_FALSE(legacy);
  EXPECT_EQ(legacy.error(), (G{G::FeedbackArity{1, 2}}));
}

TEST(Repairs, AccumulatingOpIsRepairedWithoutLoops) {
  NodeGraph g;
  place(g, 1, "pluck", {{"freq_hz", 220.0}, {"decay_per_s", 1.0}, {"damping", 0.5}});
  audio(g, INPUT, 1);
  g.output = n(1);
  // The graph has no cycle; the op itself can build up an offset, and that alone calls for the DC
  // block.
  EXPECT_EQ(rules(repair_notices(g, Gate::Absent)),
            (std::vector<std::string>{"inserted_dc_block"}));
  const StaticBindResolver r;
  auto unit = compile_graph_with(g, r, {});
  ASSERT_TRUE(unit) << unit.error().message();
  // One node becomes two steps, the pluck and the inserted DC block, so compiling really applies
  // the repair that the notice announced.
  EXPECT_EQ(plan_of(*unit).steps().size(), 2U);
}

}  // namespace
}  // namespace tovix::graph_compile
