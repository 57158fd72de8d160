/*
 * Checks how racks and wires are authored and adds an error for each problem instead of stopping
 * at the first. The first pass looks inside each rack, the second at the edges while noting which
 * racks are read, and the last uses those notes.
 */
#include "tovix/graph_compile/rack/rules.hpp"

#include <set>

#include "tovix/node_graph/rack.hpp"

namespace tovix::graph_compile {

void rack_authoring_rules(const NodeGraph& graph, Errors& errors) {
  for (const node_graph::Rack& rack : graph.racks) {
    if (!rack.body.racks.empty()) errors.push_back(TovixError::RackNested{rack.id});
    std::set<PortName> seen;
    for (const node_graph::ControlPort& port : rack.ports) {
      // A port name used three times gives two errors, as the first use is accepted.
      if (!seen.insert(port.name).second)
        errors.push_back(TovixError::RackDuplicatePort{port.name, rack.id});
      for (const node_graph::PortTarget& t : port.targets) {
        const node_graph::Node* n = rack.body.node(t.node);
        if (n == nullptr || n->op.arg(t.arg.view()) == nullptr)
          errors.push_back(TovixError::RackPortTargetMissing{port.name, t.arg, rack.id, t.node});
      }
    }
  }

  std::set<NodeId> in_use;
  for (const node_graph::Edge& e : graph.edges) {
    if (const auto from = node_graph::source_node(e.from)) {
      if (graph.rack(*from) != nullptr)
        in_use.insert(*from);
      else if (!graph.has_node(*from))
        errors.push_back(TovixError::EdgeFromMissing{*from, e.to});
    }
    if (graph.has_node(e.to)) continue;
    if (const node_graph::Rack* rack = graph.rack(e.to)) {
      // Audio into a rack names no port, so only parameter wires are checked.
      if (const ArgName* param = node_graph::inlet_param(e.inlet); param && !rack->port(param->view()))
        errors.push_back(TovixError::RackPortUnknown{PortName(param->str()), rack->id});
    } else {
      errors.push_back(TovixError::EdgeToMissing{e.to});
    }
  }
  if (graph.output && graph.rack(*graph.output) != nullptr) in_use.insert(*graph.output);

  // A rack without a body output is an error only if an edge or the graph's output reads it.
  for (const node_graph::Rack& rack : graph.racks)
    if (in_use.contains(rack.id) && !rack.body.output)
      errors.push_back(TovixError::RackOutputMissing{rack.id});
}

}  // namespace tovix::graph_compile
