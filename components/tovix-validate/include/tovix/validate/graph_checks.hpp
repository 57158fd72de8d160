// Checks of the top-level graph. Each returns its messages in order (empty when the check passes).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tovix/spec/graph.hpp"

namespace tovix::validate {

using spec::ConnectionSpec;
using spec::NodeSpec;
using spec::SpecNodeId;

// Exactly one graph_input and one graph_output node.
[[nodiscard]] std::vector<std::string> validate_io_footprint(std::span<const NodeSpec> nodes);
// At least one dsp_graph node.
[[nodiscard]] std::vector<std::string> validate_has_effect_nodes(std::span<const NodeSpec> nodes);
// Unique ids; both ends of every connection name a node.
[[nodiscard]] std::vector<std::string> validate_connections(std::span<const NodeSpec> nodes,
                                                            std::span<const ConnectionSpec> connections);
// The first graph_output node has exactly one incoming connection.
[[nodiscard]] std::vector<std::string> validate_output_wiring(std::span<const NodeSpec> nodes,
                                                              std::span<const ConnectionSpec> connections);
// Every node but graph_input has an incoming connection.
[[nodiscard]] std::vector<std::string> validate_audio_input_completeness(std::span<const NodeSpec> nodes,
                                                                         std::span<const ConnectionSpec> connections);
// No cycle among the connections; at most one message. Start ids are taken in the order they
// first occur in the connections, so the message is reproducible.
[[nodiscard]] std::vector<std::string> validate_acyclic(std::span<const ConnectionSpec> connections);

// The successors of each id, in connection order (duplicates kept).
using Adjacency = std::unordered_map<std::string, std::vector<std::string>>;

// The search state of `validate_acyclic`.
struct CycleSearch {
  std::unordered_set<std::string> visited;
  std::unordered_set<std::string> on_path;
  std::vector<std::string> path;
};

// The depth-first step from `start`: the cycle message of the first cycle met, or none. Works with
// an explicit stack, so a long chain of connections cannot exhaust the thread's stack.
[[nodiscard]] std::optional<std::string> dfs_cycle(const std::string& start, const Adjacency& adjacency,
                                                   CycleSearch& search);

}  // namespace tovix::validate
