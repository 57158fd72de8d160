// Effect specs for the runtime tests, built in code: chains of leaf ops inside dsp_graph nodes,
// wired input → nodes → output.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovix/spec/spec.hpp"
#include "tovix/spec/starter.hpp"

namespace tovix::runtime::testing {

struct Op {
  std::string name;
  std::map<std::string, double> args;
};

// A node graph of the ops in series from the graph input; the last one is the output.
inline node_graph::NodeGraph chain(const std::vector<Op>& ops) {
  node_graph::NodeGraph g;
  node_graph::Source from = node_graph::GraphInput{};
  for (const Op& op : ops) {
    const node_graph::NodeId id = g.add_node_full(op.name, op.args, {});
    g.connect(from, id, node_graph::AudioInlet{});
    from = node_graph::source_of(id);
    g.output = id;
  }
  return g;
}

inline spec::NodeSpec io(std::string_view id, spec::NodeType type) {
  return spec::NodeSpec{.id = spec::SpecNodeId(id), .type = type};
}

inline spec::NodeSpec dsp(std::string_view id, node_graph::NodeGraph graph) {
  return spec::NodeSpec{.id = spec::SpecNodeId(id), .type = spec::NodeType::DspGraph,
                        .dsp = std::move(graph)};
}

// "in" → the dsp nodes in order → "out".
inline spec::TovixSpec series(std::vector<spec::NodeSpec> dsp_nodes) {
  spec::TovixSpec s;
  s.graph.nodes.push_back(io("in", spec::NodeType::GraphInput));
  std::string previous = "in";
  for (auto& n : dsp_nodes) {
    s.graph.connections.push_back(spec::conn(previous, n.id.value));
    previous = n.id.value;
    s.graph.nodes.push_back(std::move(n));
  }
  s.graph.nodes.push_back(io("out", spec::NodeType::GraphOutput));
  s.graph.connections.push_back(spec::conn(previous, "out"));
  return s;
}

inline wire::SlotWire wire_of(std::string_view text) { return wire::SlotWire::parse(text).value(); }

// A gain stage in decibels whose level is bound to `wire` (baked `db`).
inline node_graph::NodeGraph bound_gain(std::string_view wire, double db) {
  node_graph::NodeGraph g = chain({{"gain_db", {{"gain_db", db}}}});
  g.bind_param(*g.output, "gain_db", wire_of(wire));
  return g;
}

// A control binding that drives (node, wire).
inline void bind(spec::TovixSpec& s, std::string_view node, std::string_view wire) {
  spec::ControlBinding b;
  spec::ParamTarget t;
  t.node_id = spec::SpecNodeId(node);
  t.param = wire_of(wire);
  b.slot = t.param.slot;
  b.targets.push_back(std::move(t));
  s.controls.bindings.push_back(std::move(b));
}

}  // namespace tovix::runtime::testing
