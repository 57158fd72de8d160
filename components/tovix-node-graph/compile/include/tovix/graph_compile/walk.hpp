// Walks along a rack-free graph's wires: who feeds the output through audio edges, whom a node
// feeds, and who takes part in the sound at all (modulators included). Every walk keeps its own
// stack, expands each node once and never changes the graph, so cycles and very long chains are
// walked safely.
#pragma once

#include <set>
#include <span>

#include "tovix/node_graph/graph.hpp"

namespace tovix::graph_compile {

using node_graph::Edge;
using node_graph::NodeGraph;
using node_graph::NodeId;

// A set of node ids; it iterates in ascending id order.
using NodeSet = std::set<NodeId>;

// The start and every node with an audio path to it, restricted to `allowed`.
[[nodiscard]] NodeSet audio_ancestors(const NodeGraph& graph, NodeId start, const NodeSet& allowed);
// The output and every node with an audio path to it; empty when the output names no node.
[[nodiscard]] NodeSet audio_reachable(const NodeGraph& graph, NodeId output);
// The start and every node reached from it along audio edges of `edges`, restricted to `allowed`.
[[nodiscard]] NodeSet audio_descendants(std::span<const Edge> edges, NodeId start,
                                        const NodeSet& allowed);
// The nodes that take part in producing the output: its audio path, every modulator of a
// participating node, their audio ancestors, and so on to closure.
[[nodiscard]] NodeSet participating(const NodeGraph& graph, NodeId output);

// Every node id of the graph's node list.
[[nodiscard]] NodeSet all_node_ids(const NodeGraph& graph);

}  // namespace tovix::graph_compile
