// The node graph: the editable signal-flow description that a spec document carries for its DSP.
//
// Index
//   1. NodeId                      one id space for nodes and racks across the whole tree
//   2. Arg, StructArg              catalogue-backed keys of a node's argument maps
//   3. ArgState, Node              one leaf node and its argument states
//   4. Source, Inlet, Edge         audio connections and modulation routes
//   5. SwapOpError, NodeBuildError errors of the op swap and of checked node construction
//   6. NodeGraph                   the graph value: lookups, node/edge/parameter editing, and the
//                                  rack operations (rack.hpp, rack/edit.hpp, rack/boundary.hpp)
//   7. JSON                        descriptors of the graph document and its records
//
// A graph is a plain value: copied deeply, compared field by field, owned by whatever holds it.
// Lookups are linear scans in list order (the first match wins) and every operation keeps the
// order of the node, edge and rack lists. No operation checks values against catalogue ranges;
// callers and the graph diagnostics judge the wiring.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tovix/dsp_ir/arg.hpp"
#include "tovix/dsp_ir/mod_route.hpp"
#include "tovix/dsp_ir/op.hpp"
#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/dsp_ir/struct_param.hpp"
#include "tovix/json/json.hpp"
#include "tovix/node_graph/port_name.hpp"
#include "tovix/wire/slot_wire.hpp"

namespace tovix::node_graph {

using dsp_ir::ArgName;
using dsp_ir::ModAmount;
using dsp_ir::Op;
using dsp_ir::StructParam;
using wire::SlotWire;

// ------------------------------------------------------------------------------------------------
// 1. NodeId
// ------------------------------------------------------------------------------------------------

// The id of a node or a rack. Display "n7"; debug "NodeId(7)"; JSON a bare integer.
struct NodeId {
  std::uint32_t value{0};

  constexpr NodeId() = default;
  explicit constexpr NodeId(std::uint32_t v) noexcept : value(v) {}

  friend constexpr bool operator==(NodeId, NodeId) noexcept = default;
  friend constexpr std::strong_ordering operator<=>(NodeId, NodeId) noexcept = default;
};

[[nodiscard]] std::string to_string(NodeId id);
[[nodiscard]] std::string debug_string(NodeId id);

// ------------------------------------------------------------------------------------------------
// 2. Arg, StructArg
// ------------------------------------------------------------------------------------------------

// The key of a node's numeric-argument map: one numeric argument definition of the node's op.
// Keys order (and compare) by the bytes of the argument name; a plain name looks a key up.
class Arg {
 public:
  explicit Arg(const dsp_ir::LeafArgDef& def) noexcept : def_(&def) {}
  [[nodiscard]] const dsp_ir::LeafArgDef& def() const noexcept { return *def_; }
  [[nodiscard]] std::string_view name() const noexcept { return def_->name; }

  friend bool operator==(const Arg& a, const Arg& b) noexcept { return a.name() == b.name(); }
  friend std::strong_ordering operator<=>(const Arg& a, const Arg& b) noexcept {
    return a.name().compare(b.name()) <=> 0;
  }
  friend bool operator==(const Arg& a, std::string_view b) noexcept { return a.name() == b; }
  friend std::strong_ordering operator<=>(const Arg& a, std::string_view b) noexcept {
    return a.name().compare(b) <=> 0;
  }

 private:
  const dsp_ir::LeafArgDef* def_;
};

// The key of a node's struct-parameter map: one struct argument definition of the node's op.
class StructArg {
 public:
  explicit StructArg(const dsp_ir::StructArgDef& def) noexcept : def_(&def) {}
  [[nodiscard]] const dsp_ir::StructArgDef& def() const noexcept { return *def_; }
  [[nodiscard]] std::string_view name() const noexcept { return def_->name; }

  friend bool operator==(const StructArg& a, const StructArg& b) noexcept {
    return a.name() == b.name();
  }
  friend std::strong_ordering operator<=>(const StructArg& a, const StructArg& b) noexcept {
    return a.name().compare(b.name()) <=> 0;
  }
  friend bool operator==(const StructArg& a, std::string_view b) noexcept { return a.name() == b; }
  friend std::strong_ordering operator<=>(const StructArg& a, std::string_view b) noexcept {
    return a.name().compare(b) <=> 0;
  }

 private:
  const dsp_ir::StructArgDef* def_;
};

// ------------------------------------------------------------------------------------------------
// 3. ArgState, Node
// ------------------------------------------------------------------------------------------------

// The state of one numeric argument: a plain value, or a value bound to a host slot's wire. A
// bound argument keeps its baked value beside the wire; unbinding makes it the plain value again.
struct ArgState {
  double value{0.0};
  std::optional<SlotWire> wire;

  [[nodiscard]] bool is_bound() const noexcept { return wire.has_value(); }
  friend bool operator==(const ArgState&, const ArgState&) = default;
};

using ArgMap = std::map<Arg, ArgState, std::less<>>;
using StructMap = std::map<StructArg, StructParam, std::less<>>;
// Numeric values keyed by the op's arguments (the input of `push_node`).
using ArgValues = std::map<Arg, double, std::less<>>;

// One leaf node: an op of the catalogue with the argument values it carries. Only arguments
// with an entry count; no catalogue default is stored.
struct Node {
  NodeId id;
  Op op;
  ArgMap args;
  StructMap struct_params;
  std::optional<std::string> name;
  bool enabled{true};

  Node(NodeId id_, Op op_) : id(id_), op(op_) {}

  // The wire of the named argument when it is bound; none when absent or plain.
  [[nodiscard]] std::optional<SlotWire> bind(std::string_view arg) const;
  // The named argument's value (plain, or baked when bound); none when absent.
  [[nodiscard]] std::optional<double> baked(std::string_view arg) const;
  // True when the named argument is present and bound.
  [[nodiscard]] bool is_bound(std::string_view arg) const;

  [[nodiscard]] const ArgState* arg_state(std::string_view arg) const;

  friend bool operator==(const Node& a, const Node& b);
};

// ------------------------------------------------------------------------------------------------
// 4. Source, Inlet, Edge
// ------------------------------------------------------------------------------------------------

// The graph's own input signal (inside a rack body: the rack's audio input).
struct GraphInput {
  friend constexpr bool operator==(GraphInput, GraphInput) noexcept { return true; }
};
// Where a signal comes from: the graph input, or the output of the node or rack with that id.
using Source = std::variant<GraphInput, NodeId>;

// The audio input of a node or rack.
struct AudioInlet {
  friend constexpr bool operator==(AudioInlet, AudioInlet) noexcept { return true; }
};
// Which input is fed: the audio input, or the numeric argument (or rack port) of that name.
// A parameter inlet named "audio" is a parameter inlet and never equals the audio inlet.
using Inlet = std::variant<AudioInlet, ArgName>;

[[nodiscard]] inline Source source_of(NodeId id) noexcept {
  return Source(id);
}
// The node id of a node source; none for the graph input.
[[nodiscard]] inline std::optional<NodeId> source_node(const Source& s) noexcept {
  if (const NodeId* id = std::get_if<NodeId>(&s)) return *id;
  return std::nullopt;
}
[[nodiscard]] inline bool is_from(const Source& s, NodeId id) noexcept {
  const NodeId* n = std::get_if<NodeId>(&s);
  return n != nullptr && *n == id;
}
[[nodiscard]] inline Inlet param_inlet(std::string_view name) {
  return Inlet(ArgName(name));
}
// The argument name of a parameter inlet; null for the audio inlet.
[[nodiscard]] inline const ArgName* inlet_param(const Inlet& i) noexcept {
  return std::get_if<ArgName>(&i);
}
[[nodiscard]] inline bool is_audio(const Inlet& i) noexcept {
  return std::holds_alternative<AudioInlet>(i);
}

// "graph_input" or "n3"; "audio" or "param cutoff_hz".
[[nodiscard]] std::string to_string(const Source& s);
[[nodiscard]] std::string to_string(const Inlet& i);

// The fixed depth 1.0 of an edge made by `connect` (and of an edge written without `amount`).
[[nodiscard]] ModAmount unit_amount();

// A connection. An edge into a parameter inlet is a modulation route whose source modulates the
// named argument by `amount`. An edge's identity is (from, to, inlet); the amount is not part of
// it.
struct Edge {
  Source from{GraphInput{}};
  NodeId to;
  Inlet inlet{AudioInlet{}};
  ModAmount amount{unit_amount()};

  friend bool operator==(const Edge& a, const Edge& b);
};

// ------------------------------------------------------------------------------------------------
// 5. SwapOpError, NodeBuildError
// ------------------------------------------------------------------------------------------------

// Why `swap_op` refused.
struct SwapOpError {
  struct NoNode {
    NodeId id;
    friend bool operator==(const NoNode&, const NoNode&) = default;
  };
  struct NoVariants {
    std::string op;
    friend bool operator==(const NoVariants&, const NoVariants&) = default;
  };
  struct NotAVariant {
    std::string op;
    std::string requested;
    std::vector<std::string> variants;
    friend bool operator==(const NotAVariant&, const NotAVariant&) = default;
  };
  std::variant<NoNode, NoVariants, NotAVariant> error;

  // "no node n5"; "op \"adsr\" has no interchangeable variants to swap to";
  // "\"fm_op\" is not a variant of \"oscillator\" — choose one of [\"oscillator\"]".
  [[nodiscard]] std::string message() const;
  friend bool operator==(const SwapOpError&, const SwapOpError&) = default;
};

// Why a node could not be built from names (an op name, argument names, struct values given as
// JSON). The checked constructors return it for names that come from outside; the stored-graph
// reader reports the same texts.
struct NodeBuildError {
  enum class Kind : std::uint8_t {
    UnknownOp,       // "unknown op {:?}"
    NoArg,           // "op `{op}` has no arg `{arg}`"
    NoStructArg,     // "op `{op}` has no struct arg `{arg}`"
    BadStructValue,  // "struct arg `{arg}` on `{op}`: {detail}"
  };
  Kind kind{Kind::UnknownOp};
  std::string op;      // the op name as given
  std::string arg;     // the argument name as given
  std::string detail;  // BadStructValue: the struct parameter error's display text

  [[nodiscard]] std::string message() const;
  friend bool operator==(const NodeBuildError&, const NodeBuildError&) = default;
};

// ------------------------------------------------------------------------------------------------
// 6. NodeGraph
// ------------------------------------------------------------------------------------------------

struct Rack;
struct ControlPort;
struct PortTarget;
struct RackEditError;
struct DissolveResult;

// The result of looking an id up among the top-level nodes and racks.
using GraphItem =
    std::variant<std::reference_wrapper<const Node>, std::reference_wrapper<const Rack>>;

struct NodeGraph {
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::optional<NodeId> output;
  std::vector<Rack> racks;  // rack.hpp
  // The id counter: when set, the next id to hand out; when unset it is worked out from the ids
  // in the tree. A counter that is not above every id in the tree counts as the largest id + 1.
  std::optional<std::uint32_t> next_id;

  // ---- Lookups (top level unless said otherwise) ----

  [[nodiscard]] const Node* node(NodeId id) const;
  [[nodiscard]] Node* node(NodeId id);
  // The top-level nodes, then the top-level nodes of each rack body (one level of racks).
  [[nodiscard]] const Node* leaf(NodeId id) const;
  [[nodiscard]] const Rack* rack(NodeId id) const;
  [[nodiscard]] Rack* rack(NodeId id);
  [[nodiscard]] std::optional<GraphItem> item(NodeId id) const;
  [[nodiscard]] bool has_node(NodeId id) const;
  [[nodiscard]] bool has_item(NodeId id) const;
  // A top-level node whose op has the category envelope or modulator.
  [[nodiscard]] bool is_modulator(NodeId id) const;
  // A top-level node whose op has the kind source or constant.
  [[nodiscard]] bool is_audio_generator(NodeId id) const;
  // The largest id among nodes and racks of the whole tree, rack bodies at any depth included.
  [[nodiscard]] std::optional<NodeId> max_tree_id() const;

  // ---- Nodes ----

  // Appends a node with a fresh id, plain argument states, no name, enabled. A set counter
  // advances; an unset one stays unset (the id is then the largest id in the tree + 1).
  NodeId push_node(Op op, const ArgValues& values, StructMap struct_values);
  // The constructor for built-in graphs: op, argument and struct names must be catalogue names
  // and the struct values valid; anything else is a broken invariant and stops the program.
  // Names that come from outside go through `try_add_node`.
  NodeId add_node_full(std::string_view op_name, const std::map<std::string, double>& values,
                       const std::map<std::string, json::Json>& struct_values);
  // The checked form of `add_node_full`: unknown names and invalid struct values are errors and
  // leave the graph unchanged.
  std::expected<NodeId, NodeBuildError> try_add_node(
      std::string_view op_name, const std::map<std::string, double>& values,
      const std::map<std::string, json::Json>& struct_values);
  // Removes the top-level nodes with the id, every edge into or out of the id, and an output that
  // names it. Racks are not touched.
  void remove_node(NodeId id);

  // ---- Edges ----

  // Adds the edge with the fixed amount 1.0 unless (from, to, inlet) exists already.
  void connect(const Source& from, NodeId to, const Inlet& inlet);
  // Sets the amount of the route (from, to, param), adding it when missing.
  void connect_route(const Source& from, NodeId to, std::string_view param,
                     const ModAmount& amount);
  [[nodiscard]] std::optional<ModAmount> route_amount(const Source& from, NodeId to,
                                                      std::string_view param) const;
  bool set_route_amount(const Source& from, NodeId to, std::string_view param,
                        const ModAmount& amount);
  // The sources of every edge into the named parameter inlet of the target, in edge order.
  [[nodiscard]] std::vector<Source> param_sources_of(NodeId to, std::string_view param) const;
  // The sources of every audio edge into the target, in edge order.
  [[nodiscard]] std::vector<Source> audio_sources_of(NodeId to) const;
  // The baked depth, and the target, of the first route whose amount is bound to exactly `wire`.
  [[nodiscard]] std::optional<double> mod_amount_bind_baked(const SlotWire& wire) const;
  [[nodiscard]] std::optional<NodeId> mod_amount_bind_target(const SlotWire& wire) const;
  // Removes every edge into the target at the inlet.
  void disconnect(NodeId to, const Inlet& inlet);

  // ---- Parameters ----

  // Sets a numeric value at a top-level node, else a rack port's default (written into every
  // target), else inside rack bodies at any depth. True when something was set; a value that is
  // not finite is refused (false, graph unchanged), since stored graphs could not hold it.
  bool set_param(NodeId id, std::string_view name, double value);
  // Binds an argument to a wire, baking its current value (or the catalogue default).
  std::optional<std::pair<double, SlotWire>> bind_param(NodeId id, std::string_view name,
                                                        const SlotWire& wire);
  // Removes a binding; the baked value stays as the plain value.
  std::optional<std::pair<double, SlotWire>> unbind_param(NodeId id, std::string_view name);
  bool set_struct_param(NodeId id, std::string_view name, StructParam value);
  bool clear_struct_param(NodeId id, std::string_view name);
  bool set_enabled(NodeId id, bool enabled);
  // A name that is absent, empty or only white space clears the name; others are kept as given.
  bool set_name(NodeId id, std::optional<std::string> name);
  // Replaces a node's op by an interchangeable variant (same category and signature).
  std::expected<void, SwapOpError> swap_op(NodeId id, std::string_view new_op);

  // ---- Racks and ports (rack/edit.hpp) ----

  // Appends a node to a rack body; none (and nothing changed) when there is no such rack.
  std::optional<NodeId> push_node_into_rack(NodeId rack_id, Op op, const ArgValues& values,
                                            StructMap struct_values);
  std::expected<void, RackEditError> publish_port(NodeId rack_id, const PortName& name,
                                                  std::optional<std::string> label,
                                                  std::vector<PortTarget> targets);
  std::expected<void, RackEditError> unpublish_port(NodeId rack_id, std::string_view name);

  // Wraps sibling nodes into a new rack; the rack's id.
  std::expected<NodeId, RackEditError> create_rack(std::optional<std::string> name,
                                                   const std::vector<NodeId>& ids);
  // Adds nodes to / takes nodes out of a rack. All or nothing: on error the graph is unchanged
  // (beyond the id counter being seeded).
  std::expected<void, RackEditError> move_into_rack(NodeId rack_id, const std::vector<NodeId>& ids);
  std::expected<void, RackEditError> move_out_of_rack(NodeId rack_id,
                                                      const std::vector<NodeId>& ids);
  // Splices a rack back into this graph, turning its ports into wires or values.
  std::expected<void, RackEditError> unwrap_rack(NodeId rack_id);

  // ---- Boundary algorithms (rack/boundary.hpp) ----

  std::expected<void, RackEditError> extract_into_rack(NodeId rack_id,
                                                       std::optional<std::string> name,
                                                       std::vector<ControlPort> ports,
                                                       const std::set<NodeId>& members);
  std::expected<DissolveResult, RackEditError> dissolve_rack_audio(NodeId rack_id);
  void bake_or_expand_ports(const std::vector<ControlPort>& ports,
                            const std::vector<Edge>& port_wires);

  // ---- Ids ----

  // Sets the counter when it is unset (or not above every id): the largest id + 1, or 0.
  void seed_counter();
  // Takes an id from the counter (seeding it first when needed).
  NodeId take_id();

  friend bool operator==(const NodeGraph& a, const NodeGraph& b);
};

// Keys the given numeric values by the op's arguments. A name the op lacks is a broken
// invariant and stops the program; names from outside go through `try_resolve_params`.
[[nodiscard]] ArgValues resolve_params(Op op, const std::map<std::string, double>& values);
[[nodiscard]] std::expected<ArgValues, NodeBuildError> try_resolve_params(
    Op op, const std::map<std::string, double>& values);
// Reads struct values (JSON, by name) for the op; unknown names and invalid values are errors.
[[nodiscard]] std::expected<StructMap, NodeBuildError> try_resolve_struct_params(
    Op op, const std::map<std::string, json::Json>& values);

// ------------------------------------------------------------------------------------------------
// 7. JSON
// ------------------------------------------------------------------------------------------------

// A numeric argument's stored state: a number, or {"wire": ..., "baked": ...}.
struct BoundArgWire {
  SlotWire wire;
  double baked{0.0};
  friend bool operator==(const BoundArgWire&, const BoundArgWire&) = default;
};
using ArgStateWire = std::variant<double, BoundArgWire>;

// The op of a node record while it is read (a record needs a default value for every field).
struct OpField {
  std::optional<Op> op;
};

// The stored form of a node.
struct NodeWire {
  NodeId id;
  OpField op;
  std::map<ArgName, ArgStateWire> args;
  std::map<ArgName, json::Json> struct_params;
  std::optional<std::string> name;
  bool enabled{true};

  // The record of a node (argument and struct names from the catalogue, struct values as their
  // leaf JSON values).
  [[nodiscard]] static NodeWire from(const Node& node);
};

// The node of a record: names are checked against the op, struct values read by kind; no
// default filled in and no range checked.
[[nodiscard]] std::expected<Node, NodeBuildError> node_from_wire(NodeWire wire);

// The graph document from JSON text (entries in text order, repeated keys refused, positions
// appended) or from a parsed value (keys in sorted order).
[[nodiscard]] json::Result<NodeGraph> graph_from_text(std::string_view text);
[[nodiscard]] json::Result<NodeGraph> graph_from_value(const json::Json& value);
// Compact text with keys in field order, or a value tree (keys sorted when printed).
[[nodiscard]] std::string graph_to_text(const NodeGraph& graph);
[[nodiscard]] json::Json graph_to_value(const NodeGraph& graph);

}  // namespace tovix::node_graph

// Descriptors of the graph JSON (use through tovix/json/json.hpp: from_text, to_text, ...).
namespace tovix::json {
template <>
struct Describe<node_graph::NodeId> {
  static const Descriptor<node_graph::NodeId>& get();
};
template <>
struct Describe<node_graph::Source> {
  static const Descriptor<node_graph::Source>& get();
};
template <>
struct Describe<node_graph::Inlet> {
  static const Descriptor<node_graph::Inlet>& get();
};
template <>
struct Describe<node_graph::Edge> {
  static const Descriptor<node_graph::Edge>& get();
};
template <>
struct Describe<node_graph::ArgStateWire> {
  static const Descriptor<node_graph::ArgStateWire>& get();
};
template <>
struct Describe<node_graph::OpField> {
  static const Descriptor<node_graph::OpField>& get();
};
template <>
struct Describe<node_graph::NodeWire> {
  static const Descriptor<node_graph::NodeWire>& get();
};
template <>
struct Describe<node_graph::Node> {
  static const Descriptor<node_graph::Node>& get();
};
template <>
struct Describe<node_graph::NodeGraph> {
  static const Descriptor<node_graph::NodeGraph>& get();
};
}  // namespace tovix::json

// The rack records complete NodeGraph; every user of the graph sees them.
#include "tovix/node_graph/rack.hpp"
#include "tovix/node_graph/rack/boundary.hpp"
#include "tovix/node_graph/rack/edit.hpp"
