// Graph latency: how many samples a graph delays its output, so the host can compensate. The
// largest sum of node latencies along any audio path that ends at the output, with feedback
// loops cut so that every path is finite. Modulation wires never add latency.
#pragma once

#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>

#include "tovix/node_graph/graph.hpp"

namespace tovix::graph_compile {

// Audio edges (source id, target id) left out so that the rest form no cycle.
using BackEdges = std::set<std::pair<node_graph::NodeId, node_graph::NodeId>>;
// Finished latencies by node id.
using LatencyMemo = std::unordered_map<std::uint32_t, std::uint32_t>;

// The latency at the graph's output in whole samples at `sample_rate`: racks are flattened first
// (0 when that fails); 0 without an output.
[[nodiscard]] std::uint32_t graph_latency_samples(const node_graph::NodeGraph& graph,
                                                  float sample_rate);

// The latency at the output of one node: its own expression's latency (0 for a missing node or
// an expression that cannot be built) plus the largest latency among the node sources of its
// audio edges, back edges left out. Sums saturate. A cycle that the back edges leave closed is
// cut where the walk meets it again.
[[nodiscard]] std::uint32_t node_latency(const node_graph::NodeGraph& graph, node_graph::NodeId id,
                                         const BackEdges& back_edges, LatencyMemo& memo,
                                         float sample_rate);

}  // namespace tovix::graph_compile
