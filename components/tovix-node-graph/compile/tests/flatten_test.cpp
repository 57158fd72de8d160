/*
 * Exercises flatten, which turns a graph with racks into one without. The body's nodes move to the
 * top level under their own ids, wires into a rack go on to its body's inputs or to the targets of
 * a port, and wires out of it start at the body's output node. Most tests build their racks with
 * make_rack and compare nodes, edges and baked values after flattening. They also cover disabled
 * racks, the id counter and the errors, and the last one checks that grouping a node into a rack
 * and unwrapping it leaves the flat wiring as it was.
 */
#include "tovix/graph_compile/rack/flatten.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "tovix/graph_compile/validate.hpp"

namespace tovix::graph_compile {
namespace {

using namespace testing;  // NOLINT
using node_graph::Rack;

// Body ids survive flattening, so callers pick a body_node that no other rack or loose node uses.
// The single port drives two parameters of the same filter, and its default of 2.0 differs from
// both baked values, 500 and 0.7, so a test can tell which one ended up in the node.
Rack make_rack(std::uint32_t id, std::uint32_t body_node) {
  Rack r;
  r.id = n(id);
  r.name = "r" + std::to_string(id);
  place(r.body, body_node, "lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 0.7}});
  audio(r.body, INPUT, body_node);
  r.body.output = n(body_node);
  r.ports.push_back({PortName("tone"), std::nullopt,
                     {{n(body_node), ArgName("cutoff_hz")}, {n(body_node), ArgName("q")}}, 2.0});
  return r;
}

TEST(Flatten, WithoutRacksTheGraphComesBackUnchanged) {
  NodeGraph g;
  place(g, 1, "saturate");
  audio(g, INPUT, 1);
  g.output = n(1);
  // The comparison covers the whole graph, so the id counter has to survive here, unlike in graphs
  // that contain racks.
  g.next_id = 7;
  EXPECT_EQ(flatten(g), g);
}

TEST(Flatten, RackInputsOutputsPortsAndDefaults) {
  NodeGraph g;
  place(g, 3, "saturate");
  place(g, 4, "lfo", {{"rate_hz", 1.0}});
  g.racks.push_back(make_rack(10, 11));
  g.racks.push_back(make_rack(20, 21));
  // With its own values gone, node 21 can get the 2.0 checked below only from the port's default.
  g.racks[1].body.nodes[0].args.clear();
  (void)g.racks[1].body.nodes[0].args;
  audio(g, INPUT, 10);
  audio(g, from(3), 10);
  audio(g, from(10), 20);          // rack into rack
  route(g, from(4), 10, "tone");   // drives both targets of rack 10's port
  g.output = n(20);
  g.next_id = 30;

  const auto flat = flatten(g);
  ASSERT_TRUE(flat) << flat.error().message();
  EXPECT_TRUE(flat->racks.empty());
  EXPECT_FALSE(flat->next_id);
  EXPECT_EQ(flat->output, n(21));
  // The loose nodes 3 and 4 keep their places at the front, and the body nodes 11 and 21 follow in
  // rack order.
  ASSERT_EQ(flat->nodes.size(), 4U);
  EXPECT_EQ(flat->nodes[2].id, n(11));
  EXPECT_EQ(flat->nodes[3].id, n(21));

  // The edges are compared as a list, so their order counts. The one wire into "tone" becomes two,
  // the body's single input edge becomes one edge for each source feeding the rack, and 10 -> 20
  // turns into 11 -> 21.
  std::vector<node_graph::Edge> expected;
  // Port wires fan out to the targets, then each rack's body edges with its inputs.
  expected.push_back({from(4), n(11), node_graph::param_inlet("cutoff_hz"), node_graph::unit_amount()});
  expected.push_back({from(4), n(11), node_graph::param_inlet("q"), node_graph::unit_amount()});
  expected.push_back({INPUT, n(11), node_graph::AudioInlet{}, node_graph::unit_amount()});
  expected.push_back({from(3), n(11), node_graph::AudioInlet{}, node_graph::unit_amount()});
  expected.push_back({from(11), n(21), node_graph::AudioInlet{}, node_graph::unit_amount()});
  EXPECT_EQ(flat->edges, expected);

  // The driven port leaves rack 10's own values; rack 20's undriven port writes its default.
  EXPECT_EQ(flat->nodes[2].baked("cutoff_hz"), 500.0);
  EXPECT_EQ(flat->nodes[3].baked("cutoff_hz"), 2.0);
  EXPECT_EQ(flat->nodes[3].baked("q"), 2.0);
}

TEST(Flatten, BoundTargetsKeepTheirBinding) {
  NodeGraph g;
  g.racks.push_back(make_rack(10, 11));
  ASSERT_TRUE(g.racks[0].body.bind_param(n(11), "q", slot_wire("macro_01__t0")));
  audio(g, INPUT, 10);
  g.output = n(10);
  const auto flat = flatten(g);
  ASSERT_TRUE(flat);
  // Nothing drives the port, so its default is due on both targets. The bound q is left alone and
  // only cutoff_hz receives 2.0.
  EXPECT_TRUE(flat->nodes[0].is_bound("q"));
  EXPECT_EQ(flat->nodes[0].baked("cutoff_hz"), 2.0);
}

TEST(Flatten, WithoutAudioIntoTheRackBodyInputEdgesStay) {
  NodeGraph g;
  g.racks.push_back(make_rack(10, 11));
  g.output = n(10);
  // No outer source takes the place of the body's input edge here, so it stays and reads the flat
  // graph's own input.
  const auto flat = flatten(g);
  ASSERT_TRUE(flat);
  ASSERT_EQ(flat->edges.size(), 1U);
  EXPECT_EQ(flat->edges[0].from, INPUT);
}

TEST(Flatten, DisabledRackBecomesAPassNode) {
  NodeGraph g;
  place(g, 4, "lfo", {{"rate_hz", 1.0}});
  g.racks.push_back(make_rack(10, 11));
  g.racks[0].enabled = false;
  g.racks[0].body.racks.push_back(Rack{});  // nested inside a disabled rack: dropped silently
  audio(g, INPUT, 10);
  route(g, from(4), 10, "tone");
  g.output = n(10);
  const auto flat = flatten(g);
  ASSERT_TRUE(flat);
  // What remains is the lfo and one pass node, which takes the rack's id 10 and not the body's 11,
  // so the audio wire and the output still fit. The route into "tone" has no target any more and
  // disappears, which leaves one edge.
  ASSERT_EQ(flat->nodes.size(), 2U);
  EXPECT_EQ(flat->nodes[1].id, n(10));
  EXPECT_EQ(flat->nodes[1].op.name(), "pass");
  EXPECT_EQ(flat->nodes[1].name, "r10");
  ASSERT_EQ(flat->edges.size(), 1U);
  EXPECT_EQ(flat->edges[0].to, n(10));
  EXPECT_EQ(flat->output, n(10));
}

TEST(Flatten, AGraphWithRacksComesBackWithoutAnIdCounter) {
  // Only disabled racks, only enabled ones, and both: the flat graph never keeps next_id.
  for (const auto& enabled : {std::vector<bool>{false}, std::vector<bool>{false, false},
                              std::vector<bool>{true}, std::vector<bool>{false, true}}) {
    NodeGraph g;
    for (std::size_t i = 0; i < enabled.size(); ++i) {
      // Gives racks 10 and 20 with bodies 11 and 21. The first reads the graph input, the second
      // reads the first, and the output ends up on the last one. The counter of 40 set below lies
      // above all these ids.
      const std::uint32_t id = 10 * static_cast<std::uint32_t>(i + 1);
      g.racks.push_back(make_rack(id, id + 1));
      g.racks.back().enabled = enabled[i];
      audio(g, i == 0 ? INPUT : from(10 * static_cast<std::uint32_t>(i)), id);
      g.output = n(id);
    }
    g.next_id = 40;
    const auto flat = flatten(g);
    ASSERT_TRUE(flat) << flat.error().message();
    EXPECT_TRUE(flat->racks.empty());
    EXPECT_FALSE(flat->next_id) << enabled.size() << " racks, first enabled " << enabled[0];
  }
}

TEST(Flatten, Errors) {
  NodeGraph nested;
  nested.racks.push_back(make_rack(10, 11));
  nested.racks.push_back(make_rack(20, 21));
  nested.racks[1].body.racks.push_back(Rack{});
  // The error names the outer rack 20 that holds the nested one.
  EXPECT_EQ(flatten(nested).error(), TovixError(TovixError::RackNested{n(20)}));

  NodeGraph no_out;
  no_out.racks.push_back(make_rack(10, 11));
  no_out.racks[0].body.output.reset();
  EXPECT_TRUE(flatten(no_out));  // nothing reads it
  // A missing body output matters only once something reads the rack, and here the graph's output
  // does. Looking up a rack id that does not exist gives the same kind of error.
  no_out.output = n(10);
  EXPECT_EQ(flatten(no_out).error(), TovixError(TovixError::RackOutputMissing{n(10)}));
  EXPECT_EQ(rack_output(no_out.racks, n(99)).error(),
            TovixError(TovixError::RackOutputMissing{n(99)}));
}

TEST(Flatten, ToneRack) {
  // Rack 4 "Tone": body filter 1, port cutoff_hz -> (1, cutoff_hz), default 1200; the graph
  // input feeds the rack, the rack feeds limiter 2 (the output); lfo 3 may drive the port.
  NodeGraph g;
  Rack tone;
  tone.id = n(4);
  tone.name = "Tone";
  place(tone.body, 1, "lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 0.7}});
  audio(tone.body, INPUT, 1);
  tone.body.output = n(1);
  tone.ports.push_back({PortName("cutoff_hz"), std::nullopt, {{n(1), ArgName("cutoff_hz")}},
                        1200.0});
  g.racks.push_back(tone);
  place(g, 2, "limiter", {{"attack_s", 0.002}, {"release_s", 0.1}});
  place(g, 3, "lfo", {{"rate_hz", 1.0}});
  audio(g, INPUT, 4);
  audio(g, from(4), 2);
  g.output = n(2);

  const auto idle = flatten(g);
  ASSERT_TRUE(idle);
  // With nothing wired to the port, its default of 1200 replaces the body's own 500.
  EXPECT_EQ(idle->node(n(1))->baked("cutoff_hz"), 1200.0);
  EXPECT_EQ(idle->audio_sources_of(n(1)), std::vector<Source>{INPUT});
  EXPECT_EQ(idle->audio_sources_of(n(2)), std::vector<Source>{from(1)});

  route(g, from(3), 4, "cutoff_hz", 0.3);
  const auto driven = flatten(g);
  ASSERT_TRUE(driven);
  // Once the port is driven, the default is no longer written, so the body's 500 is the base value
  // again and the route reaches the filter with its amount of 0.3 unchanged.
  EXPECT_EQ(driven->node(n(1))->baked("cutoff_hz"), 500.0);
  EXPECT_EQ(driven->route_amount(from(3), n(1), "cutoff_hz"), dsp_ir::ModAmount::fixed(0.3));
  EXPECT_TRUE(validate_graph_typed(g).empty());
}

TEST(Flatten, CreatingOrUnwrappingARackKeepsTheFlatWiring) {
  // input -> 1 saturate -> 2 lowpass -> 3 saturate (output), lfo 4 -> 2.cutoff
  NodeGraph g;
  place(g, 1, "saturate");
  place(g, 2, "lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 0.7}});
  place(g, 3, "saturate");
  place(g, 4, "lfo", {{"rate_hz", 1.0}});
  audio(g, INPUT, 1);
  audio(g, from(1), 2);
  audio(g, from(2), 3);
  route(g, from(4), 2, "cutoff_hz");
  g.output = n(3);

  // Flattening a rack may list the same edges in another order, so they are reduced to text keys
  // and sorted before comparing. A key holds source, target and inlet, for example the wire from 4
  // into the cutoff of 2, but not the amount.
  const auto sorted_edges = [](NodeGraph flat) {
    auto key = [](const node_graph::Edge& e) {
      return node_graph::to_string(e.from) + ">" + node_graph::to_string(e.to) + ":" +
             node_graph::to_string(e.inlet);
    };
    std::vector<std::string> out;
    for (const auto& e : flat.edges) out.push_back(key(e));
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto before = sorted_edges(*flatten(g));

  NodeGraph racked = g;
  // Node 2 has audio in, audio out and a modulated parameter, so the new rack has to carry all
  // three kinds of connection across its border.
  const auto rack = racked.create_rack("mid", {n(2)});
  ASSERT_TRUE(rack);
  ASSERT_FALSE(racked.racks.empty());
  const auto flat_racked = flatten(racked);
  ASSERT_TRUE(flat_racked) << flat_racked.error().message();
  EXPECT_EQ(sorted_edges(*flat_racked), before);

  // Unwraps the same copy that was racked, so this checks the full round trip and not just the
  // untouched original.
  ASSERT_TRUE(racked.unwrap_rack(*rack));
  EXPECT_EQ(sorted_edges(*flatten(racked)), before);
}

}  // namespace
}  // namespace tovix::graph_compile
