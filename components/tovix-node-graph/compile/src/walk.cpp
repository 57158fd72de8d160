#include "tovix/graph_compile/walk.hpp"

#include <vector>

#include "walk_detail.hpp"

namespace tovix::graph_compile {

namespace detail {

namespace {

// The common walk: pop the last id; drop it when `admit` refuses it or it is known; otherwise
// keep it and push what `next` yields for it.
template <class Admit, class Next>
NodeSet walk(NodeId start, Admit admit, Next next) {
  NodeSet result;
  std::vector<NodeId> stack{start};
  while (!stack.empty()) {
    const NodeId id = stack.back();
    stack.pop_back();
    if (!admit(id) || result.contains(id)) continue;
    result.insert(id);
    next(id, stack);
  }
  return result;
}

void push_audio_sources(const GraphIndex& index, NodeId id, std::vector<NodeId>& stack) {
  for (const std::uint32_t e : index.into(id)) {
    const Edge& edge = index.edge(e);
    if (!node_graph::is_audio(edge.inlet)) continue;
    if (const auto from = node_graph::source_node(edge.from)) stack.push_back(*from);
  }
}

}  // namespace

NodeSet audio_ancestors(const GraphIndex& index, NodeId start, const NodeSet& allowed) {
  if (allowed.empty()) return {};
  return walk(
      start, [&](NodeId id) { return allowed.contains(id); },
      [&](NodeId id, std::vector<NodeId>& stack) { push_audio_sources(index, id, stack); });
}

NodeSet audio_ancestors_all(const GraphIndex& index, NodeId start) {
  return walk(
      start, [&](NodeId id) { return index.has_node(id); },
      [&](NodeId id, std::vector<NodeId>& stack) { push_audio_sources(index, id, stack); });
}

NodeSet audio_descendants(const GraphIndex& index, NodeId start, const NodeSet& allowed) {
  return walk(
      start, [&](NodeId id) { return allowed.contains(id); },
      [&](NodeId id, std::vector<NodeId>& stack) {
        for (const std::uint32_t e : index.out_of(id)) {
          const Edge& edge = index.edge(e);
          if (node_graph::is_audio(edge.inlet)) stack.push_back(edge.to);
        }
      });
}

NodeSet participating(const GraphIndex& index, NodeId output) {
  // The closure of the audio path under "a modulator of a member and its audio ancestors join"
  // is the set of existing nodes that reach the output backwards through wires of any kind.
  return walk(
      output, [&](NodeId id) { return index.has_node(id); },
      [&](NodeId id, std::vector<NodeId>& stack) {
        for (const std::uint32_t e : index.into(id))
          if (const auto from = node_graph::source_node(index.edge(e).from))
            stack.push_back(*from);
      });
}

}  // namespace detail

NodeSet all_node_ids(const NodeGraph& graph) {
  NodeSet ids;
  for (const auto& n : graph.nodes) ids.insert(n.id);
  return ids;
}

NodeSet audio_ancestors(const NodeGraph& graph, NodeId start, const NodeSet& allowed) {
  return detail::audio_ancestors(detail::GraphIndex(graph), start, allowed);
}

NodeSet audio_reachable(const NodeGraph& graph, NodeId output) {
  return detail::audio_ancestors_all(detail::GraphIndex(graph), output);
}

NodeSet audio_descendants(std::span<const Edge> edges, NodeId start, const NodeSet& allowed) {
  return detail::audio_descendants(detail::GraphIndex({}, edges), start, allowed);
}

NodeSet participating(const NodeGraph& graph, NodeId output) {
  return detail::participating(detail::GraphIndex(graph), output);
}

}  // namespace tovix::graph_compile
