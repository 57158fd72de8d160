// Rack flattening: every rack folded into one graph without racks, which is what the walks,
// rules, repairs and latency work on. Body nodes stand beside the top-level nodes, wires into a
// rack are rewired to the body's graph-input edges and from it to the body's output node, port
// wires fan out to the port's targets, unmodulated port defaults are written into their targets,
// and a disabled rack becomes a "pass" node with the rack's id and name.
#pragma once

#include <expected>
#include <span>

#include "tovix/graph_compile/diagnostics.hpp"
#include "tovix/node_graph/rack.hpp"

namespace tovix::graph_compile {

// A graph without racks. Flattening a graph that has racks leaves its id counter unset.
using FlatNodeGraph = NodeGraph;

// The flat graph, or `rack_nested` / `rack_output_missing`. The input is never changed.
[[nodiscard]] std::expected<FlatNodeGraph, TovixError> flatten(const NodeGraph& graph);

// The output node of the first rack with that id; `rack_output_missing` when there is no such
// rack or its body has no output.
[[nodiscard]] std::expected<NodeId, TovixError> rack_output(std::span<const node_graph::Rack> racks,
                                                           NodeId rack);

}  // namespace tovix::graph_compile
