/*
 * Computes how many samples of delay the audio path through a graph adds, as the slowest chain of
 * nodes leading to the output. A depth-first search first picks the audio edges that close cycles.
 * A second walk ignores those edges and gives each node its own latency plus the largest among its
 * audio sources. Results land in a memo keyed by node id alone, so one memo must serve only one
 * graph, one sample rate and one set of back edges. Graphs with racks are flattened before
 * measuring.
 */
#include "tovix/graph_compile/latency.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <vector>

#include "graph_index.hpp"
#include "tovix/dsp_compile/latency.hpp"
#include "tovix/graph_compile/leaf_view.hpp"
#include "tovix/graph_compile/rack/flatten.hpp"

namespace tovix::graph_compile {

namespace {

using node_graph::NodeId;

// Tests against the room left above a, since a + b itself could wrap. With a five below the
// maximum and b = 10, 10 > 5 holds and the maximum is returned, where plain addition would give 4.
std::uint32_t add_saturating(std::uint32_t a, std::uint32_t b) {
  return b > std::numeric_limits<std::uint32_t>::max() - a
             ? std::numeric_limits<std::uint32_t>::max()
             : a + b;
}

// A node that cannot be resolved, or whose leaf expression cannot be read, counts as zero samples,
// so no error reaches the caller from here.
std::uint32_t own_latency(const NodeGraph& graph, const detail::GraphIndex& index, NodeId id,
                          float rate) {
  const auto view = detail::resolve_view(graph, index, id);
  if (!view) return 0;
  const auto expr = view->to_leaf_expr();
  if (!expr) return 0;
  return dsp_compile::total_latency_samples(*expr, rate);
}

// Audio edges that close cycles, found by a depth-first search from the nodes fed by the graph
// input, then the nodes with no audio input at all, then every node, each in graph order.
BackEdges find_back_edges(const NodeGraph& graph) {
  std::unordered_map<std::uint32_t, std::vector<NodeId>> successors;
  std::unordered_set<std::uint32_t> node_fed;
  std::unordered_set<std::uint32_t> input_fed;
  const detail::GraphIndex index(graph);
  for (const node_graph::Node& r : graph.nodes)
    for (const std::uint32_t e : index.into(r.id)) {
      const node_graph::Edge& edge = index.edge(e);
      // Edges into parameters are left out, so modulation loops never produce back edges.
      if (!node_graph::is_audio(edge.inlet)) continue;
      if (const auto s = node_graph::source_node(edge.from)) {
        successors[s->value].push_back(r.id);
        node_fed.insert(r.id.value);
      } else {
        input_fed.insert(r.id.value);
      }
    }
  // Which edge of a cycle counts as its back edge depends on where the search enters. With the
  // graph input feeding A, and A and B feeding each other, starting at A marks B to A.
  std::vector<NodeId> roots;
  for (const node_graph::Node& r : graph.nodes)
    if (input_fed.contains(r.id.value)) roots.push_back(r.id);
  for (const node_graph::Node& r : graph.nodes)
    if (!input_fed.contains(r.id.value) && !node_fed.contains(r.id.value)) roots.push_back(r.id);
  // Catches cycles that no earlier root reaches. Nodes listed twice are skipped below by their
  // colour.
  for (const node_graph::Node& r : graph.nodes) roots.push_back(r.id);

  enum class Colour : std::uint8_t { Open, Done };
  std::unordered_map<std::uint32_t, Colour> colour;
  BackEdges back;
  std::vector<std::pair<NodeId, std::size_t>> stack;
  for (const NodeId root : roots) {
    if (colour.contains(root.value)) continue;
    colour[root.value] = Colour::Open;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
      // These are references into the stack, so neither may be used after the emplace_back below,
      // which can reallocate it. That is why next advances before the child is pushed.
      auto& [node, next] = stack.back();
      const auto it = successors.find(node.value);
      if (it == successors.end() || next >= it->second.size()) {
        colour[node.value] = Colour::Done;
        stack.pop_back();
        continue;
      }
      const NodeId child = it->second[next++];
      const auto c = colour.find(child.value);
      if (c == colour.end()) {
        colour[child.value] = Colour::Open;
        stack.emplace_back(child, 0);
      } else if (c->second == Colour::Open) {
        // An open child is still on the current search path, so this edge leads back to an
        // ancestor. The pair is (source, destination), the order the latency walk looks up.
        back.emplace(node, child);
      }
    }
  }
  return back;
}

std::uint32_t node_latency_indexed(const NodeGraph& graph, const detail::GraphIndex& index,
                                   NodeId start, const BackEdges& back_edges, LatencyMemo& memo,
                                   float rate) {
  if (const auto it = memo.find(start.value); it != memo.end()) return it->second;
  // Post-order walk: a node is finished once every upstream node is; a node met again while
  // still open (a cycle the back edges leave closed) contributes nothing on that path.
  std::unordered_set<std::uint32_t> open;
  std::vector<std::pair<NodeId, bool>> stack{{start, false}};
  while (!stack.empty()) {
    // Copied out, because the entry is popped at once.
    const auto [id, expanded] = stack.back();
    stack.pop_back();
    if (memo.contains(id.value)) continue;
    std::vector<NodeId> sources;
    for (const std::uint32_t e : index.into(id)) {
      const node_graph::Edge& edge = index.edge(e);
      if (!node_graph::is_audio(edge.inlet)) continue;
      const auto s = node_graph::source_node(edge.from);
      // An edge from the graph input has no source node and so adds no latency.
      if (s && !back_edges.contains({*s, id})) sources.push_back(*s);
    }
    if (!expanded) {
      if (!open.insert(id.value).second) continue;  // met again while open: a closed cycle
      // Goes under its sources on the stack, so it comes up again once they have been handled.
      stack.emplace_back(id, true);
      for (auto s = sources.rbegin(); s != sources.rend(); ++s)
        if (!memo.contains(s->value) && !open.contains(s->value)) stack.emplace_back(*s, false);
      continue;
    }
    // Parallel paths take the maximum, not the sum. Sources at 96 and 64 samples into a node of 10
    // give 106.
    std::uint32_t upstream = 0;
    for (const NodeId s : sources)
      if (const auto it = memo.find(s.value); it != memo.end())
        upstream = std::max(upstream, it->second);
    open.erase(id.value);
    memo[id.value] = add_saturating(upstream, own_latency(graph, index, id, rate));
  }
  return memo.at(start.value);
}

}  // namespace

// Indexes the graph on every call, while the caller's memo carries finished nodes from one call to
// the next.
std::uint32_t node_latency(const NodeGraph& graph, NodeId id, const BackEdges& back_edges,
                           LatencyMemo& memo, float sample_rate) {
  return node_latency_indexed(graph, detail::GraphIndex(graph), id, back_edges, memo,
                              sample_rate);
}

std::uint32_t graph_latency_samples(const NodeGraph& graph, float sample_rate) {
  if (!graph.racks.empty()) {
    // The recursion relies on the flattened graph having no racks left. A graph that fails to
    // flatten reports 0, as does one without an output.
    const auto flat = flatten(graph);
    return flat ? graph_latency_samples(*flat, sample_rate) : 0;
  }
  if (!graph.output) return 0;
  LatencyMemo memo;
  return node_latency_indexed(graph, detail::GraphIndex(graph), *graph.output,
                              find_back_edges(graph), memo, sample_rate);
}

}  // namespace tovix::graph_compile
