/*
 * Builds the faceplate graph from a control surface and offers two views of it, by depth layer and
 * as one sorted list. from_surface works in a fixed order: it collects shown nodes, copies the
 * routes, sorts nodes into signal nodes, free modulators and inline ones, then connects them
 * across hidden nodes. The lookup sets hold string views into the surface and into the result's
 * own vectors, so those vectors must not change once the sets refer to them. Both views return
 * pointers into the topology rather than copies.
 */
#include "tovix/faceplate_topology/topology.hpp"

#include <algorithm>
#include <functional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace tovix::faceplate_topology {

namespace {

// A graph node by the text of its spec node and its index; the texts stay owned by the surface.
struct Key {
  std::string_view node;
  std::uint32_t index{0};
  friend bool operator==(const Key&, const Key&) = default;
};

struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept {
    // Multiplying spreads small neighbouring indices over the whole word before mixing with the
    // text hash. Collisions are harmless, as equality still compares both fields.
    return std::hash<std::string_view>{}(k.node) ^ (static_cast<std::size_t>(k.index) * 0x9e3779b97f4a7c15ull);
  }
};

using Adjacency = std::unordered_map<Key, std::vector<std::uint32_t>, KeyHash>;
using KeySet = std::unordered_set<Key, KeyHash>;

// An edge's identity: spec node, source, target and, for a modulation wire, the argument.
struct WireKey {
  std::string_view node;
  std::uint32_t from{0};
  std::uint32_t to{0};
  std::string_view arg;
  friend bool operator==(const WireKey&, const WireKey&) = default;
};

struct WireKeyHash {
  std::size_t operator()(const WireKey& k) const noexcept {
    std::size_t h = std::hash<std::string_view>{}(k.node);
    h = h * 31 + std::hash<std::string_view>{}(k.arg);
    // The source goes into the upper half and the target into the lower, so 3 to 5 packs as
    // 0x300000005 and differs from 5 to 3.
    return h ^ ((static_cast<std::size_t>(k.from) << 32 | k.to) * 0x9e3779b97f4a7c15ull);
  }
};

bool by_depth_then_order(const TopoNode& a, const TopoNode& b) noexcept {
  return std::tie(a.depth, a.order) < std::tie(b.depth, b.order);
}

const std::vector<std::uint32_t>& list_of(const Adjacency& map, Key key) {
  // A static empty list lets the function return a reference for a missing key without inserting
  // one into the map.
  static const std::vector<std::uint32_t> none;
  const auto it = map.find(key);
  return it == map.end() ? none : it->second;
}

// The shown nodes reached from (node, start) through `map`: a walk that stops at every shown node
// and visits each index once. In the order they were reached.
std::vector<std::uint32_t> walk(const Adjacency& map, const KeySet& shown, std::string_view node, std::uint32_t start) {
  std::vector<std::uint32_t> found;
  // Seeds the walk with a copy of the neighbours, as the stack is consumed. The start itself is
  // not tested unless a cycle leads back to it.
  std::vector<std::uint32_t> stack = list_of(map, {node, start});
  std::unordered_set<std::uint32_t> visited;
  while (!stack.empty()) {
    const std::uint32_t u = stack.back();
    stack.pop_back();
    // Without this check a cycle of hidden nodes, such as a feedback loop, would never end.
    if (!visited.insert(u).second) continue;
    if (shown.contains(Key{node, u})) {
      found.push_back(u);
      // Nothing behind a shown node is explored through it, so only the nearest shown node on each
      // path is found.
      continue;
    }
    const auto& next = list_of(map, {node, u});
    stack.insert(stack.end(), next.begin(), next.end());
  }
  return found;
}

ModEdge edge_of(const control_surface::ModRouteControl& r) {
  return ModEdge{r.graph, r.source_label, r.target_label, r.arg, r.amount, r.source, r.target};
}

}  // namespace

FaceplateTopology FaceplateTopology::from_surface(const ControlSurface& surface) {
  FaceplateTopology t;

  // Nodes, from the first control of each graph node.
  std::vector<TopoNode> all;
  {
    KeySet seen;
    for (const auto& c : surface.controls) {
      // Later controls of the same graph node are skipped, so its label, depth and category come
      // from the first one.
      if (!seen.insert(Key{c.graph, c.node_id}).second) continue;
      // The size before the push is the node's order: the first gets 0, the next 1, whatever gaps
      // the skipped controls leave.
      all.push_back(TopoNode{c.graph, c.module, all.size(), c.node_id, c.depth, c.category});
    }
  }

  // The routes must be copied before the nodes are classified, as the loop below counts targets
  // from this list. It stays unchanged afterwards because targets and wire keys hold views of its
  // strings.
  t.mod_edges.reserve(surface.mod_routes.size());
  for (const auto& r : surface.mod_routes) t.mod_edges.push_back(edge_of(r));

  // Signal nodes, and modulation sources by how many distinct targets they drive.
  struct Target {
    std::uint32_t to;
    std::string_view arg;
    double amount;
  };
  std::vector<Target> targets;
  for (TopoNode& n : all) {
    if (!is_mod_source(n.category)) {
      t.nodes.push_back(std::move(n));
      continue;
    }
    targets.clear();
    for (const ModEdge& e : t.mod_edges) {
      if (e.node == n.node && e.from == n.index) targets.push_back(Target{e.to, e.arg, e.amount});
    }
    // Sorting brings equal targets together for unique, and stability keeps the earliest route
    // first. Two routes to node 4's "gain" with amounts 0.3 and 0.5 thus become one target with
    // 0.3.
    std::stable_sort(targets.begin(), targets.end(),
                     [](const Target& a, const Target& b) { return std::tie(a.to, a.arg) < std::tie(b.to, b.arg); });
    const auto last = std::unique(targets.begin(), targets.end(),
                                  [](const Target& a, const Target& b) { return a.to == b.to && a.arg == b.arg; });
    targets.erase(last, targets.end());
    // Two arguments on the same node count as two targets. A source with no route at all also goes
    // to the modulators.
    if (targets.size() == 1) {
      const Target only = targets.front();
      t.inline_mods.push_back(InlineMod{std::move(n), std::string(only.arg), only.amount, only.to});
    } else {
      t.modulators.push_back(std::move(n));
    }
  }
  // Only the signal nodes are sorted; modulators and inline mods keep the order of their first
  // controls.
  std::stable_sort(t.nodes.begin(), t.nodes.end(), by_depth_then_order);

  // The keys view the node texts inside the three result vectors, so this set can only be built
  // after the moves and the sort above. Moving a short string would leave its view pointing at the
  // wrong place.
  KeySet shown;
  for (const TopoNode& n : t.nodes) shown.insert(Key{n.node, n.index});
  for (const TopoNode& n : t.modulators) shown.insert(Key{n.node, n.index});
  for (const InlineMod& m : t.inline_mods) shown.insert(Key{m.modulator.node, m.modulator.index});
  Adjacency successors;
  Adjacency predecessors;
  for (const AudioEdge& e : surface.audio_edges) {
    successors[Key{e.graph, e.from}].push_back(e.to);
    predecessors[Key{e.graph, e.to}].push_back(e.from);
  }

  // Audio edges collapsed through hidden nodes, from each shown node in turn (keyed without an
  // argument).
  std::unordered_set<WireKey, WireKeyHash> added;
  // Follows successors from one shown node until another shown node is met. With 1 to 7 to 3 and
  // node 7 hidden, the result is a single edge 1 to 3.
  const auto collapse_from = [&](const TopoNode& n) {
    std::vector<std::uint32_t> stack = list_of(successors, {n.node, n.index});
    std::unordered_set<std::uint32_t> visited;
    while (!stack.empty()) {
      const std::uint32_t u = stack.back();
      stack.pop_back();
      if (!visited.insert(u).second) continue;
      // Reaching the start again through a cycle does not count as a hit, so no node gets an edge
      // to itself.
      if (u != n.index && shown.contains(Key{n.node, u})) {
        if (added.insert(WireKey{n.node, n.index, u, {}}).second) t.edges.push_back(AudioEdge{n.node, n.index, u});
        continue;
      }
      const auto& next = list_of(successors, {n.node, u});
      stack.insert(stack.end(), next.begin(), next.end());
    }
  };
  // The order of these loops sets the order of the edges: signal nodes first, then modulators,
  // then inline sources.
  for (const TopoNode& n : t.nodes) collapse_from(n);
  for (const TopoNode& n : t.modulators) collapse_from(n);
  for (const InlineMod& m : t.inline_mods) collapse_from(m.modulator);

  // Modulation wires between shown nodes.
  std::unordered_set<WireKey, WireKeyHash> used;
  for (const ModEdge& e : t.mod_edges) {
    // A hidden source is replaced by the nearest shown nodes upstream of it. If there are none,
    // the list is empty and the route yields no wire.
    const std::vector<std::uint32_t> sources =
        shown.contains(Key{e.node, e.from}) ? std::vector<std::uint32_t>{e.from} : walk(predecessors, shown, e.node, e.from);
    std::vector<std::uint32_t> sinks;
    if (shown.contains(Key{e.node, e.to})) {
      sinks.push_back(e.to);
    } else {
      sinks = walk(successors, shown, e.node, e.to);
      // A hidden target is looked for downstream first, and upstream only when nothing shown lies
      // below it.
      if (sinks.empty()) sinks = walk(predecessors, shown, e.node, e.to);
    }
    for (const std::uint32_t to : sinks) {
      for (const std::uint32_t from : sources) {
        // Pairs each source with each sink, so a route with two of both gives up to four wires.
        // The argument is part of the key: the same pair may be wired once per argument, and a
        // repeat keeps the first route's amount.
        if (from == to || !used.insert(WireKey{e.node, from, to, e.arg}).second) continue;
        // The copy keeps the labels, argument and amount of the original route; only the end
        // points move, so the labels may name a hidden node.
        ModEdge wire = e;
        wire.from = from;
        wire.to = to;
        t.mod_wires.push_back(std::move(wire));
      }
    }
  }
  return t;
}

std::vector<std::vector<const TopoNode*>> FaceplateTopology::layers() const {
  // Needed because the code below would otherwise return one empty layer for a graph without
  // signal nodes.
  if (nodes.empty()) return {};
  std::uint32_t deepest = 0;
  for (const TopoNode& n : nodes) deepest = std::max(deepest, n.depth);
  // Widening before adding 1 keeps the greatest 32-bit depth from wrapping to 0 where size_t is
  // wider. Depths 0 and 2 alone give three layers, the middle one empty.
  std::vector<std::vector<const TopoNode*>> out(static_cast<std::size_t>(deepest) + 1);
  for (const TopoNode& n : nodes) out[n.depth].push_back(&n);
  return out;
}

// The pointers refer to elements of the three vectors and last only as long as those vectors are
// neither changed nor destroyed.
std::vector<const TopoNode*> FaceplateTopology::schematic_nodes() const {
  std::vector<const TopoNode*> out;
  out.reserve(nodes.size() + modulators.size() + inline_mods.size());
  for (const TopoNode& n : nodes) out.push_back(&n);
  for (const TopoNode& n : modulators) out.push_back(&n);
  for (const InlineMod& m : inline_mods) out.push_back(&m.modulator);
  // Modulators and inline sources were never sorted by depth, so the joined list needs its own
  // sort to interleave them with the signal nodes.
  std::stable_sort(out.begin(), out.end(), [](const TopoNode* a, const TopoNode* b) { return by_depth_then_order(*a, *b); });
  return out;
}

}  // namespace tovix::faceplate_topology
