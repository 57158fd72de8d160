// The authoring surface of a graph: what an author can tune, and which nodes can swap their op
// for an interchangeable one.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/dsp_ir/tunable_args.hpp"
#include "tovix/node_graph/graph.hpp"

namespace tovix::node_graph {

// One swappable top-level node.
struct OpSelector {
  NodeId node;
  std::string op;                     // the current op
  dsp_ir::OpCategory category;        // the current op's category
  std::vector<std::string> variants;  // catalogue order, the current op included
  friend bool operator==(const OpSelector&, const OpSelector&) = default;
};

// The tunable arguments of a graph, per node, as the graph compiler lists them.
using GraphTunables = std::vector<std::pair<NodeId, dsp_ir::TunableArg>>;

struct SurfacePrimitives {
  GraphTunables tunables;
  std::vector<OpSelector> selectors;  // one per top-level node whose op has another variant
};

// The surface of `graph`. The tunables are the graph compiler's survey of the same graph
// (`graph_tunables`), passed on unchanged: the compiler is built on this library, so it hands the
// list in rather than this library calling it.
[[nodiscard]] SurfacePrimitives surface_primitives(const NodeGraph& graph, GraphTunables tunables);

}  // namespace tovix::node_graph
