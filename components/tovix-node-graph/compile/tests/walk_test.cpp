/*
 * Tests the walks over a graph's edges and the signal domains derived from them. Walks start at a
 * node and return a NodeSet; several also take a set of allowed nodes that limits where they may
 * go. Domains are found by following audio edges back through passthrough ops to something with a
 * domain of its own, and domain_rules compares the result with what each inlet accepts. Cycles and
 * a very long chain check that both kinds of search end without deep recursion.
 */
#include "tovix/graph_compile/walk.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "tovix/graph_compile/domain.hpp"
#include "tovix/graph_compile/feedback.hpp"
#include "tovix/graph_compile/validate.hpp"

namespace tovix::graph_compile {
namespace {

using namespace testing;  // NOLINT

NodeSet set_of(std::initializer_list<std::uint32_t> values) {
  NodeSet s;
  for (auto v : values) s.insert(NodeId(v));
  return s;
}

// input -> 1 lowpass -> 2 saturate (output); 3 lfo -> 1.cutoff; 4 lfo -> 3.rate; 5 noise -> 6 env
// -> 4.rate; 7 saturate feeds nothing.
NodeGraph modulated_chain() {
  NodeGraph g;
  place(g, 1, "lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 0.7}});
  place(g, 2, "saturate");
  place(g, 3, "lfo", {{"rate_hz", 1.0}});
  place(g, 4, "lfo", {{"rate_hz", 1.0}});
  place(g, 5, "noise");
  place(g, 6, "env");
  place(g, 7, "saturate");
  audio(g, INPUT, 1);
  audio(g, from(1), 2);
  route(g, from(3), 1, "cutoff_hz");
  route(g, from(4), 3, "rate_hz");
  audio(g, from(5), 6);
  route(g, from(6), 4, "rate_hz");
  // Node 7 lies behind the output, so walks back from node 2 miss it and just the forward walk
  // from node 1 finds it.
  audio(g, from(2), 7);
  g.output = n(2);
  return g;
}

TEST(Walks, ReachableAndParticipating) {
  const NodeGraph g = modulated_chain();
  // Follows audio edges backwards and ignores parameter routes: 2, then 1. The participating set
  // also crosses those routes, from 1 to 3, 4 and 6, and on to 5 through the audio input of 6.
  EXPECT_EQ(audio_reachable(g, n(2)), set_of({1, 2}));
  EXPECT_EQ(participating(g, n(2)), set_of({1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(audio_reachable(g, n(99)).empty());
  EXPECT_EQ(audio_descendants(g.edges, n(1), all_node_ids(g)), set_of({1, 2, 7}));
  // The start node belongs to the result if the allowed set holds it; otherwise, as in the next
  // line, the result is empty.
  EXPECT_EQ(audio_descendants({}, n(1), set_of({1})), set_of({1}));
  EXPECT_TRUE(audio_descendants({}, n(1), set_of({2})).empty());
  EXPECT_EQ(audio_ancestors(g, n(2), set_of({2})), set_of({2}));
  EXPECT_TRUE(audio_ancestors(g, n(2), {}).empty());
}

TEST(Walks, CyclesAndLongChains) {
  const NodeGraph g = delay_ring();
  EXPECT_EQ(audio_reachable(g, n(2)), set_of({1, 2}));
  EXPECT_EQ(audio_scc(g, n(1), all_node_ids(g)), set_of({1, 2}));
  EXPECT_TRUE(on_audio_cycle(g, n(2), all_node_ids(g)));
  // Node 2 is on the ring through node 1, so leaving 1 out of the allowed set cuts the cycle.
  EXPECT_FALSE(on_audio_cycle(g, n(2), set_of({2})));
  EXPECT_TRUE(has_feedback_loop(g, n(2)));

  // A chain of 100,000 passthrough nodes: walks, domains and the whole diagnostic pass finish
  // without deep recursion.
  NodeGraph chain;
  // One stack frame per node would risk overflowing the stack at this length.
  constexpr std::uint32_t N = 100000;
  chain.nodes.reserve(N);
  chain.edges.reserve(N);
  for (std::uint32_t i = 0; i < N; ++i) {
    place(chain, i, "pass");
    audio(chain, i == 0 ? INPUT : from(i - 1), i);
  }
  chain.output = n(N - 1);
  EXPECT_EQ(audio_reachable(chain, n(N - 1)).size(), N);
  DomainMemo memo;
  std::vector<NodeId> stack;
  // A pass node has no domain of its own, so the answer has to travel from the graph input through
  // all 100,000 nodes.
  EXPECT_EQ(effective_domain(chain, from(N - 1), memo, stack), SignalDomain::Audio);
  // The stack is working space for the search and must be handed back empty.
  EXPECT_TRUE(stack.empty());
  EXPECT_TRUE(collect_diagnostics(chain).empty());
}

TEST(Domains, CrossDomainWires) {
  struct Case {
    const char* name;
    std::function<void(NodeGraph&)> build;
    std::vector<std::string> expected;
  };
  // Places the nodes but no wires, so whatever a row reports comes from the edges it adds itself.
  const auto base = [](NodeGraph& g) {
    place(g, 1, "lfo", {{"rate_hz", 1.0}});
    place(g, 2, "lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 0.7}});
    g.output = n(2);
  };
  const std::vector<Case> table = {
      {"lfo into an audio-only inlet",
       [&](NodeGraph& g) {
         base(g);
         audio(g, from(1), 2);
       },
       {"cross_domain_wire"}},
      {"lfo into a parameter",
       [&](NodeGraph& g) {
         base(g);
         audio(g, INPUT, 2);
         route(g, from(1), 2, "cutoff_hz");
       },
       {}},
      {"lfo into an op that accepts any domain",
       [&](NodeGraph& g) {
         base(g);
         place(g, 3, "vca");
         audio(g, from(1), 3);
       },
       {}},
      {"lfo through a passthrough: the second edge",
       [&](NodeGraph& g) {
         base(g);
         place(g, 3, "scale");
         // The scale takes on the lfo's control domain and accepts it; the clash appears where
         // that signal enters the lowpass, so one error is expected, not two.
         audio(g, from(1), 3);
         audio(g, from(3), 2);
       },
       {"cross_domain_wire"}},
      {"passthrough without audio input, and a passthrough cycle, are undetermined",
       [&](NodeGraph& g) {
         base(g);
         place(g, 3, "scale");
         place(g, 4, "pass");
         place(g, 5, "pass");
         audio(g, from(3), 2);
         audio(g, from(4), 5);
         // Nodes 4 and 5 feed each other and the scale has no input, so none of them leads to a
         // known domain. The search must stop at the cycle, and an unknown domain counts as no
         // error.
         audio(g, from(5), 4);
         audio(g, from(5), 2);
       },
       {}},
      {"graph input and note pitch",
       [&](NodeGraph& g) {
         base(g);
         place(g, 3, "note_hz");
         // Both edges enter the same inlet but are judged one by one: the graph input is audio and
         // passes, the note pitch does not.
         audio(g, INPUT, 2);
         audio(g, from(3), 2);
       },
       {"cross_domain_wire"}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    NodeGraph g;
    c.build(g);
    Errors errors;
    domain_rules(g, errors);
    EXPECT_EQ(rules(errors), c.expected);
  }

  NodeGraph g;
  base(g);
  place(g, 3, "scale");
  audio(g, from(1), 3);
  // The edge from 3 to 2 is not in the graph; it is judged before being added. The error names
  // node 3 as the source although the control domain comes from lfo 1 behind it.
  const auto err = check_proposed_edge(g, from(3), n(2), node_graph::AudioInlet{});
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, TovixError(TovixError::CrossDomainWire{"lowpass_hz", from(3), n(2),
                                                         SignalDomain::Control}));
  EXPECT_FALSE(check_proposed_edge(g, from(3), n(2), node_graph::param_inlet("q")));
}

}  // namespace
}  // namespace tovix::graph_compile
