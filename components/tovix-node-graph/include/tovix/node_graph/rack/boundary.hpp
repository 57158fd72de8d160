// Moving nodes across a rack's boundary. Every wire that crosses the boundary becomes one of the
// rack's own connections (one audio feed in, one audio feed out, published ports for modulation
// wires that enter), so flattening a rack built here gives back the wiring that it replaced.
// The algorithms are members of NodeGraph (graph.hpp): `extract_into_rack`,
// `dissolve_rack_audio` and `bake_or_expand_ports`.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/node_graph/graph.hpp"
#include "tovix/node_graph/port_name.hpp"
#include "tovix/node_graph/rack.hpp"

namespace tovix::node_graph {

// What remains of a rack once `dissolve_rack_audio` has spliced its body into the parent.
struct DissolveResult {
  std::vector<ControlPort> ports;  // the rack's ports, in order
  std::vector<Edge> port_wires;    // the parameter edges that fed its ports, in edge order
  std::optional<std::string> name;
  std::set<NodeId> members;  // the ids of its body's top-level nodes
};

// A port name not yet in `taken`: the base itself, else base_2, base_3, ...; the result is added
// to `taken`.
[[nodiscard]] PortName unique_port_name(std::string_view base, std::set<PortName>& taken);

}  // namespace tovix::node_graph
