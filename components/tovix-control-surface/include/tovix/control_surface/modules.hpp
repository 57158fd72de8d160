// Module naming: the headings of the faceplate boxes (and of the host's parameter groups) for the
// nodes and racks of a dsp graph, the node or rack a control binding drives, and the heading of
// every bound host slot. Pure functions of their arguments.
//
//   module_name_map       node and rack ids -> headings, duplicates numbered ("Lowpass 1")
//   derived_module_name   the heading of a node without a name of its own
//   op_display            an op's display name, or the op name itself
//   binding_owner         the node or rack of a graph that a binding's targets drive
//   host_param_modules    slot name -> heading of the binding's owner, over the spec's graphs
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tovix/node_graph/graph.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::control_surface {

using node_graph::NodeGraph;
using node_graph::NodeId;

// Headings by node or rack id.
using ModuleNames = std::map<NodeId, std::string>;

// An entry for every top-level node (its own non-empty name, else `derived_module_name`) and every
// top-level rack (its own non-empty name, else "Rack"). A heading that occurs more than once is
// numbered in candidate order (nodes first, then racks): "Filter 1", "Filter 2", ...
[[nodiscard]] ModuleNames module_name_map(const NodeGraph& graph);

// "Settings" for an id that names no top-level node; otherwise by the op's category: a filter or
// effect its display name, an envelope by what its first qualifying edge drives ("Amp Env",
// "Filter Env", "Pitch Env", else "Envelope"), "Oscillator", "Noise", "Modulator", "Amp", the
// ext_in op its display name ("Ext In"), any other utility op "Settings".
[[nodiscard]] std::string derived_module_name(const NodeGraph& graph, NodeId id);

[[nodiscard]] std::string op_display(std::string_view op);

// For each target in order, by its wire: the first top-level node with an argument bound to it,
// else the target of the first route whose depth is bound to it, else the first top-level rack
// whose body holds a node with an argument bound to it. Nothing when no target finds an owner.
[[nodiscard]] std::optional<NodeId> binding_owner(const NodeGraph& graph, std::span<const spec::ParamTarget> targets);

// For each dsp_graph node of the spec (document order) and each binding (in order) whose owner in
// that graph has a heading: the binding's slot name -> that heading, later findings replacing
// earlier ones.
[[nodiscard]] std::map<std::string, std::string> host_param_modules(const spec::TovixSpec& spec);

}  // namespace tovix::control_surface
