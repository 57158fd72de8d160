/*
 * Checks the nodes and connections of the top-level graph by counting node types, matching ids and
 * searching for cycles. The checks share no state and change nothing they are given, so they can
 * run in any order. Each copes with input that another one rejects, such as duplicate ids, unknown
 * ids or a missing output node. The cycle check turns the connections into successor lists and
 * passes one search state through repeated calls of the depth-first step.
 */
#include "tovix/validate/graph_checks.hpp"

#include <algorithm>
#include <cstddef>

#include "tovix/json/error.hpp"

namespace tovix::validate {

using spec::NodeType;

namespace {

std::size_t count_type(std::span<const NodeSpec> nodes, NodeType type) {
  return static_cast<std::size_t>(
      std::count_if(nodes.begin(), nodes.end(), [type](const NodeSpec& n) { return n.type == type; }));
}

std::string cycle_message(const std::vector<std::string>& cycle, const std::string& back_to) {
  std::string joined;
  for (std::size_t i = 0; i < cycle.size(); ++i) {
    if (i > 0) joined += " → ";
    joined += cycle[i];
  }
  return "feedback cycle detected (forbidden at top level): " + joined + " → " + back_to;
}

}  // namespace

std::vector<std::string> validate_io_footprint(std::span<const NodeSpec> nodes) {
  std::vector<std::string> out;
  const std::size_t inputs = count_type(nodes, NodeType::GraphInput);
  const std::size_t outputs = count_type(nodes, NodeType::GraphOutput);
  if (inputs != 1) out.push_back("graph must have exactly one graph_input node (found " + std::to_string(inputs) + ")");
  if (outputs != 1)
    out.push_back("graph must have exactly one graph_output node (found " + std::to_string(outputs) + ")");
  return out;
}

std::vector<std::string> validate_has_effect_nodes(std::span<const NodeSpec> nodes) {
  if (count_type(nodes, NodeType::DspGraph) > 0) return {};
  return {"graph must include at least one effect node besides graph_input and graph_output (pass-through "
          "shells are not valid tovixes)"};
}

std::vector<std::string> validate_connections(std::span<const NodeSpec> nodes,
                                              std::span<const ConnectionSpec> connections) {
  std::vector<std::string> out;
  // Filled from all nodes before any connection is looked at, so node order does not matter. The
  // views point into the ids of `nodes` rather than copying them.
  std::unordered_set<std::string_view> all;
  for (const NodeSpec& n : nodes) all.insert(n.id.view());
  std::unordered_set<std::string_view> seen;
  for (const NodeSpec& n : nodes) {
    // The first occurrence passes and each repeat is reported: ids a, a, a give two messages.
    if (!seen.insert(n.id.view()).second) out.push_back("duplicate node id " + spec::debug_string(n.id));
  }
  for (const ConnectionSpec& c : connections) {
    if (!all.contains(c.from_node.view()))
      out.push_back("connection from_node " + spec::debug_string(c.from_node) + " does not exist");
    if (!all.contains(c.to_node.view()))
      out.push_back("connection to_node " + spec::debug_string(c.to_node) + " does not exist");
  }
  return out;
}

std::vector<std::string> validate_output_wiring(std::span<const NodeSpec> nodes,
                                                std::span<const ConnectionSpec> connections) {
  auto it = std::find_if(nodes.begin(), nodes.end(), [](const NodeSpec& n) { return n.type == NodeType::GraphOutput; });
  // A missing output node is left to validate_io_footprint, which counts them.
  if (it == nodes.end()) return {};
  const std::size_t incoming = static_cast<std::size_t>(std::count_if(
      connections.begin(), connections.end(), [&](const ConnectionSpec& c) { return c.to_node == it->id; }));
  const std::string quoted = json::debug_quoted(it->id.view());
  if (incoming == 0) return {"graph_output node " + quoted + " has no incoming audio connection"};
  if (incoming > 1)
    return {"graph_output node " + quoted + " has " + std::to_string(incoming) +
            " incoming audio connections (only one supported)"};
  return {};
}

std::vector<std::string> validate_audio_input_completeness(std::span<const NodeSpec> nodes,
                                                           std::span<const ConnectionSpec> connections) {
  std::unordered_map<std::string_view, std::size_t> incoming;
  // Nodes with the same id share one count, since emplace keeps the existing entry.
  for (const NodeSpec& n : nodes) incoming.emplace(n.id.view(), 0);
  for (const ConnectionSpec& c : connections) {
    auto it = incoming.find(c.to_node.view());
    // A connection to an unknown id is skipped here; validate_connections reports it.
    if (it != incoming.end()) ++it->second;
  }
  std::vector<std::string> out;
  for (const NodeSpec& n : nodes) {
    if (n.type == NodeType::GraphInput || incoming[n.id.view()] != 0) continue;
    out.push_back("node " + spec::debug_string(n.id) + " (" + spec::to_string(n.type) +
                  ") has 0 incoming audio connections — wire graph_input or another node's output into it");
  }
  return out;
}

// Each frame holds an id and the index of its next successor, standing in for a recursive call.
// After a cycle is found, `on_path` and `path` keep their entries, so `search` may be reused only
// after a result of none.
std::optional<std::string> dfs_cycle(const std::string& start, const Adjacency& adjacency, CycleSearch& search) {
  static const std::vector<std::string> no_successors;
  struct Frame {
    // Frames point at `start` and at strings inside `adjacency`, so neither may change during the
    // search.
    const std::string* id;
    const std::vector<std::string>* successors;
    std::size_t next;
  };
  std::vector<Frame> stack;
  auto enter = [&](const std::string& id) {
    search.visited.insert(id);
    search.on_path.insert(id);
    search.path.push_back(id);
    auto it = adjacency.find(id);
    stack.push_back(Frame{&id, it == adjacency.end() ? &no_successors : &it->second, 0});
  };
  enter(start);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.successors->size()) {
      // The index advances before `enter`, whose push_back may reallocate the stack and leave
      // `top` dangling.
      const std::string& next = (*top.successors)[top.next++];
      // Tested before `visited`: ids on the path are visited too, so the other order would skip
      // the very edge that closes a cycle.
      if (search.on_path.contains(next)) {
        // Drops the lead-in to the cycle: with path a, b, c and an edge from c to b, the message
        // shows b → c → b.
        auto from = std::find(search.path.begin(), search.path.end(), next);
        return cycle_message(std::vector<std::string>(from, search.path.end()), next);
      }
      // A visited id off the path was fully explored without a cycle, so two branches meeting at
      // one node are no error.
      if (!search.visited.contains(next)) enter(next);
      continue;
    }
    // All successors are done, so the id leaves the path but stays visited.
    search.on_path.erase(*top.id);
    search.path.pop_back();
    stack.pop_back();
  }
  return std::nullopt;
}

std::vector<std::string> validate_acyclic(std::span<const ConnectionSpec> connections) {
  Adjacency adjacency;
  std::vector<std::string> ids;  // every id at either end, in order of first occurrence
  std::unordered_set<std::string> known;
  for (const ConnectionSpec& c : connections) {
    adjacency[c.from_node.value].push_back(c.to_node.value);
    for (const SpecNodeId* id : {&c.from_node, &c.to_node})
      if (known.insert(id->value).second) ids.push_back(id->value);
  }
  // Shared by all starts, so each id is entered at most once over the whole loop.
  CycleSearch search;
  for (const std::string& id : ids) {
    if (search.visited.contains(id)) continue;
    if (auto message = dfs_cycle(id, adjacency, search)) return {std::move(*message)};
  }
  return {};
}

}  // namespace tovix::validate
