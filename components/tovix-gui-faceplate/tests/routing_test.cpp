/*
 * Checks how routing_map turns a faceplate's topology into a schematic: where the boxes stand,
 * which flags they carry, and which pairs of boxes are joined. A Builder gathers control rows,
 * audio edges and modulation routes in a FaceplateState, derives the topology from that surface,
 * and passes it on with the presence entries and an optional selection. The last test draws the
 * whole pane headlessly instead and looks at its texts, access labels and scroll areas.
 */
#include "tovix/gui_faceplate/routing.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "face_fixture.hpp"

namespace gf = tovix::gui_faceplate;
namespace fp = tovix::faceplate;
namespace d = tovix::design;
namespace topo = tovix::faceplate_topology;
namespace w = tovix::gui_widgets::face;
using namespace gf::testing;
using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;

namespace {

// The adders return the builder itself, so a graph reads as one chain. The order of the calls
// matters, because the tests address boxes by their position in the schematic.
struct Builder {
  fp::FaceplateState s;
  // The label is stored as the row's module, which is what the map shows as the title; the
  // control's own label is "Amount" on every row.
  Builder& node(std::string lane, std::uint32_t index, std::string label, std::uint32_t depth,
                OpCategory category = OpCategory::Filter) {
    s.surface.controls.push_back(row(std::move(lane), index, std::move(label), "Amount", number("amount", 0.5, 0, 1), category, depth));
    return *this;
  }
  Builder& audio(std::string lane, std::uint32_t from, std::uint32_t to) {
    s.surface.audio_edges.push_back(cs::AudioEdge{std::move(lane), from, to});
    return *this;
  }
  // Both ends are node ids within the lane, not positions in the schematic.
  Builder& route(std::string lane, std::uint32_t from, std::uint32_t to) {
    s.surface.mod_routes.push_back(cs::ModRouteControl{std::move(lane), "src", "dst", "amount", 0.5, from, to});
    return *this;
  }
  [[nodiscard]] topo::FaceplateTopology topology() const { return topo::FaceplateTopology::from_surface(s.surface); }
  [[nodiscard]] w::Schematic map(std::optional<fp::NodeRef> selection = std::nullopt) const {
    return gf::routing_map(topology(), gf::presence_index(s.presence), selection);
  }
};

// Boxes are 100 × 56. They repeat every 156 across and 76 down, which leaves gaps of 56 and 20.
d::Rect box(float x0, float y0) { return d::Rect{{x0, y0}, {x0 + 100, y0 + 56}}; }

std::vector<std::string> titles(const w::Schematic& m) {
  std::vector<std::string> out;
  for (const auto& n : m.nodes) out.push_back(n.title);
  return out;
}

}  // namespace

TEST(Routing, OneLaneOfThreeDepths) {
  Builder b;
  b.node("v", 0, "Osc", 0, OpCategory::Oscillator).node("v", 1, "Filter", 1).node("v", 2, "Amp", 2, OpCategory::Amp);
  b.audio("v", 0, 1).audio("v", 1, 2);
  // The entry is keyed by lane and node id, so it reaches only the Filter box. Its 0.25 is
  // expected on the map as 0.5.
  b.s.presence = {{"v", 1, 0.25f, 1}};
  const w::Schematic m = b.map();
  // Three columns: 3 × 156 − 56 + 2 × 24 = 460. One row: 76 − 20 + 48 = 104.
  EXPECT_EQ(m.width, 460.0f);
  EXPECT_EQ(m.height, 104.0f);
  ASSERT_EQ(m.nodes.size(), 3u);
  EXPECT_EQ(m.nodes[0].rect, box(24, 24));
  EXPECT_EQ(m.nodes[1].rect, box(180, 24));
  EXPECT_EQ(m.nodes[2].rect, box(336, 24));
  EXPECT_EQ(m.edges, (Pairs{{0, 1}, {1, 2}}));
  EXPECT_FLOAT_EQ(m.nodes[1].presence, 0.5f);
  EXPECT_TRUE(m.nodes[1].alarm);
  EXPECT_FALSE(m.nodes[0].alarm);
  // Amp has the greatest depth of the only lane, which makes it the output.
  EXPECT_TRUE(m.nodes[2].emphasised);
  EXPECT_FALSE(m.nodes[1].emphasised);
  EXPECT_EQ(m.nodes[1].node, "v");
  EXPECT_EQ(m.nodes[1].index, 1u);
  EXPECT_FALSE(m.selected.has_value());
  EXPECT_EQ(b.map(fp::NodeRef{"v", 2}).selected, (std::make_pair(std::string("v"), 2u)));
}

TEST(Routing, ColumnsAreCentredVertically) {
  Builder b;
  b.node("v", 0, "A", 0).node("v", 1, "B", 0).node("v", 2, "C", 0).node("v", 3, "Out", 1);
  const w::Schematic m = b.map();
  // The gap after the last box is taken off and a margin of 24 added above and below: 228 − 20 +
  // 48 = 256.
  EXPECT_EQ(m.height, 3 * 76.0f - 20.0f + 48.0f);
  ASSERT_EQ(m.nodes.size(), 4u);
  EXPECT_EQ(m.nodes[0].rect.top(), 24.0f);
  EXPECT_EQ(m.nodes[2].rect.top(), 2 * 76.0f + 24.0f);
  EXPECT_EQ(m.nodes[3].rect, box(180, 100));  // (3 − 1) × 38 + 24

  Builder single;
  single.node("v", 0, "Only", 0);
  const w::Schematic one = single.map();
  EXPECT_EQ(one.width, 148.0f);
  EXPECT_EQ(one.height, 104.0f);
}

TEST(Routing, LanesAreBridgedAndOnlyTheLastLaneIsTheOutput) {
  Builder b;
  b.node("voice", 0, "Osc", 0, OpCategory::Oscillator).node("voice", 1, "Filter", 1);
  b.node("fx", 0, "Chorus", 0, OpCategory::Effect).node("fx", 1, "Delay", 0, OpCategory::Effect);
  b.node("fx", 2, "Env", 0, OpCategory::Envelope);  // a modulator takes no bridge
  b.audio("voice", 0, 1);
  const w::Schematic m = b.map();
  EXPECT_EQ(titles(m), (std::vector<std::string>{"Osc", "Filter", "Chorus", "Delay", "Env"}));
  // Depth restarts at 0 in each lane, so the column is the depth plus the columns of the lanes
  // before it: 336 here.
  EXPECT_EQ(m.nodes[2].rect.left(), 2 * 156.0f + 24.0f);  // the fx lane starts after voice's two columns
  // Only the first pair was declared. The other two are bridges from voice's deepest node to the
  // fx nodes at depth 0.
  EXPECT_EQ(m.edges, (Pairs{{0, 1}, {1, 2}, {1, 3}}));
  // Filter is the deepest node of its lane, but another lane follows, so it is not an output.
  EXPECT_FALSE(m.nodes[1].emphasised);
  EXPECT_TRUE(m.nodes[2].emphasised);
  EXPECT_TRUE(m.nodes[3].emphasised);
  EXPECT_FALSE(m.nodes[4].emphasised);
  // The Envelope category counts as a modulator too, not just Modulator.
  EXPECT_TRUE(m.nodes[4].modulator);
}

TEST(Routing, ModulatorsUtilitiesAndWires) {
  Builder b;
  b.node("v", 0, "Osc", 0, OpCategory::Oscillator)
      .node("v", 5, "LFO", 1, OpCategory::Modulator)
      .node("v", 1, "Filter", 1)
      .node("v", 2, "Mixer", 2, OpCategory::Utility);
  b.audio("v", 0, 1).audio("v", 1, 2).route("v", 5, 1);
  const w::Schematic m = b.map();
  EXPECT_EQ(m.width, 3 * 156.0f - 56.0f + 48.0f);  // the lane spans 3 columns
  ASSERT_EQ(titles(m), (std::vector<std::string>{"Osc", "LFO", "Filter", "Mixer"}));
  EXPECT_TRUE(m.nodes[1].modulator);
  EXPECT_FALSE(m.nodes[1].emphasised);
  EXPECT_TRUE(m.nodes[2].modulated);
  EXPECT_FALSE(m.nodes[0].modulated);
  EXPECT_TRUE(m.nodes[3].dashed);
  EXPECT_TRUE(m.nodes[3].emphasised);  // the output depth is 2
  // The route was given as ids 5 to 1; the map holds positions, LFO at 1 and Filter at 2.
  EXPECT_EQ(m.mod_edges, (Pairs{{1, 2}}));

  // Edges whose ends have no box are dropped.
  topo::FaceplateTopology t = b.topology();
  t.edges.push_back(cs::AudioEdge{"v", 0, 42});
  // Ids 0 and 1 do exist in lane "v", so this wire is dropped only if the lane is part of the
  // lookup.
  t.mod_wires.push_back(topo::ModEdge{"w", "a", "b", "x", 1.0, 0, 1});
  const w::Schematic dropped = gf::routing_map(t, {}, std::nullopt);
  EXPECT_EQ(dropped.edges, m.edges);
  EXPECT_EQ(dropped.mod_edges, m.mod_edges);
}

TEST(Routing, ThePaneShowsTheMapAndTheSelectedNode) {
  Builder b;
  b.node("v", 0, "Osc", 0, OpCategory::Oscillator).node("v", 1, "Filter", 1).node("v", 5, "LFO", 0, OpCategory::Modulator);
  b.route("v", 5, 1);
  gf::ViewState view;
  view.mode = gf::MODE_ROUTING;
  const Frame plain = render(b.s, view);
  EXPECT_TRUE(plain.drew("TOPOLOGY \u2014 click a node to edit"));
  EXPECT_NE(plain.access("region:routing"), nullptr);
  EXPECT_EQ(plain.access("region:routing-detail"), nullptr);

  view.selection = fp::NodeRef{"v", 1};
  const Frame filter = render(b.s, view);
  ASSERT_NE(filter.access("region:routing-detail"), nullptr);
  EXPECT_NE(filter.access("shelf:Filter"), nullptr);
  EXPECT_NE(filter.access("Close"), nullptr);

  // A modulator gets a hint in place of its shelf, while Close stays so the selection can still be
  // left.
  view.selection = fp::NodeRef{"v", 5};
  const Frame lfo = render(b.s, view);
  EXPECT_TRUE(lfo.drew("Modulation source \u2014 edit it in the MOD dock"));
  EXPECT_EQ(lfo.access("shelf:LFO"), nullptr);
  EXPECT_NE(lfo.access("Close"), nullptr);
  // A selection can outlive its node; the pane must then still draw, and falls back to the same
  // hint.
  view.selection = fp::NodeRef{"v", 77};  // gone
  EXPECT_TRUE(render(b.s, view).drew("Modulation source \u2014 edit it in the MOD dock"));

  Builder only_sources;
  only_sources.node("v", 5, "LFO", 0, OpCategory::Modulator);
  // Clears the selection left by the steps above, so the empty map is judged without a detail
  // pane.
  view.selection.reset();
  const Frame empty = render(only_sources.s, view);
  EXPECT_TRUE(empty.drew("No signal graph to route."));
  EXPECT_EQ(empty.scroll_area_at({FACE_WIDTH / 2, FACE_HEIGHT / 2}).has_value(), false);
}
