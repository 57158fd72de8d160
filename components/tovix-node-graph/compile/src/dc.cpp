/*
 * Puts DC blockers after accumulating ops that are consumed, and after the tails of feedback loops
 * that contain no blocking op. Both passes first collect node ids and only then change the graph,
 * through one shared splice helper. Each insertion yields a notice naming the old node and the new
 * one.
 */
#include "tovix/graph_compile/dc.hpp"

#include "feedback_detail.hpp"
#include "walk_detail.hpp"

namespace tovix::graph_compile {

namespace {

// A new blocker between `node` and everything it fed.
NodeId insert_blocker_after(NodeGraph& graph, NodeId node) {
  const NodeId block =
      graph.add_node_full("dcblock_hz", {{"cutoff_hz", DC_BLOCK_CUTOFF_HZ}}, {});
  // Existing edges are moved before the new one is connected; otherwise that edge would be moved
  // too and the blocker would feed itself.
  for (node_graph::Edge& e : graph.edges)
    if (node_graph::is_from(e.from, node)) e.from = Source(block);
  if (graph.output == node) graph.output = block;
  graph.connect(Source(node), block, node_graph::AudioInlet{});
  return block;
}

}  // namespace

Errors insert_dc_blocks(NodeGraph& graph) {
  std::vector<NodeId> candidates;
  for (const node_graph::Node& n : graph.nodes) {
    if (n.op->signal.dc != dsp_ir::DcBehavior::Accumulates) continue;
    bool consumed = graph.output == n.id;
    for (const node_graph::Edge& e : graph.edges)
      if (node_graph::is_from(e.from, n.id)) consumed = true;
    if (consumed) candidates.push_back(n.id);
  }
  Errors notices;
  for (const NodeId id : candidates)
    notices.push_back(TovixError::InsertedDcBlock{id, insert_blocker_after(graph, id)});
  return notices;
}

Errors insert_missing_leaks(NodeGraph& graph, NodeId output) {
  std::vector<NodeId> tails;
  {
    // The index is scoped to end before the graph is changed below.
    const detail::GraphIndex index(graph);
    const NodeSet reachable = detail::audio_ancestors_all(index, output);
    for (const NodeSet& members : detail::find_loops(index, reachable)) {
      bool blocks = false;
      for (const NodeId m : members) {
        const node_graph::Node* node = index.node(m);
        if (node != nullptr && node->op->signal.dc == dsp_ir::DcBehavior::Blocks) blocks = true;
      }
      if (blocks) continue;
      const detail::LoopShape shape = detail::loop_shape(index, members);
      // Loops without a head or with several tails offer no single place for a leak and are left
      // as they are.
      if (!shape.head || shape.tails.size() != 1) continue;
      tails.push_back(shape.tails.front());
    }
  }
  Errors notices;
  for (const NodeId tail : tails)
    notices.push_back(TovixError::InsertedFeedbackLeak{tail, insert_blocker_after(graph, tail)});
  return notices;
}

}  // namespace tovix::graph_compile
