/*
 * Checks three things read from a graph: which arguments count as knobs, which wires count as
 * modulation routes, and how many layers lie before each node. Each test mixes cases that count
 * with cases that must be dropped, so several nodes and wires exist only to be left out. Knobs and
 * routes are compared in order, while depths come back as a map keyed by node id.
 */
#include "tovix/graph_compile/tunables.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "tovix/graph_compile/topology.hpp"

namespace tovix::graph_compile {
namespace {

using namespace testing;  // NOLINT

// Flattens each entry to text such as n1.q, so that order and duplicates show up in a single
// comparison.
std::vector<std::string> names(const GraphTunables& t) {
  std::vector<std::string> out;
  for (const auto& [id, arg] : t) out.push_back(node_graph::to_string(id) + "." + arg.arg);
  return out;
}

TEST(Tunables, TopLevelThenRackPorts) {
  NodeGraph g;
  place(g, 1, "lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 0.7}});
  place(g, 2, "lfo", {{"rate_hz", 1.0}});
  place(g, 3, "lowpass_hz", {{"q", 0.7}});  // cannot build its expression
  route(g, from(2), 1, "cutoff_hz");          // wired: not a knob
  node_graph::Rack rack;
  rack.id = n(10);
  place(rack.body, 11, "saturate", {{"drive", 2.0}});
  rack.body.output = n(11);
  // Drive is listed twice in this port and once more in the next, yet it may appear only once in
  // the result.
  rack.ports.push_back({PortName("a"), std::nullopt,
                        {{n(11), ArgName("drive")}, {n(11), ArgName("drive")}}, 1.0});
  rack.ports.push_back({PortName("b"), std::nullopt, {{n(11), ArgName("drive")}}, 1.0});
  g.racks.push_back(std::move(rack));

  const GraphTunables t = graph_tunables(g);
  // The phase of node 2 is listed although it was never set, while node 3 drops out whole,
  // including the q it does have.
  EXPECT_EQ(names(t), (std::vector<std::string>{"n1.q", "n2.rate_hz", "n2.phase", "n11.drive"}));
  EXPECT_EQ(t[0].second.current_value, 0.7);
  EXPECT_TRUE(t[0].second.path.empty());
}

TEST(ModRoutes, WhichWiresCountAndWhatTheyCarry) {
  NodeGraph g;
  place(g, 1, "lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 0.7}});
  place(g, 2, "lfo", {{"rate_hz", 1.0}});
  place(g, 3, "note_hz");
  place(g, 4, "oscillator", {{"freq_hz", 220.0}});
  route(g, from(2), 1, "cutoff_hz", 0.5);
  route(g, INPUT, 1, "q");             // raw input: never a route
  route(g, from(3), 4, "freq_hz");     // pitch source: not a route
  route(g, from(2), 4, "phase_mod");   // signal inlet: not a route
  route(g, from(2), 4, "width");       // not stored: current is the range minimum
  route(g, from(9), 1, "q");           // missing source: undetermined domain
  const auto routes = graph_mod_routes(g);
  // Of the six wires only two remain, the lfo into cutoff_hz and the lfo into width.
  ASSERT_EQ(routes.size(), 2U);
  EXPECT_EQ(routes[0].source_op, "lfo");
  EXPECT_EQ(routes[0].target_op, "lowpass_hz");
  EXPECT_EQ(routes[0].param, "cutoff_hz");
  EXPECT_EQ(routes[0].amount, dsp_ir::ModAmount::fixed(0.5));
  EXPECT_EQ(routes[0].current, 500.0);
  EXPECT_EQ(routes[0].source, n(2));
  EXPECT_EQ(routes[0].target, n(1));
  EXPECT_EQ(routes[1].param, "width");
  EXPECT_EQ(routes[1].current, routes[1].min);
  EXPECT_TRUE(route_semantics_of(g, from(2)));
  EXPECT_FALSE(route_semantics_of(g, from(3)));
  // This looks at the source alone, so the input passes here even though its wire to q is no
  // route.
  EXPECT_TRUE(route_semantics_of(g, INPUT));
}

TEST(NodeDepths, LayersCyclesRacksAndMissingSources) {
  NodeGraph g;
  place(g, 0, "noise");
  place(g, 1, "saturate");
  place(g, 2, "saturate");
  place(g, 3, "lfo", {{"rate_hz", 1.0}});
  audio(g, from(0), 1);
  audio(g, from(0), 2);
  audio(g, from(1), 2);
  route(g, from(3), 2, "drive");  // a modulator counts as a predecessor
  audio(g, from(99), 1);          // missing source: ignored
  place(g, 7, "saturate");
  place(g, 5, "saturate");
  audio(g, from(5), 7);
  audio(g, from(7), 5);            // cycle: lower id first
  node_graph::Rack rack;
  rack.id = n(20);
  g.racks.push_back(rack);
  audio(g, from(2), 20);
  // Depth is one more than the deepest predecessor. Node 2 reads nodes 0, 1 and 3 at depths 0, 1
  // and 0, so it sits at 2, and rack 20 behind it at 3.
  const auto depths = node_depths(g);
  const std::map<NodeId, std::uint32_t> expected = {
      {n(0), 0}, {n(1), 1}, {n(2), 2}, {n(3), 0}, {n(5), 0}, {n(7), 1}, {n(20), 3}};
  // The whole map is compared, so an entry for the missing node 99 would also fail the test.
  EXPECT_EQ(depths, expected);
}

}  // namespace
}  // namespace tovix::graph_compile
