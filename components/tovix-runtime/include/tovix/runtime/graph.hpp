// Checks and lookups over an effect spec's top-level graph: its evaluation order and the buffer
// each node's output lives in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tovix/dsp_compile/bind.hpp"
#include "tovix/runtime/error.hpp"
#include "tovix/spec/graph.hpp"

namespace tovix::runtime {

// Buffer index by node id (the plain text). Only port 0 of a node is ever stored.
using BufferPlan =
    std::unordered_map<std::string, std::size_t, dsp_compile::SlotKeyHash, std::equal_to<>>;

// A queue-based (Kahn) order: ids start in node order, successors follow in connection order.
// A connection naming an unknown node fails with UnknownEndpoint ("from -> to"); an order shorter
// than the node list fails with Cycle.
[[nodiscard]] std::expected<std::vector<spec::SpecNodeId>, CompileError> topological_order(
    std::span<const spec::NodeSpec> nodes, std::span<const spec::ConnectionSpec> connections);

// The buffer of (node, port): the node's own buffer for port 0; any other port is looked up as
// "node:port", which the plan never holds. Missing: UnknownEndpoint
// ("missing output buffer for node:port").
[[nodiscard]] std::expected<std::size_t, CompileError> lookup_out_buf(const BufferPlan& plan,
                                                                      std::string_view node,
                                                                      std::uint32_t port);

}  // namespace tovix::runtime
