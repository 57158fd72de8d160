/*
 * Runs small hand-built graphs through the compiler and checks what comes back: a playable unit, a
 * list of diagnostics, or one folded error. Several tests start from the same three-node chain,
 * break one thing in it, and compare compile_graph_typed_with, which returns the whole list, with
 * compile_graph_with, which reports a single error for the same graph. Others build graphs that
 * loop, need a repair or carry racks, and judge the result by its error, its step count or the
 * levels read after rendering. The resolver passed in supplies slot values and decides whether a
 * graph is compiled as a voice.
 */
#include <gtest/gtest.h>

#include <map>

#include "fixtures.hpp"
#include "render.hpp"
#include "tovix/dsp_exec/plan.hpp"
#include "tovix/graph_compile/compile.hpp"
#include "tovix/graph_compile/validate.hpp"
#include "tovix/units/cell.hpp"

namespace tovix::graph_compile {
namespace {

using namespace testing;  // NOLINT
using dsp_compile::StaticBindResolver;
using json::Json;
using units::UnitBox;
using G = GraphCompileError;

// input -> 1 saturate -> 2 gain_db -> 3 pan.
NodeGraph effect_chain() {
  // The order of these calls matters: tests reach into g.nodes by index and expect saturate at 0
  // and gain_db at 1.
  NodeGraph g;
  place(g, 1, "saturate", {{"drive", 2.0}});
  place(g, 2, "gain_db", {{"gain_db", -6.0}});
  place(g, 3, "pan", {{"pan", 0.25}});
  audio(g, INPUT, 1);
  audio(g, from(1), 2);
  audio(g, from(2), 3);
  g.output = n(3);
  return g;
}

// The cast is to a reference, so a unit that is not an ExecPlan throws std::bad_cast and fails the
// test instead of giving a wrong count.
std::size_t steps_of(const UnitBox& unit) {
  return dynamic_cast<const dsp_exec::ExecPlan&>(*unit).steps().size();
}

TEST(CompileGraph, CompiledGraphSoundsLikeTheChainBuiltByHand) {
  const StaticBindResolver r;
  auto unit = compile_graph_with(effect_chain(), r, {});
  ASSERT_TRUE(unit) << unit.error().message();
  EXPECT_EQ((*unit)->inputs(), 1U);
  // Asserted rather than expected, because the comparison loop indexes channels 0 and 1.
  ASSERT_EQ((*unit)->outputs(), 2U);
  EXPECT_EQ(steps_of(*unit), 3U) << "an effect graph without loops or DC ops is not repaired";

  // The reference is put together from leaves and Net composition without the graph compiler, so a
  // wiring mistake there cannot appear on both sides and cancel out.
  UnitBox by_hand = chain(chain(leaf(Json{{"op", "saturate"}, {"drive", 2.0}}),
                                leaf(Json{{"op", "gain_db"}, {"gain_db", -6.0}})),
                          leaf(Json{{"op", "pan"}, {"pan", 0.25}}));
  // With the default block of 64, 400 frames make six full blocks and a last one of 16, so state
  // carried between blocks and a short final block are both covered.
  const auto x = test_signal(400);
  const Channels a = render(*unit, {x}, 400);
  const Channels b = render(by_hand, {x}, 400);
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_FLOAT_EQ(a[c][i], b[c][i]) << c << " " << i;
}

TEST(CompileGraph, HardErrorsReturnTheWholeList) {
  NodeGraph g = effect_chain();
  g.output.reset();
  const StaticBindResolver r;
  const auto typed = compile_graph_typed_with(g, r, Strictness::Strict, {});
  ASSERT_FALSE(typed);
  // The compile entry must pass on the list just as collect_diagnostics builds it, in the same
  // order.
  EXPECT_EQ(typed.error(), collect_diagnostics(g));
  // Equality would also hold if both lists lacked the entry, so the missing output is looked for
  // on its own.
  EXPECT_NE(std::find(typed.error().begin(), typed.error().end(), TovixError{TovixError::NoOutput{}}),
            typed.error().end());
  const auto legacy = compile_graph_with(g, r, {});
  ASSERT_FALSE(legacy);
  ASSERT_NE(legacy.error().get_if<G::Graph>(), nullptr);
  EXPECT_TRUE(legacy.error().message().starts_with("graph isn't well-formed: "));
}

TEST(CompileGraph, WarningsCompileAndAreDropped) {
  NodeGraph g = effect_chain();
  // The iterator is dereferenced without an end check, which holds only while effect_chain stores
  // gain_db on its second node.
  g.nodes[1].args.find(std::string_view("gain_db"))->second.value = 60.0;  // out of range
  ASSERT_EQ(rules(collect_diagnostics(g)), (std::vector<std::string>{"arg_out_of_range"}));
  const StaticBindResolver r;
  const auto typed = compile_graph_typed_with(g, r, Strictness::Strict, {});
  ASSERT_TRUE(typed);
  // There are two levels here: the outer value says that compiling succeeded, the inner one that a
  // unit came with it.
  ASSERT_TRUE(*typed);

  // The checking entry compiles nothing: success without a unit, or the list on any error.
  const auto checked = compile_graph_typed_with(g, r, Strictness::Check, {});
  ASSERT_TRUE(checked);
  EXPECT_FALSE(*checked);
  g.nodes[0].args.clear();  // saturate without its required drive
  const auto refused = compile_graph_typed_with(g, r, Strictness::Check, {});
  ASSERT_FALSE(refused);
  // The gain of 60 set above is still in the graph, so both lists are built with the two problems
  // present.
  EXPECT_EQ(refused.error(), collect_diagnostics(g));
}

TEST(CompileGraph, ArgumentErrorsReachTheNodeCompiler) {
  NodeGraph g = effect_chain();
  g.nodes[0].args.clear();
  const StaticBindResolver r;
  const auto typed = compile_graph_typed_with(g, r, Strictness::Strict, {});
  ASSERT_FALSE(typed);
  // The missing argument does not stop the node compiler from running. Its own failure is appended
  // after the diagnostic, which is why back() is the assembly error below.
  EXPECT_EQ(rules(typed.error()),
            (std::vector<std::string>{"required_arg_missing", "net_assembly_error"}));
  const auto* failure = typed.error().back().get_if<TovixError::NetAssemblyError>();
  ASSERT_NE(failure, nullptr);
  EXPECT_TRUE(failure->message.starts_with("modulator: node n1 (saturate) \u2192 IR: "));

  const auto legacy = compile_graph_with(g, r, {});
  ASSERT_FALSE(legacy);
  const auto* compile = legacy.error().get_if<G::Compile>();
  ASSERT_NE(compile, nullptr);
  // The single error nests its cause: Compile holds a CompileError, which here holds NetRejected.
  // Each get_if gives null for another alternative, so each result is asserted before it is used.
  const auto* rejected = compile->error.get_if<dsp_compile::CompileError::NetRejected>();
  ASSERT_NE(rejected, nullptr);
  EXPECT_TRUE(rejected->path.empty());
}

TEST(CompileGraph, UnboundSlotBecomesBindUnresolved) {
  NodeGraph g = effect_chain();
  ASSERT_TRUE(g.bind_param(n(2), "gain_db", slot_wire("macro_01__t0")));
  const StaticBindResolver none;
  const auto typed = compile_graph_typed_with(g, none, Strictness::Strict, {});
  ASSERT_FALSE(typed);
  // The error carries the slot name as it was given to slot_wire. Only the last entry is compared,
  // so earlier diagnostics would not disturb this check.
  EXPECT_EQ(typed.error().back(), (TovixError{TovixError::BindUnresolved{"macro_01__t0"}}));

  StaticBindResolver live;
  // The same graph compiles once the slot has a cell, which shows that the resolver, not the
  // graph, caused the failure.
  live.slots.emplace("macro_01__t0", units::make_cell(-6.0f));
  EXPECT_TRUE(compile_graph_with(g, live, {}));
}

TEST(CompileGraph, LoopDiagnosticsFoldToUnsupportedFeedback) {
  // Two rings sharing node 2.
  NodeGraph g;
  for (const std::uint32_t id : {1U, 2U, 3U}) place(g, id, "saturate", {{"drive", 1.0}});
  audio(g, INPUT, 1);
  audio(g, from(1), 2);
  // Closes the first ring, 1 -> 2 -> 1. The edges 2 -> 3 and 3 -> 2 below make the second.
  audio(g, from(2), 1);
  audio(g, from(2), 3);
  audio(g, from(3), 2);
  g.output = n(2);
  const StaticBindResolver r;
  const auto legacy = compile_graph_with(g, r, {});
  ASSERT_FALSE(legacy);
  EXPECT_EQ(legacy.error(), (G{G::UnsupportedFeedback{"coupled feedback loop"}}));
}

TEST(CompileGraph, VoiceGraphWithoutAGatedAmpIsRepaired) {
  NodeGraph g;
  place(g, 1, "gain_db", {{"gain_db", -6.0}});
  audio(g, INPUT, 1);
  g.output = n(1);
  EXPECT_EQ(rules(repair_notices(g, Gate::Present)),
            (std::vector<std::string>{"inserted_amp_terminus"}));
  EXPECT_TRUE(repair_notices(g, Gate::Absent).empty());

  StaticBindResolver voice;
  // The note sources make this a voice: with them the graph compiles to two steps, and with the
  // plain resolver further down the same graph gives one.
  voice.set_note_sources(units::make_cell(440.0f), units::make_cell(1.0f), units::make_cell(1.0f));
  const auto typed = compile_graph_typed_with(g, voice, Strictness::Strict, {});
  ASSERT_TRUE(typed);
  ASSERT_TRUE(*typed);
  EXPECT_EQ(steps_of(**typed), 2U);  // the gain and the inserted amp (its envelope inside it)
  const StaticBindResolver effect;
  auto plain = compile_graph_with(g, effect, {});
  ASSERT_TRUE(plain);
  EXPECT_EQ(steps_of(*plain), 1U);
}

TEST(CompileGraph, EnabledRacksWithAnOutputAreAliasedForPresence) {
  NodeGraph g;
  for (const std::uint32_t id : {10U, 20U}) {
    node_graph::Rack rack;
    rack.id = n(id);
    // The body node takes the rack's id plus one, so rack 10 holds node 11 and rack 20 holds node
    // 21.
    place(rack.body, id + 1, "gain_db", {{"gain_db", -1.0}});
    audio(rack.body, INPUT, id + 1);
    rack.body.output = n(id + 1);
    g.racks.push_back(std::move(rack));
  }
  g.racks[1].enabled = false;
  audio(g, INPUT, 10);
  audio(g, from(10), 20);
  g.output = n(20);
  const auto bus = dsp_exec::PresenceBus::new_shared();
  GraphCompileOptions o;
  o.presence.emplace("fx", bus);
  const StaticBindResolver r;
  // The options are moved away, but bus is still held here, and the levels are read through it
  // after rendering.
  auto unit = compile_graph_with(g, r, std::move(o));
  ASSERT_TRUE(unit) << unit.error().message();
  bus->set_enabled(true);
  render(*unit, {test_signal(64)}, 64);
  // Levels are keyed by node id; emplace keeps the first one if an id turns up twice.
  std::map<std::uint32_t, float> peaks;
  for (const auto& level : bus->levels()) peaks.emplace(level.index, level.peak);
  // Rack 10 reads its body's output; the disabled rack 20 is a pass node of its own, its body
  // (and 21 with it) gone.
  ASSERT_TRUE(peaks.contains(10U) && peaks.contains(11U));
  // Two silent peaks would also be equal, so the level is first shown to be above zero.
  EXPECT_GT(peaks[11], 0.0f);
  EXPECT_EQ(peaks[10], peaks[11]);
  EXPECT_TRUE(peaks.contains(20U));
  EXPECT_FALSE(peaks.contains(21U));
}

}  // namespace
}  // namespace tovix::graph_compile
