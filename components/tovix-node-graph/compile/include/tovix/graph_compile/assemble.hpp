// Network assembly: compiled node units wired together along a graph's audio edges into one unit,
// either an execution plan (loop-free graphs, and the outside of graphs with loops) or a library
// network (a loop body run sample by sample).
//
// On the way each node gets a channel count (0, 1, or 2 for stereo): a node is stereo when its own
// unit has two outputs or any audio input reaching it is stereo. A mono unit on a stereo path is
// doubled (`lift_to_stereo`). Several edges into one inlet are summed; audio edges carry unity
// gain whatever amount they store.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <vector>

#include "tovix/graph_compile/compile.hpp"
#include "tovix/node_graph/graph.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::graph_compile {

// One compiled node waiting for assembly. A loop unit takes the id of the loop's tail.
struct AssemblyNode {
  NodeId id;
  std::vector<Source> inputs;  // its audio sources in edge order
  units::UnitBox unit;
};

struct ChannelCounts {
  std::map<NodeId, std::uint32_t> nodes;
  std::uint32_t input{0};  // the graph input's count: 2 when a multi-input unit reads it first

  // A node's count; 0 for an id without an entry.
  [[nodiscard]] std::uint32_t of(NodeId id) const {
    const auto it = nodes.find(id);
    return it == nodes.end() ? 0 : it->second;
  }
};

[[nodiscard]] ChannelCounts infer_out_channels(std::span<const AssemblyNode> nodes);

// A mono source (0 in, 1 out) branched to both outputs; a mono processor (1 in, 1 out) beside an
// independent copy of itself; any other unit unchanged.
[[nodiscard]] units::UnitBox lift_to_stereo(units::UnitBox unit);

// The sum of output 0 of every unit (at least one). With several units: a network whose inputs
// are as many as the widest unit's; when that is one, every one-input unit reads it.
[[nodiscard]] units::UnitBox sum_units(std::vector<units::UnitBox> units);

// An execution plan with the graph input's channel count as inputs and two outputs when any unit
// has two, reading `output`. `UnresolvedCycle` for a cycle among the nodes or an output that is
// not among them.
[[nodiscard]] std::expected<units::UnitBox, GraphCompileError> assemble_plan(
    std::vector<AssemblyNode> nodes, NodeId output);

// A library network: mono (0 or 1 input, 1 output) when no unit has two outputs, else stereo.
// `UnresolvedCycle` for a source or output that is not among the nodes, or a connection the
// network refuses (a cycle).
[[nodiscard]] std::expected<units::UnitBox, GraphCompileError> assemble(
    std::vector<AssemblyNode> nodes, NodeId output);

}  // namespace tovix::graph_compile
