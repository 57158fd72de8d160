// Id lookups and per-node edge lists of one graph, built once per pass so that walks over long
// graphs stay linear in the graph's size. Lists keep edge-list order; a lookup by id gives the
// first node in list order, like the graph's own lookups.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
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

  // Sorted arrays rather than hash maps: a handful of allocations per graph, whatever its size.
  GraphIndex(std::span<const Node> nodes, std::span<const Edge> edges)
      : nodes_(nodes), edges_(edges) {
    first_.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i)
      first_.push_back({nodes[i].id.value, static_cast<std::uint32_t>(i)});
    // Stable: among equal ids the first node in list order comes first.
    std::stable_sort(first_.begin(), first_.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    into_.reserve(edges.size());
    out_of_.reserve(edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i) {
      const auto e = static_cast<std::uint32_t>(i);
      into_.push_back({edges[i].to.value, e});
      if (const auto from = node_graph::source_node(edges[i].from))
        out_of_.push_back({from->value, e});
    }
    // Stable: edges of one node stay in edge order.
    const auto by_key = [](const Entry& a, const Entry& b) { return a.key < b.key; };
    std::stable_sort(into_.begin(), into_.end(), by_key);
    std::stable_sort(out_of_.begin(), out_of_.end(), by_key);
    into_edges_ = values(into_);
    out_edges_ = values(out_of_);
  }

  [[nodiscard]] const Node* node(NodeId id) const {
    const auto it = std::lower_bound(first_.begin(), first_.end(), id.value, below);
    if (it == first_.end() || it->key != id.value) return nullptr;
    return &nodes_[it->value];
  }
  [[nodiscard]] bool has_node(NodeId id) const { return node(id) != nullptr; }

  // Indices of the edges whose target is `id`, in edge order.
  [[nodiscard]] std::span<const std::uint32_t> into(NodeId id) const {
    return list(into_, into_edges_, id);
  }
  // Indices of the edges whose source is the node `id`, in edge order.
  [[nodiscard]] std::span<const std::uint32_t> out_of(NodeId id) const {
    return list(out_of_, out_edges_, id);
  }

  [[nodiscard]] const Edge& edge(std::uint32_t index) const { return edges_[index]; }
  [[nodiscard]] std::span<const Edge> edges() const { return edges_; }
  [[nodiscard]] std::span<const Node> nodes() const { return nodes_; }

 private:
  struct Entry {
    std::uint32_t key;
    std::uint32_t value;
  };

  static bool below(const Entry& e, std::uint32_t key) { return e.key < key; }

  static std::vector<std::uint32_t> values(const std::vector<Entry>& entries) {
    std::vector<std::uint32_t> out;
    out.reserve(entries.size());
    for (const Entry& e : entries) out.push_back(e.value);
    return out;
  }

  static std::span<const std::uint32_t> list(const std::vector<Entry>& entries,
                                             const std::vector<std::uint32_t>& edges, NodeId id) {
    const auto lo = std::lower_bound(entries.begin(), entries.end(), id.value, below);
    auto hi = lo;
    while (hi != entries.end() && hi->key == id.value) ++hi;
    const auto first = static_cast<std::size_t>(lo - entries.begin());
    return std::span<const std::uint32_t>(edges).subspan(first,
                                                         static_cast<std::size_t>(hi - lo));
  }

  std::span<const Node> nodes_;
  std::span<const Edge> edges_;
  std::vector<Entry> first_;
  std::vector<Entry> into_;
  std::vector<Entry> out_of_;
  std::vector<std::uint32_t> into_edges_;
  std::vector<std::uint32_t> out_edges_;
};

}  // namespace tovix::graph_compile::detail
