// Read-only surveys of a graph for the authoring side: the numeric arguments a user could turn as
// knobs, and the modulation wires into numeric parameters with their depths.
#pragma once

#include <string>
#include <vector>

#include "tovix/dsp_ir/mod_route.hpp"
#include "tovix/node_graph/graph.hpp"
#include "tovix/node_graph/surface.hpp"

namespace tovix::graph_compile {

using node_graph::GraphTunables;
using node_graph::NodeGraph;
using node_graph::NodeId;
using node_graph::Source;

// One modulation wire into a numeric parameter.
struct GraphModRoute {
  std::string source_op;  // empty when no node has the source id
  std::string target_op;
  std::string param;
  dsp_ir::ModAmount amount;  // as stored on the edge
  double current{0.0};       // the stored value (plain or baked), else the range minimum
  double min{0.0};
  double max{0.0};
  NodeId source;
  NodeId target;
  friend bool operator==(const GraphModRoute&, const GraphModRoute&) = default;
};

// The ranged numeric arguments given as plain numbers (stored or defaulted) of every top-level
// node in order, then the arguments that rack ports reach in rack bodies (each (node, argument)
// once per rack).
[[nodiscard]] GraphTunables graph_tunables(const NodeGraph& graph);

// Every parameter edge from a node with an audio or control output into a ranged numeric
// argument that is not an audio-rate signal inlet, by target node in node order, then edge order.
[[nodiscard]] std::vector<GraphModRoute> graph_mod_routes(const NodeGraph& graph);

// True when the source's effective signal domain is audio or control.
[[nodiscard]] bool route_semantics_of(const NodeGraph& graph, const Source& source);

}  // namespace tovix::graph_compile
