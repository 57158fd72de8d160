/*
 * Turns findings into the single-error form, repairs a graph in place, and lists the slots a graph
 * binds. Repairs run in a fixed order: DC blockers, then feedback leaks, then a gated terminus if
 * a gate is present and none is found. Each step may move the graph's output, so it is read again
 * before the next. The notices path runs the same repairs on a copy.
 */
#include "tovix/graph_compile/compile.hpp"

#include "graph_index.hpp"
#include "tovix/graph_compile/dc.hpp"
#include "tovix/graph_compile/feedback.hpp"
#include "tovix/graph_compile/leaf_view.hpp"
#include "tovix/graph_compile/rack/flatten.hpp"
#include "tovix/graph_compile/terminus.hpp"
#include "tovix/numeric/invariant.hpp"
#include "walk_detail.hpp"

namespace tovix::graph_compile {

std::string GraphCompileError::message() const {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        // Joins the messages with "; " between them, so two messages "a" and "b" end in "a; b" and
        // an empty list leaves the bare prefix.
        if constexpr (std::is_same_v<K, Graph>) {
          std::string text = "graph isn't well-formed: ";
          for (std::size_t i = 0; i < k.messages.size(); ++i) {
            if (i > 0) text += "; ";
            text += k.messages[i];
          }
          return text;
        } else if constexpr (std::is_same_v<K, Compile>) {
          return k.error.message();
        } else if constexpr (std::is_same_v<K, Modulator>) {
          return "modulator: " + k.message;
        } else if constexpr (std::is_same_v<K, UnsupportedFeedback>) {
          return "unsupported feedback: " + k.message;
        } else if constexpr (std::is_same_v<K, FeedbackArity>) {
          return feedback_arity_text(k.inputs, k.outputs);
        } else if constexpr (std::is_same_v<K, UnresolvedCycle>) {
          return "the graph still has an unresolved cycle";
        } else {
          return "node " + node_graph::to_string(k.node) + " is a composition op, not a leaf";
        }
      },
      kind);
}

// The first arity, bind, net or residual-cycle finding in list order wins. Loop findings are
// considered only when none of those is present, and everything else becomes one Graph error.
GraphCompileError legacy_error(const Errors& errors) {
  for (const TovixError& e : errors) {
    if (const auto* a = e.get_if<TovixError::FeedbackArity>())
      return {GraphCompileError::FeedbackArity{a->inputs, a->outputs}};
    if (e.get_if<TovixError::BindUnresolved>() || e.get_if<TovixError::NetAssemblyError>())
      return {GraphCompileError::Compile{dsp_compile::CompileError::net_rejected({}, e.message())}};
    if (e.get_if<TovixError::ResidualCycle>()) return {GraphCompileError::UnresolvedCycle{}};
  }
  const std::vector<std::string> loops = loop_messages(errors);
  if (!loops.empty()) {
    std::string text;
    for (std::size_t i = 0; i < loops.size(); ++i) {
      if (i > 0) text += "; ";
      text += loops[i];
    }
    return {GraphCompileError::UnsupportedFeedback{std::move(text)}};
  }
  // The text here comes from the unfiltered list, so warnings are included along with errors.
  return {GraphCompileError::Graph{messages(errors)}};
}

// A true result means repairs are worth trying, not that one will be made: an accumulating op that
// nothing consumes counts here but gets no blocker.
bool needs_repairs(const NodeGraph& graph, NodeId output, Gate gate) {
  for (const node_graph::Node& n : graph.nodes)
    if (n.op->signal.dc == dsp_ir::DcBehavior::Accumulates) return true;
  if (has_feedback_loop(graph, output)) return true;
  return gate == Gate::Present && !find_gated_terminus_amp(graph, output).found;
}

Errors apply_repairs(NodeGraph& graph, Gate gate) {
  Errors notices = insert_dc_blocks(graph);
  if (!graph.output) numeric::broken_invariant("the graph still has an output after the DC pass");
  // The leak pass runs on the graph as the DC pass left it, with the output that pass may have
  // moved to a new blocker.
  for (TovixError& e : insert_missing_leaks(graph, *graph.output)) notices.push_back(std::move(e));
  if (!graph.output)
    numeric::broken_invariant("the graph still has an output after the leak pass");
  if (gate == Gate::Present && !find_gated_terminus_amp(graph, *graph.output).found)
    if (auto notice = insert_gated_terminus(graph, *graph.output))
      notices.push_back(std::move(*notice));
  return notices;
}

Errors repair_notices(const NodeGraph& graph, Gate gate) {
  if (!graph.output || !graph.has_node(*graph.output)) return {};
  if (!needs_repairs(graph, *graph.output, gate)) return {};
  // Ids of inserted nodes in the notices belong to this copy and don't exist in the caller's
  // graph.
  NodeGraph clone = graph;
  return apply_repairs(clone, gate);
}

BoundSlots graph_bind_slots(const NodeGraph& graph) {
  if (!graph.racks.empty()) {
    auto flat = flatten(graph);
    // A graph that can't be flattened yields no slots and no error.
    if (!flat) return {};
    return graph_bind_slots(*flat);
  }
  BoundSlots slots;
  if (!graph.output) return slots;
  const detail::GraphIndex index(graph);
  for (const NodeId id : detail::participating(index, *graph.output)) {
    const auto view = detail::resolve_view(graph, index, id);
    if (!view) continue;
    const node_graph::Node* node = index.node(id);
    for (const ResolvedArg& a : view->args) {
      const auto* bound = a.bound();
      if (bound == nullptr) continue;
      const node_graph::ArgState* state = node->arg_state(a.def->name);
      // An argument without a wired state starts its slot at 0.
      const double value = state != nullptr && state->wire ? state->value : 0.0;
      // The first value stored for a wire stays. If an argument gives 0.4 and a later edge bakes
      // 1.0 for the same wire, the slot keeps 0.4.
      slots.try_emplace(bound->wire, value);
    }
    for (const std::uint32_t e : index.into(id)) {
      const node_graph::Edge& edge = index.edge(e);
      if (node_graph::is_audio(edge.inlet)) continue;
      if (const auto* b = std::get_if<dsp_ir::ModAmount::Bound>(&edge.amount.data))
        slots.try_emplace(b->wire, b->baked);
    }
  }
  return slots;
}

}  // namespace tovix::graph_compile
