/*
 * Checks the wiring of a graph and appends its findings to the caller's error list.
 * structural_rules tests each edge by itself, then requires an existing output, and last walks
 * backwards from it, so an unconnected audio input is reported only on nodes that can reach the
 * output. inlets_of lists the inlets an op offers, audio first.
 */
#include "tovix/graph_compile/validate.hpp"

#include <vector>

#include "graph_index.hpp"
#include "tovix/graph_compile/walk.hpp"

namespace tovix::graph_compile {

void structural_rules(const NodeGraph& graph, Errors& errors) {
  const detail::GraphIndex index(graph);

  for (const node_graph::Edge& e : graph.edges) {
    if (const auto from = node_graph::source_node(e.from); from && !index.has_node(*from))
      errors.push_back(TovixError::EdgeFromMissing{*from, e.to});
    const node_graph::Node* target = index.node(e.to);
    // Without a target there is no op to test the inlet against. A missing source, in contrast,
    // doesn't stop the inlet checks.
    if (target == nullptr) {
      errors.push_back(TovixError::EdgeToMissing{e.to});
      continue;
    }
    const dsp_ir::Op op = target->op;
    if (const ArgName* param = node_graph::inlet_param(e.inlet)) {
      if (op.arg(param->view()) == nullptr)
        errors.push_back(TovixError::UnknownParamInlet{std::string(op.name()), *param, e.to});
    } else if (op->inputs == 0) {
      errors.push_back(TovixError::AudioInletOnSource{std::string(op.name()), e.to});
    }
  }

  if (!graph.output) {
    errors.push_back(TovixError::NoOutput{});
    return;
  }
  const NodeId output = *graph.output;
  if (!index.has_node(output)) {
    errors.push_back(TovixError::OutputMissing{output});
    return;
  }

  // Everything that reaches the output through wires of any kind.
  NodeSet upstream;
  std::vector<NodeId> stack{output};
  while (!stack.empty()) {
    const NodeId id = stack.back();
    stack.pop_back();
    // A failed insert means the id was visited before; this ends the walk on cycles.
    if (!upstream.insert(id).second) continue;
    for (const std::uint32_t e : index.into(id))
      if (const auto from = node_graph::source_node(index.edge(e).from)) stack.push_back(*from);
  }
  for (const NodeId id : upstream) {
    const node_graph::Node* node = index.node(id);
    // The walk also collects ids of missing sources. Those were reported by the edge loop, so they
    // are passed over here.
    if (node == nullptr || node->op->inputs == 0) continue;
    bool fed = false;
    for (const std::uint32_t e : index.into(id))
      if (node_graph::is_audio(index.edge(e).inlet)) {
        fed = true;
        break;
      }
    if (!fed) errors.push_back(TovixError::DanglingAudioInput{std::string(node->op.name()), id});
  }
}

std::vector<Inlet> inlets_of(std::string_view op_name) {
  std::vector<Inlet> out;
  const dsp_ir::LeafOpDef* op = dsp_ir::lookup(op_name);
  if (op == nullptr) return out;
  if (op->inputs != 0) out.emplace_back(node_graph::AudioInlet{});
  for (const dsp_ir::LeafArgDef& a : op->args) out.push_back(node_graph::param_inlet(a.name));
  return out;
}

}  // namespace tovix::graph_compile
