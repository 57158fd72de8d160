/*
 * Rewrites a graph with racks as one flat graph. Disabled racks are first swapped for pass-through
 * nodes and the work starts over on the result. Then the rack bodies' nodes are added to the
 * graph's own, wires that touch a rack are led to nodes inside it, and port defaults are written
 * onto their target arguments. The defaults come after the nodes because they are stored on the
 * flat graph's copies. A rack that is read but has no body output ends the flattening with an
 * error.
 */
#include "tovix/graph_compile/rack/flatten.hpp"

#include <set>
#include <utility>
#include <vector>

#include "tovix/numeric/invariant.hpp"

namespace tovix::graph_compile {

namespace {

using node_graph::Edge;
using node_graph::Node;
using node_graph::Rack;

// Disabled racks become pass-through nodes with the rack's id and name; their bodies, their port
// wires and anything nested in them disappear. Audio edges into the rack and every edge out of it
// now meet the new node.
NodeGraph bypass_disabled_racks(const NodeGraph& graph) {
  std::set<NodeId> disabled;
  for (const Rack& r : graph.racks)
    if (!r.enabled) disabled.insert(r.id);

  NodeGraph out;
  out.nodes = graph.nodes;
  out.output = graph.output;
  // The new nodes reuse the racks' ids, so the counter needs no advance.
  out.next_id = graph.next_id;
  for (const Rack& r : graph.racks)
    if (r.enabled) out.racks.push_back(r);
  // Wires into a disabled rack's ports are dropped because the pass-through node has no such
  // parameters. The audio wires can stay untouched, since the node takes over the rack's id.
  for (const Edge& e : graph.edges)
    if (!(disabled.contains(e.to) && !node_graph::is_audio(e.inlet))) out.edges.push_back(e);

  const auto pass = dsp_ir::Op::from_name("pass");
  if (!pass) numeric::broken_invariant("`pass` is a catalog op");
  for (const Rack& r : graph.racks) {
    if (r.enabled) continue;
    Node node(r.id, *pass);
    node.name = r.name;
    out.nodes.push_back(std::move(node));
  }
  return out;
}

}  // namespace

// An unknown rack and a rack without a body output give the same error.
std::expected<NodeId, TovixError> rack_output(std::span<const Rack> racks, NodeId rack) {
  for (const Rack& r : racks) {
    if (r.id != rack) continue;
    if (r.body.output) return *r.body.output;
    break;
  }
  return std::unexpected(TovixError::RackOutputMissing{rack});
}

std::expected<FlatNodeGraph, TovixError> flatten(const NodeGraph& graph) {
  if (graph.racks.empty()) return graph;
  // One round is enough: the bypass replaces all disabled racks at once, so the inner call finds
  // none.
  for (const Rack& r : graph.racks) {
    if (r.enabled) continue;
    // The bypassed graph may have no racks left, which flattening would give back as it stands;
    // a graph that had racks comes back without an id counter all the same.
    auto flat = flatten(bypass_disabled_racks(graph));
    if (flat) flat->next_id.reset();
    return flat;
  }
  // Checked after the bypass, so a rack nested in a disabled rack is not an error.
  for (const Rack& r : graph.racks)
    if (!r.body.racks.empty()) return std::unexpected(TovixError::RackNested{r.id});

  FlatNodeGraph flat;
  flat.nodes = graph.nodes;
  for (const Rack& r : graph.racks)
    flat.nodes.insert(flat.nodes.end(), r.body.nodes.begin(), r.body.nodes.end());

  std::set<NodeId> rack_ids;
  for (const Rack& r : graph.racks) rack_ids.insert(r.id);
  // Remembers which rack ports have a wire; the last pass must not put a default on those.
  std::set<std::pair<NodeId, std::string>> driven;
  for (const Edge& e : graph.edges)
    if (const ArgName* p = node_graph::inlet_param(e.inlet); p && rack_ids.contains(e.to))
      driven.emplace(e.to, p->str());

  // A source that names a rack reads the rack body's output node.
  const auto resolve = [&](const Source& s) -> std::expected<Source, TovixError> {
    // The raw graph input has no node id, and it passes through unchanged like a source that is an
    // ordinary node.
    const auto id = node_graph::source_node(s);
    if (!id || !rack_ids.contains(*id)) return s;
    auto out = rack_output(graph.racks, *id);
    if (!out) return std::unexpected(std::move(out.error()));
    return Source(*out);
  };

  for (const Edge& e : graph.edges) {
    auto from = resolve(e.from);
    if (!from) return std::unexpected(std::move(from.error()));
    if (!rack_ids.contains(e.to)) {
      flat.edges.push_back(Edge{*from, e.to, e.inlet, e.amount});
      continue;
    }
    const ArgName* param = node_graph::inlet_param(e.inlet);
    if (param == nullptr) continue;  // audio into a rack: rewired below
    const Rack* rack = graph.rack(e.to);
    const node_graph::ControlPort* port = rack->port(param->view());
    if (port == nullptr) continue;
    // One wire into a port becomes one wire per target, each with the full amount: a port with 3
    // targets turns an edge of amount 0.5 into 3 edges of 0.5.
    for (const node_graph::PortTarget& t : port->targets)
      flat.edges.push_back(Edge{*from, t.node, Inlet(t.arg), e.amount});
  }

  for (const Rack& r : graph.racks) {
    std::vector<Source> inputs;
    for (const Edge& e : graph.edges) {
      if (e.to != r.id || !node_graph::is_audio(e.inlet)) continue;
      auto from = resolve(e.from);
      if (!from) return std::unexpected(std::move(from.error()));
      inputs.push_back(*from);
    }
    for (const Edge& be : r.body.edges) {
      // A body edge that reads the raw input is replaced by one edge per audio source of the rack,
      // so 2 sources and 3 such edges give 6. When nothing is wired into the rack, those edges
      // stay and read the input of the whole graph.
      if (inputs.empty() || node_graph::source_node(be.from)) {
        flat.edges.push_back(be);
        continue;
      }
      for (const Source& in : inputs) flat.edges.push_back(Edge{in, be.to, be.inlet, be.amount});
    }
  }

  for (const Rack& r : graph.racks) {
    for (const node_graph::ControlPort& port : r.ports) {
      if (driven.contains({r.id, port.name.str()})) continue;
      for (const node_graph::PortTarget& t : port.targets) {
        Node* node = nullptr;
        for (Node& n : flat.nodes)
          if (n.id == t.node) {
            node = &n;
            break;
          }
        if (node == nullptr) continue;
        const dsp_ir::LeafArgDef* def = node->op.arg(t.arg.view());
        // An argument bound to a wire keeps its binding. A plain stored value is overwritten by
        // the port's default.
        if (def == nullptr || node->is_bound(t.arg.view())) continue;
        node->args.insert_or_assign(node_graph::Arg(*def),
                                    node_graph::ArgState{port.default_value, std::nullopt});
      }
    }
  }

  // An output that names a rack has to become the body's output node, since the rack's id does not
  // exist in the flat graph.
  if (graph.output && rack_ids.contains(*graph.output)) {
    auto out = rack_output(graph.racks, *graph.output);
    if (!out) return std::unexpected(std::move(out.error()));
    flat.output = *out;
  } else {
    flat.output = graph.output;
  }
  return flat;
}

}  // namespace tovix::graph_compile
