/*
 * Exercises the derivation of a faceplate topology from a control surface. The tests chain calls
 * on `Surface`, which appends controls, audio edges and modulation routes to one `ControlSurface`,
 * and `topology()` hands the result to `FaceplateTopology::from_surface`. The free helpers reduce
 * edges and node lists to bare indices, so an expectation fits on one line and also checks order.
 * A graph node counts as shown once a control names it; an index that occurs only in edges or
 * routes stands for a hidden node.
 */
#include "tovix/faceplate_topology/topology.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace cs = tovix::control_surface;
using namespace tovix::faceplate_topology;
using C = OpCategory;

namespace {

// A surface of one spec node "v" built up control by control.
struct Surface {
  cs::ControlSurface s;

  // The order of calls matters: the first control given for an index names the node, and first
  // appearances set its `order`. Every control has the label "knob", so the node labels the tests
  // expect, such as "Osc", come from `module`.
  Surface& control(std::uint32_t index, std::string module, std::uint32_t depth, C category, std::string graph = "v") {
    cs::SurfaceControl c;
    c.graph = std::move(graph);
    c.node_id = index;
    c.module = std::move(module);
    c.label = "knob";
    c.depth = depth;
    c.category = category;
    s.controls.push_back(std::move(c));
    return *this;
  }
  // Neither end needs a control. Leaving one out is how a test makes a hidden node.
  Surface& audio(std::uint32_t from, std::uint32_t to, std::string graph = "v") {
    s.audio_edges.push_back(cs::AudioEdge{std::move(graph), from, to});
    return *this;
  }
  // Routes always belong to spec node "v". The source and target labels are the same for every
  // route unless passed, so a test that must tell two routes apart by label has to name them.
  Surface& route(std::uint32_t from, std::uint32_t to, std::string arg, double amount = 0.5,
                 std::string source = "src", std::string target = "dst") {
    s.mod_routes.push_back(cs::ModRouteControl{"v", std::move(source), std::move(target), std::move(arg), amount, from, to});
    return *this;
  }
  [[nodiscard]] FaceplateTopology topology() const { return FaceplateTopology::from_surface(s); }
};

// Drops the spec node id, so it suits surfaces with a single spec node. A test that mixes "v" and
// "w" has to compare whole edges instead.
std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs(const std::vector<cs::AudioEdge>& edges) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const auto& e : edges) out.emplace_back(e.from, e.to);
  return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs(const std::vector<ModEdge>& edges) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const auto& e : edges) out.emplace_back(e.from, e.to);
  return out;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the
// membership.
std::vector<std::uint32_t> indices(const std::vector<const TopoNode*>& nodes) {
  std::vector<std::uint32_t> out;
  for (const TopoNode* n : nodes) out.push_back(n->index);
  return out;
}

using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

}  // namespace

TEST(Topology, AnEmptySurfaceGivesNothing) {
  const FaceplateTopology t = Surface{}.topology();
  // With no controls, edges or routes the result equals a default-constructed topology, so no
  // placeholder node or layer appears.
  EXPECT_EQ(t, FaceplateTopology{});
  EXPECT_TRUE(t.layers().empty());
  EXPECT_TRUE(t.schematic_nodes().empty());
}

TEST(Topology, TheFirstControlOfANodeNamesIt) {
  const FaceplateTopology t = Surface{}
                                  .control(4, "Filter", 2, C::Filter)
                                  .control(4, "Other", 7, C::Effect)
                                  .control(1, "Oscillator", 0, C::Oscillator)
                                  .topology();
  ASSERT_EQ(t.nodes.size(), 2u);
  // Sorted by depth; `order` is the place of first appearance.
  EXPECT_EQ(t.nodes[0], (TopoNode{"v", "Oscillator", 1, 1, 0, C::Oscillator}));
  // Node 4 was named first, hence order 0, and keeps the label, depth 2 and category of that first
  // control. The later "Other" at depth 7 changes nothing. Node 1 sorts ahead of it by depth
  // although its order is 1.
  EXPECT_EQ(t.nodes[1], (TopoNode{"v", "Filter", 0, 4, 2, C::Filter}));
}

TEST(Topology, AudioEdgesCollapseThroughHiddenNodes) {
  // osc 0 -> hidden 1 -> filter 2; hidden 1 also splits to filter 3; a diamond 0 -> 4 -> 2 and
  // 0 -> 5 -> 2 reaches filter 2 twice.
  const FaceplateTopology t = Surface{}
                                  .control(0, "Osc", 0, C::Oscillator)
                                  .control(2, "Lowpass", 1, C::Filter)
                                  .control(3, "Highpass", 1, C::Filter)
                                  .audio(0, 1)
                                  .audio(1, 2)
                                  .audio(1, 3)
                                  .audio(0, 4)
                                  .audio(4, 2)
                                  .audio(0, 5)
                                  .audio(5, 2)
                                  .topology();
  // Nodes 1, 4 and 5 have no control, so paths run through them until they meet a shown node.
  // Filter 2 is reached by way of 1, 4 and 5 but yields a single edge from 0.
  EXPECT_EQ(pairs(t.edges), (Pairs{{0, 2}, {0, 3}}));

  // A plain chain through one hidden utility gives the one edge.
  const FaceplateTopology chain =
      Surface{}.control(0, "Osc", 0, C::Oscillator).control(2, "Lowpass", 1, C::Filter).audio(0, 1).audio(1, 2).topology();
  EXPECT_EQ(pairs(chain.edges), (Pairs{{0, 2}}));
  // Edges of another spec node never mix with these, and a cycle back to the start is no edge.
  const FaceplateTopology loop = Surface{}
                                     .control(0, "Osc", 0, C::Oscillator)
                                     .control(0, "Osc", 0, C::Oscillator, "w")
                                     .control(2, "Lowpass", 1, C::Filter, "w")
                                     .audio(0, 1)
                                     .audio(1, 0)
                                     .audio(0, 2, "w")
                                     .topology();
  // In "v" the path 0 to 1 to 0 only returns to its start and gives nothing. Index 0 exists in
  // both spec nodes, so the one edge left must carry "w".
  ASSERT_EQ(loop.edges.size(), 1u);
  EXPECT_EQ(loop.edges[0], (cs::AudioEdge{"w", 0, 2}));
}

TEST(Topology, ModulationSourcesAreInlineWithExactlyOneTarget) {
  const FaceplateTopology t = Surface{}
                                  .control(0, "Osc", 0, C::Oscillator)
                                  .control(2, "Lowpass", 1, C::Filter)
                                  .control(5, "Amp Env", 0, C::Envelope)    // two routes, one target
                                  .control(6, "LFO", 0, C::Modulator)       // two arguments
                                  .control(7, "Mod Env", 0, C::Envelope)    // two nodes
                                  .control(8, "Idle", 0, C::Modulator)      // no route
                                  .route(5, 2, "cutoff_hz", 0.25)
                                  .route(5, 2, "cutoff_hz", 0.75)
                                  .route(6, 2, "cutoff_hz")
                                  .route(6, 2, "q")
                                  .route(7, 0, "gain")
                                  .route(7, 2, "gain")
                                  .topology();
  // Only node 5 qualifies: both its routes share target 2 and argument cutoff_hz. Node 6 differs
  // in the argument, node 7 in the target, and node 8 has no route at all.
  ASSERT_EQ(t.inline_mods.size(), 1u);
  EXPECT_EQ(t.inline_mods[0].modulator.label, "Amp Env");
  EXPECT_EQ(t.inline_mods[0].arg, "cutoff_hz");
  EXPECT_EQ(t.inline_mods[0].target, 2u);
  EXPECT_EQ(t.inline_mods[0].amount, 0.25);  // the first route's
  std::vector<std::string> mods;
  for (const TopoNode& n : t.modulators) mods.push_back(n.label);
  // The sources that are not inline stay here in order of first appearance, including one without
  // a route.
  EXPECT_EQ(mods, (std::vector<std::string>{"LFO", "Mod Env", "Idle"}));
  // Edges keep one entry per route without merging: two each from nodes 5, 6 and 7.
  EXPECT_EQ(t.mod_edges.size(), 6u);
  // Only the oscillator and the filter count as signal nodes; envelopes and modulators go to
  // `inline_mods` or `modulators` instead.
  EXPECT_EQ(t.nodes.size(), 2u);
  // Every shown node once, by (depth, order): the sources at depth 0 keep their first-appearance
  // order around the oscillator.
  EXPECT_EQ(indices(t.schematic_nodes()), (std::vector<std::uint32_t>{0, 5, 6, 7, 8, 2}));
}

TEST(Topology, ModulationWiresAttachToShownNodes) {
  // LFO 0 (shown) feeds a hidden scaler 1, whose output modulates hidden 3 that feeds nothing;
  // 3 is fed by the shown filter 2.
  const FaceplateTopology t = Surface{}
                                  .control(0, "LFO", 0, C::Modulator)
                                  .control(2, "Lowpass", 1, C::Filter)
                                  .control(4, "Osc", 0, C::Oscillator)
                                  .audio(0, 1)
                                  .audio(2, 3)
                                  .route(1, 3, "gain")
                                  .route(1, 4, "freq_hz", 0.1, "first", "osc")
                                  .route(1, 4, "freq_hz", 0.9, "second", "osc")
                                  .route(0, 0, "rate_hz")
                                  .route(9, 2, "q")
                                  .topology();
  // Route 1 to 3 has two hidden ends. Its source is traced back to LFO 0, and its target, which
  // feeds nothing, falls back to filter 2 that feeds it, giving {0, 2}. Both routes 1 to 4 become
  // {0, 4}. The route 0 to 0 starts and ends on the same node and draws no wire.
  EXPECT_EQ(pairs(t.mod_wires), (Pairs{{0, 2}, {0, 4}}));
  // An ASSERT, so that a wrong count ends the test before element 1 is read.
  ASSERT_EQ(t.mod_wires.size(), 2u);
  // Two routes that collapse alike give one wire with the first route's labels and amount.
  EXPECT_EQ(t.mod_wires[1].source_label, "first");
  EXPECT_EQ(t.mod_wires[1].amount, 0.1);
  // A route from a node nothing feeds stands in the edges but draws no wire.
  EXPECT_EQ(t.mod_edges.size(), 5u);
}

TEST(Topology, LayersHoldSignalNodesByDepth) {
  const FaceplateTopology t = Surface{}
                                  .control(0, "Osc", 0, C::Oscillator)
                                  .control(1, "A", 2, C::Filter)
                                  .control(2, "B", 2, C::Effect)
                                  .control(3, "Env", 1, C::Envelope)
                                  .topology();
  const auto layers = t.layers();
  // The deepest signal node is at depth 2, which makes layers 0, 1 and 2.
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(indices(layers[0]), (std::vector<std::uint32_t>{0}));
  // The envelope at depth 1 is no signal node, yet its layer stays as an empty entry, so a
  // position in `layers` equals the depth.
  EXPECT_TRUE(layers[1].empty());
  EXPECT_EQ(indices(layers[2]), (std::vector<std::uint32_t>{1, 2}));
}
