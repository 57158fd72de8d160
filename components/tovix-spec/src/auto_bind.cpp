// The automate-all pass: auto bindings for every unbound tunable argument, rack port and
// modulation depth, and the knob positions that keep a new binding where the sound already is.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "tovix/graph_compile/terminus.hpp"
#include "tovix/graph_compile/tunables.hpp"
#include "tovix/spec/visual/dsp_bindings.hpp"

namespace tovix::spec {

namespace ng = node_graph;

namespace {

// Gives the label the operator defines for the argument, or the bare argument name when it defines
// none, so a plan built from it still has a text to show.
std::string label_or_name(std::string_view op, std::string_view arg) {
  return std::string(dsp_ir::arg_label(op, arg).value_or(arg));
}

bool in_group(wire::HostSlot slot, wire::SlotGroup group) { return wire::slot_spec(slot).group == group; }

bool in_some_rack_body(const ng::NodeGraph& graph, ng::NodeId id) {
  return std::ranges::any_of(graph.racks, [id](const ng::Rack& r) { return r.body.has_node(id); });
}

// Adds one single-target plan per tunable argument that is still free. The plans name no slot, so
// the apply step picks one, and the linear curve spans the argument's own min to max.
void collect_tunable_plans(const NodeSpec& node, const ng::NodeGraph& graph, std::vector<MacroPlan>& plans) {
  for (const auto& [leaf_id, t] : graph_compile::graph_tunables(graph)) {
    if (!t.bindable) continue;
    if (in_some_rack_body(graph, leaf_id)) continue;  // reached through the rack's ports
    const ng::Node* leaf = graph.leaf(leaf_id);
    if (leaf != nullptr && leaf->is_bound(t.arg)) continue;
    plans.push_back(MacroPlan{label_or_name(t.op, t.arg), std::nullopt,
                              {MacroTarget{node.id, leaf_id.value, t.arg, t.min, t.max, TargetCurve{}}}});
  }
}

// Adds one plan per rack port, with a target for each argument of the port that can be driven, so
// a single knob moves them together.
void collect_port_plans(const NodeSpec& node, const ng::NodeGraph& graph, std::vector<MacroPlan>& plans) {
  for (const ng::Rack& rack : graph.racks) {
    for (const ng::ControlPort& port : rack.ports) {
      // One bound target rules out the whole port: planning it anyway would bind an argument that
      // already follows another wire a second time.
      const bool any_bound = std::ranges::any_of(port.targets, [&](const ng::PortTarget& pt) {
        const ng::Node* n = rack.body.node(pt.node);
        return n != nullptr && n->is_bound(pt.arg.view());
      });
      if (any_bound) continue;
      MacroPlan plan;
      std::string first_label;
      for (const ng::PortTarget& pt : port.targets) {
        const ng::Node* n = rack.body.node(pt.node);
        if (n == nullptr) continue;
        const dsp_ir::LeafArgDef* def = n->op.arg(pt.arg.view());
        // Fixed arguments cannot be bound, and an argument without range bounds gives the knob
        // nothing to span. Such targets are left out while the rest of the port is still planned.
        if (def == nullptr || def->binding == dsp_ir::ArgBinding::Fixed) continue;
        const auto range = dsp_ir::range_bounds(def->range);
        if (!range) continue;
        // Taken from the first target that is kept, not the first listed: if target 0 is Fixed and
        // target 1 is usable, the fallback label comes from target 1.
        if (plan.targets.empty()) first_label = label_or_name(n->op.name(), pt.arg.view());
        plan.targets.push_back(MacroTarget{node.id, pt.node.value, pt.arg.str(), range->first, range->second, TargetCurve{}});
      }
      if (plan.targets.empty()) continue;
      plan.label = port.label ? *port.label : first_label;
      plans.push_back(std::move(plan));
    }
  }
}

// Plans without targets first, then by (spec node id, leaf id, argument name) of the first
// target; equal keys keep their order.
void sort_plans(std::vector<MacroPlan>& plans) {
  // Two plans without targets compare as equal, which keeps this a strict weak ordering and keeps
  // front() off an empty vector.
  std::ranges::stable_sort(plans, [](const MacroPlan& a, const MacroPlan& b) {
    if (a.targets.empty() || b.targets.empty()) return a.targets.empty() && !b.targets.empty();
    const MacroTarget& x = a.targets.front();
    const MacroTarget& y = b.targets.front();
    return std::tie(x.node_id, x.dsp_node, x.arg) < std::tie(y.node_id, y.dsp_node, y.arg);
  });
}

bool is_dsp_node_with_graph(const NodeSpec& node) { return node.type == NodeType::DspGraph && node.dsp.has_value(); }

}  // namespace

// Gathers the candidates of all graphs before sorting, so that when slots run short the sorted
// order, not the order of collection, decides who gets one. With 5 plans and 3 free slots, plans 0
// to 2 are applied and plans 3 and 4 are reported as skipped.
AutomationBindReport auto_bind_macros(TovixSpec& spec) {
  AutomationBindReport report;
  report.kept = static_cast<std::size_t>(std::ranges::count_if(
      spec.controls.bindings, [](const ControlBinding& b) { return in_group(b.slot, wire::SlotGroup::Macro); }));

  std::vector<MacroPlan> plans;
  for (const NodeSpec& node : spec.graph.nodes) {
    if (!is_dsp_node_with_graph(node)) continue;
    collect_tunable_plans(node, *node.dsp, plans);
    collect_port_plans(node, *node.dsp, plans);
  }
  sort_plans(plans);
  if (plans.empty()) return report;

  // A set, so a slot named by several bindings counts as used once.
  std::set<wire::HostSlot> used;
  for (const ControlBinding& b : spec.controls.bindings) used.insert(b.slot);
  // The apply step is all or nothing, so handing it more plans than there are free macro slots
  // would lose every binding; this count sets the cut.
  const std::size_t free = static_cast<std::size_t>(std::ranges::count_if(
      wire::SLOTS, [&](const wire::SlotSpec& row) { return row.group == wire::SlotGroup::Macro && !used.contains(row.slot); }));
  const std::size_t n = std::min(free, plans.size());
  for (std::size_t i = n; i < plans.size(); ++i) {
    const MacroPlan& p = plans[i];
    const MacroTarget* first = p.targets.empty() ? nullptr : &p.targets.front();
    report.skipped.push_back(first ? SkippedAutomation{first->node_id, first->arg, p.label, first->dsp_node}
                                   : SkippedAutomation{SpecNodeId(), std::string(), p.label, 0});
  }
  if (free == 0) return report;

  // Applying also completes the visual, which would fill in an empty title, so the earlier visual
  // is copied here and put back afterwards.
  const std::optional<VisualSpec> visual = spec.visual;
  const auto applied = apply_macro_plan_with_origin(spec, std::span<const MacroPlan>(plans.data(), n), BindingOrigin::Auto);
  report.bound = applied ? n : 0;
  if (visual) spec.visual = visual;
  return report;
}

// Works in two phases: first every route gets a slot while the spec is only read, then the plans
// are written. The early return in the first phase therefore leaves the spec as it was.
void auto_bind_depths(TovixSpec& spec) {
  std::set<wire::HostSlot> used;
  for (const ControlBinding& b : spec.controls.bindings) used.insert(b.slot);
  std::size_t cursor = 0;
  // The cursor lives outside the lambda and only moves forward, so successive calls never give out
  // the same row of the slot table twice.
  auto next_depth_slot = [&]() -> std::optional<wire::HostSlot> {
    while (cursor < wire::SLOTS.size()) {
      const wire::SlotSpec& row = wire::SLOTS[cursor++];
      if (row.group == wire::SlotGroup::Depth && !used.contains(row.slot)) return row.slot;
    }
    return std::nullopt;
  };

  std::vector<DepthPlan> plans;
  for (const NodeSpec& node : spec.graph.nodes) {
    if (!is_dsp_node_with_graph(node)) continue;
    const ng::NodeGraph& graph = *node.dsp;
    for (const graph_compile::GraphModRoute& route : graph_compile::graph_mod_routes(graph)) {
      if (route.amount.is_bound()) continue;
      if (graph_compile::is_structural_amp_gate_route(graph, route.source, route.target, route.param)) continue;
      const std::optional<wire::HostSlot> slot = next_depth_slot();
      if (!slot) return;  // not enough depth slots: expose none of them
      used.insert(*slot);
      plans.push_back(DepthPlan{node.id, route.param, label_or_name(route.target_op, route.param) + " Depth",
                                ng::source_of(route.source), route.amount.value(), route.target.value, *slot});
    }
  }

  for (const DepthPlan& plan : plans) {
    NodeSpec* node = spec.graph.node_mut(plan.node_id);
    if (node == nullptr || !node->dsp) continue;
    const wire::SlotWire wire{plan.slot, 0};
    // The binding is recorded only after the graph has taken the bound amount; otherwise the
    // controls would list a knob that drives no route.
    if (!node->dsp->set_route_amount(plan.source, ng::NodeId(plan.target), plan.param,
                                     dsp_ir::ModAmount::bound(wire, plan.depth)))
      continue;
    // Position 0.5 is a depth of 0 on this linear range, and a former depth of 0.4 sits at
    // position 0.7.
    spec.controls.bindings.push_back(ControlBinding{
        plan.slot, plan.label, std::nullopt, BindingOrigin::Auto,
        {ParamTarget{plan.node_id, wire, -1.0, 1.0, TargetCurve{}, plan.param}}});
  }
}

std::vector<SlotSeed> fresh_slot_seeds(const TovixSpec& next, const TovixSpec& previous) {
  struct Rest {
    SpecNodeId node_id;
    std::string arg;
    double value{0.0};
  };
  // Holds what each slot rested at before. A slot whose old target had no rest value gets no
  // entry, so its binding in the new spec counts as fresh.
  std::map<wire::HostSlot, Rest> rested;
  for (const ControlBinding& b : previous.controls.bindings) {
    if (b.targets.empty()) continue;
    const ParamTarget& t = b.targets.front();
    if (const auto value = target_bind_default(previous, t)) rested[b.slot] = Rest{t.node_id, t.arg, *value};
  }

  std::vector<SlotSeed> seeds;
  for (const ControlBinding& b : next.controls.bindings) {
    if (b.targets.empty()) continue;
    const ParamTarget& t = b.targets.front();
    const auto rest = target_bind_default(next, t);
    if (!rest) continue;
    const auto it = rested.find(b.slot);
    // The rest values are compared exactly, so even a tiny change yields a new seed.
    if (it != rested.end() && it->second.node_id == t.node_id && it->second.arg == t.arg && it->second.value == *rest)
      continue;
    // The position is found through the target's own range and curve: a rest value of 0.5 on a
    // linear -1..1 range gives about 0.75.
    seeds.push_back(SlotSeed{std::string(wire::slot_spec(b.slot).name), t.normalized_for(*rest)});
  }
  return seeds;
}

}  // namespace tovix::spec
