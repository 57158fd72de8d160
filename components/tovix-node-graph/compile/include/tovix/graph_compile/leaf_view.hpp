// The leaf view of a node: how the node supplies each argument of its catalogue op (a plain
// number, a host-slot binding, modulation wires, the raw graph input, or nothing), from which the
// node's DSP expression is built and its arguments are checked.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tovix/dsp_ir/expr.hpp"
#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/dsp_ir/struct_param.hpp"
#include "tovix/graph_compile/diagnostics.hpp"
#include "tovix/node_graph/graph.hpp"

namespace tovix::graph_compile {

namespace detail {
class GraphIndex;
}

struct ResolvedArg {
  // The node stores a plain number.
  struct Plain {
    double value;
  };
  // The node binds the argument to a host slot.
  struct Bound {
    node_graph::SlotWire wire;
  };
  // Node outputs are wired into the parameter (none from the graph input); wires win over a
  // stored value.
  struct Modulated {};
  // The graph input is wired into the parameter.
  struct FedByInput {};
  // No stored value and no wire: the catalogue default applies, if there is one.
  struct Unset {};

  std::variant<Plain, Bound, Modulated, FedByInput, Unset> kind;
  const dsp_ir::LeafArgDef* def{nullptr};

  [[nodiscard]] const Plain* plain() const noexcept { return std::get_if<Plain>(&kind); }
  [[nodiscard]] const Bound* bound() const noexcept { return std::get_if<Bound>(&kind); }
};

struct ResolvedStructArg {
  std::optional<dsp_ir::StructParam> value;  // a copy of the node's value
  const dsp_ir::StructArgDef* def{nullptr};
};

// Valid while the graph it was read from is unchanged.
struct LeafView {
  std::vector<ResolvedArg> args;               // one per numeric argument, catalogue order
  std::vector<ResolvedStructArg> struct_args;  // one per struct argument, catalogue order
  const dsp_ir::LeafOpDef* op{nullptr};
  const NodeGraph* graph{nullptr};
  NodeId node;

  // The view of the first node with that id; none when no node has it.
  [[nodiscard]] static std::optional<LeafView> resolve(const NodeGraph& graph, NodeId id);
  // One view per node, in node order.
  [[nodiscard]] static std::vector<LeafView> resolve_all(const NodeGraph& graph);

  // The node's expression: wired parameters read as the placeholder {"op": "pass"}, unset ones
  // take the catalogue default. A reader failure gives "node n3 (lowpass_hz) → IR: {reason}".
  [[nodiscard]] std::expected<dsp_ir::DspExpr, std::string> to_leaf_expr() const;

  // Appends the node's argument problems: out-of-range plain values, bindings of
  // construction-time settings, parameters fed by the raw input, missing required arguments,
  // missing or mistyped struct arguments.
  void check_leaf(Errors& errors) const;
};

namespace detail {
[[nodiscard]] std::optional<LeafView> resolve_view(const NodeGraph& graph,
                                                   const GraphIndex& index, NodeId id);
}

}  // namespace tovix::graph_compile
