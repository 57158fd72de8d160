/*
 * Turns a faceplate topology into a drawable schematic and wraps it in the pane that shows it. The
 * map is built in passes that depend on one another: nodes are grouped into lanes by name, lanes
 * are sorted and given column offsets, nodes are dropped into columns, and then boxes are placed
 * and wired by their index in the box list. The pane puts that map in a scroll area and, when a
 * node is selected, adds a strip below it with that node's sound controls. Nothing here keeps
 * state between calls; selection and presence come in as arguments.
 */
#include "tovix/gui_faceplate/routing.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "elements.hpp"
#include "tovix/gui_faceplate/fields.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::gui_faceplate {

namespace n = tovix::numeric;
namespace w = tovix::gui_widgets::face;
namespace topo = tovix::faceplate_topology;
using design::Rect;

namespace {

// What the detail strip's shelf gets less than the width: the pane's insets, the shelf's inset
// and heading column, and a margin.
constexpr float DETAIL_RESERVE = 32.0f + 24.0f + 108.0f + 16.0f;

// One run of adjacent columns for the nodes that share a name. The node pointers are borrowed from
// the topology, so a lane must not outlive it. `offset` is the lane's first column on the map, and
// `output_depth` is the deepest sound node, which can be less than the deepest node when a
// modulation source sits further right.
struct Lane {
  std::string_view name;
  std::vector<const topo::TopoNode*> nodes;
  std::size_t first_order{0};
  std::uint32_t columns{1};
  std::uint32_t output_depth{0};
  std::uint32_t offset{0};
};

bool is_sound(const topo::TopoNode& t) noexcept { return !topo::is_mod_source(t.category); }

}  // namespace

w::Schematic routing_map(const topo::FaceplateTopology& topology, const PresenceIndex& presence,
                         const std::optional<NodeRef>& selection) {
  // Lanes in the order their names first appear, then by their earliest node.
  std::vector<Lane> lanes;
  // Maps a lane name to its index in `lanes`. The indices are valid only until the sort below,
  // which is why they are written again after it.
  std::unordered_map<std::string_view, std::size_t> lane_of;
  for (const topo::TopoNode* t : topology.schematic_nodes()) {
    const auto [it, inserted] = lane_of.try_emplace(t->node, lanes.size());
    if (inserted) lanes.push_back(Lane{t->node, {}, 0, 1, 0, 0});
    lanes[it->second].nodes.push_back(t);
  }
  for (Lane& lane : lanes) {
    // Starts from a real node's order, because starting from 0 would pin the minimum at 0 for each
    // lane.
    std::size_t first = lane.nodes.empty() ? 0 : lane.nodes.front()->order;
    std::uint32_t deepest_node = 0;
    for (const topo::TopoNode* t : lane.nodes) {
      first = std::min(first, t->order);
      deepest_node = std::max(deepest_node, t->depth);
      if (is_sound(*t)) lane.output_depth = std::max(lane.output_depth, t->depth);
    }
    lane.first_order = first;
    // Depth counts from 0, so a deepest node at depth 2 needs 3 columns.
    lane.columns = deepest_node + 1;
  }
  // The stable sort keeps lanes with an equal first order in the order their names appeared.
  std::stable_sort(lanes.begin(), lanes.end(), [](const Lane& a, const Lane& b) { return a.first_order < b.first_order; });
  // Lanes are laid side by side: widths of 3 and 2 columns give offsets 0 and 3 and a total of 5,
  // so a node at depth 1 in the second lane lands in column 4.
  std::uint32_t offset = 0;
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    lanes[i].offset = offset;
    offset += lanes[i].columns;
    lane_of[lanes[i].name] = i;
  }
  // At least one column, so that an empty topology still gives a map with a size.
  const std::uint32_t column_count = std::max<std::uint32_t>(offset, 1);

  // Columns of boxes, each node in schematic order.
  std::vector<std::vector<const topo::TopoNode*>> columns(column_count);
  for (const topo::TopoNode* t : topology.schematic_nodes()) {
    const Lane& lane = lanes[lane_of.at(t->node)];
    columns[lane.offset + t->depth].push_back(t);
  }
  // The tallest column sets the height of the map; shorter ones are centred against it, and `rows
  // - count` below cannot go under zero.
  std::size_t rows = 1;
  for (const auto& c : columns) rows = std::max(rows, c.size());

  w::Schematic map;
  std::unordered_map<NodeRef, std::size_t, NodeRefHash> position;
  std::unordered_map<NodeRef, bool, NodeRefHash> modulated;
  // Marks the targets of modulation. This reads `mod_edges`, while the wires drawn further down
  // come from `mod_wires`, so a box can be marked without a wire ending at it.
  for (const topo::ModEdge& e : topology.mod_edges) modulated[NodeRef{e.node, e.to}] = true;
  const std::string_view last_lane = lanes.empty() ? std::string_view{} : lanes.back().name;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const std::size_t count = columns[c].size();
    for (std::size_t k = 0; k < count; ++k) {
      const topo::TopoNode& t = *columns[c][k];
      const float x0 = static_cast<float>(c) * ROUTING_COLUMN_PITCH + ROUTING_MARGIN;
      // Half of the missing rows goes above the column: with 4 rows and 2 boxes, the first box
      // starts one row pitch down.
      const float y0 = static_cast<float>(k) * ROUTING_ROW_PITCH +
                       static_cast<float>(rows - count) * ROUTING_ROW_PITCH * 0.5f + ROUTING_MARGIN;
      const NodeRef ref{t.node, t.index};
      const Presence p = presence_of(presence, ref);
      const Lane& lane = lanes[lane_of.at(t.node)];
      w::SchNode box;
      box.title = t.label;
      box.node = t.node;
      box.index = t.index;
      box.presence = p.level;
      box.alarm = p.alarm;
      box.rect = Rect{{x0, y0}, {x0 + ROUTING_BOX_WIDTH, y0 + ROUTING_BOX_HEIGHT}};
      box.dashed = t.category == control_surface::OpCategory::Utility;
      // Marks the end of the sound path: the deepest sound nodes of the last lane. The sound test
      // is needed because a lane with modulation sources alone keeps an output depth of 0, which
      // those sources could match.
      box.emphasised = is_sound(t) && t.node == last_lane && t.depth == lane.output_depth;
      box.modulated = modulated.contains(ref);
      box.modulator = !is_sound(t);
      // The index is taken before the push, so it is the slot the box is about to fill. Edges
      // refer to boxes by this index, so `map.nodes` must not be reordered afterwards.
      position.emplace(ref, map.nodes.size());
      map.nodes.push_back(std::move(box));
    }
  }

  const auto box_of = [&](std::string_view node, std::uint32_t index) -> std::optional<std::size_t> {
    const auto it = position.find(NodeRef{std::string(node), index});
    if (it == position.end()) return std::nullopt;
    return it->second;
  };
  for (const auto& e : topology.edges) {
    const auto a = box_of(e.graph, e.from);
    const auto b = box_of(e.graph, e.to);
    // An edge with an end that has no box is dropped.
    if (a && b) map.edges.emplace_back(*a, *b);
  }
  // Joins neighbouring lanes: each sound node at a lane's output depth is wired to each sound node
  // at depth 0 of the next, so 2 outputs and 2 inputs give 4 edges. Writing the test as `i + 1 <
  // size` also keeps it from wrapping when there are no lanes.
  for (std::size_t i = 0; i + 1 < lanes.size(); ++i) {
    for (const topo::TopoNode* out : lanes[i].nodes) {
      if (!is_sound(*out) || out->depth != lanes[i].output_depth) continue;
      for (const topo::TopoNode* in : lanes[i + 1].nodes) {
        if (!is_sound(*in) || in->depth != 0) continue;
        // The lookups can be dereferenced unchecked because the nodes in the lanes are the ones
        // given boxes above.
        map.edges.emplace_back(*box_of(out->node, out->index), *box_of(in->node, in->index));
      }
    }
  }
  for (const topo::ModEdge& e : topology.mod_wires) {
    const auto a = box_of(e.node, e.from);
    const auto b = box_of(e.node, e.to);
    if (a && b) map.mod_edges.emplace_back(*a, *b);
  }
  if (selection) map.selected = std::make_pair(selection->node, selection->index);
  map.width = static_cast<float>(column_count) * ROUTING_COLUMN_PITCH - 56.0f + 48.0f;
  map.height = static_cast<float>(rows) * ROUTING_ROW_PITCH - 20.0f + 48.0f;
  return map;
}

// Builds the pane from the map and the optional detail strip. `width` matters just for the strip,
// whose shelf gets what is left after the reserve of 180: a width of 900 leaves 720.
ElementPtr routing_pane(const FaceplateState& s, const topo::FaceplateTopology& topology,
                        const std::optional<NodeRef>& selection, float width) {
  auto pane = el::stack(el::COLUMN, el::STRETCH, el::GAP_8).child(el::text("TOPOLOGY \u2014 click a node to edit", el::CAPTION));
  const auto layers = topology.layers();
  // Also true when there are no layers at all, so an empty topology takes this branch too.
  if (std::all_of(layers.begin(), layers.end(), [](const auto& l) { return l.empty(); })) {
    return el::boxed(std::move(pane).child(el::text("No signal graph to route.", el::NOTE)));
  }
  w::Schematic map = routing_map(topology, presence_index(s.presence), selection);
  // Read before the map is moved into its box on the next line. With a selection the extent is 0
  // instead of the map's own height.
  const float extent = selection ? 0.0f : map.height;
  el::add_flex(pane, el::boxed(el::Scroll::both("topology-map", el::boxed(std::move(map)), extent)), 1.0f);
  if (!selection) return el::boxed(std::move(pane));

  // The selected node's sound controls; a modulation source is edited in the dock instead.
  Group chosen;
  for (std::size_t i = 0; i < s.surface.controls.size(); ++i) {
    const auto& c = s.surface.controls[i];
    // The group holds indices into `surface.controls`, not the controls themselves. Modulation
    // controls are left out, so a selected modulation source leaves the group empty and gets the
    // note below.
    if (!topo::is_mod_source(c.category) && node_ref(c) == *selection) chosen.push_back(i);
  }
  ElementPtr detail = chosen.empty() ? el::text("Modulation source \u2014 edit it in the MOD dock", el::NOTE)
                                     : node_editor_shelf(s, topology.nodes, chosen, width - DETAIL_RESERVE);
  auto strip = el::stack(el::ROW, el::START, el::GAP_8).flex(std::move(detail), 1.0f).child(std::make_unique<w::DismissButton>());
  return el::boxed(std::move(pane).child(el::region("region:routing-detail", el::boxed(std::move(strip)))));
}

}  // namespace tovix::gui_faceplate
