// Rack edits: ports, nodes added inside a rack, and the four operations that move nodes across
// a rack's boundary.
#include "tovix/node_graph/rack/edit.hpp"

#include <algorithm>

#include "tovix/node_graph/rack/boundary.hpp"

namespace tovix::node_graph {

// Picks the text by the alternative held, with the whole chain resolved at compile time.
std::string RackEditError::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, EmptySelection>) {
          return "the selection is empty";
        } else if constexpr (std::is_same_v<E, NotALeaf>) {
          return to_string(e.id) + " isn't a leaf at this level";
        } else if constexpr (std::is_same_v<E, NoRack>) {
          return "no rack " + to_string(e.rack) + " at this level";
        } else if constexpr (std::is_same_v<E, NotInRack>) {
          return to_string(e.node) + " isn't a leaf inside rack " + to_string(e.rack);
        } else if constexpr (std::is_same_v<E, AmbiguousBoundary>) {
          return e.outgoing ? "ambiguous boundary: more than one member feeds outside the selection"
                            : "ambiguous boundary: more than one external source feeds audio into "
                              "the selection";
        } else if constexpr (std::is_same_v<E, ParamWireCrossing>) {
          return "a param wire crosses the selection boundary at " + to_string(e.node) +
                 " \u2014 publish a port first";
        } else if constexpr (std::is_same_v<E, PortWithoutTarget>) {
          return "a published port needs at least one target";
        } else if constexpr (std::is_same_v<E, UnresolvedTarget>) {
          return "port target " + to_string(e.node) + "." + dsp_ir::debug_string(e.arg) +
                 " doesn't resolve inside the rack body";
        } else if constexpr (std::is_same_v<E, PortExists>) {
          return "port " + debug_string(e.port) + " is already published";
        } else if constexpr (std::is_same_v<E, NoSuchPort>) {
          return "no published port " + debug_string(e.port);
        } else if constexpr (std::is_same_v<E, ModulatorMember>) {
          return to_string(e.id) +
                 " is a modulator (lfo/envelope/curve) \u2014 modulators can't be racked; they "
                 "belong in the "
                 "modulators section. Leave it out, and if it drives a rack-inner param, "
                 "graph_publish_port that "
                 "param and wire the modulator into the rack's port inlet.";
        } else {
          // Makes the last branch stand for exactly one alternative: adding a new error without
          // giving it a text stops the build here.
          static_assert(std::is_same_v<E, SourceMember>);
          return to_string(e.id) +
                 " is an audio source (oscillator/sampler/noise) \u2014 sources can't be racked; "
                 "they're the head "
                 "of the chain and keep their full UI (waveform/sample view) as their own module. "
                 "Leave it out, "
                 "feeding the rack.";
        }
      },
      error);
}

namespace {

// Same shape as the helper in boundary.cpp; each sits in an unnamed namespace, so the two don't
// clash.
template <class E>
std::unexpected<RackEditError> fail(E e) {
  return std::unexpected(RackEditError{std::move(e)});
}

}  // namespace

// ---- Nodes and ports -----------------------------------------------------------------------

std::optional<NodeId> NodeGraph::push_node_into_rack(NodeId rack_id, Op op, const ArgValues& values,
                                                     StructMap struct_values) {
  // Checked before take_id, so a refused call uses up no id.
  if (rack(rack_id) == nullptr) return std::nullopt;
  // The id comes from this graph and not from the body, because ids are shared by the whole tree.
  const NodeId id = take_id();
  Node n(id, op);
  // The values are stored as plain entries, with no slot wire attached.
  for (const auto& [arg, v] : values) n.args.emplace(arg, ArgState{v, std::nullopt});
  n.struct_params = std::move(struct_values);
  rack(rack_id)->body.nodes.push_back(std::move(n));
  return id;
}

// Checks the whole request before touching the rack, so a refusal adds no port. The new port takes
// its default from the first target; the targets themselves aren't written. With targets at 500
// and 800, the port starts at 500 and the second target keeps 800 until the port is set.
std::expected<void, RackEditError> NodeGraph::publish_port(NodeId rack_id, const PortName& name,
                                                           std::optional<std::string> label,
                                                           std::vector<PortTarget> targets) {
  if (targets.empty()) return fail(RackEditError::PortWithoutTarget{});
  Rack* r = rack(rack_id);
  if (r == nullptr) return fail(RackEditError::NoRack{rack_id});
  if (r->port(name.view()) != nullptr) return fail(RackEditError::PortExists{name});
  for (const PortTarget& t : targets) {
    const Node* n = r->body.node(t.node);
    // The op must define the argument, but the node needn't carry a value for it. The node must be
    // a leaf directly in this body.
    if (n == nullptr || n->op.arg(t.arg.view()) == nullptr)
      return fail(RackEditError::UnresolvedTarget{t.node, t.arg});
  }
  const Node* primary = r->body.node(targets.front().node);
  // A first target with no stored value gives the port a default of 0.0.
  const double default_value = primary->baked(targets.front().arg.view()).value_or(0.0);
  r->ports.push_back(ControlPort{name, std::move(label), std::move(targets), default_value});
  return {};
}

std::expected<void, RackEditError> NodeGraph::unpublish_port(NodeId rack_id,
                                                             std::string_view name) {
  Rack* r = rack(rack_id);
  if (r == nullptr) return fail(RackEditError::NoRack{rack_id});
  // The number of erased entries doubles as the test for whether the name was published.
  const auto removed =
      std::erase_if(r->ports, [&](const ControlPort& p) { return p.name.view() == name; });
  if (removed == 0) return fail(RackEditError::NoSuchPort{PortName(name)});
  return {};
}

// ---- Moving nodes across the boundary ------------------------------------------------------

std::expected<NodeId, RackEditError> NodeGraph::create_rack(std::optional<std::string> name,
                                                            const std::vector<NodeId>& ids) {
  seed_counter();
  if (ids.empty()) return fail(RackEditError::EmptySelection{});
  // The set drops repeated ids, so a selection that names a node twice acts as if it named it
  // once.
  const std::set<NodeId> members(ids.begin(), ids.end());
  for (NodeId m : members) {
    // This check comes first, so the two kind checks below see only ids that exist at this level.
    if (!has_node(m)) return fail(RackEditError::NotALeaf{m});
    if (is_modulator(m)) return fail(RackEditError::ModulatorMember{m});
    if (is_audio_generator(m)) return fail(RackEditError::SourceMember{m});
  }
  // Taken only once the members have passed. The extraction may still refuse, but it does so
  // before changing nodes, edges or racks, so no working copy is needed here.
  const NodeId id = take_id();
  if (auto done = extract_into_rack(id, std::move(name), {}, members); !done)
    return std::unexpected(done.error());
  return id;
}

// Implemented as a dissolve followed by a new extraction over the old members plus the new ones,
// under the same rack id. Wires between the old members and the newcomers thus become inner edges,
// and param wires from outside into a newcomer get ports of their own.
std::expected<void, RackEditError> NodeGraph::move_into_rack(NodeId rack_id,
                                                             const std::vector<NodeId>& ids) {
  seed_counter();
  if (ids.empty()) return fail(RackEditError::EmptySelection{});
  if (rack(rack_id) == nullptr) return fail(RackEditError::NoRack{rack_id});
  for (NodeId id : ids) {
    if (!has_node(id)) return fail(RackEditError::NotALeaf{id});
    if (is_modulator(id)) return fail(RackEditError::ModulatorMember{id});
    if (is_audio_generator(id)) return fail(RackEditError::SourceMember{id});
  }
  // The extraction can still refuse after the rack is dissolved; edit a copy so that a refusal
  // leaves this graph as it was.
  NodeGraph work = *this;
  auto dissolved = work.dissolve_rack_audio(rack_id);
  if (!dissolved) return std::unexpected(dissolved.error());
  std::set<NodeId> members = std::move(dissolved->members);
  // The old members come from the dissolve result; an id that is repeated in the request is
  // absorbed by the set.
  members.insert(ids.begin(), ids.end());
  // These wires still name the rack, which isn't a member, so the extraction leaves them outside.
  // They fit again because the ports they name are passed along in the same call. If a wire's
  // source is itself moving in, the extraction refuses with ParamWireCrossing.
  work.edges.insert(work.edges.end(), dissolved->port_wires.begin(), dissolved->port_wires.end());
  auto done = work.extract_into_rack(rack_id, std::move(dissolved->name),
                                     std::move(dissolved->ports), members);
  if (!done) return std::unexpected(done.error());
  *this = std::move(work);
  return {};
}

// Dissolves the rack and extracts it again from the members that remain. An outgoing node that
// drives a param of a remaining one gets a port; the reverse direction is refused by the
// extraction. Edits go to a copy that replaces this graph only on success.
std::expected<void, RackEditError> NodeGraph::move_out_of_rack(NodeId rack_id,
                                                               const std::vector<NodeId>& ids) {
  seed_counter();
  if (ids.empty()) return fail(RackEditError::EmptySelection{});
  const Rack* r = rack(rack_id);
  if (r == nullptr) return fail(RackEditError::NoRack{rack_id});
  // Looks only at leaves directly in the body, so the id of a rack nested there is refused.
  for (NodeId id : ids)
    if (!r->body.has_node(id)) return fail(RackEditError::NotInRack{rack_id, id});

  NodeGraph work = *this;
  auto dissolved = work.dissolve_rack_audio(rack_id);
  if (!dissolved) return std::unexpected(dissolved.error());
  std::set<NodeId> remaining = std::move(dissolved->members);
  for (NodeId id : ids) remaining.erase(id);

  // With no members left there is nothing to rebuild, and the extraction would refuse an empty
  // set. The rack disappears and its ports are resolved, as in unwrap_rack.
  if (remaining.empty()) {
    work.bake_or_expand_ports(dissolved->ports, dissolved->port_wires);
    *this = std::move(work);
    return {};
  }

  std::vector<ControlPort> staying;
  std::vector<ControlPort> leaving;
  for (ControlPort& p : dissolved->ports) {
    // A port stays only if all its targets stay, because the extraction refuses a port that points
    // outside. With targets 6 and 7, moving 7 out makes the port leave even though 6 remains. A
    // port without targets counts as staying.
    const bool stays = std::all_of(p.targets.begin(), p.targets.end(),
                                   [&](const PortTarget& t) { return remaining.contains(t.node); });
    (stays ? staying : leaving).push_back(std::move(p));
  }
  // Writes the departing port's value into all its targets, those still in the rack included.
  for (const ControlPort& p : leaving)
    for (const PortTarget& t : p.targets)
      (void)work.set_param(t.node, t.arg.view(), p.default_value);
  for (const Edge& w : dissolved->port_wires) {
    const ArgName* param = inlet_param(w.inlet);
    if (param == nullptr) continue;
    // Port wires carry only the port's name, so they are matched to the staying ports by name.
    const bool feeds_staying =
        std::any_of(staying.begin(), staying.end(),
                    [&](const ControlPort& p) { return p.name.view() == param->view(); });
    if (feeds_staying) work.edges.push_back(w);
  }
  auto done =
      work.extract_into_rack(rack_id, std::move(dissolved->name), std::move(staying), remaining);
  if (!done) return std::unexpected(done.error());
  *this = std::move(work);
  return {};
}

// Needs no working copy: the dissolve refuses only before its first change, and resolving the
// ports can't fail.
std::expected<void, RackEditError> NodeGraph::unwrap_rack(NodeId rack_id) {
  seed_counter();
  auto dissolved = dissolve_rack_audio(rack_id);
  if (!dissolved) return std::unexpected(dissolved.error());
  bake_or_expand_ports(dissolved->ports, dissolved->port_wires);
  return {};
}

}  // namespace tovix::node_graph
