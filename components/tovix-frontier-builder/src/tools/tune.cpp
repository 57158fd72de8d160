/*
 * Builds the reply that lists what can be edited in a spec: tunable arguments, swappable ops,
 * modulation routes and voice settings. The call starts in execute, which looks the spec up in the
 * store and hands it to list_tunables. That function first derives the control surface for the
 * whole spec, then walks the DSP graphs and joins each tunable to a faceplate heading through
 * module_of. The join key is the pair of graph name and module id, so both sides must use the same
 * ids. The Describe specialisations at the end set the JSON keys under which the records are
 * published.
 */
#include "tovix/frontier_builder/tools/tune.hpp"

#include <map>
#include <utility>

#include "tovix/frontier_builder/spec_ops.hpp"
#include "tovix/frontier_builder/surface.hpp"
#include "tovix/graph_compile/tunables.hpp"
#include "tovix/json/json.hpp"
#include "tovix/node_graph/rack.hpp"
#include "tovix/node_graph/surface.hpp"

namespace tovix::frontier_builder {

namespace {

constexpr std::string_view NAME = "list_tunable_args";
namespace ng = tovix::node_graph;
using Headings = std::map<std::pair<std::string, std::uint32_t>, std::string>;

// The faceplate heading of a tunable's node: its own controls' heading; else, for a node inside a
// top-level rack, the rack's controls' heading, the rack's name or "Rack"; else the op's display
// name; else nothing.
std::string module_of(const Headings& headings, const std::string& graph_name,
                      const ng::NodeGraph& graph, ng::NodeId id) {
  // A heading the surface derived for the node itself wins, before racks are looked at. The graph
  // name is part of the key because ids from different graphs may coincide.
  if (auto it = headings.find({graph_name, id.value}); it != headings.end()) return it->second;
  // Racks are tried in order and the first one whose body holds the node decides the answer; later
  // racks are not consulted.
  for (const ng::Rack& rack : graph.racks) {
    if (!rack.body.has_node(id)) continue;
    // Rack ids are looked up in the same map as node ids, since a surface control's node_id may
    // name either.
    if (auto it = headings.find({graph_name, rack.id.value}); it != headings.end())
      return it->second;
    // The test is for a name being present, not for its text, so a rack named with an empty string
    // gives an empty heading rather than "Rack".
    return rack.name ? *rack.name : std::string("Rack");
  }
  // Reached when no rack body holds the node and it has no heading of its own. A null leaf falls
  // through to the empty string.
  if (const ng::Node* leaf = graph.leaf(id)) {
    if (auto display = dsp_ir::op_display_name(leaf->op.name())) return std::string(*display);
    return std::string(leaf->op.name());
  }
  return {};
}

}  // namespace

// Tunables and swappable ops are collected graph by graph, while routes and voice come from the
// surface summary of the whole spec. The headings map has to be complete before the walk starts,
// because module_of reads it for every tunable.
ListTunableArgsOutput list_tunables(const spec::TovixSpec& spec) {
  const SurfaceSummary surface = derive_surface(spec);
  Headings headings;
  // Controls of one module write to the same key, so the last one sets the heading. Three controls
  // on node 7 of graph "g" leave one entry, {"g", 7}.
  for (const SurfaceControlRef& c : surface.controls) headings[{c.graph, c.node_id}] = c.module;

  ListTunableArgsOutput out;
  for (const spec::NodeSpec& node : spec.graph.nodes) {
    // Nodes of another type, or without a graph, contribute nothing. The presence test must stay
    // ahead of the dereference below.
    if (node.type != spec::NodeType::DspGraph || !node.dsp) continue;
    const ng::NodeGraph& graph = *node.dsp;
    const std::string& graph_name = node.id.value;
    // The graph's tunables are computed first and handed in, and one call then yields both lists
    // used below: the tunables and the op selectors.
    const ng::SurfacePrimitives prims =
        ng::surface_primitives(graph, graph_compile::graph_tunables(graph));
    for (const auto& [id, t] : prims.tunables) {
      // An argument without a registered label is shown under its raw name, so the entry still has
      // something to display.
      const auto label = dsp_ir::arg_label(t.op, t.arg);
      // The values are matched by position, so their order must follow the declaration of
      // TunableEntry. Neighbours such as min and max could be swapped without a complaint from the
      // compiler.
      out.tunables.push_back(
          TunableEntry{graph_name, id.value, t.op, t.arg, label ? std::string(*label) : t.arg,
                       module_of(headings, graph_name, graph, id), t.current_value, t.min, t.max,
                       t.kind, t.bindable, t.control_class});
    }
    for (const ng::OpSelector& s : prims.selectors) {
      out.swappable.push_back(
          SwappableEntry{graph_name, s.node.value, s.category, s.op, s.variants});
    }
  }
  for (const SurfaceModRoute& r : surface.mod_routes) {
    out.mod_routes.push_back(ModRouteEntry{r.graph, r.source, r.source_label, r.target,
                                           r.target_label, r.arg, r.amount});
  }
  // Without voice data in the surface, out.voice keeps its initial state, which the descriptor
  // below leaves out of the JSON.
  if (surface.voice) out.voice = VoiceEntry{surface.voice->voice_count, surface.voice->glide_s};
  return out;
}

// The text spells out JSON keys by hand, so renaming a field in the descriptors below means
// editing it here too. The schema comes from SpecIdInput, the type execute parses, which keeps
// those two in step.
ToolDescription ListTunableArgs::description() const {
  return {
      std::string(NAME),
      R"~(Walk the dsp_graph IR in a registered spec and return its editable controls — the SAME control surface the user's faceplate renders, so `label` and `module` are exactly what the user sees. Input: {"spec_id": "spec_NN"}. Returns {"tunables": [...], "swappable": [...], "mod_routes": [...], "voice": {...}}. Each `tunables` entry carries node_id, dsp_node, arg, label (the faceplate name — use it when talking to the user), module (its faceplate box), min, max, op, current_value and a semantic `kind` hint, plus `control_class`: "macro" or "setting". A `macro` arg is audio-rate AUTOMATABLE — bind it with bind_macro, copying its dsp_node, arg, min and max. A `setting` arg (e.g. ADSR attack/decay/sustain/release) is shown among its module's settings; edit it with graph_set_param (it recompiles). Whether an arg takes a knob is its `bindable` flag: every arg reported bindable:true — the ADSR settings included — has its own host automation lane and can be bound with bind_macro. An arg reported bindable:false (a construction-time setting such as an oscillator's octave, unison or phase) only takes static values, so do not try to bind it. `swappable` lists source nodes whose op can be changed in place to a `variant` (e.g. filter type lowpass_hz↔highpass_hz) via graph_swap_op and the wiring is preserved. An oscillator's sound is NOT a swap: set its `source` with graph_set_source instead. `mod_routes` is the user's mod matrix (edit its depths with set_mod_amount); `voice` is the synth's polyphony and glide module.)~",
      input_schema_for<SpecIdInput>()};
}

// Null arguments are treated as an empty object before parsing. The walk runs inside the
// read_spec_typed callback on a const reference to the spec, unlike the tools that take a copy
// first, so nothing slow should be added to list_tunables.
ToolOutcome ListTunableArgs::execute(const json::Json& arguments) const {
  return execute_typed<SpecIdInput>(
      NAME, arguments, NullArguments::AsEmptyObject, [this](SpecIdInput in) {
        return read_spec_typed(store_, in.spec_id,
                               [](const spec::TovixSpec& spec) { return list_tunables(spec); });
      });
}

}  // namespace tovix::frontier_builder

namespace tovix::json {

using namespace frontier_builder;  // NOLINT: the records below

const Descriptor<TunableEntry>& Describe<TunableEntry>::get() {
  // The descriptor is built on the first call and kept for the life of the program, which makes
  // returning a reference valid. Initialisation of a local static is thread-safe in C++.
  static const auto d =
      Record<TunableEntry>("TunableEntry", {
                                               field("node_id", &TunableEntry::node_id),
                                               field("dsp_node", &TunableEntry::dsp_node),
                                               field("op", &TunableEntry::op),
                                               field("arg", &TunableEntry::arg),
                                               field("label", &TunableEntry::label),
                                               field("module", &TunableEntry::module),
                                               field("current_value", &TunableEntry::current_value),
                                               field("min", &TunableEntry::min),
                                               field("max", &TunableEntry::max),
                                               field("kind", &TunableEntry::kind),
                                               field("bindable", &TunableEntry::bindable),
                                               field("control_class", &TunableEntry::control_class),
                                           });
  return d;
}

const Descriptor<SwappableEntry>& Describe<SwappableEntry>::get() {
  static const auto d =
      Record<SwappableEntry>("SwappableEntry", {
                                                   field("node_id", &SwappableEntry::node_id),
                                                   field("dsp_node", &SwappableEntry::dsp_node),
                                                   field("category", &SwappableEntry::category),
                                                   field("op", &SwappableEntry::op),
                                                   field("variants", &SwappableEntry::variants),
                                               });
  return d;
}

const Descriptor<ModRouteEntry>& Describe<ModRouteEntry>::get() {
  static const auto d = Record<ModRouteEntry>(
      "ModRouteEntry", {
                           field("node_id", &ModRouteEntry::node_id),
                           field("source", &ModRouteEntry::source),
                           field("source_label", &ModRouteEntry::source_label),
                           field("target", &ModRouteEntry::target),
                           field("target_label", &ModRouteEntry::target_label),
                           field("arg", &ModRouteEntry::arg),
                           field("amount", &ModRouteEntry::amount),
                       });
  return d;
}

const Descriptor<VoiceEntry>& Describe<VoiceEntry>::get() {
  static const auto d =
      Record<VoiceEntry>("VoiceEntry", {
                                           field("voice_count", &VoiceEntry::voice_count),
                                           field("glide_s", &VoiceEntry::glide_s),
                                       });
  return d;
}

const Descriptor<ListTunableArgsOutput>& Describe<ListTunableArgsOutput>::get() {
  // The last two fields carry omit_default, so a spec without routes or voice gives a reply
  // without those keys. The first two do not, so they appear as empty arrays when nothing was
  // found.
  static const auto d = Record<ListTunableArgsOutput>(
      "ListTunableArgsOutput",
      {
          field("tunables", &ListTunableArgsOutput::tunables),
          field("swappable", &ListTunableArgsOutput::swappable),
          field("mod_routes", &ListTunableArgsOutput::mod_routes).defaulted().omit_default(),
          field("voice", &ListTunableArgsOutput::voice).omit_default(),
      });
  return d;
}

}  // namespace tovix::json
