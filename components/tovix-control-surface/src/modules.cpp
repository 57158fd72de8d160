/*
 * Gives the nodes and racks of a graph their display headings and finds which of them a host
 * control binding belongs to. A heading is the name stored in the graph or, for an unnamed node,
 * one derived from its op's category, and headings that occur more than once are numbered.
 * host_param_modules joins both halves for a whole spec: it builds the name map of each dsp graph,
 * asks for the owner of each binding and files the owner's heading under the host slot's name. The
 * functions share no state and only read the graph.
 */
#include "tovix/control_surface/modules.hpp"

#include <utility>
#include <vector>

#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/wire/host_slot.hpp"

namespace tovix::control_surface {

namespace {

// The heading of an envelope by the first edge out of it that drives an amplitude, a filter
// cutoff or an oscillator frequency of an existing node.
std::string envelope_heading(const NodeGraph& graph, NodeId id) {
  for (const node_graph::Edge& edge : graph.edges) {
    if (!node_graph::is_from(edge.from, id)) continue;
    const dsp_ir::ArgName* param = node_graph::inlet_param(edge.inlet);
    if (param == nullptr) continue;
    const node_graph::Node* target = graph.node(edge.to);
    if (target == nullptr) continue;
    const dsp_ir::LeafArgDef* arg = target->op.arg(param->view());
    if (arg == nullptr) continue;
    // A hint outside these three does not end the search. An envelope wired first to a cutoff and
    // then to a gain is a "Filter Env", because edge order decides.
    switch (arg->tunable_hint) {
      case dsp_ir::TunableHint::Gain: return "Amp Env";
      case dsp_ir::TunableHint::Cutoff: return "Filter Env";
      case dsp_ir::TunableHint::Frequency: return "Pitch Env";
      default: break;
    }
  }
  return "Envelope";
}

bool has_arg_bound_to(const node_graph::Node& node, const wire::SlotWire& wire) {
  for (const auto& [arg, state] : node.args)
    if (state.wire == wire) return true;
  return false;
}

}  // namespace

std::string op_display(std::string_view op) {
  if (const std::optional<std::string_view> name = dsp_ir::op_display_name(op)) return std::string(*name);
  return std::string(op);
}

std::string derived_module_name(const NodeGraph& graph, NodeId id) {
  const node_graph::Node* node = graph.node(id);
  if (node == nullptr) return "Settings";
  const std::string_view op = node->op.name();
  const std::optional<dsp_ir::OpCategory> category = dsp_ir::op_category(op);
  if (!category) return "Settings";
  switch (*category) {
    case dsp_ir::OpCategory::Filter:
    case dsp_ir::OpCategory::Effect: return op_display(op);
    case dsp_ir::OpCategory::Envelope: return envelope_heading(graph, id);
    case dsp_ir::OpCategory::Oscillator: return "Oscillator";
    case dsp_ir::OpCategory::Noise: return "Noise";
    case dsp_ir::OpCategory::Modulator: return "Modulator";
    case dsp_ir::OpCategory::Amp: return "Amp";
    // Only ext_in keeps its own display name among the utilities; the others share the general
    // heading.
    case dsp_ir::OpCategory::Utility: return op == "ext_in" ? op_display(op) : "Settings";
  }
  return "Settings";
}

ModuleNames module_name_map(const NodeGraph& graph) {
  std::vector<std::pair<NodeId, std::string>> candidates;
  candidates.reserve(graph.nodes.size() + graph.racks.size());
  for (const node_graph::Node& node : graph.nodes) {
    candidates.emplace_back(node.id, node.name && !node.name->empty() ? *node.name : derived_module_name(graph, node.id));
  }
  for (const node_graph::Rack& rack : graph.racks)
    candidates.emplace_back(rack.id, rack.name && !rack.name->empty() ? *rack.name : std::string("Rack"));

  std::map<std::string, std::size_t> occurrences;
  // Counting comes before naming so that the first of several equal headings is numbered too: two
  // oscillators become "Oscillator 1" and "Oscillator 2", while a single one stays "Oscillator".
  // Numbers follow candidate order, nodes before racks.
  for (const auto& [id, heading] : candidates) ++occurrences[heading];
  std::map<std::string, std::size_t> counters;
  ModuleNames names;
  for (auto& [id, heading] : candidates) {
    if (occurrences[heading] > 1) {
      const std::size_t number = ++counters[heading];
      names[id] = heading + " " + std::to_string(number);
    } else {
      names[id] = std::move(heading);
    }
  }
  return names;
}

// Tries the targets in order and stops at the first owner. For each wire it looks at the top-level
// nodes, then at modulation amounts, then inside the racks. A match inside a rack returns the
// rack's id, since the name map holds no inner nodes.
std::optional<NodeId> binding_owner(const NodeGraph& graph, std::span<const spec::ParamTarget> targets) {
  for (const spec::ParamTarget& target : targets) {
    const wire::SlotWire& wire = target.param;
    for (const node_graph::Node& node : graph.nodes)
      if (has_arg_bound_to(node, wire)) return node.id;
    if (const std::optional<NodeId> routed = graph.mod_amount_bind_target(wire)) return routed;
    for (const node_graph::Rack& rack : graph.racks)
      for (const node_graph::Node& node : rack.body.nodes)
        if (has_arg_bound_to(node, wire)) return rack.id;
  }
  return std::nullopt;
}

std::map<std::string, std::string> host_param_modules(const spec::TovixSpec& spec) {
  std::map<std::string, std::string> modules;
  for (const spec::NodeSpec& node : spec.graph.nodes) {
    if (node.type != spec::NodeType::DspGraph || !node.dsp) continue;
    const ModuleNames names = module_name_map(*node.dsp);
    for (const spec::ControlBinding& binding : spec.controls.bindings) {
      const std::optional<NodeId> owner = binding_owner(*node.dsp, binding.targets);
      if (!owner) continue;
      const auto heading = names.find(*owner);
      if (heading == names.end()) continue;
      // When several bindings or graphs yield a heading for the same slot, the last one wins.
      modules.insert_or_assign(std::string(wire::slot_spec(binding.slot).name), heading->second);
    }
  }
  return modules;
}

}  // namespace tovix::control_surface
