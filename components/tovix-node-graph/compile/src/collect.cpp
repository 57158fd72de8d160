// The diagnostic pass: every rule family over a graph, in a fixed order.
#include <vector>

#include "graph_index.hpp"
#include "tovix/graph_compile/domain.hpp"
#include "tovix/graph_compile/feedback.hpp"
#include "tovix/graph_compile/leaf_view.hpp"
#include "tovix/graph_compile/rack/flatten.hpp"
#include "tovix/graph_compile/rack/rules.hpp"
#include "tovix/graph_compile/resonance.hpp"
#include "tovix/graph_compile/terminus.hpp"
#include "tovix/graph_compile/tunables.hpp"
#include "tovix/graph_compile/validate.hpp"
#include "tovix/graph_compile/walk.hpp"

namespace tovix::graph_compile {

namespace {

// The numeric argument the edge feeds is an audio-rate signal inlet of the target's op.
bool is_signal_inlet(const node_graph::Node& target, const Inlet& inlet) {
  // A null pointer means the inlet names no parameter, so the op's argument table isn't consulted.
  const ArgName* p = node_graph::inlet_param(inlet);
  if (p == nullptr) return false;
  const dsp_ir::LeafArgDef* def = target.op.arg(p->view());
  return def != nullptr && def->tunable_hint == dsp_ir::TunableHint::SignalInput;
}

// Audio edges and signal-inlet edges carry audio into a node.
bool carries_audio(const node_graph::Node* target, const Inlet& inlet) {
  return node_graph::is_audio(inlet) || (target != nullptr && is_signal_inlet(*target, inlet));
}

// A stereo op (two audio inputs) fed straight from the graph input, upstream of a mono signal
// inlet, gets folded to mono there.
void mono_fold_rules(const NodeGraph& flat, Errors& errors) {
  const detail::GraphIndex index(flat);
  for (const node_graph::Edge& e : flat.edges) {
    const auto start = node_graph::source_node(e.from);
    const node_graph::Node* target = index.node(e.to);
    // An edge straight from the graph input has no start node, so there is no op behind it that
    // could be folded.
    if (!start || target == nullptr || !is_signal_inlet(*target, e.inlet)) continue;
    // Each signal-inlet edge gets a fresh search, so one stereo op can be reported once for each
    // such inlet it reaches.
    NodeSet visited;
    std::vector<NodeId> stack{*start};
    while (!stack.empty()) {
      const NodeId id = stack.back();
      stack.pop_back();
      // Feedback loops lead back to visited nodes; without this check the walk would not end.
      if (!visited.insert(id).second) continue;
      const node_graph::Node* node = index.node(id);
      if (node == nullptr) continue;
      bool from_input = false;
      for (const std::uint32_t i : index.into(id)) {
        const node_graph::Edge& in = index.edge(i);
        if (!carries_audio(node, in.inlet)) continue;
        if (const auto from = node_graph::source_node(in.from))
          stack.push_back(*from);
        else
          from_input = true;
      }
      // Both conditions must hold on the same node. A two-input op fed only by other nodes is
      // passed, and the walk goes on upstream of it.
      if (from_input && node->op->inputs == 2) {
        errors.push_back(TovixError::StereoFoldedToMono{std::string(node->op.name()), id});
        // This ends the search for the current edge; the outer loop still checks the others.
        break;
      }
    }
  }
}

}  // namespace

void collect_flat_diagnostics(const NodeGraph& flat, Errors& errors) {
  structural_rules(flat, errors);
  domain_rules(flat, errors);
  const std::vector<LeafView> views = LeafView::resolve_all(flat);
  for (const LeafView& v : views) v.check_leaf(errors);
  resonance_rules(views, errors);
  for (const GraphModRoute& r : graph_mod_routes(flat)) {
    // A constant depth is out of the host's reach, so only bound amounts can trip this rule.
    if (!r.amount.is_bound()) continue;
    if (is_structural_amp_gate_route(flat, r.source, r.target, r.param))
      errors.push_back(TovixError::HostZeroableAmpGate{ArgName(r.param), r.source, r.target});
  }
  // Earlier findings don't stop the pass, so the output may still be unset or name a missing node
  // here.
  if (flat.output && flat.has_node(*flat.output)) feedback_rules(flat, *flat.output, errors);
  mono_fold_rules(flat, errors);
}

Errors collect_diagnostics(const NodeGraph& graph) {
  Errors errors;
  if (graph.racks.empty()) {
    collect_flat_diagnostics(graph, errors);
    return errors;
  }
  rack_authoring_rules(graph, errors);
  // Warnings alone don't stop the pass, but a rack error does, before the graph is flattened.
  if (has_errors(errors)) return errors;
  auto flat = flatten(graph);
  if (!flat) {
    // A failed flatten leaves no flat graph to check, so its error is added after any rack
    // warnings and ends the pass.
    errors.push_back(std::move(flat.error()));
    return errors;
  }
  collect_flat_diagnostics(*flat, errors);
  return errors;
}

Errors validate_graph_typed(const NodeGraph& graph) {
  return collect_diagnostics(graph);
}

std::vector<std::string> validate_graph(const NodeGraph& graph) {
  // Unlike the typed form, this drops warnings and keeps just the text of the errors.
  return error_messages(collect_diagnostics(graph));
}

}  // namespace tovix::graph_compile
