// The walks of walk.hpp over a prebuilt index, for passes that walk one graph many times.
#pragma once

#include <span>

#include "graph_index.hpp"
#include "tovix/graph_compile/walk.hpp"

namespace tovix::graph_compile::detail {

[[nodiscard]] NodeSet audio_ancestors(const GraphIndex& index, NodeId start,
                                      const NodeSet& allowed);
// Ancestors with every node of the index allowed.
[[nodiscard]] NodeSet audio_ancestors_all(const GraphIndex& index, NodeId start);
[[nodiscard]] NodeSet audio_descendants(const GraphIndex& index, NodeId start,
                                        const NodeSet& allowed);
[[nodiscard]] NodeSet participating(const GraphIndex& index, NodeId output);

}  // namespace tovix::graph_compile::detail
