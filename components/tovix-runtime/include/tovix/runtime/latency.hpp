// The latency of an effect spec's top-level graph: the largest sum of dsp_graph latencies along
// the connections that lead from the graph input to the first graph output.
#pragma once

#include <cstdint>
#include <span>

#include "tovix/spec/graph.hpp"

namespace tovix::runtime {

// 0 without a graph_output or without a graph_input node. Each node counts the largest path into
// it (a connection back into a node being visited counts 0), plus, for a dsp_graph node with a
// graph, that graph's own latency at max(rate, 1); sums saturate at the u32 range.
[[nodiscard]] std::uint32_t graph_latency_samples(std::span<const spec::NodeSpec> nodes,
                                                  std::span<const spec::ConnectionSpec> connections,
                                                  float sample_rate);

}  // namespace tovix::runtime
