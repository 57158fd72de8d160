/*
 * Lists what can be adjusted in a graph: the tunable arguments of its nodes, and the modulation
 * wires that land on a parameter with known bounds. Both listings build one GraphIndex per graph
 * or rack body and look up nodes and edges through it. A node or wire that fails a lookup is
 * skipped without a report, so a short result isn't a sign of failure.
 */
#include "tovix/graph_compile/tunables.hpp"

#include <set>
#include <utility>

#include "domain_detail.hpp"
#include "graph_index.hpp"
#include "tovix/dsp_ir/tunable_args.hpp"
#include "tovix/graph_compile/leaf_view.hpp"
#include "tovix/node_graph/rack.hpp"

namespace tovix::graph_compile {

namespace {

// The root-level tunable arguments of a node's expression; none when it cannot be built.
std::vector<dsp_ir::TunableArg> root_tunables(const NodeGraph& graph,
                                              const detail::GraphIndex& index, NodeId id) {
  std::vector<dsp_ir::TunableArg> out;
  const auto view = detail::resolve_view(graph, index, id);
  if (!view) return out;
  auto expr = view->to_leaf_expr();
  if (!expr) return out;
  for (dsp_ir::TunableArg& t : dsp_ir::tunable_args(*expr))
    if (t.path.empty()) out.push_back(std::move(t));
  return out;
}

// True for the audio and control domains only; a gate source, for instance, gives false. The memo
// and stack start empty on every call, so nothing carries over between sources.
bool route_semantics(const detail::GraphIndex& index, const Source& source) {
  DomainMemo memo;
  std::vector<NodeId> stack;
  const auto d = detail::effective_domain(index, source, memo, stack);
  return d == dsp_ir::SignalDomain::Audio || d == dsp_ir::SignalDomain::Control;
}

}  // namespace

GraphTunables graph_tunables(const NodeGraph& graph) {
  GraphTunables out;
  const detail::GraphIndex index(graph);
  for (const node_graph::Node& n : graph.nodes)
    for (dsp_ir::TunableArg& t : root_tunables(graph, index, n.id))
      out.emplace_back(n.id, std::move(t));

  // A rack body adds only the arguments its ports target, listed under the body node's id rather
  // than the rack's.
  for (const node_graph::Rack& rack : graph.racks) {
    const detail::GraphIndex body(rack.body);
    std::set<std::pair<NodeId, std::string>> seen;
    for (const node_graph::ControlPort& port : rack.ports)
      for (const node_graph::PortTarget& target : port.targets) {
        // Two ports may drive the same argument, which must be listed once. The set is per rack,
        // so equal ids in different racks don't hide each other.
        if (!seen.emplace(target.node, target.arg.str()).second) continue;
        for (dsp_ir::TunableArg& t : root_tunables(rack.body, body, target.node))
          if (t.arg == target.arg.view()) out.emplace_back(target.node, std::move(t));
      }
  }
  return out;
}

std::vector<GraphModRoute> graph_mod_routes(const NodeGraph& graph) {
  std::vector<GraphModRoute> out;
  const detail::GraphIndex index(graph);
  for (const node_graph::Node& target : graph.nodes) {
    for (const std::uint32_t e : index.into(target.id)) {
      const node_graph::Edge& edge = index.edge(e);
      const ArgName* param = node_graph::inlet_param(edge.inlet);
      if (param == nullptr) continue;
      const dsp_ir::LeafArgDef* def = target.op.arg(param->view());
      if (def == nullptr || def->tunable_hint == dsp_ir::TunableHint::SignalInput) continue;
      const auto range = dsp_ir::range_bounds(def->range);
      if (!range) continue;
      const auto from = node_graph::source_node(edge.from);
      if (!from || !route_semantics(index, edge.from)) continue;
      GraphModRoute r;
      // A source id without a node entry still yields a route, with source_op left at its default.
      if (const node_graph::Node* s = index.node(*from)) r.source_op = std::string(s->op.name());
      r.target_op = std::string(target.op.name());
      r.param = param->str();
      r.amount = edge.amount;
      // Without a baked value the low bound stands in.
      r.current = target.baked(def->name).value_or(range->first);
      r.min = range->first;
      r.max = range->second;
      r.source = *from;
      r.target = target.id;
      out.push_back(std::move(r));
    }
  }
  return out;
}

bool route_semantics_of(const NodeGraph& graph, const Source& source) {
  return route_semantics(detail::GraphIndex(graph), source);
}

}  // namespace tovix::graph_compile
