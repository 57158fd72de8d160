// Node depths: each top-level node and rack counted from the sources of the graph.
#pragma once

#include <cstdint>
#include <map>

#include "tovix/node_graph/graph.hpp"

namespace tovix::graph_compile {

// Depth 0 for a node without predecessors (sources of edges of any kind into it, other than
// itself, that exist as nodes or racks); otherwise 1 + the deepest predecessor. A cycle is broken
// at its lowest remaining id, which counts only the predecessors already placed.
[[nodiscard]] std::map<node_graph::NodeId, std::uint32_t> node_depths(
    const node_graph::NodeGraph& graph);

}  // namespace tovix::graph_compile
