// Small builders of graphs and specs for the control-surface tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "tovix/dsp_ir/struct_param.hpp"
#include "tovix/node_graph/graph.hpp"
#include "tovix/spec/starter.hpp"

namespace tovix::control_surface::test {

namespace ng = node_graph;

inline ng::NodeId add(ng::NodeGraph& g, std::string_view op, const std::map<std::string, double>& args = {},
                      std::optional<std::string> name = std::nullopt) {
  const ng::NodeId id = g.add_node_full(op, args, {});
  if (name) g.node(id)->name = std::move(name);
  return id;
}

inline void audio(ng::NodeGraph& g, ng::NodeId from, ng::NodeId to) {
  g.connect(ng::source_of(from), to, ng::Inlet(ng::AudioInlet{}));
}

inline void route(ng::NodeGraph& g, ng::NodeId from, ng::NodeId to, std::string_view param, double amount) {
  g.connect_route(ng::source_of(from), to, param, dsp_ir::ModAmount::fixed(amount));
}

inline void set_struct(ng::NodeGraph& g, ng::NodeId id, std::string_view name, dsp_ir::StructParam value) {
  g.set_struct_param(id, name, std::move(value));
}

inline wire::SlotWire wire_of(wire::HostSlot slot, std::uint8_t target = 0) { return wire::SlotWire{slot, target}; }

// An effect spec around `graph` (in the dsp_graph node "fx").
inline spec::TovixSpec effect(ng::NodeGraph graph) {
  return spec::assemble("test", spec::TovixFamily::Utility, std::move(graph));
}

// A binding of `slot` with one target per (arg, wire target index), all on spec node "fx".
inline spec::ControlBinding binding(wire::HostSlot slot, std::string label,
                                    std::initializer_list<std::pair<std::string, std::uint8_t>> targets) {
  spec::ControlBinding b;
  b.slot = slot;
  b.label = std::move(label);
  for (const auto& [arg, index] : targets) {
    spec::ParamTarget t;
    t.node_id = spec::SpecNodeId("fx");
    t.param = wire::SlotWire{slot, index};
    t.min = 0.0;
    t.max = 1.0;
    t.arg = arg;
    b.targets.push_back(std::move(t));
  }
  return b;
}

}  // namespace tovix::control_surface::test
