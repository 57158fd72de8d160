#include "tovix/graph_compile/feedback.hpp"

#include <algorithm>
#include <unordered_map>

#include "feedback_detail.hpp"
#include "tovix/numeric/invariant.hpp"
#include "walk_detail.hpp"

namespace tovix::graph_compile {

namespace detail {

// Strongly connected components (Tarjan) of the edges that `next` yields, over the nodes that
// `admit` accepts, walked without recursion. Gives the component number of every admitted node
// reached from the roots, and the size of each component.
struct Components {
  std::unordered_map<std::uint32_t, std::uint32_t> of;
  std::vector<std::uint32_t> size;
};

template <class Roots, class Admit, class Next>
Components strongly_connected(const Roots& roots, Admit admit, Next next) {
  Components c;
  std::unordered_map<std::uint32_t, std::uint32_t> order;  // discovery index
  std::unordered_map<std::uint32_t, std::uint32_t> low;
  std::vector<std::uint32_t> stack;
  std::unordered_map<std::uint32_t, bool> on_stack;
  struct Frame {
    std::uint32_t node;
    std::vector<std::uint32_t> succ;
    std::size_t at{0};
  };
  std::vector<Frame> frames;
  std::uint32_t counter = 0;

  const auto open = [&](std::uint32_t v) {
    order[v] = low[v] = counter++;
    stack.push_back(v);
    on_stack[v] = true;
    Frame f{v, {}, 0};
    next(v, f.succ);
    frames.push_back(std::move(f));
  };

  for (const std::uint32_t root : roots) {
    if (!admit(root) || order.contains(root)) continue;
    open(root);
    while (!frames.empty()) {
      Frame& f = frames.back();
      if (f.at < f.succ.size()) {
        const std::uint32_t w = f.succ[f.at++];
        if (!admit(w)) continue;
        if (!order.contains(w)) {
          open(w);
        } else if (on_stack[w]) {
          low[f.node] = std::min(low[f.node], order[w]);
        }
        continue;
      }
      const std::uint32_t v = f.node;
      frames.pop_back();
      if (!frames.empty()) {
        const std::uint32_t parent = frames.back().node;
        low[parent] = std::min(low[parent], low[v]);
      }
      if (low[v] != order[v]) continue;
      const auto comp = static_cast<std::uint32_t>(c.size.size());
      c.size.push_back(0);
      std::uint32_t w = 0;
      do {
        w = stack.back();
        stack.pop_back();
        on_stack[w] = false;
        c.of[w] = comp;
        ++c.size[comp];
      } while (w != v);
    }
  }
  return c;
}

std::vector<NodeSet> find_loops(const GraphIndex& index, const NodeSet& allowed) {
  std::vector<std::uint32_t> roots;
  roots.reserve(allowed.size());
  for (const NodeId id : allowed) roots.push_back(id.value);
  const Components c = strongly_connected(
      roots, [&](std::uint32_t v) { return allowed.contains(NodeId(v)); },
      [&](std::uint32_t v, std::vector<std::uint32_t>& out) {
        for (const std::uint32_t e : index.out_of(NodeId(v))) {
          const Edge& edge = index.edge(e);
          if (node_graph::is_audio(edge.inlet)) out.push_back(edge.to.value);
        }
      });
  // A single node is a loop only with an audio edge to itself.
  std::vector<bool> self(c.size.size(), false);
  for (const NodeId id : allowed)
    for (const std::uint32_t e : index.out_of(id)) {
      const Edge& edge = index.edge(e);
      if (node_graph::is_audio(edge.inlet) && edge.to == id) self[c.of.at(id.value)] = true;
    }
  std::vector<NodeSet> loops(c.size.size());
  for (const NodeId id : allowed) loops[c.of.at(id.value)].insert(id);
  std::vector<NodeSet> out;
  for (std::size_t i = 0; i < loops.size(); ++i)
    if (loops[i].size() > 1 || self[i]) out.push_back(std::move(loops[i]));
  std::sort(out.begin(), out.end(),
            [](const NodeSet& a, const NodeSet& b) { return *a.begin() < *b.begin(); });
  return out;
}

std::vector<NodeId> loop_entries(const GraphIndex& index, const NodeSet& members) {
  std::vector<NodeId> out;
  for (const NodeId m : members)
    for (const std::uint32_t e : index.into(m)) {
      const Edge& edge = index.edge(e);
      if (!node_graph::is_audio(edge.inlet)) continue;
      const auto from = node_graph::source_node(edge.from);
      if (!from || !members.contains(*from)) {
        out.push_back(m);
        break;
      }
    }
  return out;
}

LoopShape loop_shape(const GraphIndex& index, const NodeSet& members) {
  LoopShape s;
  s.entries = loop_entries(index, members);
  if (s.entries.size() > 1) return s;
  s.head = s.entries.empty() ? *members.begin() : s.entries.front();
  for (const std::uint32_t e : index.into(*s.head)) {
    const Edge& edge = index.edge(e);
    if (!node_graph::is_audio(edge.inlet)) continue;
    if (const auto from = node_graph::source_node(edge.from); from && members.contains(*from))
      s.tails.push_back(*from);
  }
  return s;
}

}  // namespace detail

NodeSet audio_scc(const NodeGraph& graph, NodeId node, const NodeSet& allowed) {
  const detail::GraphIndex index(graph);
  const NodeSet down = detail::audio_descendants(index, node, allowed);
  const NodeSet up = detail::audio_ancestors(index, node, allowed);
  NodeSet out;
  std::set_intersection(down.begin(), down.end(), up.begin(), up.end(),
                        std::inserter(out, out.end()));
  return out;
}

bool on_audio_cycle(const NodeGraph& graph, NodeId node, const NodeSet& allowed) {
  const detail::GraphIndex index(graph);
  for (const std::uint32_t e : index.out_of(node)) {
    const Edge& edge = index.edge(e);
    if (!node_graph::is_audio(edge.inlet) || !allowed.contains(edge.to)) continue;
    if (detail::audio_descendants(index, edge.to, allowed).contains(node)) return true;
  }
  return false;
}

bool has_feedback_loop(const NodeGraph& graph, NodeId output) {
  const detail::GraphIndex index(graph);
  return !detail::find_loops(index, detail::audio_ancestors_all(index, output)).empty();
}

std::vector<NodeId> loop_entries(const NodeGraph& graph, const NodeSet& members) {
  return detail::loop_entries(detail::GraphIndex(graph), members);
}

std::expected<std::vector<FeedbackPlan>, GraphCompileError> analyze_feedback(
    const NodeGraph& graph, const NodeSet& allowed) {
  const detail::GraphIndex index(graph);
  std::vector<FeedbackPlan> plans;
  for (NodeSet& members : detail::find_loops(index, allowed)) {
    if (members.empty()) numeric::broken_invariant("non-empty SCC");
    const detail::LoopShape shape = detail::loop_shape(index, members);
    if (!shape.head || shape.tails.size() != 1)
      return std::unexpected(GraphCompileError{GraphCompileError::UnresolvedCycle{}});
    FeedbackPlan plan;
    for (const std::uint32_t e : index.into(*shape.head)) {
      const Edge& edge = index.edge(e);
      if (!node_graph::is_audio(edge.inlet)) continue;
      const auto from = node_graph::source_node(edge.from);
      if (!from || !members.contains(*from)) plan.external_sources.push_back(edge.from);
    }
    plan.members = std::move(members);
    plan.head = *shape.head;
    plan.tail = shape.tails.front();
    plans.push_back(std::move(plan));
  }
  return plans;
}

namespace {

// The components of the wires of every kind between any ids the edges name. A parameter edge
// M -> T closes a loop (T reaches M again) exactly when M and T share a component.
detail::Components wire_components(const detail::GraphIndex& index) {
  std::vector<std::uint32_t> roots;
  for (const Edge& e : index.edges()) {
    if (const auto from = node_graph::source_node(e.from)) roots.push_back(from->value);
    roots.push_back(e.to.value);
  }
  return detail::strongly_connected(
      roots, [](std::uint32_t) { return true; },
      [&](std::uint32_t v, std::vector<std::uint32_t>& out) {
        for (const std::uint32_t e : index.out_of(NodeId(v))) out.push_back(index.edge(e).to.value);
      });
}

// The first parameter edge, in edge order, from a node M into a node T with both in `among`,
// where T reaches M again through wires of any kind.
std::optional<TovixError> modulation_loop(const detail::GraphIndex& index,
                                          const detail::Components& wires, const NodeSet& among) {
  for (const Edge& e : index.edges()) {
    if (node_graph::is_audio(e.inlet)) continue;
    const auto from = node_graph::source_node(e.from);
    if (!from || !among.contains(*from) || !among.contains(e.to)) continue;
    if (*from == e.to || wires.of.at(from->value) == wires.of.at(e.to.value))
      return TovixError::ModulationFeedback{*from, e.to};
  }
  return std::nullopt;
}

}  // namespace

void feedback_rules(const NodeGraph& graph, NodeId output, Errors& errors) {
  const detail::GraphIndex index(graph);
  const NodeSet reachable = detail::audio_ancestors_all(index, output);

  // A modulator on the audio path that feeds back into what it modulates; failing that, a
  // modulation loop among the modulators of the sound (an lfo driving its own rate, two lfos
  // driving each other), which would otherwise send the modulator compiler round the loop for
  // ever.
  const detail::Components wires = wire_components(index);
  auto loop = modulation_loop(index, wires, reachable);
  if (!loop) loop = modulation_loop(index, wires, detail::participating(index, output));
  if (loop) errors.push_back(std::move(*loop));

  for (const NodeSet& members : detail::find_loops(index, reachable)) {
    std::size_t internal = 0;
    for (const NodeId m : members)
      for (const std::uint32_t e : index.out_of(m)) {
        const Edge& edge = index.edge(e);
        if (node_graph::is_audio(edge.inlet) && members.contains(edge.to)) ++internal;
      }
    if (internal != members.size()) {
      errors.push_back(TovixError::CoupledFeedbackLoop{});
      continue;
    }
    const detail::LoopShape shape = detail::loop_shape(index, members);
    if (!shape.head) {
      errors.push_back(TovixError::MultiEntryLoop{});
      continue;
    }
    if (shape.tails.size() != 1) {
      errors.push_back(TovixError::LoopTailAmbiguous{});
      continue;
    }
    const NodeId head = *shape.head;
    const NodeId tail = shape.tails.front();
    bool back_edge_seen = false;
    for (const Edge& e : graph.edges) {
      if (!node_graph::is_audio(e.inlet)) continue;
      const auto from = node_graph::source_node(e.from);
      if (!back_edge_seen && from == tail && e.to == head) {
        back_edge_seen = true;
        continue;
      }
      const bool from_member = from && members.contains(*from);
      const bool to_member = members.contains(e.to);
      if (!from_member && to_member && e.to != head)
        errors.push_back(TovixError::ExternalSignalIntoLoop{});
      else if (from_member && !to_member && *from != tail)
        errors.push_back(TovixError::LoopTappedMidLoop{});
    }
    if (members.contains(output) && output != tail)
      errors.push_back(TovixError::OutputInsideLoop{tail});
  }
}

}  // namespace tovix::graph_compile
