#include "tovix/graph_compile/topology.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <vector>

#include "tovix/node_graph/rack.hpp"

namespace tovix::graph_compile {

std::map<node_graph::NodeId, std::uint32_t> node_depths(const node_graph::NodeGraph& graph) {
  using node_graph::NodeId;
  std::vector<NodeId> candidates;
  for (const auto& n : graph.nodes) candidates.push_back(n.id);
  for (const auto& r : graph.racks) candidates.push_back(r.id);
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  const std::set<NodeId> known(candidates.begin(), candidates.end());

  // Distinct predecessors and successors of every candidate.
  std::unordered_map<std::uint32_t, std::set<NodeId>> preds;
  std::unordered_map<std::uint32_t, std::vector<NodeId>> succs;
  for (const auto& e : graph.edges) {
    const auto from = node_graph::source_node(e.from);
    if (!from || *from == e.to || !known.contains(*from) || !known.contains(e.to)) continue;
    if (preds[e.to.value].insert(*from).second) succs[from->value].push_back(e.to);
  }

  // Rounds of ready candidates (all predecessors placed), placed together; when none is ready
  // the lowest remaining id alone is placed. A candidate becomes ready in the round after its
  // last predecessor was placed, which a count of unplaced predecessors tells directly.
  std::map<NodeId, std::uint32_t> depth;
  std::unordered_map<std::uint32_t, std::size_t> waiting;
  std::vector<NodeId> ready;
  for (const NodeId c : candidates) {
    const std::size_t n = preds[c.value].size();
    waiting[c.value] = n;
    if (n == 0) ready.push_back(c);
  }
  std::set<NodeId> remaining(candidates.begin(), candidates.end());
  while (!remaining.empty()) {
    if (ready.empty()) ready.push_back(*remaining.begin());
    std::vector<NodeId> next;
    for (const NodeId id : ready) {
      std::uint32_t d = 0;
      bool any = false;
      for (const NodeId p : preds[id.value])
        if (const auto it = depth.find(p); it != depth.end()) {
          d = std::max(d, it->second);
          any = true;
        }
      depth[id] = any ? d + 1 : 0;
      remaining.erase(id);
    }
    for (const NodeId id : ready)
      for (const NodeId s : succs[id.value])
        if (remaining.contains(s) && --waiting[s.value] == 0) next.push_back(s);
    std::sort(next.begin(), next.end());
    ready = std::move(next);
  }
  return depth;
}

}  // namespace tovix::graph_compile
