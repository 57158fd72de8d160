// Racks: named groups of leaf nodes that a graph holds in place of those nodes. A rack's body is
// a node graph of its own; the parent wires the rack like one node, by its id: an audio edge into
// the rack feeds the body's graph input, a parameter edge named after a published port drives
// that port, and an edge from the rack carries the signal of the body's output node.
//
// Racks, ports and targets are plain values owned by the graph that lists them, with no back
// references; they copy deeply and compare field by field.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/node_graph/graph.hpp"
#include "tovix/node_graph/port_name.hpp"

namespace tovix::node_graph {

// One body argument that a port drives: a node at the top level of the rack's body, and the
// name of a numeric argument of that node's op.
struct PortTarget {
  NodeId node;
  ArgName arg;
  friend bool operator==(const PortTarget&, const PortTarget&) = default;
};

// A published control port. The first target is the primary one; `default_value` is written into
// every target when no wire drives the port.
struct ControlPort {
  PortName name;
  std::optional<std::string> label;
  std::vector<PortTarget> targets;
  double default_value{0.0};
  friend bool operator==(const ControlPort&, const ControlPort&) = default;
};

struct Rack {
  NodeId id;
  std::optional<std::string> name;
  NodeGraph body;
  std::vector<ControlPort> ports;  // in the order in which they were published
  bool enabled{true};

  // The first port whose name equals the text byte for byte.
  [[nodiscard]] const ControlPort* port(std::string_view name) const;
  [[nodiscard]] ControlPort* port(std::string_view name);

  friend bool operator==(const Rack&, const Rack&) = default;
};

}  // namespace tovix::node_graph

// JSON forms of the rack records (the graph document of graph.hpp holds them under `racks`).
namespace tovix::json {
template <>
struct Describe<node_graph::PortTarget> {
  static const Descriptor<node_graph::PortTarget>& get();
};
template <>
struct Describe<node_graph::ControlPort> {
  static const Descriptor<node_graph::ControlPort>& get();
};
template <>
struct Describe<node_graph::Rack> {
  static const Descriptor<node_graph::Rack>& get();
};
}  // namespace tovix::json
