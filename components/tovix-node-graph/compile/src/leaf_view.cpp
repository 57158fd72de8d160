/*
 * Turns a graph node into a view that says, for each argument its op declares, where the value
 * comes from: a plain value, a bound wire, another node, the graph input or nowhere. The view can
 * then be written as JSON and read back as a DSP expression, or checked against the op's declared
 * rules. These two uses are independent: conversion does not run the check. A view keeps a pointer
 * to its graph, which must outlive any use of it.
 */
#include "tovix/graph_compile/leaf_view.hpp"

#include <cmath>

#include "graph_index.hpp"

namespace tovix::graph_compile {

namespace detail {

std::optional<LeafView> resolve_view(const NodeGraph& graph, const GraphIndex& index, NodeId id) {
  const node_graph::Node* node = index.node(id);
  if (node == nullptr) return std::nullopt;
  LeafView view;
  view.op = &node->op.def();
  view.graph = &graph;
  view.node = id;
  const auto into = index.into(id);
  // Arguments follow the op's declared order, and edges take precedence over stored state. An
  // argument with a stored 0.5 and an edge from a node resolves as Modulated, and the 0.5 does not
  // appear in the view.
  for (const dsp_ir::LeafArgDef& def : view.op->args) {
    bool wired = false;
    bool from_input = false;
    for (const std::uint32_t e : into) {
      const node_graph::Edge& edge = index.edge(e);
      const ArgName* p = node_graph::inlet_param(edge.inlet);
      if (p == nullptr || p->view() != def.name) continue;
      wired = true;
      // The scan goes on after a match, since one graph input among several edges is enough to
      // make the argument FedByInput.
      if (!node_graph::source_node(edge.from)) from_input = true;
    }
    ResolvedArg arg;
    arg.def = &def;
    if (from_input) {
      arg.kind = ResolvedArg::FedByInput{};
    } else if (wired) {
      arg.kind = ResolvedArg::Modulated{};
    } else if (const node_graph::ArgState* s = node->arg_state(def.name)) {
      // A wire in the stored state wins over the value beside it.
      if (s->wire)
        arg.kind = ResolvedArg::Bound{*s->wire};
      else
        arg.kind = ResolvedArg::Plain{s->value};
    } else {
      arg.kind = ResolvedArg::Unset{};
    }
    view.args.push_back(std::move(arg));
  }
  for (const dsp_ir::StructArgDef& def : view.op->struct_args) {
    ResolvedStructArg s;
    s.def = &def;
    // A missing struct argument leaves the value empty; check_leaf reports it if it is required.
    if (const auto it = node->struct_params.find(def.name); it != node->struct_params.end())
      s.value = it->second;
    view.struct_args.push_back(std::move(s));
  }
  return view;
}

}  // namespace detail

std::optional<LeafView> LeafView::resolve(const NodeGraph& graph, NodeId id) {
  return detail::resolve_view(graph, detail::GraphIndex(graph), id);
}

std::vector<LeafView> LeafView::resolve_all(const NodeGraph& graph) {
  // One index serves all nodes, where resolve builds a new one per call.
  const detail::GraphIndex index(graph);
  std::vector<LeafView> views;
  views.reserve(graph.nodes.size());
  for (const node_graph::Node& n : graph.nodes)
    if (auto v = detail::resolve_view(graph, index, n.id)) views.push_back(std::move(*v));
  return views;
}

// Unset arguments match no branch below, so their keys are absent from the object handed to the
// reader.
std::expected<dsp_ir::DspExpr, std::string> LeafView::to_leaf_expr() const {
  json::Json object = json::Json::object();
  object["op"] = std::string(op->name);
  for (const ResolvedArg& a : args) {
    const std::string key(a.def->name);
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, ResolvedArg::Plain>) {
            // JSON has no number for NaN or infinity, so these are written as null.
            object[key] = std::isfinite(k.value) ? json::Json(k.value) : json::Json(nullptr);
          } else if constexpr (std::is_same_v<K, ResolvedArg::Bound>) {
            object[key] = json::Json{{"bind", k.wire.to_key()}};
          } else if constexpr (std::is_same_v<K, ResolvedArg::Modulated> ||
                               std::is_same_v<K, ResolvedArg::FedByInput>) {
            // Whatever drives the argument lies outside this leaf, so a bare pass op stands in for
            // the signal.
            object[key] = json::Json{{"op", "pass"}};
          }
        },
        a.kind);
  }
  for (const ResolvedStructArg& s : struct_args)
    if (s.value) object[std::string(s.def->name)] = s.value->to_leaf_value();
  auto expr = dsp_ir::read_expr(object);
  // Puts the node and op name in front of the reader's message, which knows only the JSON it was
  // given.
  if (!expr)
    return std::unexpected("node " + node_graph::to_string(node) + " (" + std::string(op->name) +
                           ") \u2192 IR: " + expr.error().message_with_position());
  return std::move(*expr);
}

// Appends every problem found instead of stopping at the first, and leaves entries already in
// errors alone. Only plain values are compared with the range; bound and modulated ones are not
// known here.
void LeafView::check_leaf(Errors& errors) const {
  for (const ResolvedArg& a : args) {
    const ArgName name(a.def->name);
    if (const auto* p = a.plain()) {
      if (const auto range = dsp_ir::range_bounds(a.def->range)) {
        const auto [min, max] = *range;
        // Written as a negated test so that NaN is reported too: both comparisons are false for
        // it, whereas testing for below min or above max would let it through.
        if (!(min <= p->value && p->value <= max))
          errors.push_back(TovixError::ArgOutOfRange{name, p->value, min, max, node});
      }
    } else if (a.bound()) {
      if (a.def->binding == dsp_ir::ArgBinding::Fixed)
        errors.push_back(TovixError::ArgNotBindable{name, node});
    } else if (std::holds_alternative<ResolvedArg::FedByInput>(a.kind)) {
      errors.push_back(TovixError::ParamFedByRawInput{name, node});
    } else if (std::holds_alternative<ResolvedArg::Unset>(a.kind)) {
      if (a.def->required) errors.push_back(TovixError::RequiredArgMissing{name, node});
    }
  }
  for (const ResolvedStructArg& s : struct_args) {
    const ArgName name(s.def->name);
    if (!s.value) {
      // An absent optional struct argument passes; the kind is compared only when a value is
      // present.
      if (s.def->required) errors.push_back(TovixError::StructArgMissing{name, node});
    } else if (s.value->kind() != s.def->kind) {
      errors.push_back(
          TovixError::StructArgMalformed{name, std::string(dsp_ir::name_of(s.def->kind)), node});
    }
  }
}

}  // namespace tovix::graph_compile
