/*
 * Tests the graph-level passes around compilation: the wording and folding of errors, the feedback
 * plans, the values of bound slots and the latency estimate. Small graphs are put together with
 * the fixture helpers and given to one pass at a time, with exact results expected. The latency
 * test copies one chain of a delay and a spectral node into graphs with branches, a loop, an
 * absent output node and a rack, so a change to that chain shifts the later numbers too.
 */
#include "tovix/graph_compile/compile.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "tovix/graph_compile/feedback.hpp"
#include "tovix/graph_compile/latency.hpp"

namespace tovix::graph_compile {
namespace {

using namespace testing;  // NOLINT
using G = GraphCompileError;
using node_graph::Node;

// Reduces a whole list of diagnostics to the one GraphCompileError that legacy_error picks for it.
G fold(std::initializer_list<TovixError> list) {
  return legacy_error(Errors(list));
}
using E = TovixError;

TEST(GraphCompileError, DisplayTexts) {
  // The two arity rows differ on purpose: 2→2 carries the advice about stereo ops, 1→0 doesn't.
  const std::vector<std::pair<G, std::string>> table = {
      {G{G::Graph{{"a", "b"}}}, "graph isn't well-formed: a; b"},
      {G{G::Compile{dsp_compile::CompileError::net_rejected({}, "x")}},
       "at path []: net composition rejected: x"},
      {G{G::Modulator{"node n3 missing"}}, "modulator: node n3 missing"},
      {G{G::UnsupportedFeedback{"coupled feedback loop"}},
       "unsupported feedback: coupled feedback loop"},
      {G{G::FeedbackArity{2, 2}},
       "feedback body must be 1→1, got 2→2 — a stereo op (reverb_stereo / pan / widener / "
       "ping_pong) can't sit inside a feedback loop; put it AFTER the loop instead"},
      {G{G::FeedbackArity{1, 0}}, "feedback body must be 1→1, got 1→0"},
      {G{G::UnresolvedCycle{}}, "the graph still has an unresolved cycle"},
      {G{G::NotALeaf{n(4)}}, "node n4 is a composition op, not a leaf"},
  };
  for (const auto& [error, text] : table) EXPECT_EQ(error.message(), text);
}

TEST(GraphCompileError, LegacyFolding) {
  // A compile failure wins wherever it stands; arity before an earlier loop diagnostic.
  EXPECT_EQ(fold({E::CoupledFeedbackLoop{}, E::FeedbackArity{1, 2}}),
            (G{G::FeedbackArity{1, 2}}));
  // The residual cycle decides the result although NoOutput stands first, and the text of NoOutput
  // is dropped.
  EXPECT_EQ(fold({E::NoOutput{}, E::ResidualCycle{}}), (G{G::UnresolvedCycle{}}));
  // The full diagnostic message, prefix included, becomes the detail of the compile error.
  EXPECT_EQ(fold({E::NetAssemblyError{"bad"}}),
            (G{G::Compile{
                dsp_compile::CompileError::net_rejected({}, "net composition rejected: bad")}}));
  // Loop diagnostics alone, even among other errors.
  EXPECT_EQ(fold({E::NoOutput{}, E::CoupledFeedbackLoop{}, E::MultiEntryLoop{}}),
            (G{G::UnsupportedFeedback{
                "coupled feedback loop; feedback loop has multiple entry points"}}));
  // Otherwise every message, warnings included.
  const G graph = fold({E::NoOutput{}, E::InsertedDcBlock{n(1), n(2)}});
  // Must hold before the next check dereferences the pointer, which is null for any other
  // alternative.
  ASSERT_TRUE(graph.get_if<G::Graph>());
  EXPECT_EQ(graph.get_if<G::Graph>()->messages.size(), 2U);
  EXPECT_TRUE(graph.message().starts_with("graph isn't well-formed: no output is set"));
}

TEST(AnalyzeFeedback, PlansInAscendingOrderAndUnresolvedShapes) {
  // Two loops in a row: the input enters 5, which loops with 6; 6 feeds 1, which loops with 2; and
  // 2 feeds the output 3.
  NodeGraph g;
  place(g, 1, "delay", {{"time_s", 0.1}});
  place(g, 2, "saturate");
  place(g, 3, "saturate");
  place(g, 5, "delay", {{"time_s", 0.2}});
  place(g, 6, "saturate");
  audio(g, INPUT, 5);
  audio(g, from(5), 6);
  audio(g, from(6), 5);
  audio(g, from(6), 1);
  audio(g, from(1), 2);
  audio(g, from(2), 1);
  audio(g, from(2), 3);
  g.output = n(3);
  const auto plans = analyze_feedback(g, audio_reachable(g, n(3)));
  ASSERT_TRUE(plans);
  ASSERT_EQ(plans->size(), 2U);
  // This loop comes first because its ids are lower, although the signal passes through 5 and 6
  // before it. Its head is 1, where 6 enters, and its tail is 2, which closes the loop and leads
  // on to 3.
  EXPECT_EQ((*plans)[0], (FeedbackPlan{{from(6)}, NodeSet{n(1), n(2)}, n(1), n(2)}));
  EXPECT_EQ((*plans)[1], (FeedbackPlan{{INPUT}, NodeSet{n(5), n(6)}, n(5), n(6)}));

  // The loop of 1 and 2 can now be entered at either member. The whole analysis fails, even though
  // the loop of 5 and 6 is unchanged.
  audio(g, INPUT, 2);  // a second entry
  EXPECT_EQ(analyze_feedback(g, audio_reachable(g, n(3))).error(), (G{G::UnresolvedCycle{}}));

  NodeGraph closed;
  // Node 8 is placed first to show that the head follows the lowest id, not the order of placing.
  place(closed, 8, "saturate");
  place(closed, 4, "saturate");
  audio(closed, from(8), 4);
  audio(closed, from(4), 8);
  const auto ring = analyze_feedback(closed, all_node_ids(closed));
  ASSERT_TRUE(ring);
  EXPECT_EQ((*ring)[0].head, n(4));  // no entry: the smallest member
  EXPECT_EQ((*ring)[0].tail, n(8));
  EXPECT_TRUE((*ring)[0].external_sources.empty());
}

TEST(BindSlots, ArgumentsThenRouteDepthsFirstValueStays) {
  NodeGraph g;
  place(g, 1, "lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 0.7}});
  place(g, 2, "lfo", {{"rate_hz", 1.0}});
  place(g, 3, "saturate", {{"drive", 2.0}});  // not participating
  audio(g, INPUT, 1);
  ASSERT_TRUE(g.bind_param(n(1), "cutoff_hz", slot_wire("macro_01__t0")));
  ASSERT_TRUE(g.bind_param(n(2), "rate_hz", slot_wire("macro_01__t0")));  // same wire, later id
  ASSERT_TRUE(g.bind_param(n(3), "drive", slot_wire("macro_03__t0")));
  g.edges.push_back(node_graph::Edge{from(2), n(1), node_graph::param_inlet("q"),
                                     dsp_ir::ModAmount::bound(slot_wire("macro_02__t0"), 0.25)});
  g.output = n(1);
  const BoundSlots slots = graph_bind_slots(g);
  // The 1.0 of node 2 is ignored because node 1 has already given 500 for that wire. Node 2 takes
  // part only through its route into q, whose bound depth supplies the 0.25.
  EXPECT_EQ(slots, (BoundSlots{{slot_wire("macro_01__t0"), 500.0},
                               {slot_wire("macro_02__t0"), 0.25}}));
  // Without an output no node takes part, so even the binding on node 1 disappears.
  g.output.reset();
  EXPECT_TRUE(graph_bind_slots(g).empty());

  NodeGraph broken;
  node_graph::Rack rack;
  rack.id = n(10);
  // A rack inside a rack makes the graph unusable here, and the answer is an empty map rather than
  // an error.
  rack.body.racks.push_back(node_graph::Rack{});
  broken.racks.push_back(rack);
  broken.output = n(10);
  EXPECT_TRUE(graph_bind_slots(broken).empty());
}

TEST(GraphLatency, PathsLoopsAndRates) {
  // The op must define mode and accept this JSON, since both results are dereferenced straight
  // away.
  const auto spectral = [](NodeGraph& g, std::uint32_t id) {
    Node node(n(id), op("spectral"));
    node.struct_params.emplace(
        node_graph::StructArg(*node.op.struct_arg("mode")),
        *dsp_ir::StructParam::from_json(*node.op.struct_arg("mode"),
                                        json::Json{{"type", "freeze"}, {"amount", 0.5}}));
    g.nodes.push_back(std::move(node));
  };
  const auto autotune = [](NodeGraph& g, std::uint32_t id) {
    g.nodes.push_back(Node(n(id), op("autotune")));
    // Taken after push_back, which may relocate the stored nodes and leave an earlier reference
    // dangling.
    Node& node = g.nodes.back();
    for (const auto& [name, value] : {std::pair{"key", "c"}, std::pair{"scale", "major"}}) {
      const auto* def = node.op.struct_arg(name);
      node.struct_params.emplace(node_graph::StructArg(*def),
                                 *dsp_ir::StructParam::from_json(*def, json::Json(value)));
    }
  };

  NodeGraph none;
  EXPECT_EQ(graph_latency_samples(none, 48000.0F), 0U);

  // input -> 1 delay 10 ms -> 2 spectral (1024) -> output: 480 + 1024 at 48 kHz.
  NodeGraph chain;
  place(chain, 1, "delay", {{"time_s", 0.01}});
  spectral(chain, 2);
  audio(chain, INPUT, 1);
  audio(chain, from(1), 2);
  chain.output = n(2);
  EXPECT_EQ(graph_latency_samples(chain, 48000.0F), 1504U);
  // Only the delay follows the sample rate: 0.01 s is 441 samples at 44.1 kHz, while the spectral
  // node stays at 1024.
  EXPECT_EQ(graph_latency_samples(chain, 44100.0F), 441U + 1024U);

  // Two branches joining: the longer one counts, plus the mixer's own.
  NodeGraph branches = chain;
  autotune(branches, 3);
  place(branches, 4, "saturate");
  place(branches, 5, "delay", {{"time_s", 0.001}});
  audio(branches, INPUT, 3);
  audio(branches, from(2), 5);
  audio(branches, from(3), 5);
  route(branches, from(1), 4, "drive");  // modulation adds nothing
  branches.output = n(5);
  // The branch through 1 and 2 brings 1504 and the autotune branch doesn't exceed it. Node 5 then
  // adds 0.001 * 48000 = 48.
  EXPECT_EQ(graph_latency_samples(branches, 48000.0F), 1504U + 48U);

  // A loop: the closing edge is cut, the result finite.
  NodeGraph loop = chain;
  audio(loop, from(2), 1);
  EXPECT_EQ(graph_latency_samples(loop, 48000.0F), 1504U);

  // An output without a node still counts its audio inputs; a bound delay time counts 0.
  NodeGraph ghost = chain;
  audio(ghost, from(2), 9);
  ghost.output = n(9);
  EXPECT_EQ(graph_latency_samples(ghost, 48000.0F), 1504U);
  // Binding the delay time takes away its 480 samples and leaves the 1024 of the spectral node.
  ASSERT_TRUE(ghost.bind_param(n(1), "time_s", slot_wire("macro_01__t0")));
  EXPECT_EQ(graph_latency_samples(ghost, 48000.0F), 1024U);

  // Racks are flattened first; a rack that cannot be flattened gives 0.
  NodeGraph racked;
  node_graph::Rack rack;
  rack.id = n(10);
  rack.body = chain;
  racked.racks.push_back(rack);
  audio(racked, INPUT, 10);
  racked.output = n(10);
  EXPECT_EQ(graph_latency_samples(racked, 48000.0F), 1504U);
  racked.racks[0].body.output.reset();
  EXPECT_EQ(graph_latency_samples(racked, 48000.0F), 0U);

  // A very long chain of delays is walked without recursion.
  NodeGraph long_chain;
  constexpr std::uint32_t N = 100000;
  for (std::uint32_t i = 0; i < N; ++i) {
    place(long_chain, i, "delay", {{"time_s", 0.0001}});
    audio(long_chain, i == 0 ? INPUT : from(i - 1), i);
  }
  long_chain.output = n(N - 1);
  // Each delay lasts 0.0001 * 10000 = 1 sample, so the total equals the number of nodes.
  EXPECT_EQ(graph_latency_samples(long_chain, 10000.0F), N);

  // node_latency with a memo that is filled as it goes.
  LatencyMemo memo;
  EXPECT_EQ(node_latency(chain, n(1), {}, memo, 48000.0F), 480U);
  // The memo is keyed by the bare number of the node id and holds the latency in samples.
  EXPECT_EQ(memo.at(1), 480U);
}

}  // namespace
}  // namespace tovix::graph_compile
