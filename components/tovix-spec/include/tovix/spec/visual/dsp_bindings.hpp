// Binding host slots to DSP leaf arguments of a spec.
//
// Index
//   MacroTarget, MacroPlan          a request for one host knob (read from JSON, never written)
//   DspBindingError                 why a plan could not be bound
//   apply_macro_plan[_with_origin]  bind leaf arguments to slot wires and record the bindings
//   revert_slot_leaves              release every leaf argument bound to a slot
//   slot_bound_leaves               the leaf arguments of a graph bound to a slot
//   target_bind_default             the value a bound target rests at
//   auto_bind_macros                expose unbound tunable arguments and rack ports on macro slots
//   auto_bind_depths                expose unbound modulation depths on depth slots
//   fresh_slot_seeds                knob positions for new or moved bindings
//
// Everything works on specs handed in by the caller and keeps no state; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tovix/json/fwd.hpp"
#include "tovix/node_graph/graph.hpp"
#include "tovix/spec/controls.hpp"
#include "tovix/spec/spec.hpp"
#include "tovix/wire/host_slot.hpp"

namespace tovix::spec {

// One argument a macro knob drives: argument `arg` of leaf `dsp_node` in the graph of the
// dsp_graph node `node_id`, over [min, max] (may fall) through `curve`.
struct MacroTarget {
  SpecNodeId node_id;
  std::uint32_t dsp_node{0};
  std::string arg;
  double min{0.0};
  double max{0.0};
  TargetCurve curve;

  friend bool operator==(const MacroTarget&, const MacroTarget&) = default;
};

// One host knob. Without a slot the binding operation chooses one; target i is driven by the
// wire (slot, i).
struct MacroPlan {
  std::string label;
  std::optional<wire::HostSlot> slot;
  std::vector<MacroTarget> targets;

  friend bool operator==(const MacroPlan&, const MacroPlan&) = default;
};

struct DspBindingError {
  struct NodeNotFound {
    SpecNodeId node;
    friend bool operator==(const NodeNotFound&, const NodeNotFound&) = default;
  };
  struct NotDspGraph {
    SpecNodeId node;
    friend bool operator==(const NotDspGraph&, const NotDspGraph&) = default;
  };
  struct Graph {
    SpecNodeId node;
    std::string detail;
    friend bool operator==(const Graph&, const Graph&) = default;
  };
  struct NoBakedStatic {
    SpecNodeId node;
    std::uint32_t dsp_node{0};
    std::string arg;
    friend bool operator==(const NoBakedStatic&, const NoBakedStatic&) = default;
  };
  struct SettingArg {
    std::string op;
    std::string arg;
    friend bool operator==(const SettingArg&, const SettingArg&) = default;
  };
  struct OutOfMacroSlots {
    friend bool operator==(const OutOfMacroSlots&, const OutOfMacroSlots&) = default;
  };

  std::variant<NodeNotFound, NotDspGraph, Graph, NoBakedStatic, SettingArg, OutOfMacroSlots> error;

  // The display text, e.g. "node SpecNodeId(\"fx\") not found in spec".
  [[nodiscard]] std::string message() const;
  friend bool operator==(const DspBindingError&, const DspBindingError&) = default;
};

using BindResult = std::expected<void, DspBindingError>;

// `apply_macro_plan_with_origin` with origin authored.
[[nodiscard]] BindResult apply_macro_plan(TovixSpec& spec, std::span<const MacroPlan> plans);

// Binds each plan's targets to the wires of its slot inside the targeted graphs, widening each
// range to hold the argument's rest value, and records one binding per plan (replacing the
// bindings of the slots used; bindings without targets are dropped), then completes the visual.
// A plan without a slot takes, when authored and exactly one existing binding has its label,
// that binding's slot; otherwise the next macro slot that no binding uses. All or nothing: the
// plans are applied to a copy, and the spec changes only when every plan succeeded. No plans:
// success, the spec untouched.
[[nodiscard]] BindResult apply_macro_plan_with_origin(TovixSpec& spec, std::span<const MacroPlan> plans,
                                                      BindingOrigin origin);

// Unbinds every leaf argument bound to any wire of `slot` in every graph (rack bodies at any
// depth; the arguments keep their baked values) and removes "bind_defaults" from every node's
// params. The controls section is left to the caller.
void revert_slot_leaves(TovixSpec& spec, wire::HostSlot slot);

// (leaf id, argument name) of every argument bound to a wire of `slot`: top-level nodes in order
// with their arguments by name, then each rack body, nested racks at every depth.
[[nodiscard]] std::vector<std::pair<node_graph::NodeId, std::string>> slot_bound_leaves(
    const node_graph::NodeGraph& graph, wire::HostSlot slot);

// The value `target` rests at: the baked value of the first top-level leaf whose argument
// `target.arg` is bound to exactly `target.param`, else the baked amount of the first top-level
// route bound to that wire; none when neither exists or the node has no graph.
[[nodiscard]] std::optional<double> target_bind_default(const TovixSpec& spec, const ParamTarget& target);

// ---- The automate-all pass ----

// A candidate that found no free macro slot.
struct SkippedAutomation {
  SpecNodeId node_id;
  std::string arg;
  std::string label;
  std::uint32_t dsp_node{0};

  friend bool operator==(const SkippedAutomation&, const SkippedAutomation&) = default;
};

struct AutomationBindReport {
  std::vector<SkippedAutomation> skipped;  // in sorted candidate order
  std::size_t kept{0};                     // bindings on macro slots before the pass
  std::size_t bound{0};                    // candidates bound; 0 when applying them failed

  friend bool operator==(const AutomationBindReport&, const AutomationBindReport&) = default;
};

// One modulation depth chosen for a depth slot.
struct DepthPlan {
  SpecNodeId node_id;
  std::string param;
  std::string label;
  node_graph::Source source;
  double depth{0.0};
  std::uint32_t target{0};
  wire::HostSlot slot{};

  friend bool operator==(const DepthPlan&, const DepthPlan&) = default;
};

// Exposes every unbound bindable tunable argument (and, for leaves inside racks, every rack port
// none of whose targets is bound) of the dsp_graph nodes on the free macro slots as auto
// bindings, in the order of (spec node id, leaf id, argument name). A visual the spec had is kept
// unchanged; a spec without one gets the completed visual of the apply.
AutomationBindReport auto_bind_macros(TovixSpec& spec);

// Exposes every unbound modulation route (but the voice's structural amp gate) on the free depth
// slots: the route amount becomes bound to (slot, 0) with its former depth baked, and an auto
// binding over -1..1 is appended. When the free depth slots do not suffice, nothing is bound.
void auto_bind_depths(TovixSpec& spec);

// A slot and the knob position to start it at.
struct SlotSeed {
  std::string slot;  // the slot's name, e.g. "macro_03"
  double position{0.0};

  friend bool operator==(const SlotSeed&, const SlotSeed&) = default;
};

// For each binding of `next` whose first target rests at a value (`target_bind_default`) and is
// new or moved against `previous` (another node, argument or rest value for its slot), the
// position at which the knob reproduces that value; in binding order.
[[nodiscard]] std::vector<SlotSeed> fresh_slot_seeds(const TovixSpec& next, const TovixSpec& previous);

}  // namespace tovix::spec

namespace tovix::json {
// Read from a value tree (tool input); the schemas "MacroPlan" and "MacroTarget" belong to the
// bind_macro tool's input, not to the document.
template <>
struct Describe<spec::MacroTarget> {
  static const Descriptor<spec::MacroTarget>& get();
};
template <>
struct Describe<spec::MacroPlan> {
  static const Descriptor<spec::MacroPlan>& get();
};
}  // namespace tovix::json
