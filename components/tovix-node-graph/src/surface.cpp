/*
 * Builds the lists an authoring surface works from: the tunables handed in, and a selector for
 * each top-level node whose op has at least two variants. Nodes inside racks get none.
 */
#include "tovix/node_graph/surface.hpp"

namespace tovix::node_graph {

SurfacePrimitives surface_primitives(const NodeGraph& graph, GraphTunables tunables) {
  SurfacePrimitives out;
  out.tunables = std::move(tunables);
  for (const Node& n : graph.nodes) {
    const auto variants = dsp_ir::op_variants(n.op.name());
    if (!variants || variants->size() < 2) continue;
    out.selectors.push_back(
        OpSelector{n.id, std::string(n.op.name()), n.op->category,
                   std::vector<std::string>(variants->begin(), variants->end())});
  }
  return out;
}

}  // namespace tovix::node_graph
