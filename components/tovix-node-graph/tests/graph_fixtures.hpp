// Small builders shared by the graph tests.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "tovix/node_graph/graph.hpp"

namespace tovix::node_graph::testing {

// Turns plain numbers and names into graph parts, so a test can build a NodeGraph field by field.
// The place, audio and route helpers append to the lists directly and leave output and next_id
// alone, so a test that needs those sets them itself. Names and wire texts must be valid, because
// the lookups are dereferenced.
inline Op op(std::string_view name) {
  return *Op::from_name(name);
}

inline NodeId n(std::uint32_t v) {
  return NodeId(v);
}

inline SlotWire slot_wire(std::string_view text) {
  return *SlotWire::parse(text);
}

// A top-level node with the given id, op and plain arguments, appended in list order.
inline Node& place(NodeGraph& g, std::uint32_t id, std::string_view op_name,
                   const std::map<std::string, double>& args = {}) {
  Node node(NodeId(id), op(op_name));
  for (const auto& [name, v] : resolve_params(node.op, args))
    node.args.emplace(name, ArgState{v, std::nullopt});
  // The returned reference points into g.nodes, so a later append may invalidate it.
  g.nodes.push_back(std::move(node));
  return g.nodes.back();
}

inline void audio(NodeGraph& g, Source from, std::uint32_t to) {
  g.edges.push_back(Edge{from, NodeId(to), AudioInlet{}, unit_amount()});
}

inline void route(NodeGraph& g, Source from, std::uint32_t to, std::string_view param,
                  double amount = 1.0) {
  g.edges.push_back(Edge{from, NodeId(to), param_inlet(param), ModAmount::fixed(amount)});
}

inline Source from(std::uint32_t id) {
  return Source(NodeId(id));
}

inline const Source INPUT{GraphInput{}};

}  // namespace tovix::node_graph::testing
