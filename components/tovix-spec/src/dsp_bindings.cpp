/*
 * Turns macro plans into control bindings: plan targets are tied to arguments inside a node's DSP
 * graph, and the bindings that drive them are recorded in the spec. The public entry points work
 * on a copy of the spec, free the slots being redone, choose slots for plans that name none, bind
 * the targets, and then rebuild the binding list. The graph and the list have to agree: a wire on
 * a graph argument and the wire in a target carry the same slot and number. Helpers undo a slot's
 * wires and look up the resting value behind a target, and the descriptors at the end read the
 * plans from JSON.
 */
#include "tovix/spec/visual/dsp_bindings.hpp"

#include <algorithm>
#include <set>

#include "tovix/json/json.hpp"
#include "tovix/spec/visual/build.hpp"

namespace tovix::spec {

namespace ng = node_graph;

namespace {

// The wires of one slot are numbered 0..255.
constexpr std::size_t MAX_TARGETS_PER_SLOT = 256;

// Merges several lambdas into one callable for std::visit, which then picks the lambda by the type
// of the active alternative. With no catch-all among the lambdas in message(), a new error
// alternative fails to compile until it gets a text there.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

DspBindingError graph_error(const SpecNodeId& node, std::string detail) {
  return DspBindingError{DspBindingError::Graph{node, std::move(detail)}};
}

// Moves the end of [min, max] that is passed by `rest` onto it; a falling range stays falling.
void widen_to(double& min, double& max, double rest) {
  // For example, [200, 2000] with a rest of 100 becomes [100, 2000], and the falling range [2000,
  // 200] becomes [2000, 100]. A rest inside the range changes nothing. The references pick the
  // numerically lower and higher end, so one pair of tests serves both directions.
  const bool rising = min <= max;
  double& low = rising ? min : max;
  double& high = rising ? max : min;
  if (rest < low) {
    low = rest;
  } else if (rest > high) {
    high = rest;
  }
}

// The binding target for target `index` of a plan on `slot`, with the argument bound in the graph.
std::expected<ParamTarget, DspBindingError> bind_target(TovixSpec& spec, const MacroTarget& t, wire::HostSlot slot,
                                                        std::size_t index) {
  // The checks come first and the graph is changed by bind_param alone, near the end, so a target
  // refused by a check leaves no trace in it.
  NodeSpec* node = spec.graph.node_mut(t.node_id);
  if (node == nullptr) return std::unexpected(DspBindingError{DspBindingError::NodeNotFound{t.node_id}});
  if (node->type != NodeType::DspGraph) return std::unexpected(DspBindingError{DspBindingError::NotDspGraph{t.node_id}});
  if (!node->dsp) return std::unexpected(graph_error(t.node_id, "dsp_graph node has no `dsp` graph"));
  ng::NodeGraph& graph = *node->dsp;
  const ng::NodeId leaf_id(t.dsp_node);
  const ng::Node* leaf = graph.leaf(leaf_id);
  if (leaf == nullptr) return std::unexpected(graph_error(t.node_id, "graph node " + std::to_string(t.dsp_node) + " not found"));
  // An argument unknown to the catalog gives a null def and is not refused here; it can still be
  // bound if the graph holds a baked value for it. Fixed arguments are turned down whatever value
  // they have.
  const dsp_ir::LeafArgDef* def = leaf->op.arg(t.arg);
  if (def != nullptr && def->binding == dsp_ir::ArgBinding::Fixed)
    return std::unexpected(DspBindingError{DspBindingError::SettingArg{std::string(leaf->op.name()), t.arg}});
  // A value baked into the graph wins over the catalog default. With 800 baked and a default of
  // 1000, the rest is 800. It is read before bind_param changes the argument's state.
  std::optional<double> rest = leaf->baked(t.arg);
  if (!rest && def != nullptr) rest = def->default_value;
  if (!rest) return std::unexpected(DspBindingError{DspBindingError::NoBakedStatic{t.node_id, t.dsp_node, t.arg}});
  const std::string not_bound = "graph node " + std::to_string(t.dsp_node) + " arg " + json::debug_quoted(t.arg) + " not found";
  // A wire number beyond 255 cannot be written; refusing keeps the target from sharing wire 0.
  if (index >= MAX_TARGETS_PER_SLOT) return std::unexpected(graph_error(t.node_id, not_bound));
  // The index check above keeps the number within 0..255, so the narrowing cast loses nothing.
  const wire::SlotWire wire{slot, static_cast<std::uint8_t>(index)};
  if (!graph.bind_param(leaf_id, t.arg, wire)) return std::unexpected(graph_error(t.node_id, not_bound));
  ParamTarget out{t.node_id, wire, t.min, t.max, t.curve, t.arg};
  // The plan's range may leave out the resting value, and then no knob position would give it
  // back. A plan of 200 to 2000 on an argument resting at 100 is stored as 100 to 2000.
  widen_to(out.min, out.max, *rest);
  return out;
}

// The slot of a plan without one: the first macro slot from `cursor` on that is in neither set.
std::optional<wire::HostSlot> next_free_macro(std::size_t& cursor, const std::set<wire::HostSlot>& existing,
                                              const std::set<wire::HostSlot>& made) {
  // The cursor belongs to the caller and moves past each row looked at, so repeated calls carry on
  // down the table and do not offer the same row twice. An empty result means that the table is
  // used up.
  while (cursor < wire::SLOTS.size()) {
    const wire::SlotSpec& row = wire::SLOTS[cursor++];
    if (row.group != wire::SlotGroup::Macro) continue;
    if (!existing.contains(row.slot) && !made.contains(row.slot)) return row.slot;
  }
  return std::nullopt;
}

// Does the work for both public entry points and may stop halfway with an error, leaving the spec
// partly changed. Call it on a copy that can be thrown away.
BindResult apply_in_place(TovixSpec& spec, std::span<const MacroPlan> plans, BindingOrigin origin) {
  // Explicit slots are cleared in a pass of their own before any target is bound. Done plan by
  // plan, this clearing could take off wires that an earlier plan had just set.
  for (const MacroPlan& plan : plans)
    if (plan.slot) revert_slot_leaves(spec, *plan.slot);

  // A reference, not a copy: the loop below changes the graph but leaves this list alone, so the
  // pointer kept in `same` stays valid.
  const std::vector<ControlBinding>& before = spec.controls.bindings;  // unchanged until the rebuild
  std::set<wire::HostSlot> existing;
  for (const ControlBinding& b : before) existing.insert(b.slot);
  std::set<wire::HostSlot> made;
  std::vector<ControlBinding> fresh;
  std::size_t cursor = 0;

  for (const MacroPlan& plan : plans) {
    std::optional<wire::HostSlot> slot = plan.slot;
    // Applying an authored plan again under the same label takes over the slot of its old binding
    // instead of using up another one. This needs exactly one match: with two bindings labelled
    // "Tone" the choice would be ambiguous, so the plan goes on to a free slot. Automatic plans
    // skip this step.
    if (!slot && origin == BindingOrigin::Authored) {
      const ControlBinding* same = nullptr;
      std::size_t count = 0;
      for (const ControlBinding& b : before)
        if (b.label == plan.label) {
          same = &b;
          ++count;
        }
      if (count == 1) {
        slot = same->slot;
        revert_slot_leaves(spec, *slot);
      }
    }
    if (!slot) {
      slot = next_free_macro(cursor, existing, made);
      if (!slot) return std::unexpected(DspBindingError{DspBindingError::OutOfMacroSlots{}});
    }
    ControlBinding binding{*slot, plan.label, std::nullopt, origin, {}};
    // The position in the plan becomes the wire number, so the third target of a slot gets wire 2.
    // Reordering a plan's targets therefore renumbers their wires.
    for (std::size_t i = 0; i < plan.targets.size(); ++i) {
      auto target = bind_target(spec, plan.targets[i], *slot, i);
      if (!target) return std::unexpected(std::move(target.error()));
      binding.targets.push_back(std::move(*target));
    }
    made.insert(*slot);
    fresh.push_back(std::move(binding));
  }

  std::vector<ControlBinding> rebuilt;
  // From here on `before` must not be read, as its elements are moved out. Old bindings survive in
  // their order unless their slot was redone or they have no targets; new ones follow in plan
  // order. Slots of dropped empty bindings still counted as taken during this run.
  for (ControlBinding& b : spec.controls.bindings)
    if (!b.targets.empty() && !made.contains(b.slot)) rebuilt.push_back(std::move(b));
  for (ControlBinding& b : fresh) rebuilt.push_back(std::move(b));
  spec.controls.bindings = std::move(rebuilt);
  // Comes last so that it sees the finished binding list.
  ensure_visual(spec);
  return {};
}

// Walks the nodes of this graph first and then goes down into the rack bodies, which may hold
// racks themselves. Results are appended to one list, so an argument deep in a rack is found like
// one at the top.
void collect_slot_leaves(const ng::NodeGraph& graph, wire::HostSlot slot,
                         std::vector<std::pair<ng::NodeId, std::string>>& out) {
  for (const ng::Node& n : graph.nodes)
    for (const auto& [arg, state] : n.args)
      if (state.wire && state.wire->slot == slot) out.emplace_back(n.id, std::string(arg.name()));
  for (const ng::Rack& rack : graph.racks) collect_slot_leaves(rack.body, slot, out);
}

}  // namespace

std::string DspBindingError::message() const {
  return std::visit(
      Overloaded{
          [](const NodeNotFound& e) { return "node " + debug_string(e.node) + " not found in spec"; },
          [](const NotDspGraph& e) { return "node " + debug_string(e.node) + " is not a dsp_graph"; },
          [](const Graph& e) { return "node " + debug_string(e.node) + " graph binding: " + e.detail; },
          [](const NoBakedStatic& e) {
            return "node " + debug_string(e.node) + " graph node " + std::to_string(e.dsp_node) +
                   " has no baked static for arg " + json::debug_quoted(e.arg) +
                   " (and the catalog declares no default) — set the param before bind_macro so the knob's rest "
                   "position is defined";
          },
          [](const SettingArg& e) {
            return json::debug_quoted(e.op) + " arg " + json::debug_quoted(e.arg) +
                   " is a construction-time Setting — it only takes static values, a knob cannot drive it "
                   "(list_tunable_args flags bindable args; use graph_set_param for this one)";
          },
          [](const OutOfMacroSlots&) { return std::string("out of macro slots (auto-assignment exhausted)"); },
      },
      error);
}

BindResult apply_macro_plan(TovixSpec& spec, std::span<const MacroPlan> plans) {
  return apply_macro_plan_with_origin(spec, plans, BindingOrigin::Authored);
}

BindResult apply_macro_plan_with_origin(TovixSpec& spec, std::span<const MacroPlan> plans, BindingOrigin origin) {
  // Nothing to apply counts as success and skips both the copy and the ensure_visual call.
  if (plans.empty()) return {};
  // A failure part-way would leave arguments bound to wires that no binding drives (and that
  // the automatic pass then skips as bound), so the work happens on a copy.
  TovixSpec work = spec;
  BindResult r = apply_in_place(work, plans, origin);
  // The caller's spec is replaced on success alone; after an error it is exactly as it was.
  if (r) spec = std::move(work);
  return r;
}

void revert_slot_leaves(TovixSpec& spec, wire::HostSlot slot) {
  for (NodeSpec& node : spec.graph.nodes) {
    if (node.dsp) {
      // The list of leaves is complete before the first unbind, so removing wires does not disturb
      // a walk over the same arguments.
      for (const auto& [id, arg] : slot_bound_leaves(*node.dsp, slot)) (void)node.dsp->unbind_param(id, arg);
    }
    // This key is removed from all nodes of the spec, with or without a DSP graph and whatever the
    // slot.
    node.params.erase("bind_defaults");
  }
}

std::vector<std::pair<ng::NodeId, std::string>> slot_bound_leaves(const ng::NodeGraph& graph, wire::HostSlot slot) {
  std::vector<std::pair<ng::NodeId, std::string>> out;
  collect_slot_leaves(graph, slot, out);
  return out;
}

// Empty when the node is gone or has no DSP graph. Otherwise both the argument name and the wire
// must match, since several nodes can have an argument of the same name. If no node argument
// carries the wire, it is looked up as the wire of a modulation amount.
std::optional<double> target_bind_default(const TovixSpec& spec, const ParamTarget& target) {
  const NodeSpec* node = spec.graph.node(target.node_id);
  if (node == nullptr || !node->dsp) return std::nullopt;
  for (const ng::Node& n : node->dsp->nodes) {
    const ng::ArgState* state = n.arg_state(target.arg);
    if (state != nullptr && state->wire == target.param) return state->value;
  }
  return node->dsp->mod_amount_bind_baked(target.param);
}

}  // namespace tovix::spec

namespace tovix::json {

using spec::MacroPlan;
using spec::MacroTarget;

namespace {

constexpr const char* PLAN_DOC = "Model-provided macro plan. One entry per host knob.";

constexpr const char* SLOT_DOC =
    "Optional explicit host slot (e.g. `\"macro_01\"`). Slots without a value get auto-assigned the next free "
    "`macro_NN`.";

constexpr const char* TARGET_DOC =
    "One target inside a [`MacroPlan`]. References a leaf inside a specific `dsp_graph` node's IR.\n\n"
    "The optional `curve` lets the model specify a non-linear mapping from the macro knob's 0..1 position into "
    "`[min, max]`. Omit for the default linear behaviour; reach for `Log` on filter cutoffs, `Exp` on decay "
    "times, `Stages` for Velvet-Arc-style multi-zone intensity knobs.";

constexpr const char* DSP_NODE_DOC =
    "Graph node id whose `arg` to bind. Required — a missing id used to be `Option` and only failed at apply "
    "time; keeping it required lets the schema and the reader reject an incomplete target up front, so do not "
    "make it optional again.";

}  // namespace

// Min and max are read as given, and min may be the larger one: widen_to keeps such a falling
// range falling. A target without a curve gets a default-constructed one.
const Descriptor<MacroTarget>& Describe<MacroTarget>::get() {
  static const auto d = Record<MacroTarget>(
                            "MacroTarget",
                            {
                                field("node_id", &MacroTarget::node_id),
                                field("dsp_node", &MacroTarget::dsp_node).doc(DSP_NODE_DOC),
                                field("arg", &MacroTarget::arg),
                                field("min", &MacroTarget::min),
                                field("max", &MacroTarget::max),
                                field("curve", &MacroTarget::curve).or_default(spec::TargetCurve{}).no_schema_default(),
                            })
                            .doc(TARGET_DOC);
  return d;
}

// Leaving out the slot is normal and hands the choice to apply_in_place, where the label then
// matters too, as it can lead an authored plan back to an existing slot.
const Descriptor<MacroPlan>& Describe<MacroPlan>::get() {
  static const auto d = Record<MacroPlan>("MacroPlan",
                                          {
                                              field("label", &MacroPlan::label),
                                              field("slot", &MacroPlan::slot).no_schema_default().doc(SLOT_DOC),
                                              field("targets", &MacroPlan::targets),
                                          })
                            .doc(PLAN_DOC);
  return d;
}

}  // namespace tovix::json
