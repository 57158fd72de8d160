/*
 * Turns the spec and the current host parameter values into the state the faceplate draws: knobs,
 * modulation depths and curves. The common step is the lookup from a wire to the control binding
 * that drives it; with a binding, the shown value comes from the host parameter, otherwise from
 * the spec. The action handlers use the same lookups, so an edit reaches the parameter that is on
 * display.
 */
#include "tovix/daw_shell/faceplate_tovix/state_builder.hpp"

#include <variant>

#include "tovix/daw_shell/faceplate_tovix/curves.hpp"
#include "tovix/dsp_ir/mod_route.hpp"
#include "tovix/plugin_framework_changes/value_format.hpp"

namespace tovix::daw_shell::faceplate_tovix {

namespace pfc = plugin_framework_changes;

std::vector<faceplate::SlotState> slots_for(const spec::TovixSpec& spec, const pfc::TovixParams& params) {
  std::vector<faceplate::SlotState> out;
  for (const spec::ControlBinding& binding : spec.controls.bindings) {
    const wire::SlotSpec& row = wire::slot_spec(binding.slot);
    // The empty test also protects `targets.front()` below. Depth slots get no knob here; bound
    // depths are written onto their routes by `show_bound_depths`.
    if (binding.targets.empty() || row.group == wire::SlotGroup::Depth) continue;
    const auto value = static_cast<float>(params.slot_plain_01(binding.slot));
    faceplate::SlotState s;
    s.slot = std::string(row.name);
    s.label = binding.label;
    // A binding with several targets is represented by its first.
    s.target = binding.targets.front();
    s.value_text = pfc::format_binding_value(binding, value);
    s.default_value = row.default_value;
    s.value = value;
    s.origin = binding.origin;
    s.kind = static_cast<std::uint8_t>(row.kind);
    out.push_back(std::move(s));
  }
  return out;
}

// The first match in binding order wins. The result holds pointers into `spec`, so it is good only
// while that spec lives unchanged; a caller that locks the live spec must copy what it needs
// before unlocking.
std::optional<BoundTarget> bound_target(const spec::TovixSpec& spec, const wire::SlotWire& wire) {
  for (const spec::ControlBinding& binding : spec.controls.bindings) {
    for (const spec::ParamTarget& target : binding.targets)
      if (target.param == wire) return BoundTarget{&binding, &target};
  }
  return std::nullopt;
}

std::optional<BoundTarget> bound_depth(const spec::TovixSpec& spec, std::string_view node, std::uint32_t from,
                                      std::uint32_t to, std::string_view arg) {
  const spec::NodeSpec* n = spec.graph.node(spec::SpecNodeId(node));
  if (n == nullptr || !n->dsp) return std::nullopt;
  const std::optional<node_graph::ModAmount> amount =
      n->dsp->route_amount(node_graph::source_of(node_graph::NodeId(from)), node_graph::NodeId(to), arg);
  const auto* bound = amount ? std::get_if<node_graph::ModAmount::Bound>(&amount->data) : nullptr;
  // A missing route and a route with a fixed amount both end as no binding.
  return bound != nullptr ? bound_target(spec, bound->wire) : std::nullopt;
}

void show_bound_depths(const spec::TovixSpec& spec, const pfc::TovixParams& params,
                       std::vector<control_surface::ModRouteControl>& routes) {
  for (control_surface::ModRouteControl& route : routes) {
    // A route without a bound depth keeps the amount it came with.
    const std::optional<BoundTarget> bound = bound_depth(spec, route.graph, route.source, route.target, route.arg);
    if (bound)
      route.amount = dsp_ir::clamp_depth(bound->target->map_normalized(params.slot_plain_01(bound->binding->slot)));
  }
}

// Picks the rate in this order: the node's own stored rate, or 1.0 without one, when no host slot
// drives it; the tempo rate when the wire's node is locked to a division; otherwise the knob's
// position mapped to the target's range.
double curve_rate(const spec::TovixSpec& spec, const pfc::TovixParams& params, const node_graph::Node& node,
                  std::optional<double> tempo_bpm) {
  const std::optional<wire::SlotWire> wire = node.bind("rate_hz");
  const std::optional<BoundTarget> bound = wire ? bound_target(spec, *wire) : std::nullopt;
  if (!bound) return node.baked("rate_hz").value_or(1.0);
  for (const spec::NodeSpec& n : spec.graph.nodes) {
    if (!n.dsp) continue;
    const std::optional<SyncedTarget> synced = synced_target_for_wire(*n.dsp, wire->slot, wire->target);
    if (!synced) continue;
    if (synced->division) return faceplate::synced_curve_rate(tempo_bpm, *synced->division);
    // A node that can sync but is not locked settles the search, and the knob sets the rate.
    break;
  }
  return bound->target->map_normalized(params.slot_plain_01(bound->binding->slot));
}

std::vector<faceplate::CurveState> curves_for(const spec::TovixSpec& spec, const pfc::TovixParams& params,
                                              const runtime::TransportClock& transport) {
  // The clock's tempo counts only while its valid flag is set; otherwise an empty tempo is passed
  // on.
  const std::optional<double> tempo = (transport.flags() & runtime::TRANSPORT_TEMPO_VALID) != 0
                                          ? std::optional<double>(transport.tempo())
                                          : std::nullopt;
  std::vector<faceplate::CurveState> out;
  for (const spec::NodeSpec& n : spec.graph.nodes) {
    if (!n.dsp) continue;
    for (const node_graph::Node& node : n.dsp->nodes) {
      if (!node.op.is_drawable_curve()) continue;
      faceplate::CurveState c;
      c.node = spec::to_string(n.id);
      // A single element, the node's id, which `set_curve` reads back as the front of its path.
      c.path = {node.id.value};
      if (const auto it = node.struct_params.find("content"); it != node.struct_params.end()) {
        if (const auto* content = std::get_if<dsp_ir::WavetableContent>(&it->second.data)) {
          // Content of another form leaves the point list empty, but the curve is still listed.
          if (const auto* points = std::get_if<std::vector<dsp_ir::CurvePoint>>(&content->data)) {
            for (const dsp_ir::CurvePoint& p : *points) c.points.push_back(faceplate::curve_point(p.x, p.y, p.tension));
          }
        }
      }
      c.rate = curve_rate(spec, params, node, tempo);
      c.low = node.baked("low").value_or(0.0);
      c.high = node.baked("high").value_or(1.0);
      c.phase = node.baked("phase").value_or(0.0);
      out.push_back(std::move(c));
    }
  }
  return out;
}

}  // namespace tovix::daw_shell::faceplate_tovix
