// The spec-level derivation: the graphs walked, rack ports, host-slot bindings, modulation routes
// with their summed depths, power toggles, audio edges and voice settings.
#include "tovix/control_surface/derive.hpp"

#include <utility>

#include "internal.hpp"
#include "tovix/graph_compile/topology.hpp"
#include "tovix/graph_compile/tunables.hpp"
#include "tovix/numeric/invariant.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/wire/host_slot.hpp"

namespace tovix::control_surface {

std::string detail::rack_heading(const ModuleNames& names, NodeId rack) {
  if (const auto it = names.find(rack); it != names.end()) return it->second;
#ifdef TOVIX_CONTROL_SURFACE_DEBUG_CHECKS
  numeric::broken_invariant("module_name_map covers racks");
#else
  return "Rack";
#endif
}

namespace {

using dsp_ir::OpCategory;
using node_graph::Node;

// An id missing from the map counts as depth 0.
std::uint32_t depth_of(const Depths& depths, NodeId id) {
  const auto it = depths.find(id);
  return it != depths.end() ? it->second : 0;
}

// The name is a view and the graph and the surface are references, so a walk must not outlive the
// spec and the surface it was made from.
struct GraphWalk {
  std::string_view name;
  const NodeGraph& graph;
  ModuleNames module_names;
  Depths depths;
  ControlSurface& surface;
};

// Adds one control per rack port, unless a target of the port is already bound or the port has no
// targets. The control carries the rack's id, heading and depth, not those of the inner node, and
// its arg is the port's name, which is what modulation compares with a route's parameter.
void rack_ports(GraphWalk& w) {
  for (const node_graph::Rack& rack : w.graph.racks) {
    const std::string heading = detail::rack_heading(w.module_names, rack.id);
    const std::uint32_t depth = depth_of(w.depths, rack.id);
    for (const node_graph::ControlPort& port : rack.ports) {
      bool bound = false;
      for (const node_graph::PortTarget& target : port.targets) {
        const Node* node = rack.body.node(target.node);
        if (node != nullptr && node->is_bound(target.arg.view())) bound = true;
      }
      // One bound target is enough to drop the port. The empty test has to stay ahead of front(),
      // which is undefined on an empty list.
      if (bound || port.targets.empty()) continue;
      // A port can drive several arguments, but the first target alone decides the unit, the
      // range, the fallback caption and the choice between stepper and knob.
      const node_graph::PortTarget& first = port.targets.front();
      const Node* node = rack.body.node(first.node);
      if (node == nullptr) continue;
      const std::string_view op = node->op.name();
      const std::string_view arg_name = first.arg.view();
      const dsp_ir::LeafArgDef* arg = node->op.arg(arg_name);
      // These bounds stand when the op does not know the argument or its range has no bounds.
      double min = 0.0;
      double max = 1.0;
      if (arg != nullptr) {
        if (const std::optional<std::pair<double, double>> range = dsp_ir::range_bounds(arg->range)) {
          min = range->first;
          max = range->second;
        }
      }
      std::string label = port.label ? *port.label : detail::arg_caption(op, arg_name);
      RenderSurface render;
      if (arg != nullptr && std::holds_alternative<dsp_ir::IntRange>(arg->range)) {
        render = IntegerStepper{port.name.str(), detail::unit_text(arg_name),
                                numeric::round_to<std::int64_t>(port.default_value), numeric::round_to<std::int64_t>(min),
                                numeric::round_to<std::int64_t>(max)};
      } else {
        render = NumberKnob{std::nullopt,       port.name.str(), detail::unit_text(arg_name), port.default_value,
                            port.default_value, min,             max};
      }
      w.surface.controls.push_back(SurfaceControl{std::move(render), std::string(w.name), heading, std::move(label),
                                                  rack.id.value, depth, OpCategory::Utility});
    }
  }
}

// True when the owner's rate control already shows the binding: a target names a tempo-syncable
// argument of the owner's op and the owner has an argument bound to that target's wire.
bool shown_by_rate_control(const Node& owner, const spec::ControlBinding& binding) {
  for (const spec::ParamTarget& target : binding.targets) {
    const dsp_ir::LeafArgDef* arg = owner.op.arg(target.arg);
    if (arg == nullptr || arg->sync == dsp_ir::SyncRole::None) continue;
    // Any argument of the owner on the same wire counts, even if it is not the syncable one the
    // target names.
    for (const auto& [name, state] : owner.args)
      if (state.wire == target.param) return true;
  }
  return false;
}

// Adds a host-slot knob for each binding that has an owner in this graph. Without the rate check,
// a bound tempo-syncable argument could appear twice, in its rate control and again as a knob.
void binding_controls(GraphWalk& w, const spec::ControlSpec& controls) {
  for (const spec::ControlBinding& binding : controls.bindings) {
    if (binding.targets.empty()) continue;
    const std::optional<NodeId> owner = binding_owner(w.graph, binding.targets);
    if (!owner) continue;
    if (const Node* node = w.graph.node(*owner); node != nullptr && shown_by_rate_control(*node, binding)) continue;
    w.surface.controls.push_back(surface_control(w.name, w.graph, w.module_names, w.depths, *owner, binding.label,
                                                 HostSlotKnob{std::string(wire::slot_spec(binding.slot).name)}));
  }
}

std::string route_end_label(const ModuleNames& names, NodeId id, std::string_view op) {
  if (const auto it = names.find(id); it != names.end()) return it->second;
  return op_display(op);
}

// Works in two steps: each route gets its own entry in mod_routes, then the amounts are summed per
// target and parameter and the sum goes to one knob. Routes of 0.5 and -0.25 into the same
// parameter give two entries and one knob with a modulation of 0.25. It must run after the passes
// that add knobs, since it searches the controls made so far.
void modulation(GraphWalk& w) {
  const std::vector<graph_compile::GraphModRoute> routes = graph_compile::graph_mod_routes(w.graph);
  // (target, parameter) -> (summed depth, the pair's first route)
  std::map<std::pair<NodeId, std::string>, std::pair<double, const graph_compile::GraphModRoute*>> sums;
  for (const graph_compile::GraphModRoute& route : routes) {
    const double amount = route.amount.value();
    w.surface.mod_routes.push_back(ModRouteControl{std::string(w.name),
                                                   route_end_label(w.module_names, route.source, route.source_op),
                                                   route_end_label(w.module_names, route.target, route.target_op),
                                                   route.param, amount, route.source.value, route.target.value});
    // An existing pair is left as it is, so the stored pointer stays on the pair's first route. It
    // points into routes, which is const and outlives sums.
    auto [it, fresh] = sums.try_emplace({route.target, route.param}, 0.0, &route);
    it->second.first += amount;
  }
  for (const auto& [key, entry] : sums) {
    const auto& [target, param] = key;
    const auto& [sum, first] = entry;
    NumberKnob* knob = nullptr;
    // Controls of graphs walked earlier are in the same list, so the graph name is compared as
    // well as the node id. Only a NumberKnob can take the sum; a parameter shown as a stepper or a
    // rate control gets an extra knob below.
    for (SurfaceControl& control : w.surface.controls) {
      auto* k = std::get_if<NumberKnob>(&control.render);
      if (k != nullptr && control.graph == w.name && control.node_id == target.value && k->arg == param) {
        knob = k;
        break;
      }
    }
    if (knob != nullptr) {
      knob->modulation = sum;
      continue;
    }
    // A target that is not a node of the graph gets no new knob, though its routes stay in
    // mod_routes.
    const Node* node = w.graph.node(target);
    if (node == nullptr) continue;
    const std::string_view op = node->op.name();
    SurfaceControl control{NumberKnob{sum, param, detail::unit_text(param), first->current, first->current, first->min,
                                      first->max},
                           std::string(w.name),
                           route_end_label(w.module_names, target, op),
                           detail::arg_caption(op, param),
                           target.value,
                           depth_of(w.depths, target),
                           node->op->category};
    w.surface.controls.push_back(std::move(control));
  }
}

// Puts a Power control in front of the first control of each node or rack that has one from
// first_index on. Later controls of the same id, wherever they stand, get no second toggle.
void power_toggles(GraphWalk& w, std::size_t first_index) {
  std::vector<std::pair<std::uint32_t, std::size_t>> firsts;  // node id, index of its first control
  for (std::size_t i = first_index; i < w.surface.controls.size(); ++i) {
    const std::uint32_t id = w.surface.controls[i].node_id;
    bool seen = false;
    for (const auto& [noted, at] : firsts) seen = seen || noted == id;
    if (!seen) firsts.emplace_back(id, i);
  }
  // Inserting from the back keeps the noted indices valid. With ids 7, 7, 3 at indices 5, 6, 7 the
  // toggle for 3 goes in at 7 and then the one for 7 at 5; the other way round, the toggle for 3
  // would land between the two controls of 7.
  for (auto it = firsts.rbegin(); it != firsts.rend(); ++it) {
    const NodeId id{it->first};
    const std::optional<node_graph::GraphItem> item = w.graph.item(id);
    if (!item) continue;
    bool enabled = true;
    if (const auto* node = std::get_if<std::reference_wrapper<const Node>>(&*item)) {
      enabled = node->get().enabled;
    } else {
      enabled = std::get<std::reference_wrapper<const node_graph::Rack>>(*item).get().enabled;
    }
    w.surface.controls.insert(w.surface.controls.begin() + static_cast<std::ptrdiff_t>(it->second),
                              surface_control(w.name, w.graph, w.module_names, w.depths, id, "Power",
                                              PowerToggle{enabled}));
  }
}

void audio_edges(GraphWalk& w) {
  for (const node_graph::Edge& edge : w.graph.edges) {
    const std::optional<NodeId> from = node_graph::source_node(edge.from);
    if (!from) continue;
    bool audio = node_graph::is_audio(edge.inlet);
    // For a parameter inlet the argument's hint replaces the inlet's own answer: only a
    // SignalInput counts as audio, and a missing target or argument does not.
    if (const dsp_ir::ArgName* param = node_graph::inlet_param(edge.inlet)) {
      const Node* target = w.graph.node(edge.to);
      const dsp_ir::LeafArgDef* arg = target != nullptr ? target->op.arg(param->view()) : nullptr;
      audio = arg != nullptr && arg->tunable_hint == dsp_ir::TunableHint::SignalInput;
    }
    if (audio) w.surface.audio_edges.push_back(AudioEdge{std::string(w.name), from->value, edge.to.value});
  }
}

}  // namespace

// The order of the passes matters: modulation looks for knobs that derive_from_graph and
// rack_ports have added, and power_toggles needs the graph's full list of controls.
ControlSurface derive(const spec::TovixSpec& spec) {
  ControlSurface surface;
  for (const spec::NodeSpec& node : spec.graph.nodes) {
    if (node.type != spec::NodeType::DspGraph || !node.dsp) continue;
    const NodeGraph& graph = *node.dsp;
    GraphWalk w{node.id.value, graph, module_name_map(graph), graph_compile::node_depths(graph), surface};
    // Taken before any pass runs, so that power_toggles leaves the controls of earlier graphs
    // alone.
    const std::size_t first_index = surface.controls.size();
    derive_from_graph(w.name, graph, w.module_names, w.depths, surface.controls);
    rack_ports(w);
    binding_controls(w, spec.controls);
    modulation(w);
    power_toggles(w, first_index);
    audio_edges(w);
  }
  if (spec.synth) {
    surface.voice = VoiceSurface{spec.synth->glide_s, spec.synth->voice_count, spec.synth->mode, spec.synth->legato};
  }
  return surface;
}

}  // namespace tovix::control_surface
