/*
 * Finds the loops in a graph's audio wires, then either describes them as plans or reports why
 * they are refused. Both paths take each loop from find_loops and its head and tail from
 * loop_shape: outside signal enters at the head, and the tail is the member that feeds the head.
 * analyze_feedback gives up at the first loop without one clear head and tail, while
 * feedback_rules goes on and collects errors for every loop. feedback_rules also looks for
 * parameter wires that close a circle, which the audio loops alone do not show.
 */
#include "tovix/graph_compile/feedback.hpp"

#include <algorithm>
#include <optional>

#include "feedback_detail.hpp"
#include "tovix/numeric/invariant.hpp"
#include "walk_detail.hpp"

namespace tovix::graph_compile {

namespace detail {

// Strongly connected components (Tarjan, without recursion) of a graph over the sorted ids
// `ids`, whose edges `next` lists per id (targets outside `ids` are skipped).
struct Components {
  std::vector<NodeId> ids;          // ascending
  std::vector<std::uint32_t> comp;  // component of ids[i]
  std::vector<std::uint32_t> size;  // nodes per component

  // The id must be one of `ids`: the search does not check for a match, so an absent id would give
  // another node's component or an index past the end.
  [[nodiscard]] std::uint32_t of(NodeId id) const {
    const auto it = std::lower_bound(ids.begin(), ids.end(), id);
    return comp[static_cast<std::size_t>(it - ids.begin())];
  }
};

// `ids` must be ascending and without duplicates, because positions are found by binary search.
// `next` appends the successors of one id to the buffer it is given and is called once per id.
template <class Next>
Components strongly_connected(std::vector<NodeId> ids, Next next) {
  Components c;
  c.ids = std::move(ids);
  const std::size_t n = c.ids.size();
  const auto dense = [&](NodeId id) -> std::optional<std::uint32_t> {
    const auto it = std::lower_bound(c.ids.begin(), c.ids.end(), id);
    if (it == c.ids.end() || *it != id) return std::nullopt;
    return static_cast<std::uint32_t>(it - c.ids.begin());
  };
  // Successor lists in one array.
  std::vector<std::uint32_t> start(n + 1, 0);
  std::vector<std::uint32_t> targets;
  std::vector<NodeId> buffer;
  for (std::size_t v = 0; v < n; ++v) {
    buffer.clear();
    next(c.ids[v], buffer);
    for (const NodeId w : buffer)
      if (const auto d = dense(w)) targets.push_back(*d);
    // The successors of v lie in targets from start[v] up to start[v + 1]. For ids 3, 7, 9 with
    // edges 3 -> 7, 7 -> 9 and 7 -> 3, start is 0, 1, 3, 3 and targets is 1, 2, 0.
    start[v + 1] = static_cast<std::uint32_t>(targets.size());
  }

  constexpr std::uint32_t UNSEEN = 0xffffffffU;
  std::vector<std::uint32_t> order(n, UNSEEN);
  std::vector<std::uint32_t> low(n, 0);
  std::vector<char> on_stack(n, 0);
  c.comp.assign(n, 0);
  std::vector<std::uint32_t> stack;
  // Stands in for the call stack, so a long chain of nodes cannot exhaust the real one.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> frames;  // (node, next successor slot)
  std::uint32_t counter = 0;
  const auto open = [&](std::uint32_t v) {
    order[v] = low[v] = counter++;
    stack.push_back(v);
    on_stack[v] = 1;
    frames.emplace_back(v, start[v]);
  };
  for (std::uint32_t root = 0; root < n; ++root) {
    if (order[root] != UNSEEN) continue;
    open(root);
    while (!frames.empty()) {
      // These are references into `frames`, which open() may reallocate. The slot is therefore
      // advanced before open(w), and neither name is used after it in the same round.
      auto& [v, at] = frames.back();
      if (at < start[v + 1]) {
        const std::uint32_t w = targets[at++];
        if (order[w] == UNSEEN)
          open(w);
        else if (on_stack[w] != 0)
          low[v] = std::min(low[v], order[w]);
        continue;
      }
      // Copied because pop_back ends the life of the frame that v refers to.
      const std::uint32_t done = v;
      frames.pop_back();
      // What a recursive version would do on return: the parent can reach whatever its finished
      // child reaches.
      if (!frames.empty()) low[frames.back().first] = std::min(low[frames.back().first], low[done]);
      // A lower value means that an earlier node is reachable, so this one stays on the stack
      // until that node closes the component. When the values are equal, everything above `done`
      // on the stack belongs to its component.
      if (low[done] != order[done]) continue;
      const auto comp = static_cast<std::uint32_t>(c.size.size());
      c.size.push_back(0);
      std::uint32_t w = 0;
      do {
        w = stack.back();
        stack.pop_back();
        on_stack[w] = 0;
        c.comp[w] = comp;
        ++c.size[comp];
      } while (w != done);
    }
  }
  return c;
}

std::vector<NodeSet> find_loops(const GraphIndex& index, const NodeSet& allowed) {
  bool self_edge = false;
  const Components c = strongly_connected(
      std::vector<NodeId>(allowed.begin(), allowed.end()),
      [&](NodeId v, std::vector<NodeId>& out) {
        for (const std::uint32_t e : index.out_of(v)) {
          const Edge& edge = index.edge(e);
          if (!node_graph::is_audio(edge.inlet)) continue;
          out.push_back(edge.to);
          if (edge.to == v) self_edge = true;
        }
      });
  // A single node is a loop only with an audio edge to itself.
  std::vector<char> self(c.size.size(), 0);
  if (self_edge)
    for (std::size_t i = 0; i < c.ids.size(); ++i)
      for (const std::uint32_t e : index.out_of(c.ids[i])) {
        const Edge& edge = index.edge(e);
        if (node_graph::is_audio(edge.inlet) && edge.to == c.ids[i]) self[c.comp[i]] = 1;
      }
  // Components in ascending order of their smallest id: the order in which ascending ids first
  // meet them.
  std::vector<std::int64_t> slot(c.size.size(), -1);
  std::vector<NodeSet> out;
  for (std::size_t i = 0; i < c.ids.size(); ++i) {
    const std::uint32_t k = c.comp[i];
    if (c.size[k] < 2 && self[k] == 0) continue;
    if (slot[k] < 0) {
      slot[k] = static_cast<std::int64_t>(out.size());
      out.emplace_back();
    }
    out[static_cast<std::size_t>(slot[k])].insert(c.ids[i]);
  }
  return out;
}

// Lists, in the set's order, the members with an audio input from outside. A source that is not a
// node counts as outside, and the break lists a member once however many such inputs it has.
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

// `members` must not be empty, since a closed loop without entries takes its first member as head.
// With several entries both head and tails stay empty. Two audio edges from the same member into
// the head give two tails, which callers refuse.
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

// A node that is both downstream and upstream of `node` shares a loop with it. The intersection
// relies on both sets being sorted the same way.
NodeSet audio_scc(const NodeGraph& graph, NodeId node, const NodeSet& allowed) {
  const detail::GraphIndex index(graph);
  const NodeSet down = detail::audio_descendants(index, node, allowed);
  const NodeSet up = detail::audio_ancestors(index, node, allowed);
  NodeSet out;
  std::set_intersection(down.begin(), down.end(), up.begin(), up.end(),
                        std::inserter(out, out.end()));
  return out;
}

// Starts from each audio successor within `allowed` and asks whether `node` can be reached again
// from there.
bool on_audio_cycle(const NodeGraph& graph, NodeId node, const NodeSet& allowed) {
  const detail::GraphIndex index(graph);
  for (const std::uint32_t e : index.out_of(node)) {
    const Edge& edge = index.edge(e);
    if (!node_graph::is_audio(edge.inlet) || !allowed.contains(edge.to)) continue;
    if (detail::audio_descendants(index, edge.to, allowed).contains(node)) return true;
  }
  return false;
}

// Only loops upstream of the output count; a loop that the output never hears gives false.
bool has_feedback_loop(const NodeGraph& graph, NodeId output) {
  const detail::GraphIndex index(graph);
  return !detail::find_loops(index, detail::audio_ancestors_all(index, output)).empty();
}

std::vector<NodeId> loop_entries(const NodeGraph& graph, const NodeSet& members) {
  return detail::loop_entries(detail::GraphIndex(graph), members);
}

// One loop that cannot be resolved fails the whole call, and no partial list of plans is returned.
// A graph without loops gives an empty list.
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
    // No other member has outside inputs, or loop_shape would have given no head, so these edges
    // hold all the signal that enters the loop. A closed loop leaves the list empty.
    for (const std::uint32_t e : index.into(*shape.head)) {
      const Edge& edge = index.edge(e);
      if (!node_graph::is_audio(edge.inlet)) continue;
      const auto from = node_graph::source_node(edge.from);
      if (!from || !members.contains(*from)) plan.external_sources.push_back(edge.from);
    }
    // Moved only now, because the scan above still asks which sources are members.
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
  // Both ends of every edge go in, so modulation_loop can look up any edge's ends without a miss.
  // Sorting and removing duplicates is what strongly_connected requires.
  std::vector<NodeId> ids;
  for (const Edge& e : index.edges()) {
    if (const auto from = node_graph::source_node(e.from)) ids.push_back(*from);
    ids.push_back(e.to);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return detail::strongly_connected(std::move(ids), [&](NodeId v, std::vector<NodeId>& out) {
    for (const std::uint32_t e : index.out_of(v)) out.push_back(index.edge(e).to);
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
    if (*from == e.to || wires.of(*from) == wires.of(e.to))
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
  // At most one modulation error is reported: the wider search runs only if the audio path has
  // none.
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
    // Each member of a loop has at least one audio edge to a member, so a count equal to the size
    // means exactly one each, a plain ring. Three members in a ring have 3 such edges; a shortcut
    // between two of them makes 4, and the loop is refused as coupled.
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
      // Sound may leave a loop only at its tail. In the ring 1 -> 2 -> 3 -> 1 with head 1, the
      // tail is 3, so an edge 2 -> 4 is an error while 3 -> 4 is fine. All edges of the graph are
      // checked, even those that do not lead to the output.
      const bool from_member = from && members.contains(*from);
      const bool to_member = members.contains(e.to);
      if (!from_member && to_member && e.to != head)
        errors.push_back(TovixError::ExternalSignalIntoLoop{});
      else if (from_member && !to_member && *from != tail)
        errors.push_back(TovixError::LoopTappedMidLoop{});
    }
    // The output reads a loop in the same way, so a member can be the output only if it is the
    // tail. The error names the tail that could be used.
    if (members.contains(output) && output != tail)
      errors.push_back(TovixError::OutputInsideLoop{tail});
  }
}

}  // namespace tovix::graph_compile
