// The boundary algorithms: extracting a member set into a rack, dissolving a rack into its parent,
// and turning a dissolved rack's ports back into wires or values.
#include "tovix/node_graph/rack/boundary.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "tovix/node_graph/rack/edit.hpp"

namespace tovix::node_graph {

// The chosen name is added to `taken`, so repeated calls with one set never give the same name
// twice. With an empty set, three calls for "q" give "q", "q_2" and "q_3".
PortName unique_port_name(std::string_view base, std::set<PortName>& taken) {
  PortName name(base);
  if (taken.insert(name).second) return name;
  for (std::uint64_t n = 2;; ++n) {
    PortName candidate(std::string(base) + "_" + std::to_string(n));
    if (taken.insert(candidate).second) return candidate;
  }
}

namespace {

// Lets a caller name just the error alternative; the result converts to any std::expected whose
// error is RackEditError.
template <class E>
std::unexpected<RackEditError> fail(E e) {
  return std::unexpected(RackEditError{std::move(e)});
}

}  // namespace

// Works in two passes: the first plans the ports and checks the boundary, the second moves nodes
// and edges into the new body. Existing edges that already name `rack_id` stay outside, because
// the rack itself isn't a member; this lets a dissolved rack be rebuilt under its old id.
std::expected<void, RackEditError> NodeGraph::extract_into_rack(NodeId rack_id,
                                                                std::optional<std::string> name,
                                                                std::vector<ControlPort> ports,
                                                                const std::set<NodeId>& members) {
  const auto is_member = [&](NodeId id) { return members.contains(id); };
  // A source without a node id, such as the graph input, counts as outside the selection.
  const auto from_member = [&](const Edge& e) {
    const std::optional<NodeId> n = source_node(e.from);
    return n && is_member(*n);
  };

  // Steps that only examine the graph: any refusal here leaves it unchanged.
  if (members.empty()) return fail(RackEditError::EmptySelection{});
  for (NodeId m : members)
    if (!has_node(m)) return fail(RackEditError::NotALeaf{m});

  // Seeded with the ports passed in, so that a generated name can't collide with one of them.
  std::set<PortName> taken;
  for (const ControlPort& p : ports) taken.insert(p.name);
  // Keyed by target node and argument, so several outer wires into one param share a single port.
  // The second pass uses the map to find that port again.
  std::map<std::pair<NodeId, ArgName>, PortName> crossing;
  for (const Edge& e : edges) {
    const ArgName* param = inlet_param(e.inlet);
    if (param == nullptr) continue;
    const bool fm = from_member(e);
    const bool tm = is_member(e.to);
    if (fm && tm) continue;
    if (tm) {
      std::pair<NodeId, ArgName> key{e.to, *param};
      if (crossing.contains(key)) continue;
      PortName port_name = unique_port_name(param->view(), taken);
      // The port starts from the value the member now holds, or 0.0 if it carries none.
      const double default_value = node(e.to)->baked(param->view()).value_or(0.0);
      ports.push_back(
          ControlPort{port_name, std::nullopt, {PortTarget{e.to, *param}}, default_value});
      crossing.emplace(std::move(key), std::move(port_name));
      continue;
    }
    // What's left is a member driving a param outside. A rack sends out only the audio of its
    // body's output, so such a wire has no form after the extraction.
    if (fm) return fail(RackEditError::ParamWireCrossing{e.to});
  }

  // Distinct sources, not edges, are counted: one outer node feeding three members is still one
  // source. The body has a single GraphInput to stand for it, hence the limit of one.
  std::vector<Source> external;
  for (const Edge& e : edges) {
    if (!is_audio(e.inlet) || !is_member(e.to) || from_member(e)) continue;
    if (std::find(external.begin(), external.end(), e.from) == external.end())
      external.push_back(e.from);
  }
  if (external.size() > 1) return fail(RackEditError::AmbiguousBoundary{false});

  // The members whose audio must leave the rack. The body has one output, so there can be one such
  // member at most, though it may feed many outside nodes.
  std::vector<NodeId> feeders;
  const auto add_feeder = [&](NodeId id) {
    if (std::find(feeders.begin(), feeders.end(), id) == feeders.end()) feeders.push_back(id);
  };
  for (const Edge& e : edges)
    if (is_audio(e.inlet) && from_member(e) && !is_member(e.to)) add_feeder(*source_node(e.from));
  // Being the graph's output also counts as leaving the selection, even with no outgoing edge.
  if (output && is_member(*output)) add_feeder(*output);
  if (feeders.size() > 1) return fail(RackEditError::AmbiguousBoundary{true});

  // Covers the ports passed in by the caller; those generated above target members by
  // construction.
  for (const ControlPort& p : ports)
    for (const PortTarget& t : p.targets)
      if (!is_member(t.node)) return fail(RackEditError::UnresolvedTarget{t.node, t.arg});

  // Rebuild the edge list, in order.
  NodeGraph body;
  std::vector<Edge> kept;
  kept.reserve(edges.size() + 1);
  // Both flags are worked out before the edge is moved from, since they read its ends.
  for (Edge& e : edges) {
    const bool fm = from_member(e);
    const bool tm = is_member(e.to);
    if (fm && tm) {
      body.edges.push_back(std::move(e));
    } else if (tm) {
      if (is_audio(e.inlet)) {
        // The amount goes inside with the edge, and the outer feed added after the loop has unit
        // amount. So a source feeding A at 0.5 and B at 0.25 becomes two body edges with those
        // amounts and one outer edge into the rack.
        body.edges.push_back(Edge{GraphInput{}, e.to, AudioInlet{}, e.amount});
      } else {
        // at() finds an entry because the first pass recorded a port for each wire of this kind.
        // Here the amount stays on the outer edge, one edge per wire.
        const PortName& port = crossing.at({e.to, *inlet_param(e.inlet)});
        kept.push_back(Edge{e.from, rack_id, param_inlet(port.view()), e.amount});
      }
    } else if (fm) {
      e.from = Source(rack_id);
      kept.push_back(std::move(e));
    } else {
      kept.push_back(std::move(e));
    }
  }
  if (external.size() == 1)
    kept.push_back(Edge{external.front(), rack_id, AudioInlet{}, unit_amount()});
  edges = std::move(kept);

  std::vector<Node> staying;
  // Splits the nodes while keeping their relative order on both sides.
  for (Node& n : nodes) (is_member(n.id) ? body.nodes : staying).push_back(std::move(n));
  nodes = std::move(staying);

  if (output && is_member(*output)) output = rack_id;

  if (!feeders.empty()) body.output = feeders.front();
  racks.push_back(Rack{rack_id, std::move(name), std::move(body), std::move(ports), true});
  return {};
}

// Splices the rack's contents into this level and hands back what it doesn't settle: the member
// ids, the name, the ports and the wires into those ports. The caller must then either resolve the
// ports with bake_or_expand_ports or pass them to extract_into_rack. Only a missing rack is
// refused, before anything changes.
std::expected<DissolveResult, RackEditError> NodeGraph::dissolve_rack_audio(NodeId rack_id) {
  auto it =
      std::find_if(racks.begin(), racks.end(), [&](const Rack& r) { return r.id == rack_id; });
  if (it == racks.end()) return fail(RackEditError::NoRack{rack_id});
  // Taken out by value first, since erasing invalidates the iterator and the body is still needed
  // below.
  Rack rack = std::move(*it);
  racks.erase(it);

  DissolveResult result;
  for (const Node& n : rack.body.nodes) result.members.insert(n.id);

  std::vector<Source> sources;
  for (const Edge& e : edges)
    if (e.to == rack_id && is_audio(e.inlet)) sources.push_back(e.from);

  std::vector<Edge> kept;
  kept.reserve(edges.size() + rack.body.edges.size());
  for (Edge& e : edges) {
    if (e.to == rack_id) {
      // Wires into ports leave the edge list here; they still name the removed rack's id.
      if (!is_audio(e.inlet)) result.port_wires.push_back(std::move(e));
      continue;
    }
    if (is_from(e.from, rack_id)) {
      // Nothing inside the body makes the rack's audio: the edge would name an id that is gone.
      if (!rack.body.output) continue;
      e.from = Source(*rack.body.output);
    }
    kept.push_back(std::move(e));
  }

  for (Node& n : rack.body.nodes) nodes.push_back(std::move(n));
  // Racks held inside the body come up to this level whole, after the racks already here. Ids
  // are drawn from one space for the whole tree, so theirs stay unique at this level too, and the
  // body's edges into and out of them keep naming them.
  for (Rack& inner : rack.body.racks) racks.push_back(std::move(inner));

  for (Edge& e : rack.body.edges) {
    // Each body edge from the input is repeated for each audio source of the rack: two sources and
    // three such edges give six.
    if (std::holds_alternative<GraphInput>(e.from) && !sources.empty()) {
      for (const Source& s : sources) kept.push_back(Edge{s, e.to, e.inlet, e.amount});
    } else {
      kept.push_back(std::move(e));
    }
  }
  edges = std::move(kept);

  // If the body had no output, the graph's output becomes empty as well.
  if (output == rack_id) output = rack.body.output;

  result.ports = std::move(rack.ports);
  result.name = std::move(rack.name);
  return result;
}

// A port with at least one wire becomes direct edges, and its default value isn't used; a port
// without wires writes its default into each target. Two wires into a port with three targets give
// six edges, each with its wire's amount.
void NodeGraph::bake_or_expand_ports(const std::vector<ControlPort>& ports,
                                     const std::vector<Edge>& port_wires) {
  for (const ControlPort& p : ports) {
    if (p.targets.empty()) continue;
    bool wired = false;
    for (const Edge& w : port_wires) {
      const ArgName* param = inlet_param(w.inlet);
      if (param == nullptr || param->view() != p.name.view()) continue;
      wired = true;
      for (const PortTarget& t : p.targets)
        edges.push_back(Edge{w.from, t.node, Inlet(t.arg), w.amount});
    }
    // The result is dropped on purpose, so a target that set_param refuses is passed over and the
    // rest are still written.
    if (!wired)
      for (const PortTarget& t : p.targets) (void)set_param(t.node, t.arg.view(), p.default_value);
  }
}

}  // namespace tovix::node_graph
