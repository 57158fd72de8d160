// Id lookups and per-node edge lists of one graph, built once per pass so that walks over long
// graphs stay linear in the graph's size. Lists keep edge-list order; a lookup by id gives the
// first node in list order, like the graph's own lookups.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "tovix/node_graph/graph.hpp"

namespace tovix::graph_compile::detail {

using node_graph::Edge;
using node_graph::Node;
using node_graph::NodeGraph;
using node_graph::NodeId;

class GraphIndex {
 public:
  explicit GraphIndex(const NodeGraph& graph) : GraphIndex(graph.nodes, graph.edges) {}

  GraphIndex(std::span<const Node> nodes, std::span<const Edge> edges)
      : nodes_(nodes), edges_(edges) {
    first_.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i)
      first_.try_emplace(nodes[i].id.value, static_cast<std::uint32_t>(i));
    for (std::size_t i = 0; i < edges.size(); ++i) {
      const auto e = static_cast<std::uint32_t>(i);
      into_[edges[i].to.value].push_back(e);
      if (const auto from = node_graph::source_node(edges[i].from))
        out_of_[from->value].push_back(e);
    }
  }

  [[nodiscard]] const Node* node(NodeId id) const {
    const auto it = first_.find(id.value);
    return it == first_.end() ? nullptr : &nodes_[it->second];
  }
  [[nodiscard]] bool has_node(NodeId id) const { return first_.contains(id.value); }

  // Indices of the edges whose target is `id`, in edge order.
  [[nodiscard]] std::span<const std::uint32_t> into(NodeId id) const { return list(into_, id); }
  // Indices of the edges whose source is the node `id`, in edge order.
  [[nodiscard]] std::span<const std::uint32_t> out_of(NodeId id) const {
    return list(out_of_, id);
  }

  [[nodiscard]] const Edge& edge(std::uint32_t index) const { return edges_[index]; }
  [[nodiscard]] std::span<const Edge> edges() const { return edges_; }
  [[nodiscard]] std::span<const Node> nodes() const { return nodes_; }

 private:
  using Lists = std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>;

  static std::span<const std::uint32_t> list(const Lists& lists, NodeId id) {
    const auto it = lists.find(id.value);
    if (it == lists.end()) return {};
    return it->second;
  }

  std::span<const Node> nodes_;
  std::span<const Edge> edges_;
  std::unordered_map<std::uint32_t, std::uint32_t> first_;
  Lists into_;
  Lists out_of_;
};

}  // namespace tovix::graph_compile::detail
