/*
 * Builds the whole faceplate as an element tree from a state snapshot, the view's choices and a
 * width. faceplate groups the surface's controls by node, derives the topology once, picks a body
 * by mode and stacks it between header and footer. Groups hold indices into s.surface.controls
 * rather than copies, so they mean something only beside that same vector. NodeRef is the key that
 * ties controls, presence readings, topology nodes, the focused module and the active tab
 * together. Nothing is kept between calls, so a changed snapshot or view shows once faceplate runs
 * again.
 */
#include "tovix/gui_faceplate/face.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <variant>

#include "elements.hpp"
#include "tovix/gui_faceplate/dock.hpp"
#include "tovix/gui_faceplate/fields.hpp"
#include "tovix/gui_faceplate/routing.hpp"
#include "tovix/gui_widgets/face/matrix.hpp"
#include "tovix/gui_widgets/face/preset_bar.hpp"
#include "tovix/gui_widgets/face/status.hpp"
#include "tovix/gui_widgets/face/voicing.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::gui_faceplate {

namespace n = tovix::numeric;
namespace cs = tovix::control_surface;
namespace w = tovix::gui_widgets::face;
namespace topo = tovix::faceplate_topology;
using cs::OpCategory;
using cs::SurfaceControl;

namespace {

// Also the width given to the MACROS label, so the reserve below stays in step with what is drawn.
constexpr float MACRO_CAPTION_WIDTH = 65.0f;
constexpr float MACRO_GAP = 12.0f;
// The strip's panel inset and the gap before the fields.
constexpr float MACRO_STRIP_RESERVE = 8.0f + MACRO_CAPTION_WIDTH + MACRO_GAP;
// Goes into the scroll's own height and into the strip's height alike; the two must grow together
// or the bar would take its room from the fields.
constexpr float MACRO_SCROLL_BAR = 12.0f;
// What the rack's shelf gets less than the width: the tower, the gap, the shelf's inset and
// heading column, and a margin.
constexpr float RACK_RESERVE = TOWER_WIDTH + 12.0f + 24.0f + 108.0f + 16.0f;
// The OUTPUT section wraps at this fixed width, since global_body is not handed the face's width.
constexpr float OUTPUT_WRAP_WIDTH = 1000.0f;
constexpr float VOICING_HEIGHT = 134.0f;
constexpr float OUTPUT_HEIGHT = 118.0f;

// Both words are literals, so the returned view stays valid for the life of the program.
std::string_view kind_word(const FaceplateState& s) noexcept { return s.is_synth ? "SYNTH" : "EFFECT"; }

// header calls this twice with the same state; the two bars differ in the history flag alone.
w::PresetBar preset_bar(const FaceplateState& s, const ViewState& view, bool history) {
  w::PresetBar bar;
  bar.save_name = view.save_name;
  bar.preset_names = s.preset_names;
  bar.load_name = view.load_name;
  bar.preset_filter = view.preset_filter;
  bar.diagnostics_enabled = s.diagnostics_enabled;
  bar.history = history;
  return bar;
}

ElementPtr header(const FaceplateState& s, const ViewState& view) {
  auto title = el::stack(el::ROW, el::CENTRE, el::GAP_8).child(el::text(s.name, el::TITLE)).child(el::text(std::string(kind_word(s)), el::NOTE));
  if (s.instance_id) el::add(title, std::make_unique<w::McpChip>(*s.instance_id));
  // The flexed spacer takes up the leftover width, which pushes the mode tabs to the far end of
  // the row.
  return el::boxed(el::stack(el::ROW, el::CENTRE, el::GAP_8)
                       .child(el::boxed(std::move(title)))
                       .child(el::boxed(preset_bar(s, view, false)))
                       .child(el::boxed(preset_bar(s, view, true)))
                       .flex(el::spacer(), 1.0f)
                       .child(std::make_unique<w::ModeTabs>(!s.is_synth, view.mode)));
}

ElementPtr footer(const FaceplateState& s) {
  return el::boxed(el::stack(el::ROW, el::CENTRE, el::GAP_12)
                       .child(el::text(std::string(kind_word(s)), el::NOTE))
                       .child(std::make_unique<w::TransportStrip>(s.transport))
                       .flex(el::spacer(), 1.0f)
                       .child(std::make_unique<w::DiagBar>(s.diagnostics)));
}

// ---- SOUND / CHAIN -----------------------------------------------------------------------------

bool is_synced_rate_slot(const FaceplateState& s, const std::string& slot) {
  // bound_slot is optional, and an empty one compares unequal to every name, so a rate without a
  // slot does not match.
  return std::any_of(s.surface.controls.begin(), s.surface.controls.end(), [&](const SurfaceControl& c) {
    const auto* rate = std::get_if<cs::RateOrSync>(&c.render);
    return rate != nullptr && rate->bound_slot == slot;
  });
}

// Shows the authored slots, or returns null when there are none; sound_body tests for that. The
// strip holds pointers into s.slots, which stay valid because the state is const for the whole
// call.
ElementPtr macro_strip(const FaceplateState& s, float width) {
  std::vector<const faceplate::SlotState*> strip;
  for (const auto& slot : s.slots) {
    if (slot.origin == spec::BindingOrigin::Authored) strip.push_back(&slot);
  }
  if (strip.empty()) return nullptr;
  float knob_height = MACRO_KNOB_HEIGHT;
  std::vector<ElementPtr> fields;
  for (const auto* slot : strip) {
    fields.push_back(macro_field(*slot, s));
    // One such slot is enough to raise the whole strip, because its field stacks a sync toggle
    // under the control and the fields share one row.
    if (is_synced_rate_slot(s, slot->slot)) knob_height = MACRO_SYNCED_HEIGHT;
  }
  // A width of 600 leaves 600 - 85 = 515 points for the fields. A width under 85 makes this
  // negative, which leads to the scroll branch, where it is held at 0.
  const float available = width - MACRO_STRIP_RESERVE;
  const auto count = static_cast<float>(strip.size());
  // The gaps are one fewer than the fields: 4 fields need four field widths plus 3 x 12 = 36
  // points.
  const float needed = count * MACRO_FIELD_WIDTH + n::max(count - 1.0f, 0.0f) * MACRO_GAP;
  ElementPtr container;
  float extra = 0.0f;
  if (needed > available) {
    auto row = el::stack(el::ROW, el::START, el::GAP_12).children(std::move(fields));
    // The scroll keeps to the strip's width, so the fields beyond it scroll into view.
    container = el::sized(n::max(available, 0.0f), std::nullopt,
                          std::make_unique<el::Scroll>("macro-strip-overflow", el::boxed(std::move(row)),
                                                       MACRO_SCROLL_BAR + knob_height, el::HORIZONTAL));
    extra = MACRO_SCROLL_BAR;
  } else {
    // Reached when the fields fit side by side, so no height is added for a scroll bar.
    container = std::make_unique<el::Wrap>(std::move(fields), available, el::GAP_12, el::GAP_12);
  }
  auto row = el::stack(el::ROW, el::CENTRE, el::GAP_12)
                 .child(el::sized(MACRO_CAPTION_WIDTH, std::nullopt, el::text("MACROS", el::CAPTION)))
                 .child(std::move(container));
  auto panel = el::panel(el::boxed(std::move(row)), el::GAP_4);
  // The 8 points cover the panel's GAP_4 padding above and below the row.
  auto scoped = std::make_unique<el::IdScope>("macro-strip", el::sized(std::nullopt, knob_height + extra + 8.0f, std::move(panel)));
  return el::region("region:macros", std::move(scoped));
}

// Draws one rail item per group, in the order given. `selected` is a place in that same order, so
// main_row has to sort before it picks. No group may be empty, because its first control names the
// module.
ElementPtr tower(const FaceplateState& s, const topo::FaceplateTopology& topology, std::span<const Group> groups,
                 std::size_t selected) {
  const auto& controls = s.surface.controls;
  // Indexed once before the loop, so that a module's reading is a hash lookup rather than a scan
  // of s.presence.
  const PresenceIndex presence = presence_index(s.presence);
  auto rail = el::stack(el::COLUMN, el::STRETCH, el::GAP_4);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const SurfaceControl& first = controls[groups[g].front()];
    const NodeRef ref = node_ref(first);
    const Presence p = presence_of(presence, ref);
    auto item = std::make_unique<w::RailItem>();
    item->title = first.module;
    item->subtitle = module_subtitle(controls, groups[g]);
    item->node = spec::SpecNodeId(ref.node);
    item->index = ref.index;
    item->presence = p.level;
    item->alarm = p.alarm;
    item->selected = g == selected;
    // A module counts as modulated when at least one modulation edge ends on its node; both halves
    // of the reference must match.
    item->modulated = std::any_of(topology.mod_edges.begin(), topology.mod_edges.end(),
                                  [&](const topo::ModEdge& e) { return e.node == ref.node && e.to == ref.index; });
    // A module without a power toggle is shown as on.
    item->power = power_of(controls, groups[g]).value_or(true);
    el::add(rail, std::move(item));
  }
  auto column = el::stack(el::COLUMN, el::STRETCH, el::GAP_4)
                    .child(el::text("SIGNAL", el::CAPTION))
                    .child(std::make_unique<el::Scroll>("signal-rail", el::boxed(std::move(rail)), SIGNAL_RAIL_HEIGHT, el::VERTICAL));
  return el::sized(TOWER_WIDTH, MAIN_ROW_HEIGHT, el::region("region:tower", el::panel(el::boxed(std::move(column)), el::GAP_12)));
}

ElementPtr main_row(const FaceplateState& s, const ViewState& view, const topo::FaceplateTopology& topology, float width) {
  const auto& controls = s.surface.controls;
  std::vector<Group> groups = group_audio(controls);
  // This early return also protects groups[selected] further down, which needs at least one group.
  if (groups.empty()) {
    auto hint = el::stack(el::COLUMN, el::CENTRE, el::GAP_4)
                    .flex(el::spacer(), 1.0f)
                    .child(el::text("No controls yet", el::MONO))
                    .child(el::text("Author this tovix over MCP \u2014 copy the instance id from the header.", el::NOTE))
                    .flex(el::spacer(), 1.0f);
    return el::sized(std::nullopt, MAIN_ROW_HEIGHT, el::region("region:rack", el::panel(el::boxed(std::move(hint)), el::GAP_12)));
  }
  const auto key = [&](const Group& g) {
    const SurfaceControl& c = controls[g.front()];
    // Depth is compared first and rank settles ties. A filter at depth 1 has the key (1, 2): it
    // follows an oscillator at depth 1, (1, 0), but precedes an oscillator at depth 2, (2, 0).
    return std::make_tuple(depth_of(topology.nodes, node_ref(c)), module_rank(c.category));
  };
  // Stable, so modules with equal depth and rank keep the order of the surface's controls and do
  // not swap places between rebuilds.
  std::stable_sort(groups.begin(), groups.end(), [&](const Group& a, const Group& b) { return key(a) < key(b); });
  // Without a focus, or with one that names no audio node, the first module of the sorted rail is
  // shown.
  std::size_t selected = 0;
  if (view.focus) {
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if (node_ref(controls[groups[g].front()]) == *view.focus) {
        selected = g;
        break;
      }
    }
  }
  ElementPtr rack = el::sized(std::nullopt, MAIN_ROW_HEIGHT,
                              el::region("region:rack", node_editor_shelf(s, topology.nodes, groups[selected], width - RACK_RESERVE)));
  // RACK_RESERVE has already taken the tower and this gap out of the shelf's width, so a change to
  // the row's spacing belongs there too.
  return el::boxed(el::stack(el::ROW, el::START, el::GAP_12).child(tower(s, topology, groups, selected)).flex(std::move(rack), 1.0f));
}

ElementPtr sound_body(const FaceplateState& s, const ViewState& view, const topo::FaceplateTopology& topology,
                      const std::optional<NodeRef>& active_tab, std::span<const Group> mod_groups, float width) {
  auto body = el::stack(el::COLUMN, el::STRETCH, el::GAP_4);
  // When there is no strip the main row moves up to the top of the body.
  if (ElementPtr strip = macro_strip(s, width)) el::add(body, std::move(strip));
  return el::boxed(std::move(body).child(main_row(s, view, topology, width)).child(dock_band(s, active_tab, mod_groups, width)));
}

// ---- MATRIX and GLOBAL ---------------------------------------------------------------------------

ElementPtr matrix_body(const FaceplateState& s, const topo::FaceplateTopology& topology, const std::optional<NodeRef>& active_tab,
                       std::span<const Group> mod_groups, float width) {
  ElementPtr content;
  // Without edges a note takes the grid's place; the dock below is drawn either way.
  if (topology.mod_edges.empty()) {
    content = el::text("No modulation routes yet.", el::NOTE);
  } else {
    content = el::accessible("matrix:grid", el::ROLE_REGION, el::boxed(w::MatrixGrid::from_topology(topology.mod_edges)));
  }
  auto column = el::stack(el::COLUMN, el::START, el::GAP_8).child(el::text("MOD MATRIX", el::CAPTION)).child(std::move(content));
  return el::boxed(el::stack(el::COLUMN, el::STRETCH, el::GAP_4)
                       .flex(el::region("region:matrix", el::panel(el::boxed(std::move(column)), el::GAP_16)), 1.0f)
                       .child(dock_band(s, active_tab, mod_groups, width)));
}

ElementPtr global_body(const FaceplateState& s, const topo::FaceplateTopology& topology) {
  auto column = el::stack(el::COLUMN, el::STRETCH, el::GAP_8);
  // A surface without a voice gets no VOICING section, and the column starts with the output.
  if (const auto& v = s.surface.voice) {
    el::add(column, section(
        "VOICING", std::make_unique<w::Voicing>(v->glide_s, v->voice_count, v->mode == spec::SynthMode::Poly, v->legato),
        VOICING_HEIGHT));
  }
  const auto& controls = s.surface.controls;
  // The output is taken to be the first audio group, in surface order, whose node lies at the
  // greatest depth. With nodes at depths 0, 1 and 2 that is the one at 2. If the topology has no
  // nodes, both sides of the test are 0 and the first audio group is used.
  const std::uint32_t output_depth = deepest(topology.nodes);
  for (const Group& g : group_audio(controls)) {
    if (depth_of(topology.nodes, node_ref(controls[g.front()])) != output_depth) continue;
    auto wrap = std::make_unique<el::Wrap>(grouped_fields(g, FieldContext::of(s)), OUTPUT_WRAP_WIDTH, el::GAP_12, el::GAP_12);
    el::add(column, section("OUTPUT", std::move(wrap), OUTPUT_HEIGHT));
    // Stops at one OUTPUT section, even when several nodes share the greatest depth.
    break;
  }
  return el::region("region:global", el::boxed(std::move(column)));
}

}  // namespace

// Two controls belong to one module when both graph and node_id are equal. Grouping, focus and
// depth lookups go through this key, so a change here moves all of them.
NodeRef node_ref(const SurfaceControl& control) { return NodeRef{control.graph, control.node_id}; }

// Groups come out in order of first appearance and are never empty, which the front() calls
// elsewhere rely on. Controls of nodes A, B, A give the groups {0, 2} and {1}.
std::vector<Group> group_by_node(std::span<const SurfaceControl> controls, const std::function<bool(const SurfaceControl&)>& keep) {
  std::vector<Group> groups;
  std::unordered_map<NodeRef, std::size_t, NodeRefHash> where;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    if (!keep(controls[i])) continue;
    // Offers the index the next group would get; a node seen before keeps its old one. The
    // emplace_back must follow an insertion at once, or the stored index would point past the end.
    const auto [it, inserted] = where.try_emplace(node_ref(controls[i]), groups.size());
    if (inserted) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  return groups;
}

// The exact complement of group_mods: both ask the same question of the category, so a control
// lands in one of the two and not in both.
std::vector<Group> group_audio(std::span<const SurfaceControl> controls) {
  return group_by_node(controls, [](const SurfaceControl& c) { return !topo::is_mod_source(c.category); });
}

std::vector<Group> group_mods(std::span<const SurfaceControl> controls) {
  return group_by_node(controls, [](const SurfaceControl& c) { return topo::is_mod_source(c.category); });
}

PresenceIndex presence_index(std::span<const faceplate::PresenceLevel> presence) {
  PresenceIndex index;
  for (const auto& p : presence) {
    // The square root lifts quiet peaks: 0.25 gives 0.5, while -4 gives 2 and is capped at 1. A
    // nonzero flags value raises the alarm. A node listed twice keeps its last reading.
    index.insert_or_assign(NodeRef{p.node, p.index}, Presence{p.flags != 0, n::min(std::sqrt(std::fabs(p.peak)), 1.0f)});
  }
  return index;
}

Presence presence_of(const PresenceIndex& index, const NodeRef& node) {
  const auto it = index.find(node);
  // A node without a reading gets a default Presence, so callers need no separate check.
  if (it == index.end()) return {};
  return Presence{it->second.alarm, n::clamp_total(it->second.level, 0.0f, 1.0f)};
}

// An unknown node gives 0, the same answer as a node that really is at depth 0, so main_row sorts
// it among the first modules.
std::uint32_t depth_of(std::span<const topo::TopoNode> nodes, const NodeRef& node) noexcept {
  for (const auto& t : nodes) {
    if (t.index == node.index && t.node == node.node) return t.depth;
  }
  return 0;
}

std::uint32_t deepest(std::span<const topo::TopoNode> nodes) noexcept {
  std::uint32_t d = 0;
  for (const auto& t : nodes) d = std::max(d, t.depth);
  return d;
}

// Sets the order of modules that share a depth; lower ranks come higher on the rail.
int module_rank(OpCategory category) noexcept {
  switch (category) {
    case OpCategory::Oscillator: return 0;
    case OpCategory::Noise: return 1;
    case OpCategory::Filter: return 2;
    case OpCategory::Effect: return 3;
    case OpCategory::Amp: return 4;
    case OpCategory::Utility: return 5;
    case OpCategory::Envelope: return 6;
    case OpCategory::Modulator: return 7;
  }
  // Catches a value outside the listed categories and ranks it with Utility. Because this is not a
  // default label, compilers can warn when a new category has no case.
  return 5;
}

// The first power toggle in the group decides. An empty result means there is no toggle, which is
// not the same as a toggle that is off.
std::optional<bool> power_of(std::span<const SurfaceControl> controls, const Group& group) {
  for (const std::size_t i : group) {
    if (const auto* p = std::get_if<cs::PowerToggle>(&controls[i].render)) return p->enabled;
  }
  return std::nullopt;
}

// The first control, in group order, that is an op variant or an oscillator source supplies the
// text; it stays empty when the group has neither.
std::string module_subtitle(std::span<const SurfaceControl> controls, const Group& group) {
  for (const std::size_t i : group) {
    if (const auto* op = std::get_if<cs::OpVariant>(&controls[i].render)) return op->op;
    if (const auto* osc = std::get_if<cs::OscillatorSource>(&controls[i].render)) return osc->source_name;
  }
  return {};
}

ElementPtr faceplate(const FaceplateState& s, const ViewState& view, float width) {
  const std::vector<Group> mod_groups = group_mods(s.surface.controls);
  std::optional<NodeRef> active_tab = view.mod_tab;
  // With no tab chosen in the view, the first modulation source becomes active. If the surface has
  // no such source the tab stays empty.
  if (!active_tab && !mod_groups.empty()) active_tab = node_ref(s.surface.controls[mod_groups.front().front()]);
  const topo::FaceplateTopology topology = topo::FaceplateTopology::from_surface(s.surface);

  ElementPtr body;
  switch (view.mode) {
    case MODE_ROUTING:
      body = el::region("region:routing", el::panel(routing_pane(s, topology, view.selection, width), el::GAP_16));
      break;
    case MODE_MATRIX: body = matrix_body(s, topology, active_tab, mod_groups, width); break;
    case MODE_GLOBAL: body = global_body(s, topology); break;
    // Modes without a case of their own show the sound body, so a body is built for every value of
    // view.mode.
    default: body = sound_body(s, view, topology, active_tab, mod_groups, width); break;
  }
  // Header and footer keep their own heights and the body flexes into what is left.
  return el::boxed(el::stack(el::COLUMN, el::STRETCH, el::GAP_4).child(header(s, view)).flex(std::move(body), 1.0f).child(footer(s)));
}

}  // namespace tovix::gui_faceplate
