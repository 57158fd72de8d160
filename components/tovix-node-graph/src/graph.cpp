// Graph records, lookups, ids, and the editing of nodes, edges and parameters.
#include "tovix/node_graph/graph.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "tovix/json/error.hpp"
#include "tovix/json/unicode.hpp"
#include "tovix/numeric/invariant.hpp"

namespace tovix::node_graph {

// ---- Display forms -------------------------------------------------------------------------

std::string to_string(NodeId id) {
  return "n" + std::to_string(id.value);
}

std::string debug_string(NodeId id) {
  return "NodeId(" + std::to_string(id.value) + ")";
}

std::string to_string(const Source& s) {
  if (const NodeId* id = std::get_if<NodeId>(&s)) return to_string(*id);
  return "graph_input";
}

std::string to_string(const Inlet& i) {
  // `inlet_param` gives null for an inlet that is not a parameter, which leaves the audio text as
  // the fallback.
  if (const ArgName* p = inlet_param(i)) return "param " + p->str();
  return "audio";
}

// The amount `connect` gives a new edge: a fixed 1.0, not bound to a wire.
ModAmount unit_amount() {
  return ModAmount::fixed(1.0);
}

// ---- Node ----------------------------------------------------------------------------------

const ArgState* Node::arg_state(std::string_view arg) const {
  // Null means that the node has no entry for the argument. The op may still define it, with a
  // catalogue default that this lookup does not consult.
  auto it = args.find(arg);
  return it == args.end() ? nullptr : &it->second;
}

// An empty result has two causes: no entry for the argument, or an entry with a value but no wire.
std::optional<SlotWire> Node::bind(std::string_view arg) const {
  const ArgState* s = arg_state(arg);
  if (s == nullptr) return std::nullopt;
  return s->wire;
}

// Returns the stored number even while a wire is bound, because an entry keeps both. An empty
// result means no stored entry, not a value of zero.
std::optional<double> Node::baked(std::string_view arg) const {
  const ArgState* s = arg_state(arg);
  if (s == nullptr) return std::nullopt;
  return s->value;
}

bool Node::is_bound(std::string_view arg) const {
  const ArgState* s = arg_state(arg);
  return s != nullptr && s->is_bound();
}

bool operator==(const Node& a, const Node& b) {
  return a.id == b.id && a.op == b.op && a.args == b.args && a.struct_params == b.struct_params &&
         a.name == b.name && a.enabled == b.enabled;
}

bool operator==(const Edge& a, const Edge& b) {
  return a.from == b.from && a.to == b.to && a.inlet == b.inlet && a.amount == b.amount;
}

// Nodes, edges and racks are compared in list order, and racks compare their bodies in turn. The
// id counter takes part too, so two graphs with the same content but different counters are
// unequal.
bool operator==(const NodeGraph& a, const NodeGraph& b) {
  return a.nodes == b.nodes && a.edges == b.edges && a.output == b.output && a.racks == b.racks &&
         a.next_id == b.next_id;
}

// ---- Errors --------------------------------------------------------------------------------

std::string SwapOpError::message() const {
  // The last branch takes whatever alternative is neither NoNode nor NoVariants, so a new
  // alternative needs its own branch above it. For op "a" with variants "a" and "b", a request for
  // "c" lists the choices as ["a", "b"].
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, NoNode>) {
          return "no node " + to_string(e.id);
        } else if constexpr (std::is_same_v<E, NoVariants>) {
          return "op " + json::debug_quoted(e.op) + " has no interchangeable variants to swap to";
        } else {
          std::string list = "[";
          for (std::size_t i = 0; i < e.variants.size(); ++i) {
            if (i > 0) list += ", ";
            list += json::debug_quoted(e.variants[i]);
          }
          list += "]";
          return json::debug_quoted(e.requested) + " is not a variant of " +
                 json::debug_quoted(e.op) + " \u2014 choose one of " + list;
        }
      },
      error);
}

std::string NodeBuildError::message() const {
  // `detail` is read for BadStructValue alone; the other kinds build their text from the op and
  // argument names.
  switch (kind) {
    case Kind::UnknownOp:
      return dsp_ir::unknown_op_message(op);
    case Kind::NoArg:
      return "op `" + op + "` has no arg `" + arg + "`";
    case Kind::NoStructArg:
      return "op `" + op + "` has no struct arg `" + arg + "`";
    case Kind::BadStructValue:
      return "struct arg `" + arg + "` on `" + op + "`: " + detail;
  }
  return {};
}

// ---- Lookups -------------------------------------------------------------------------------

const Node* NodeGraph::node(NodeId id) const {
  // Searches this level only, not the rack bodies. The pointer refers into `nodes`, so do not hold
  // it across calls that add or remove nodes.
  for (const Node& n : nodes)
    if (n.id == id) return &n;
  return nullptr;
}

Node* NodeGraph::node(NodeId id) {
  for (Node& n : nodes)
    if (n.id == id) return &n;
  return nullptr;
}

// Looks at the top level first, then at the direct nodes of each rack's body. It calls `node` on
// the body rather than itself, so it goes one level down and no further.
const Node* NodeGraph::leaf(NodeId id) const {
  if (const Node* n = node(id)) return n;
  for (const Rack& r : racks)
    if (const Node* n = r.body.node(id)) return n;
  return nullptr;
}

const Rack* NodeGraph::rack(NodeId id) const {
  for (const Rack& r : racks)
    if (r.id == id) return &r;
  return nullptr;
}

Rack* NodeGraph::rack(NodeId id) {
  for (Rack& r : racks)
    if (r.id == id) return &r;
  return nullptr;
}

// Wraps a reference to the node or rack rather than a copy, so the result must not outlive the
// item. An id found in neither list gives an empty result.
std::optional<GraphItem> NodeGraph::item(NodeId id) const {
  if (const Node* n = node(id)) return GraphItem(std::cref(*n));
  if (const Rack* r = rack(id)) return GraphItem(std::cref(*r));
  return std::nullopt;
}

bool NodeGraph::has_node(NodeId id) const {
  return node(id) != nullptr;
}

bool NodeGraph::has_item(NodeId id) const {
  return node(id) != nullptr || rack(id) != nullptr;
}

// Decides by the op's catalogue category. A rack's id, or the id of a node inside a rack, gives
// false because the lookup covers this level's nodes alone.
bool NodeGraph::is_modulator(NodeId id) const {
  const Node* n = node(id);
  if (n == nullptr) return false;
  const auto c = n->op->category;
  return c == dsp_ir::OpCategory::Envelope || c == dsp_ir::OpCategory::Modulator;
}

// Tests the op's kind, not its category as `is_modulator` does; constants count as generators
// alongside sources.
bool NodeGraph::is_audio_generator(NodeId id) const {
  const Node* n = node(id);
  if (n == nullptr) return false;
  const auto k = n->op->kind;
  return k == dsp_ir::OpKind::Source || k == dsp_ir::OpKind::Constant;
}

// ---- Ids -----------------------------------------------------------------------------------

namespace {

constexpr std::uint64_t LAST_ID = 0xFFFFFFFFull;

// Walks nodes, rack ids and bodies at every depth, since ids are unique across the whole tree.
// `best` stays empty for an empty tree, which keeps that case apart from a tree whose largest id
// is 0.
void gather_max(const NodeGraph& g, std::optional<std::uint32_t>& best) {
  auto see = [&](NodeId id) {
    if (!best || id.value > *best) best = id.value;
  };
  for (const Node& n : g.nodes) see(n.id);
  for (const Rack& r : g.racks) {
    see(r.id);
    gather_max(r.body, best);
  }
}

// Collects the same ids as `gather_max`, in tree order; `lowest_free_id` has to sort them before
// use.
void gather_ids(const NodeGraph& g, std::vector<std::uint32_t>& out) {
  for (const Node& n : g.nodes) out.push_back(n.id.value);
  for (const Rack& r : g.racks) {
    out.push_back(r.id.value);
    gather_ids(r.body, out);
  }
}

// The value the counter stands for: the stored counter when it is above every id in the tree,
// else the largest id + 1 (0 for an empty tree). 2^32 means the id space above the largest id is
// used up.
std::uint64_t effective_counter(const NodeGraph& g) {
  const std::optional<NodeId> max = g.max_tree_id();
  // Widened before the addition: with the largest 32-bit id in use, a 32-bit sum would wrap to 0
  // and restart at ids already taken. Here it gives 2^32, which `fresh_id` recognises as
  // exhausted.
  const std::uint64_t floor = max ? static_cast<std::uint64_t>(max->value) + 1 : 0;
  // A stored counter that lags behind the tree is ignored. With largest id 5 the floor is 6: a
  // counter of 3 yields 6, while a counter of 9 yields 9 and leaves 6 to 8 unused.
  if (g.next_id && *g.next_id >= floor) return *g.next_id;
  return floor;
}

// The smallest id that nothing in the tree uses (the fallback once the top of the id space is
// taken, so that no id is ever handed out twice).
NodeId lowest_free_id(const NodeGraph& g) {
  std::vector<std::uint32_t> ids;
  gather_ids(g, ids);
  std::sort(ids.begin(), ids.end());
  std::uint64_t want = 0;
  for (std::uint32_t id : ids) {
    // In sorted order, the first id above `want` proves a gap. For 0, 1, 1, 3 `want` climbs to 2,
    // the second 1 is passed over as smaller, and the 3 ends the search with 2.
    if (id > want) break;
    if (id == want) ++want;
  }
  return NodeId(static_cast<std::uint32_t>(want));
}

// A fresh id. With a set counter (or `store`), the counter moves past the id; it saturates at
// the last id, and once the ids above the largest one are used up the smallest free id is taken.
NodeId fresh_id(NodeGraph& g, bool store) {
  const std::uint64_t c = effective_counter(g);
  // A graph without a counter stays without one unless `store` is set. It then derives ids from
  // the tree alone, so removing its largest node, say 5, makes 5 available again; a stored counter
  // of 6 would prevent that.
  const bool keep = store || g.next_id.has_value();
  if (c <= LAST_ID) {
    // At c = LAST_ID the next value would not fit in 32 bits, so the counter stays there. Once
    // that id is in the tree, the floor becomes 2^32 and the next call takes the branch below.
    if (keep) g.next_id = static_cast<std::uint32_t>(std::min(c + 1, LAST_ID));
    return NodeId(static_cast<std::uint32_t>(c));
  }
  if (keep) g.next_id = static_cast<std::uint32_t>(LAST_ID);
  return lowest_free_id(g);
}

}  // namespace

std::optional<NodeId> NodeGraph::max_tree_id() const {
  std::optional<std::uint32_t> best;
  gather_max(*this, best);
  if (!best) return std::nullopt;
  return NodeId(*best);
}

// Makes the counter explicit and lifts a stale one above the ids in the tree. With largest id 7
// and no counter it stores 8; a counter already at 12 is kept. The exhausted value 2^32 is clamped
// to the last id, since the field holds 32 bits.
void NodeGraph::seed_counter() {
  const std::uint64_t c = effective_counter(*this);
  const auto value = static_cast<std::uint32_t>(std::min(c, LAST_ID));
  if (!next_id || *next_id != value) next_id = value;
}

// Reserves an id without adding an item. The counter must be stored here because nothing in the
// tree shows the id as used: with largest id 4 and no counter, this returns 5 and leaves the
// counter at 6, so a following `push_node` gets 6.
NodeId NodeGraph::take_id() {
  seed_counter();
  return fresh_id(*this, true);
}

// ---- Nodes ---------------------------------------------------------------------------------

NodeId NodeGraph::push_node(Op op, const ArgValues& values, StructMap struct_values) {
  // Drawn before the node joins the list, as the id is computed from the ids present. Passing
  // false leaves a graph without a counter as it is.
  const NodeId id = fresh_id(*this, false);
  Node n(id, op);
  // Values go in unwired; `bind_param` attaches a wire later. Neither names nor values are checked
  // here, so callers resolve them against the op first.
  for (const auto& [arg, v] : values) n.args.emplace(arg, ArgState{v, std::nullopt});
  n.struct_params = std::move(struct_values);
  nodes.push_back(std::move(n));
  return id;
}

// For names the caller has already checked: an unknown one is reported as a broken invariant,
// where `try_resolve_params` returns an error. An empty map gives an empty result, and defaults
// are not filled in.
ArgValues resolve_params(Op op, const std::map<std::string, double>& values) {
  ArgValues out;
  for (const auto& [name, v] : values) {
    const dsp_ir::LeafArgDef* def = op.arg(name);
    if (def == nullptr)
      numeric::broken_invariant("op " + dsp_ir::debug_string(op) + " has no arg " +
                                json::debug_quoted(name));
    // The key is built from the catalogue's definition, not from the caller's string.
    out.insert_or_assign(Arg(*def), v);
  }
  return out;
}

// Stops at the first unknown name in the map's sorted order and drops what it had gathered, so a
// caller sees one error at a time.
std::expected<ArgValues, NodeBuildError> try_resolve_params(
    Op op, const std::map<std::string, double>& values) {
  ArgValues out;
  for (const auto& [name, v] : values) {
    const dsp_ir::LeafArgDef* def = op.arg(name);
    if (def == nullptr)
      return std::unexpected(
          NodeBuildError{NodeBuildError::Kind::NoArg, std::string(op.name()), name, {}});
    out.insert_or_assign(Arg(*def), v);
  }
  return out;
}

std::expected<StructMap, NodeBuildError> try_resolve_struct_params(
    Op op, const std::map<std::string, json::Json>& values) {
  StructMap out;
  for (const auto& [name, value] : values) {
    const dsp_ir::StructArgDef* def = op.struct_arg(name);
    if (def == nullptr)
      return std::unexpected(
          NodeBuildError{NodeBuildError::Kind::NoStructArg, std::string(op.name()), name, {}});
    // Parsing is guided by the argument's definition, so a known name can still fail on its value;
    // the parser's text travels on in `detail`.
    auto param = StructParam::from_json(*def, json::View(value));
    if (!param)
      return std::unexpected(NodeBuildError{NodeBuildError::Kind::BadStructValue,
                                            std::string(op.name()), name, param.error().text()});
    out.insert_or_assign(StructArg(*def), std::move(*param));
  }
  return out;
}

// The strict counterpart of `try_add_node`, for ops and arguments fixed by the program: a bad name
// or struct value breaks an invariant instead of returning an error.
NodeId NodeGraph::add_node_full(std::string_view op_name,
                                const std::map<std::string, double>& values,
                                const std::map<std::string, json::Json>& struct_values) {
  const std::optional<Op> op = Op::from_name(op_name);
  if (!op)
    numeric::broken_invariant("add_node: " + json::debug_quoted(op_name) +
                              " is not a catalog op \u2014 resolve untrusted names with Op::new");
  StructMap structs;
  for (const auto& [name, value] : struct_values) {
    const dsp_ir::StructArgDef* def = op->struct_arg(name);
    if (def == nullptr)
      numeric::broken_invariant("add_node_full: op " + json::debug_quoted(op->name()) +
                                " has no struct arg " + json::debug_quoted(name));
    auto param = StructParam::from_json(*def, json::View(value));
    if (!param)
      numeric::broken_invariant("add_node_full: struct arg " + json::debug_quoted(name) + ": " +
                                param.error().text());
    structs.insert_or_assign(StructArg(*def), std::move(*param));
  }
  return push_node(*op, resolve_params(*op, values), std::move(structs));
}

// All input is resolved before `push_node` runs, so a failure leaves the graph unchanged and uses
// up no id. Struct arguments come first: when both maps hold a bad name, the struct one is
// reported.
std::expected<NodeId, NodeBuildError> NodeGraph::try_add_node(
    std::string_view op_name, const std::map<std::string, double>& values,
    const std::map<std::string, json::Json>& struct_values) {
  const std::optional<Op> op = Op::from_name(op_name);
  if (!op)
    return std::unexpected(
        NodeBuildError{NodeBuildError::Kind::UnknownOp, std::string(op_name), {}, {}});
  auto structs = try_resolve_struct_params(*op, struct_values);
  if (!structs) return std::unexpected(std::move(structs.error()));
  auto args = try_resolve_params(*op, values);
  if (!args) return std::unexpected(std::move(args.error()));
  return push_node(*op, *args, std::move(*structs));
}

void NodeGraph::remove_node(NodeId id) {
  std::erase_if(nodes, [id](const Node& n) { return n.id == id; });
  // Edges in both directions go with the node, and so does the output choice below; otherwise they
  // would name an id that is gone and that a later node could receive.
  std::erase_if(edges, [id](const Edge& e) { return e.to == id || is_from(e.from, id); });
  if (output == id) output.reset();
}

// ---- Edges ---------------------------------------------------------------------------------

namespace {

bool is_param(const Inlet& inlet, std::string_view name) {
  const ArgName* p = inlet_param(inlet);
  return p != nullptr && p->view() == name;
}

}  // namespace

// Idempotent for the same source, target and inlet: a repeated call adds no second edge and keeps
// the present amount. After `connect_route` with 0.5, `connect` on the same parameter leaves 0.5.
// Neither end is checked to exist.
void NodeGraph::connect(const Source& from, NodeId to, const Inlet& inlet) {
  for (const Edge& e : edges)
    if (e.from == from && e.to == to && e.inlet == inlet) return;
  edges.push_back(Edge{from, to, inlet, unit_amount()});
}

// Unlike `connect`, an existing route takes the new amount. Updating in place keeps its position
// in the edge list, which decides the order of `param_sources_of` and the first match in the wire
// lookups.
void NodeGraph::connect_route(const Source& from, NodeId to, std::string_view param,
                              const ModAmount& amount) {
  for (Edge& e : edges) {
    if (e.from == from && e.to == to && is_param(e.inlet, param)) {
      e.amount = amount;
      return;
    }
  }
  edges.push_back(Edge{from, to, param_inlet(param), amount});
}

std::optional<ModAmount> NodeGraph::route_amount(const Source& from, NodeId to,
                                                 std::string_view param) const {
  for (const Edge& e : edges)
    if (e.from == from && e.to == to && is_param(e.inlet, param)) return e.amount;
  return std::nullopt;
}

// Changes an existing route and reports false when there is none, where `connect_route` would
// create it.
bool NodeGraph::set_route_amount(const Source& from, NodeId to, std::string_view param,
                                 const ModAmount& amount) {
  for (Edge& e : edges) {
    if (e.from == from && e.to == to && is_param(e.inlet, param)) {
      e.amount = amount;
      return true;
    }
  }
  return false;
}

// Sources come back in edge order, which is the order of connection; an undriven parameter gives
// an empty list.
std::vector<Source> NodeGraph::param_sources_of(NodeId to, std::string_view param) const {
  std::vector<Source> out;
  for (const Edge& e : edges)
    if (e.to == to && is_param(e.inlet, param)) out.push_back(e.from);
  return out;
}

std::vector<Source> NodeGraph::audio_sources_of(NodeId to) const {
  std::vector<Source> out;
  for (const Edge& e : edges)
    if (e.to == to && is_audio(e.inlet)) out.push_back(e.from);
  return out;
}

namespace {

// Several edges may have amounts bound to the same wire; the first in edge order answers for all
// of them. Edges with a fixed amount are passed over. The pointer is valid until the edge list
// changes.
const Edge* first_bound_to(const std::vector<Edge>& edges, const SlotWire& wire) {
  for (const Edge& e : edges) {
    const auto* b = std::get_if<ModAmount::Bound>(&e.amount.data);
    if (b != nullptr && b->wire == wire) return &e;
  }
  return nullptr;
}

}  // namespace

// Reads the value held beside the wire in the edge's amount, not an argument value of a node;
// `Node::baked` covers those.
std::optional<double> NodeGraph::mod_amount_bind_baked(const SlotWire& wire) const {
  const Edge* e = first_bound_to(edges, wire);
  if (e == nullptr) return std::nullopt;
  // The plain `get` cannot throw here, because `first_bound_to` returns just edges whose amount is
  // Bound.
  return std::get<ModAmount::Bound>(e->amount.data).baked;
}

std::optional<NodeId> NodeGraph::mod_amount_bind_target(const SlotWire& wire) const {
  const Edge* e = first_bound_to(edges, wire);
  if (e == nullptr) return std::nullopt;
  return e->to;
}

// Clears the inlet whatever the source, so one call can remove several edges; other inlets of the
// node keep theirs.
void NodeGraph::disconnect(NodeId to, const Inlet& inlet) {
  std::erase_if(edges, [&](const Edge& e) { return e.to == to && e.inlet == inlet; });
}

// ---- Parameters ----------------------------------------------------------------------------

bool NodeGraph::set_param(NodeId id, std::string_view name, double value) {
  // The graph's JSON has no form for a value that is not finite (it would be written as null and
  // the stored graph would no longer read back), so such a value is never taken in.
  if (!std::isfinite(value)) return false;
  // The id is tried as a node of this level, then as a rack with a port of that name, then inside
  // each rack's body. A node whose op lacks the argument falls through to the later steps.
  if (Node* n = node(id)) {
    if (const dsp_ir::LeafArgDef* def = n->op.arg(name)) {
      auto it = n->args.find(name);
      if (it != n->args.end()) {
        it->second.value = value;  // a bound argument keeps its wire
      } else {
        n->args.emplace(Arg(*def), ArgState{value, std::nullopt});
      }
      return true;
    }
  }
  for (Rack& r : racks) {
    if (r.id != id) continue;
    ControlPort* port = r.port(name);
    if (port == nullptr) continue;
    // The port's default and its targets' stored values are set together. A port with default 0.2
    // and two targets set to 0.8 ends with 0.8 in all three places. Finding the port is enough for
    // true; the results of the single targets are not looked at.
    port->default_value = value;
    const std::vector<PortTarget> targets = port->targets;
    for (const PortTarget& t : targets) (void)r.body.set_param(t.node, t.arg.view(), value);
    return true;
  }
  // Recursion reaches nodes and ports in nested bodies, and the first body that accepts the value
  // ends the search.
  for (Rack& r : racks)
    if (r.body.set_param(id, name, value)) return true;
  return false;
}

// Attaches a wire while keeping a number beside it, and returns both. Rebinding replaces the wire
// and leaves the number alone.
std::optional<std::pair<double, SlotWire>> NodeGraph::bind_param(NodeId id, std::string_view name,
                                                                 const SlotWire& wire) {
  if (Node* n = node(id)) {
    if (const dsp_ir::LeafArgDef* def = n->op.arg(name)) {
      auto it = n->args.find(name);
      // The stored value wins over the catalogue default. With no entry and a default of 0.5, the
      // argument is stored as 0.5 plus the wire. With neither there is no number to keep, so
      // nothing is bound at this node.
      const std::optional<double> baked =
          it != n->args.end() ? std::optional<double>(it->second.value) : def->default_value;
      if (baked) {
        if (it != n->args.end()) {
          it->second = ArgState{*baked, wire};
        } else {
          n->args.emplace(Arg(*def), ArgState{*baked, wire});
        }
        return std::pair{*baked, wire};
      }
    }
  }
  for (Rack& r : racks)
    if (auto bound = r.body.bind_param(id, name, wire)) return bound;
  return std::nullopt;
}

std::optional<std::pair<double, SlotWire>> NodeGraph::unbind_param(NodeId id,
                                                                   std::string_view name) {
  if (Node* n = node(id)) {
    auto it = n->args.find(name);
    // A node found at this level settles the result: if the argument is not bound there, the racks
    // are not searched.
    if (it == n->args.end() || !it->second.wire) return std::nullopt;
    // Copied out before the reset, which destroys the wire that the caller gets back. The value
    // stays as the argument's plain setting.
    const SlotWire former = *it->second.wire;
    it->second.wire.reset();
    return std::pair{it->second.value, former};
  }
  for (Rack& r : racks)
    if (auto unbound = r.body.unbind_param(id, name)) return unbound;
  return std::nullopt;
}

bool NodeGraph::set_struct_param(NodeId id, std::string_view name, StructParam value) {
  Node* n = node(id);
  if (n == nullptr) return false;
  const dsp_ir::StructArgDef* def = n->op.struct_arg(name);
  // The value's kind must match the definition, so a struct argument cannot be stored under a name
  // that expects another kind. This edit covers nodes of this level, not those in racks.
  if (def == nullptr || value.kind() != def->kind) return false;
  n->struct_params.insert_or_assign(StructArg(*def), std::move(value));
  return true;
}

// True means that something was removed. An argument that the op defines but the node has not set
// gives false, just as an unknown name does.
bool NodeGraph::clear_struct_param(NodeId id, std::string_view name) {
  Node* n = node(id);
  if (n == nullptr || n->op.struct_arg(name) == nullptr) return false;
  auto it = n->struct_params.find(name);
  if (it == n->struct_params.end()) return false;
  n->struct_params.erase(it);
  return true;
}

// Works on a node of this level, a rack, or a direct node of a rack's body. Switching a rack sets
// its own flag and leaves the flags of its nodes as they were.
bool NodeGraph::set_enabled(NodeId id, bool enabled) {
  if (Node* n = node(id)) {
    n->enabled = enabled;
    return true;
  }
  for (Rack& r : racks) {
    if (r.id == id) {
      r.enabled = enabled;
      return true;
    }
    if (Node* inner = r.body.node(id)) {
      inner->enabled = enabled;
      return true;
    }
  }
  return false;
}

bool NodeGraph::set_name(NodeId id, std::optional<std::string> name) {
  Node* n = node(id);
  if (n == nullptr) return false;
  // A missing or blank name clears the old one, so a blank name is not stored; other text is kept
  // as given, without trimming.
  if (!name || json::is_blank(*name)) {
    n->name.reset();
  } else {
    n->name = std::move(name);
  }
  return true;
}

std::expected<void, SwapOpError> NodeGraph::swap_op(NodeId id, std::string_view new_op) {
  Node* n = node(id);
  if (n == nullptr) return std::unexpected(SwapOpError{SwapOpError::NoNode{id}});
  // Asking for the current op succeeds at once, even for an op without variants, and changes
  // nothing.
  if (n->op.name() == new_op) return {};
  const std::string current(n->op.name());
  const auto variants = dsp_ir::op_variants(current);
  if (!variants) return std::unexpected(SwapOpError{SwapOpError::NoVariants{current}});
  if (std::find(variants->begin(), variants->end(), new_op) == variants->end()) {
    std::vector<std::string> names(variants->begin(), variants->end());
    return std::unexpected(
        SwapOpError{SwapOpError::NotAVariant{current, std::string(new_op), std::move(names)}});
  }
  const std::optional<Op> next = Op::from_name(new_op);
  if (!next) numeric::broken_invariant("op_variants listed an op that the catalogue lacks");

  // Arguments carry over by name, value and wire together, with keys rebuilt from the new op's
  // definitions. If the old op has "a" and "b" and the new one "b" and "c", "b" survives, "a" is
  // dropped, and "c" gets no entry.
  ArgMap args;
  for (auto& [arg, state] : n->args)
    if (const dsp_ir::LeafArgDef* def = next->arg(arg.name())) args.emplace(Arg(*def), state);
  StructMap structs;
  for (auto& [arg, param] : n->struct_params)
    if (const dsp_ir::StructArgDef* def = next->struct_arg(arg.name()))
      structs.emplace(StructArg(*def), param);
  // The op and both maps are replaced after every check has passed, so a refused swap leaves the
  // node as it was.
  n->op = *next;
  n->args = std::move(args);
  n->struct_params = std::move(structs);

  std::unordered_set<std::string_view> kept;
  for (const dsp_ir::LeafArgDef& def : next->def().args) kept.insert(def.name);
  // Parameter edges into this node go if the new op lacks their argument, as they would drive
  // nothing. Its audio edges, and the edges that leave it, stay.
  std::erase_if(edges, [&](const Edge& e) {
    const ArgName* p = inlet_param(e.inlet);
    return e.to == id && p != nullptr && !kept.contains(p->view());
  });
  return {};
}

}  // namespace tovix::node_graph
