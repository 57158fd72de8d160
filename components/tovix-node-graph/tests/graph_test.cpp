// The graph records: lookups, classification, equality and the id rule.
#include "tovix/node_graph/graph.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "graph_fixtures.hpp"

namespace tovix::node_graph {
namespace {

using namespace testing;

// Nodes 1 (lowpass_hz) and 2 (lfo) at the top; rack 5 holds node 6 (saturate); rack 7 holds a
// nested rack 8 holding node 9.
NodeGraph tree() {
  NodeGraph g;
  place(g, 1, "lowpass_hz", {{"cutoff_hz", 800.0}});
  place(g, 2, "lfo", {{"rate_hz", 2.0}});
  Rack r5;
  r5.id = n(5);
  place(r5.body, 6, "saturate", {{"drive", 2.0}});
  Rack r7;
  r7.id = n(7);
  Rack r8;
  r8.id = n(8);
  place(r8.body, 9, "saturate");
  r7.body.racks.push_back(r8);
  g.racks.push_back(r5);
  g.racks.push_back(r7);
  return g;
}

TEST(NodeId, DisplayAndDebugForms) {
  EXPECT_EQ(to_string(n(12)), "n12");
  EXPECT_EQ(to_string(n(0)), "n0");
  EXPECT_EQ(to_string(n(4294967295u)), "n4294967295");
  EXPECT_EQ(debug_string(n(7)), "NodeId(7)");
}

TEST(Lookups, SearchDepthsDiffer) {
  const NodeGraph g = tree();
  EXPECT_NE(g.node(n(1)), nullptr);
  // `leaf` reaches one level of rack bodies; `node` and `has_node` stay at the top.
  EXPECT_EQ(g.node(n(6)), nullptr);
  EXPECT_FALSE(g.has_node(n(6)));
  ASSERT_NE(g.leaf(n(6)), nullptr);
  EXPECT_EQ(g.leaf(n(6))->op.name(), "saturate");
  EXPECT_EQ(g.leaf(n(9)), nullptr);  // inside a nested rack

  // A rack id: an item and a rack, not a node.
  EXPECT_FALSE(g.has_node(n(5)));
  EXPECT_TRUE(g.has_item(n(5)));
  const auto item = g.item(n(5));
  ASSERT_TRUE(item.has_value());
  ASSERT_TRUE(std::holds_alternative<std::reference_wrapper<const Rack>>(*item));
  EXPECT_EQ(std::get<std::reference_wrapper<const Rack>>(*item).get().id, n(5));
  EXPECT_TRUE(std::holds_alternative<std::reference_wrapper<const Node>>(*g.item(n(1))));
  EXPECT_FALSE(g.item(n(99)).has_value());
  EXPECT_EQ(g.rack(n(8)), nullptr);  // nested racks are not top-level racks
}

TEST(Lookups, FirstMatchWins) {
  NodeGraph g;
  place(g, 3, "lowpass_hz");
  place(g, 3, "saturate");
  EXPECT_EQ(g.node(n(3))->op.name(), "lowpass_hz");
}

TEST(Classification, ReadsOnlyTheOp) {
  struct Case {
    const char* op;
    bool modulator;
    bool generator;
  };
  const Case cases[] = {
      {"lfo", true, true},          {"env", true, false},    {"adsr", true, true},
      {"lowpass_hz", false, false}, {"dc", false, true},     {"note_hz", false, true},
      {"pass", false, false},       {"pluck", false, false}, {"convolve", false, false},
      {"oscillator", false, true},  {"follow", true, false}, {"fm_op", false, true},
  };
  for (const Case& c : cases) {
    NodeGraph g;
    place(g, 0, c.op).enabled = false;  // the flag plays no part
    EXPECT_EQ(g.is_modulator(n(0)), c.modulator) << c.op;
    EXPECT_EQ(g.is_audio_generator(n(0)), c.generator) << c.op;
  }
  const NodeGraph g = tree();
  EXPECT_FALSE(g.is_modulator(n(5)));  // a rack
  EXPECT_FALSE(g.is_audio_generator(n(5)));
  EXPECT_FALSE(g.is_modulator(n(42)));  // unknown
}

TEST(NodeAccessors, OnlyCarriedArgumentsCount) {
  NodeGraph g;
  Node& v = place(g, 0, "vca", {{"gain", 0.5}});
  EXPECT_EQ(v.baked("gain"), 0.5);
  EXPECT_FALSE(v.is_bound("gain"));
  EXPECT_EQ(v.bind("gain"), std::nullopt);

  v.args.begin()->second.wire = slot_wire("macro_01__t0");
  EXPECT_EQ(v.baked("gain"), 0.5);  // the baked value of a bound argument
  EXPECT_TRUE(v.is_bound("gain"));
  EXPECT_EQ(v.bind("gain"), slot_wire("macro_01__t0"));
  EXPECT_EQ(v.baked("Gain"), std::nullopt);  // names compare byte for byte

  // `scale` has a catalogue default for `offset`, but the node does not carry it.
  NodeGraph h;
  const Node& s = place(h, 1, "scale");
  EXPECT_EQ(s.baked("offset"), std::nullopt);
  EXPECT_FALSE(s.is_bound("offset"));
}

TEST(Equality, EveryFieldCounts) {
  const NodeGraph a = tree();
  NodeGraph b = a;
  EXPECT_EQ(a, b);
  b.next_id = 10;
  EXPECT_NE(a, b);  // only the counter differs

  NodeGraph c = a;
  c.racks[1].body.racks[0].body.nodes[0].enabled = false;  // deep inside a nested rack
  EXPECT_NE(a, c);

  NodeGraph d;
  place(d, 0, "vca", {{"gain", -0.0}});
  NodeGraph e;
  place(e, 0, "vca", {{"gain", 0.0}});
  EXPECT_EQ(d, e);  // numbers compare numerically

  NodeGraph f;
  place(f, 0, "vca", {{"gain", std::numeric_limits<double>::quiet_NaN()}});
  const NodeGraph f_copy = f;
  EXPECT_NE(f, f_copy);  // a NaN equals nothing, not even its copy
}

TEST(Copy, SharesNothing) {
  NodeGraph a = tree();
  NodeGraph b = a;
  b.racks[0].body.nodes[0].args.begin()->second.value = 9.0;
  EXPECT_EQ(a.racks[0].body.nodes[0].baked("drive"), 2.0);
}

TEST(MaxTreeId, SeesEveryDepth) {
  EXPECT_EQ(NodeGraph{}.max_tree_id(), std::nullopt);
  EXPECT_EQ(tree().max_tree_id(), n(9));  // only inside a rack nested in a rack body
  NodeGraph g;
  Rack r;
  r.id = n(0);
  g.racks.push_back(r);
  EXPECT_EQ(g.max_tree_id(), n(0));
}

// The id rule in both counter modes.
TEST(Ids, UnsetCounterUsesLargestIdAndIsNotStored) {
  NodeGraph g;
  EXPECT_EQ(g.push_node(op("pass"), {}, {}), n(0));
  EXPECT_EQ(g.next_id, std::nullopt);

  NodeGraph h;
  place(h, 0, "pass");
  place(h, 1, "pass");
  place(h, 5, "pass");
  EXPECT_EQ(h.push_node(op("pass"), {}, {}), n(6));
  EXPECT_EQ(h.push_node(op("pass"), {}, {}), n(7));
  h.remove_node(n(7));
  EXPECT_EQ(h.push_node(op("pass"), {}, {}), n(7));  // freed while the counter is unset
  EXPECT_EQ(h.next_id, std::nullopt);

  // Ids inside rack bodies count.
  NodeGraph t = tree();
  EXPECT_EQ(t.push_node(op("pass"), {}, {}), n(10));
}

TEST(Ids, SetCounterAdvancesAndIsNeverReused) {
  NodeGraph g;
  for (std::uint32_t i = 0; i < 10; ++i) place(g, i, "pass");
  g.next_id = 10;
  EXPECT_EQ(g.push_node(op("pass"), {}, {}), n(10));
  EXPECT_EQ(g.push_node(op("pass"), {}, {}), n(11));
  EXPECT_EQ(g.push_node(op("pass"), {}, {}), n(12));
  EXPECT_EQ(g.next_id, 13u);
  g.remove_node(n(12));
  EXPECT_EQ(g.push_node(op("pass"), {}, {}), n(13));

  // A counter well above the ids is honoured.
  NodeGraph h;
  place(h, 2, "pass");
  h.next_id = 40;
  EXPECT_EQ(h.push_node(op("pass"), {}, {}), n(40));
}

// A stored counter that is not above every id would hand out a used id again; it counts as the
// largest id + 1.
TEST(Ids, StaleCounterIsReadAsLargestIdPlusOne) {
  struct Case {
    std::uint32_t counter;
    std::uint32_t expected;
  };
  for (const Case c : {Case{0, 10}, Case{3, 10}, Case{9, 10}, Case{10, 10}, Case{11, 11}}) {
    NodeGraph g = tree();  // largest id 9, inside a nested rack
    g.next_id = c.counter;
    EXPECT_EQ(g.push_node(op("pass"), {}, {}), n(c.expected)) << c.counter;
    EXPECT_EQ(g.next_id, c.expected + 1) << c.counter;
  }
  NodeGraph g = tree();
  g.next_id = 2;
  g.seed_counter();
  EXPECT_EQ(g.next_id, 10u);
}

// At the top of the id space the counter saturates instead of wrapping round to ids in use.
TEST(Ids, CounterNeverOverflows) {
  constexpr std::uint32_t LAST = std::numeric_limits<std::uint32_t>::max();
  {
    NodeGraph g;
    place(g, 0, "pass");
    place(g, LAST, "pass");
    const NodeId id = g.push_node(op("pass"), {}, {});  // largest id + 1 does not exist
    EXPECT_EQ(id, n(1));                                // the smallest free id
    EXPECT_EQ(g.next_id, std::nullopt);
  }
  {
    NodeGraph g;
    place(g, 0, "pass");
    g.next_id = LAST;
    EXPECT_EQ(g.push_node(op("pass"), {}, {}), n(LAST));
    EXPECT_EQ(g.next_id, LAST);  // saturated
    EXPECT_EQ(g.push_node(op("pass"), {}, {}), n(1));
    EXPECT_EQ(g.push_node(op("pass"), {}, {}), n(2));
    std::set<NodeId> seen;
    for (const Node& node : g.nodes) EXPECT_TRUE(seen.insert(node.id).second);
  }
  {
    NodeGraph g;
    place(g, LAST, "pass");
    g.seed_counter();
    EXPECT_EQ(g.next_id, LAST);
    EXPECT_EQ(g.take_id(), n(0));
  }
}

}  // namespace
}  // namespace tovix::node_graph
