// Loop finding over a prebuilt index, shared by the feedback rules, the analysis and the leak
// repair.
#pragma once

#include <optional>
#include <vector>

#include "graph_index.hpp"
#include "tovix/graph_compile/feedback.hpp"

namespace tovix::graph_compile::detail {

// The loops of the audio edges among `allowed` (each a set of two or more nodes, or one node
// with an audio edge to itself), in ascending order of their smallest id.
[[nodiscard]] std::vector<NodeSet> find_loops(const GraphIndex& index, const NodeSet& allowed);

[[nodiscard]] std::vector<NodeId> loop_entries(const GraphIndex& index, const NodeSet& members);

// The head (the single entry, else the smallest member; none with several entries) and the node
// sources of its audio inputs that are members, in edge order.
struct LoopShape {
  std::vector<NodeId> entries;
  std::optional<NodeId> head;
  std::vector<NodeId> tails;
};
[[nodiscard]] LoopShape loop_shape(const GraphIndex& index, const NodeSet& members);

}  // namespace tovix::graph_compile::detail
