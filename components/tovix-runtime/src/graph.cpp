/*
 * Orders a graph's nodes so that each comes after the nodes feeding it, and finds which buffer
 * holds a given node output. Both functions hand a CompileError back through std::expected when
 * the graph or plan does not fit.
 */
#include "tovix/runtime/graph.hpp"

#include <deque>

namespace tovix::runtime {

// Repeatedly emits nodes whose inputs have all been emitted. The table's keys and the pointers
// refer into the two spans, which must stay unchanged during the call; the returned ids are
// copies.
std::expected<std::vector<spec::SpecNodeId>, CompileError> topological_order(
    std::span<const spec::NodeSpec> nodes, std::span<const spec::ConnectionSpec> connections) {
  struct Entry {
    std::size_t indegree{0};
    std::vector<const spec::SpecNodeId*> successors;
  };
  std::unordered_map<std::string_view, Entry> table;
  std::vector<const spec::SpecNodeId*> ids;  // known ids, first appearance order
  for (const spec::NodeSpec& n : nodes) {
    if (table.try_emplace(n.id.view()).second) ids.push_back(&n.id);
  }
  for (const spec::ConnectionSpec& c : connections) {
    const auto from = table.find(c.from_node.view());
    const auto to = table.find(c.to_node.view());
    if (from == table.end() || to == table.end()) {
      return std::unexpected(CompileError{CompileError::UnknownEndpoint{
          spec::to_string(c.from_node) + " -> " + spec::to_string(c.to_node)}});
    }
    // Parallel connections count separately: two from A to B list B twice and give it indegree 2,
    // so the two decrements later bring it to 0 exactly once.
    from->second.successors.push_back(&c.to_node);
    ++to->second.indegree;
  }
  std::deque<const spec::SpecNodeId*> queue;
  // Seeding in first-appearance order, not in hash-table order, keeps the result the same for the
  // same input.
  for (const spec::SpecNodeId* id : ids) {
    if (table[id->view()].indegree == 0) queue.push_back(id);
  }
  std::vector<spec::SpecNodeId> order;
  while (!queue.empty()) {
    const spec::SpecNodeId* id = queue.front();
    queue.pop_front();
    order.push_back(*id);
    for (const spec::SpecNodeId* next : table[id->view()].successors) {
      if (--table[next->view()].indegree == 0) queue.push_back(next);
    }
  }
  // Nodes on a loop, or fed by one, never reach indegree 0. With A -> B, B -> C and C -> B only A
  // is emitted, and 1 < 3 reports the cycle.
  if (order.size() < nodes.size()) return std::unexpected(CompileError{CompileError::Cycle{}});
  return order;
}

std::expected<std::size_t, CompileError> lookup_out_buf(const BufferPlan& plan,
                                                        std::string_view node,
                                                        std::uint32_t port) {
  // Port 0 is keyed by the bare node id and other ports by a suffix, so port 2 of "osc" is
  // "osc:2". Whatever fills the plan must use the same keys.
  std::string key(node);
  if (port != 0) key += ":" + std::to_string(port);
  if (auto it = plan.find(key); it != plan.end()) return it->second;
  return std::unexpected(CompileError{CompileError::UnknownEndpoint{
      "missing output buffer for " + std::string(node) + ":" + std::to_string(port)}});
}

}  // namespace tovix::runtime
