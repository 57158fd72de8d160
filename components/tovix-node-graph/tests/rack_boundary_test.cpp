// Moving nodes across a rack's boundary: create, move in, move out, unwrap.
#include <gtest/gtest.h>

#include <set>

#include "graph_fixtures.hpp"
#include "tovix/node_graph/graph.hpp"

namespace tovix::node_graph {
namespace {

using namespace testing;

// The default amount of 1.0 is also the amount a rack's feed gets when the rack is created, so
// expected feeds can leave it out.
Edge audio_edge(Source from_, std::uint32_t to, double amount = 1.0) {
  return Edge{from_, n(to), AudioInlet{}, ModAmount::fixed(amount)};
}
// `to` may be a node or a rack, and `param` is then an argument or a port name. The same helper
// thus describes a wire on both sides of a boundary: to node 1's cutoff before racking, to rack
// 4's port `cutoff_hz` after.
Edge param_edge(Source from_, std::uint32_t to, const char* param, double amount) {
  return Edge{from_, n(to), param_inlet(param), ModAmount::fixed(amount)};
}
// Keeps the order of the vector, so the tests also fix where moved nodes end up in the list.
std::vector<std::uint32_t> ids_of(const std::vector<Node>& nodes) {
  std::vector<std::uint32_t> out;
  for (const Node& node : nodes) out.push_back(node.id.value);
  return out;
}

// graph input -> 1 (lowpass_hz) -> 2 (saturate) -> output; 3 (lfo) modulates 1's cutoff by 0.4.
NodeGraph chain() {
  NodeGraph g;
  place(g, 1, "lowpass_hz", {{"cutoff_hz", 1200.0}, {"q", 0.7}});
  place(g, 2, "saturate", {{"drive", 2.0}});
  place(g, 3, "lfo", {{"rate_hz", 1.5}});
  // Edge vectors are compared element by element, so the order given here shows up in the expected
  // results of the tests that start from this graph.
  g.edges = {audio_edge(INPUT, 1), audio_edge(from(1), 2),
             param_edge(from(3), 1, "cutoff_hz", 0.4)};
  g.output = n(2);
  return g;
}

TEST(CreateRack, WorkedExampleAndItsUnwrap) {
  NodeGraph g = chain();
  const NodeGraph original = g;
  // The selection is given as 2, 1 while the body below lists 1, 2: the order in which ids are
  // passed doesn't shape the rack.
  auto id = g.create_rack("Tone", {n(2), n(1)});
  ASSERT_TRUE(id) << id.error().message();
  const NodeId r = *id;
  // The largest id is 3, so the unset counter is seeded to 4, the rack takes 4, and 5 is stored.
  // `push_node` on an unset counter, by contrast, leaves it unset.
  EXPECT_EQ(r, n(4));
  EXPECT_EQ(g.next_id, 5u);

  EXPECT_EQ(ids_of(g.nodes), std::vector<std::uint32_t>{3});
  // The modulator's wire stays in the list and now points at the rack's port with its amount of
  // 0.4 kept. The old feed into node 1 moves into the body, and a new feed for the rack is
  // appended, which is why it comes last.
  EXPECT_EQ(g.edges,
            (std::vector<Edge>{param_edge(from(3), 4, "cutoff_hz", 0.4), audio_edge(INPUT, 4)}));
  // Node 2 was the graph's output and is now inside, so the rack takes over that role and the body
  // remembers node 2 as its own output.
  EXPECT_EQ(g.output, r);
  ASSERT_EQ(g.racks.size(), 1u);
  const Rack& rack = g.racks[0];
  EXPECT_EQ(rack.id, r);
  EXPECT_EQ(rack.name, "Tone");
  EXPECT_TRUE(rack.enabled);
  EXPECT_EQ(ids_of(rack.body.nodes), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(rack.body.edges, (std::vector<Edge>{audio_edge(INPUT, 1), audio_edge(from(1), 2)}));
  EXPECT_EQ(rack.body.output, n(2));
  EXPECT_TRUE(rack.body.racks.empty());
  // The body gets no counter of its own; the parent's id rule already counts the ids inside rack
  // bodies.
  EXPECT_EQ(rack.body.next_id, std::nullopt);
  ASSERT_EQ(rack.ports.size(), 1u);
  // The port is named after the argument it drives, and its default is the value node 1 had baked,
  // 1200.0.
  EXPECT_EQ(
      rack.ports[0],
      (ControlPort{
          PortName("cutoff_hz"), std::nullopt, {PortTarget{n(1), ArgName("cutoff_hz")}}, 1200.0}));

  ASSERT_TRUE(g.unwrap_rack(r));
  // Members are appended behind the nodes that stayed outside, so node 3 now comes first.
  // Unwrapping restores the wiring but not the old node order.
  EXPECT_EQ(ids_of(g.nodes), (std::vector<std::uint32_t>{3, 1, 2}));
  // The port's wire is turned back into a wire on node 1's argument and added after the audio
  // edges. The amount of 0.4 survives both trips.
  EXPECT_EQ(g.edges, (std::vector<Edge>{audio_edge(INPUT, 1), audio_edge(from(1), 2),
                                        param_edge(from(3), 1, "cutoff_hz", 0.4)}));
  EXPECT_EQ(g.output, n(2));
  EXPECT_TRUE(g.racks.empty());
  EXPECT_EQ(g.node(n(1))->baked("cutoff_hz"), 1200.0);
  EXPECT_EQ(g.next_id, 5u);  // the rack's id is never handed out again
}

TEST(CreateRack, CrossingWiresBecomePorts) {
  // Two members whose cutoff is modulated from outside get two ports; two modulators on one
  // argument share a port.
  NodeGraph g;
  place(g, 1, "lowpass_hz", {{"cutoff_hz", 300.0}});
  place(g, 2, "highpass_hz", {{"cutoff_hz", 80.0}});
  place(g, 3, "lfo");
  place(g, 4, "env");
  g.edges = {audio_edge(INPUT, 1), audio_edge(from(1), 2), param_edge(from(3), 1, "cutoff_hz", 0.1),
             param_edge(from(3), 2, "cutoff_hz", 0.2), param_edge(from(4), 1, "cutoff_hz", 0.3)};
  g.output = n(2);
  auto r = g.create_rack(std::nullopt, {n(1), n(2)});
  ASSERT_TRUE(r);
  const Rack& rack = g.racks[0];
  EXPECT_EQ(rack.name, std::nullopt);
  // Ports are made as crossing wires are met. 3 -> 1 opens `cutoff_hz` and 3 -> 2 needs a second
  // port, so it gets `cutoff_hz_2`. 4 -> 1 reaches an argument that already has a port and reuses
  // it, so three wires give two ports.
  ASSERT_EQ(rack.ports.size(), 2u);
  EXPECT_EQ(rack.ports[0].name, PortName("cutoff_hz"));
  EXPECT_EQ(rack.ports[0].targets, (std::vector<PortTarget>{{n(1), ArgName("cutoff_hz")}}));
  EXPECT_EQ(rack.ports[0].default_value, 300.0);
  EXPECT_EQ(rack.ports[1].name, PortName("cutoff_hz_2"));
  EXPECT_EQ(rack.ports[1].targets, (std::vector<PortTarget>{{n(2), ArgName("cutoff_hz")}}));
  EXPECT_EQ(rack.ports[1].default_value, 80.0);
  // Each modulation wire keeps its place and amount and changes only its target, now rack 5 and
  // the matching port. The rack's audio feed is appended last.
  EXPECT_EQ(g.edges,
            (std::vector<Edge>{param_edge(from(3), 5, "cutoff_hz", 0.1),
                               param_edge(from(3), 5, "cutoff_hz_2", 0.2),
                               param_edge(from(4), 5, "cutoff_hz", 0.3), audio_edge(INPUT, 5)}));
}

TEST(UniquePortName, CountsFromTwo) {
  std::set<PortName> taken{PortName("gain"), PortName("gain_2")};
  EXPECT_EQ(unique_port_name("gain", taken), PortName("gain_3"));
  EXPECT_EQ(unique_port_name("q", taken), PortName("q"));
  EXPECT_EQ(unique_port_name("q", taken), PortName("q_2"));
  // Each call also adds the name it returned to the set, which is why asking for `q` twice gave
  // `q` and then `q_2`. Two names to start with plus three new ones make five.
  EXPECT_EQ(taken.size(), 5u);
}

TEST(CreateRack, RefusalsAndCheckOrder) {
  // 1 lowpass, 2 saturate, 3 lfo, 5 lowpass fed by 6, 6 vca, 7 oscillator, 9 vca modulated by 2
  // and fed by 5 and 6; rack 8.
  const auto base = [] {
    // Built afresh for each case, because a refused call can still move the counter.
    NodeGraph g;
    place(g, 1, "lowpass_hz");
    place(g, 2, "saturate");
    place(g, 3, "lfo");
    place(g, 5, "lowpass_hz");
    place(g, 6, "vca");
    place(g, 7, "oscillator");
    place(g, 9, "vca");
    Rack r;
    r.id = n(8);
    g.racks.push_back(r);
    // Each boundary case below trips over a few of these edges. For {5, 6}, the one outside feed
    // is 2 -> 6 and 6 -> 5 is internal, but both 5 and 6 feed 9, so two members leave the
    // selection.
    g.edges = {audio_edge(INPUT, 1),   audio_edge(from(1), 2),
               audio_edge(from(6), 5), param_edge(from(2), 9, "gain", 0.5),
               audio_edge(from(2), 6), audio_edge(from(5), 9),
               audio_edge(from(6), 9)};
    g.output = n(9);
    return g;
  };
  struct Case {
    const char* what;
    std::vector<NodeId> ids;
    const char* message;
  };
  // The rows also fix the order of the checks. {7, 3} names node 3 because members are looked at
  // by ascending id. {1, 5} breaks two rules, since two outside sources feed it and both members
  // feed outside, and the sources are reported first.
  const Case cases[] = {
      {"empty", {}, "the selection is empty"},
      {"a rack id", {n(8)}, "n8 isn't a leaf at this level"},
      {"unknown id", {n(1), n(42)}, "n42 isn't a leaf at this level"},
      {"ascending order decides",
       {n(7), n(3)},
       "n3 is a modulator (lfo/envelope/curve) \u2014 modulators can't be racked; they belong in "
       "the modulators "
       "section. Leave it out, and if it drives a rack-inner param, graph_publish_port that param "
       "and wire the "
       "modulator into the rack's port inlet."},
      {"source",
       {n(7)},
       "n7 is an audio source (oscillator/sampler/noise) \u2014 sources can't be racked; they're "
       "the head of the "
       "chain and keep their full UI (waveform/sample view) as their own module. Leave it out, "
       "feeding the rack."},
      {"a member modulates an outside node",
       {n(2)},
       "a param wire crosses the selection boundary at n9 \u2014 publish a port first"},
      {"graph input and another node feed members",
       {n(1), n(5)},
       "ambiguous boundary: more than one external source feeds audio into the selection"},
      {"two members feed outside",
       {n(5), n(6)},
       "ambiguous boundary: more than one member feeds outside the selection"},
  };
  for (const Case& c : cases) {
    NodeGraph g = base();
    auto r = g.create_rack("x", c.ids);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.message) << c.what;
    // Nodes, edges and racks are compared one by one rather than the whole graph, because the
    // counter may differ after a refusal.
    NodeGraph expected = base();
    EXPECT_EQ(g.nodes, expected.nodes) << c.what;
    EXPECT_EQ(g.edges, expected.edges) << c.what;
    EXPECT_EQ(g.racks, expected.racks) << c.what;
  }
  // Own checks only seed the counter; a refused extraction has already taken an id.
  NodeGraph own = base();
  ASSERT_FALSE(own.create_rack("x", {n(3)}));
  // The largest id in the graph is 9, so seeding alone sets the counter to 10.
  EXPECT_EQ(own.next_id, 10u);
  NodeGraph extraction = base();
  ASSERT_FALSE(extraction.create_rack("x", {n(2)}));
  // The refused extraction had taken 10, so the counter stands at 11 and 10 is skipped by later
  // calls.
  EXPECT_EQ(extraction.next_id, 11u);
}

TEST(CreateRack, SelectionEdgeCases) {
  {
    NodeGraph g = chain();
    ASSERT_TRUE(g.create_rack("one", {n(1), n(1)}));  // repeats fold
    EXPECT_EQ(ids_of(g.racks[0].body.nodes), std::vector<std::uint32_t>{1});
  }
  {
    // Two members fed by the same outside node: one feed, both body edges from the rack input.
    NodeGraph g;
    place(g, 1, "vca");
    place(g, 2, "lowpass_hz");
    place(g, 3, "highpass_hz");
    place(g, 4, "pass");
    g.edges = {audio_edge(from(1), 2), audio_edge(from(1), 3, 0.5), audio_edge(from(2), 4),
               audio_edge(from(3), 2)};
    ASSERT_TRUE(g.create_rack(std::nullopt, {n(2), n(3)}));
    const Rack& rack = g.racks[0];
    // Each body edge keeps the amount of the outside edge it replaces, 0.5 for node 3. The two
    // outside edges themselves shrink to a single feed.
    EXPECT_EQ(rack.body.edges, (std::vector<Edge>{audio_edge(INPUT, 2), audio_edge(INPUT, 3, 0.5),
                                                  audio_edge(from(3), 2)}));
    // The graph has no output set here, so the body's output comes from the edge 2 -> 4 that
    // leaves the selection. Node 3 feeds only node 2 and doesn't compete for it.
    EXPECT_EQ(rack.body.output, n(2));
    // The rack is node 5's id in the tree: 2 -> 4 becomes 5 -> 4 in place, and the single feed 1
    // -> 5 is appended with amount 1.0.
    EXPECT_EQ(g.edges, (std::vector<Edge>{audio_edge(from(5), 4), audio_edge(from(1), 5)}));
  }
  {
    // Two members fed by different outside nodes: two external sources.
    NodeGraph g;
    place(g, 1, "vca");
    place(g, 2, "lowpass_hz");
    place(g, 3, "highpass_hz");
    place(g, 5, "vca");
    g.edges = {audio_edge(from(1), 2), audio_edge(from(5), 3), audio_edge(from(2), 3)};
    const NodeGraph before = g;
    auto r = g.create_rack(std::nullopt, {n(2), n(3)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "ambiguous boundary: more than one external source feeds audio into the selection");
    EXPECT_EQ(g.edges, before.edges);
    EXPECT_EQ(g.nodes, before.nodes);
  }
  {
    // The graph's output and a member feeding outside.
    NodeGraph g;
    place(g, 1, "lowpass_hz");
    place(g, 2, "saturate");
    place(g, 3, "pass");
    g.edges = {audio_edge(from(1), 2), audio_edge(from(1), 3)};
    // Being the graph's output counts as feeding outside. Node 2 is one way out although no edge
    // leaves it, and 1 -> 3 is the other.
    g.output = n(2);
    auto r = g.create_rack(std::nullopt, {n(1), n(2)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "ambiguous boundary: more than one member feeds outside the selection");
  }
}

// Rack 8 ("Tone") holds node 1 (vca), whose port "gain" is driven by modulator 6; the graph input
// feeds the rack, which feeds node 2 (vca, its gain modulated by 7), which feeds node 3.
NodeGraph racked() {
  NodeGraph g;
  place(g, 1, "vca", {{"gain", 0.5}});
  place(g, 2, "vca", {{"gain", 0.8}});
  place(g, 3, "lowpass_hz", {{"cutoff_hz", 400.0}});
  place(g, 6, "lfo");
  place(g, 7, "env");
  g.edges = {audio_edge(INPUT, 1), audio_edge(from(1), 2), audio_edge(from(2), 3),
             param_edge(from(6), 1, "gain", 0.3), param_edge(from(7), 2, "gain", 0.6)};
  g.output = n(3);
  // The largest id is 7, so the rack gets id 8. EXPECT is used because the ASSERT macros of
  // GoogleTest return without a value and so don't compile in a function that returns a graph.
  EXPECT_TRUE(g.create_rack("Tone", {n(1)}));
  return g;
}

TEST(MoveIntoRack, NewPortsGetUniqueNames) {
  NodeGraph g = racked();
  const NodeId r = g.racks[0].id;
  ASSERT_EQ(g.racks[0].ports[0].name, PortName("gain"));
  // Node 2's gain is modulated by 7 from outside, so the move has to open a port for it. The rack
  // already has a port called `gain` for node 1, which keeps its name, and the new one becomes
  // `gain_2`.
  ASSERT_TRUE(g.move_into_rack(r, {n(2)}));
  const Rack& rack = g.racks[0];
  EXPECT_EQ(rack.id, r);
  EXPECT_EQ(rack.name, "Tone");
  EXPECT_EQ(ids_of(rack.body.nodes), (std::vector<std::uint32_t>{2, 1}));  // new members first
  ASSERT_EQ(rack.ports.size(), 2u);
  EXPECT_EQ(rack.ports[0].name, PortName("gain"));
  EXPECT_EQ(rack.ports[1].name, PortName("gain_2"));
  EXPECT_EQ(rack.ports[1].targets, (std::vector<PortTarget>{{n(2), ArgName("gain")}}));
  // Node 1 used to be the body's output. Now that 1 -> 2 lies inside and node 2 feeds node 3, the
  // output passes to node 2.
  EXPECT_EQ(rack.body.output, n(2));
  EXPECT_EQ(rack.body.edges, (std::vector<Edge>{audio_edge(from(1), 2), audio_edge(INPUT, 1)}));
  // The wire from 6 still names `gain` with 0.3, while the wire from 7 changes from node 2's
  // argument to the port `gain_2` with its 0.6 kept. Mixing up the two names would swap the
  // modulators without any error.
  EXPECT_EQ(g.edges, (std::vector<Edge>{
                         audio_edge(from(r.value), 3), param_edge(from(7), r.value, "gain_2", 0.6),
                         param_edge(from(6), r.value, "gain", 0.3), audio_edge(INPUT, r.value)}));
}

TEST(MoveIntoRack, RefusalsInCheckOrder) {
  NodeGraph g = racked();
  const NodeId r = g.racks[0].id;
  place(g, 8, "oscillator");
  struct Case {
    NodeId rack;
    std::vector<NodeId> ids;
    const char* message;
  };
  // The first row has both an empty selection and an unknown rack and reports the selection; with
  // members given, the unknown rack is reported before they are looked at.
  const Case cases[] = {
      {n(99), {}, "the selection is empty"},
      {n(99), {n(2)}, "no rack n99 at this level"},
      {r, {n(1)}, "n1 isn't a leaf at this level"},  // already inside
      {r,
       {n(8), n(7)},
       "n8 is an audio source (oscillator/sampler/noise) \u2014 sources can't be racked; they're "
       "the head of the chain and keep their full UI (waveform/sample view) as their own module. "
       "Leave it out, feeding the rack."},
  };
  for (const Case& c : cases) {
    NodeGraph h = g;
    auto res = h.move_into_rack(c.rack, c.ids);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().message(), c.message);
    // The whole graph is compared, counter included: unlike a refused `create_rack`, a refused
    // move leaves the counter alone too.
    EXPECT_EQ(h, g);
  }
}

// A move re-creates the rack: enabled again, last in the rack list, fed once from its single
// external source with the fixed amount 1.0, and fed from the graph input again when its body
// still reads the graph input although nothing fed the rack.
TEST(MoveIntoRack, RecreatesTheRack) {
  // 1 lowpass_hz -> 2 vca; 3 highpass_hz -> 4 saturate -> 5 clip. Rack A holds 1, rack B holds 4.
  NodeGraph g;
  place(g, 1, "lowpass_hz");
  place(g, 2, "vca");
  place(g, 3, "highpass_hz");
  place(g, 4, "saturate");
  place(g, 5, "clip");
  g.edges = {audio_edge(INPUT, 1), audio_edge(from(1), 2), audio_edge(from(3), 4),
             audio_edge(from(4), 5)};
  auto a = g.create_rack("A", {n(1)});
  auto b = g.create_rack("B", {n(4)});
  ASSERT_TRUE(a && b);
  g.disconnect(*a, AudioInlet{});  // nothing feeds A; its body still reads the graph input
  ASSERT_TRUE(g.set_enabled(*a, false));
  // Gives B's feed an amount other than the default, so the return to 1.0 at the end can be seen.
  for (Edge& e : g.edges)
    if (e.to == *b && is_audio(e.inlet)) e.amount = ModAmount::fixed(0.5);

  ASSERT_TRUE(g.move_into_rack(*a, {n(2)}));
  ASSERT_EQ(g.racks.size(), 2u);
  EXPECT_EQ(g.racks[1].id, *a);  // moved to the end
  // A was disabled just before the move; the re-created rack doesn't take that over.
  EXPECT_TRUE(g.racks[1].enabled);
  EXPECT_EQ(g.racks[1].name, "A");
  EXPECT_EQ(g.audio_sources_of(*a), std::vector<Source>{INPUT});

  ASSERT_TRUE(g.move_into_rack(*b, {n(5)}));
  // A's move left the list as B, A. Moving into B puts B last in turn, giving A, B, so index 1 now
  // means the other rack.
  EXPECT_EQ(g.racks[1].id, *b);
  EXPECT_EQ(ids_of(g.racks[1].body.nodes), (std::vector<std::uint32_t>{5, 4}));
  std::vector<Edge> feeds;
  for (const Edge& e : g.edges)
    if (e.to == *b) feeds.push_back(e);
  EXPECT_EQ(feeds, std::vector<Edge>{audio_edge(from(3), b->value)});  // amount 1.0 again
}

// A refusal found only after the rack has been dissolved still leaves the graph as it was.
TEST(MoveIntoRack, ExtractionRefusalLeavesTheGraphAsItWas) {
  NodeGraph g = racked();
  const NodeId r = g.racks[0].id;
  place(g, 4, "lowpass_hz");
  place(g, 5, "vca");
  g.edges.push_back(audio_edge(from(5), 4));  // node 4 has a second outside source
  const NodeGraph before = g;
  // Node 4 is an ordinary node, so the checks on the members pass. The clash shows only once old
  // and new members are put together: the graph input feeds node 1 and node 5 feeds node 4.
  auto res = g.move_into_rack(r, {n(4)});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(),
            "ambiguous boundary: more than one external source feeds audio into the selection");
  EXPECT_EQ(g, before);
}

TEST(MoveOutOfRack, LeavingPortsAreBakedIntoEveryTarget) {
  NodeGraph g;
  place(g, 1, "vca", {{"gain", 0.5}});
  place(g, 2, "vca", {{"gain", 0.8}});
  place(g, 6, "lfo");
  g.edges = {audio_edge(INPUT, 1), audio_edge(from(1), 2), param_edge(from(6), 1, "gain", 0.3)};
  g.output = n(2);
  ASSERT_TRUE(g.create_rack("Amp", {n(1), n(2)}));
  const NodeId r = g.racks[0].id;
  // The new port goes behind `gain`, which `create_rack` made for the wire from 6. Node 1's gain
  // is thus the target of two ports, and the order of the two decides its final value.
  ASSERT_TRUE(
      g.publish_port(r, PortName("both"), std::nullopt,
                     {PortTarget{n(1), ArgName("gain")}, PortTarget{n(2), ArgName("gain")}}));
  ASSERT_TRUE(g.set_param(r, "gain", 0.1));  // the wired port
  // Writes the port's field only. The nodes in the body don't change with it, so the 0.9 found in
  // them later must come from the move.
  g.racks[0].ports[1].default_value = 0.9;   // the port across both nodes (no wire)

  ASSERT_TRUE(g.move_out_of_rack(r, {n(1)}));
  // Both ports named node 1, so both leave: their defaults are written, the wire is deleted.
  EXPECT_TRUE(g.racks[0].ports.empty());
  // Leaving ports are baked in list order: `gain` writes its 0.1 into node 1, then `both`
  // overwrites it with 0.9.
  EXPECT_EQ(g.node(n(1))->baked("gain"), 0.9);
  // Node 2 stays in the rack but gets the value as well, because a port that leaves is written
  // into all its targets and not just into the nodes moving out.
  EXPECT_EQ(g.racks[0].body.node(n(2))->baked("gain"), 0.9);
  for (const Edge& e : g.edges) EXPECT_FALSE(is_from(e.from, n(6))) << to_string(e.to);
  EXPECT_EQ(ids_of(g.racks[0].body.nodes), std::vector<std::uint32_t>{2});
  EXPECT_EQ(g.output, r);
}

TEST(MoveOutOfRack, StayingPortsKeepTheirWires) {
  NodeGraph g;
  place(g, 1, "lowpass_hz", {{"cutoff_hz", 200.0}});
  place(g, 2, "vca", {{"gain", 0.8}});
  place(g, 6, "lfo");
  g.edges = {audio_edge(INPUT, 1), audio_edge(from(1), 2),
             param_edge(from(6), 1, "cutoff_hz", 0.3)};
  g.output = n(2);
  ASSERT_TRUE(g.create_rack("Tone", {n(1), n(2)}));
  const NodeId r = g.racks[0].id;
  ASSERT_TRUE(g.move_out_of_rack(r, {n(2)}));
  const Rack& rack = g.racks[0];
  ASSERT_EQ(rack.ports.size(), 1u);
  EXPECT_EQ(rack.ports[0].name, PortName("cutoff_hz"));
  // The boundary now runs between 1 and 2, so the inner edge 1 -> 2 turns into an edge from the
  // rack to 2. The modulator's wire still names the port, since node 1 stayed inside.
  EXPECT_EQ(g.edges, (std::vector<Edge>{audio_edge(from(r.value), 2),
                                        param_edge(from(6), r.value, "cutoff_hz", 0.3),
                                        audio_edge(INPUT, r.value)}));
  // Node 2 carried the graph's output, which the rack had stood in for. It gets the role back, and
  // the body's output falls to node 1, the member that now feeds outside.
  EXPECT_EQ(g.output, n(2));
  EXPECT_EQ(rack.body.output, n(1));
}

TEST(MoveOutOfRack, AllMembersOutIsAnUnwrap) {
  NodeGraph g = chain();
  auto r = g.create_rack("Tone", {n(1), n(2)});
  ASSERT_TRUE(r);
  NodeGraph unwrapped = g;
  ASSERT_TRUE(unwrapped.unwrap_rack(*r));
  ASSERT_TRUE(g.move_out_of_rack(*r, {n(2), n(1)}));
  // Equality covers the counter and the order of nodes and edges, so both ways of emptying a rack
  // must leave the very same graph, even with the members named in reverse.
  EXPECT_EQ(g, unwrapped);
  EXPECT_EQ(g.edges.back(), param_edge(from(3), 1, "cutoff_hz", 0.4));  // the wired port, expanded
}

TEST(MoveOutOfRack, Refusals) {
  NodeGraph g = racked();
  const NodeId r = g.racks[0].id;
  struct Case {
    NodeId rack;
    std::vector<NodeId> ids;
    const char* message;
  };
  // In the last row node 1 is inside the rack and node 2 is not; one wrong id refuses the whole
  // move, and node 1 stays where it is.
  const Case cases[] = {
      {n(99), {}, "the selection is empty"},
      {n(99), {n(1)}, "no rack n99 at this level"},
      {r, {n(1), n(2)}, "n2 isn't a leaf inside rack n8"},
  };
  for (const Case& c : cases) {
    NodeGraph h = g;
    auto res = h.move_out_of_rack(c.rack, c.ids);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().message(), c.message);
    EXPECT_EQ(h, g);
  }
}

TEST(MoveOutOfRack, ExtractionRefusalLeavesTheGraphAsItWas) {
  // Members 1 -> 2 -> 3 in a rack; taking 2 out leaves 1 and 3, fed by the rack input and by node
  // 2 outside: the re-extraction refuses, and the rack must survive untouched.
  NodeGraph g;
  place(g, 1, "lowpass_hz");
  place(g, 2, "vca");
  place(g, 3, "highpass_hz");
  g.edges = {audio_edge(INPUT, 1), audio_edge(from(1), 2), audio_edge(from(2), 3)};
  g.output = n(3);
  ASSERT_TRUE(g.create_rack("Chain", {n(1), n(2), n(3)}));
  const NodeGraph before = g;
  auto res = g.move_out_of_rack(g.racks[0].id, {n(2)});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(),
            "ambiguous boundary: more than one external source feeds audio into the selection");
  EXPECT_EQ(g, before);
}

TEST(UnwrapRack, PortsBecomeValuesOrWires) {
  NodeGraph g;
  place(g, 1, "lowpass_hz", {{"cutoff_hz", 200.0}});
  place(g, 8, "pass");
  g.edges = {audio_edge(INPUT, 1), audio_edge(from(1), 8)};
  ASSERT_TRUE(g.create_rack("Tone", {n(1)}));
  const NodeId r = g.racks[0].id;
  ASSERT_TRUE(
      g.publish_port(r, PortName("cut"), std::nullopt, {PortTarget{n(1), ArgName("cutoff_hz")}}));
  g.racks[0].ports[0].default_value = 900.0;  // not yet written into the target
  g.racks[0].enabled = false;                 // a bypassed rack
  ASSERT_TRUE(g.unwrap_rack(r));
  // No wire points at `cut`, so the port's default of 900.0 is written into node 1 over the 200.0
  // it carried.
  EXPECT_EQ(g.node(n(1))->baked("cutoff_hz"), 900.0);
  // The bypass flag belongs to the rack and goes away with it; the members keep their own flags.
  EXPECT_TRUE(g.node(n(1))->enabled);
  EXPECT_EQ(g.edges, (std::vector<Edge>{audio_edge(from(1), 8), audio_edge(INPUT, 1)}));
}

TEST(UnwrapRack, EveryAudioSourceFeedsTheBodyInput) {
  NodeGraph g;
  // Put together by hand because `create_rack` refuses a selection fed by two outside sources,
  // while a rack can be given a second feed later.
  Rack rack;
  rack.id = n(10);
  place(rack.body, 1, "lowpass_hz");
  place(rack.body, 2, "highpass_hz");
  rack.body.edges = {audio_edge(INPUT, 1, 0.5), audio_edge(from(1), 2),
                     param_edge(INPUT, 2, "q", 0.2)};
  rack.body.output = n(2);
  g.racks.push_back(rack);
  place(g, 4, "vca");
  place(g, 6, "vca");
  g.edges = {audio_edge(from(4), 10), audio_edge(from(6), 10)};
  g.output = n(10);
  ASSERT_TRUE(g.unwrap_rack(n(10)));
  // Each body edge that reads the rack's input is repeated for each outside source, in body order
  // and then source order: two such edges and two sources give four, plus the inner 1 -> 2. The
  // amounts 0.5 and 0.2 come through, and the rule holds for modulation as well as audio.
  EXPECT_EQ(g.edges, (std::vector<Edge>{audio_edge(from(4), 1, 0.5), audio_edge(from(6), 1, 0.5),
                                        audio_edge(from(1), 2), param_edge(from(4), 2, "q", 0.2),
                                        param_edge(from(6), 2, "q", 0.2)}));
  EXPECT_EQ(g.output, n(2));
  EXPECT_EQ(ids_of(g.nodes), (std::vector<std::uint32_t>{4, 6, 1, 2}));
}

TEST(UnwrapRack, UnknownRack) {
  NodeGraph g = chain();
  auto res = g.unwrap_rack(n(99));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "no rack n99 at this level");
}

// A rack whose body has no output while edges still leave it: nothing inside makes the rack's
// audio, so those edges are dropped rather than left naming an id that no longer exists.
TEST(UnwrapRack, EdgesLeavingABodyWithoutOutputAreDropped) {
  const auto build = [] {
    NodeGraph g;
    Rack rack;
    rack.id = n(10);
    place(rack.body, 1, "lowpass_hz");
    rack.body.edges = {audio_edge(INPUT, 1)};
    g.racks.push_back(rack);
    place(g, 8, "pass");
    g.edges = {audio_edge(INPUT, 10), audio_edge(from(10), 8), param_edge(from(10), 8, "x", 0.5)};
    g.next_id = 11;
    return g;
  };
  NodeGraph g = build();
  ASSERT_TRUE(g.unwrap_rack(n(10)));
  // The feed into the rack still finds its reader and becomes an edge into node 1. The audio and
  // the modulation edge towards node 8 have no source left, and both go.
  EXPECT_EQ(g.edges, std::vector<Edge>{audio_edge(INPUT, 1)});
  EXPECT_TRUE(g.racks.empty());

  // Moving every member out is the same dissolution.
  NodeGraph h = build();
  ASSERT_TRUE(h.move_out_of_rack(n(10), {n(1)}));
  EXPECT_EQ(h, g);
}

// Racks inside a rack's body come up to the parent when the rack is taken apart: their ids, their
// bodies and the wires into and out of them survive, and every id in the tree stays distinct.
TEST(UnwrapRack, NestedRacksComeUpWhole) {
  const auto build = [] {
    NodeGraph g;
    Rack outer;
    outer.id = n(10);
    place(outer.body, 1, "lowpass_hz");
    Rack inner;
    inner.id = n(11);
    inner.name = "Inner";
    place(inner.body, 2, "saturate", {{"drive", 2.0}});
    inner.body.edges = {audio_edge(INPUT, 2)};
    inner.body.output = n(2);
    outer.body.racks.push_back(inner);
    outer.body.edges = {audio_edge(INPUT, 1), audio_edge(from(1), 11)};
    outer.body.output = n(11);
    g.racks.push_back(outer);
    place(g, 5, "pass");
    place(g, 6, "pass");
    g.edges = {audio_edge(from(5), 10), audio_edge(from(10), 6)};
    g.output = n(6);
    return g;
  };
  NodeGraph g = build();
  // A copy, not a reference: unwrapping removes the outer rack from the vector, and a reference
  // into its body would dangle.
  const Rack inner = g.racks[0].body.racks[0];
  ASSERT_TRUE(g.unwrap_rack(n(10)));
  ASSERT_EQ(g.racks.size(), 1u);
  // The inner rack's own edge still starts at its own input. Only edges one level up, in the outer
  // body, are rewired.
  EXPECT_EQ(g.racks[0], inner);
  EXPECT_EQ(ids_of(g.nodes), (std::vector<std::uint32_t>{5, 6, 1}));
  // The outer body's output is rack 11, so 10 -> 6 becomes 11 -> 6. The body's input edge becomes
  // 5 -> 1, and 1 -> 11 comes up as it is.
  EXPECT_EQ(g.edges, (std::vector<Edge>{audio_edge(from(11), 6), audio_edge(from(5), 1),
                                        audio_edge(from(1), 11)}));
  // The set drops repeats while the counter does not, so equal sizes mean distinct ids. Here that
  // is nodes 5, 6 and 1, rack 11 and its node 2, five in all. One level of bodies is enough, since
  // the inner rack holds no further rack.
  std::set<std::uint32_t> ids;
  std::size_t count = 0;
  for (const Node& node : g.nodes) ids.insert(node.id.value), ++count;
  for (const Rack& r : g.racks) {
    ids.insert(r.id.value), ++count;
    for (const Node& node : r.body.nodes) ids.insert(node.id.value), ++count;
  }
  EXPECT_EQ(ids.size(), count);
  EXPECT_EQ(g.max_tree_id(), n(11));

  // Moving the outer rack's member out also lifts the inner rack; the outer rack is gone.
  NodeGraph h = build();
  ASSERT_TRUE(h.move_out_of_rack(n(10), {n(1)}));
  EXPECT_EQ(h, g);
}

TEST(DissolveRackAudio, ReportsPortsWiresNameAndMembers) {
  NodeGraph g = racked();
  const NodeId r = g.racks[0].id;
  auto d = g.dissolve_rack_audio(r);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "Tone");
  EXPECT_EQ(d->members, std::set<NodeId>{n(1)});
  // The wire is handed back still naming the removed rack and its port, and is not yet an edge to
  // node 1. `bake_or_expand_ports` takes such a list, together with the ports, and settles it.
  EXPECT_EQ(d->port_wires, std::vector<Edge>{param_edge(from(6), r.value, "gain", 0.3)});
  ASSERT_EQ(d->ports.size(), 1u);
  // The first call has already taken the rack out of the graph, so a second one finds nothing to
  // dissolve.
  auto none = g.dissolve_rack_audio(r);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no rack n8 at this level");
}

TEST(BakeOrExpandPorts, PortsWithoutTargetsAndStrayWiresAreDropped) {
  NodeGraph g;
  place(g, 1, "vca", {{"gain", 0.5}});
  const std::vector<ControlPort> ports{
      ControlPort{PortName("empty"), std::nullopt, {}, 0.3},
      ControlPort{PortName("g"),
                  std::nullopt,
                  {PortTarget{n(1), ArgName("gain")}, PortTarget{n(9), ArgName("gain")}},
                  0.7},
  };
  // Wires are matched to ports by port name. `empty` has a wire but no target to send it to, and
  // `stray` names no port, so neither yields an edge. `g` has no wire, so its default of 0.7 is
  // baked.
  g.bake_or_expand_ports(
      ports, {param_edge(from(5), 3, "empty", 0.1), param_edge(from(5), 3, "stray", 0.1)});
  EXPECT_TRUE(g.edges.empty());
  EXPECT_EQ(g.node(n(1))->baked("gain"), 0.7);  // the missing target is skipped

  // With wires on `g` nothing is baked; each wire is repeated for each target, wire by wire, so
  // two wires and two targets make four edges. Each copy keeps its wire's source and amount.
  g.bake_or_expand_ports(ports, {param_edge(from(5), 3, "g", 0.2), param_edge(INPUT, 3, "g", 0.4)});
  EXPECT_EQ(g.edges, (std::vector<Edge>{
                         param_edge(from(5), 1, "gain", 0.2), param_edge(from(5), 9, "gain", 0.2),
                         param_edge(INPUT, 1, "gain", 0.4), param_edge(INPUT, 9, "gain", 0.4)}));
}

}  // namespace
}  // namespace tovix::node_graph
