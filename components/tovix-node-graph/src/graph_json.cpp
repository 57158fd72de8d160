// The graph document, its edge and node records, and the endpoint forms.
//
// Every record skips keys it does not know, refuses a repeated key when read from text, and can
// also be given as an array of its values in field order (never written so).
#include <array>
#include <limits>
#include <type_traits>

#include "tovix/json/json.hpp"
#include "tovix/node_graph/graph.hpp"

namespace tovix::node_graph {

NodeWire NodeWire::from(const Node& node) {
  NodeWire w;
  w.id = node.id;
  w.op.op = node.op;
  for (const auto& [arg, state] : node.args) {
    ArgStateWire form = state.wire ? ArgStateWire(BoundArgWire{*state.wire, state.value})
                                   : ArgStateWire(state.value);
    w.args.emplace(ArgName(arg.name()), std::move(form));
  }
  for (const auto& [arg, param] : node.struct_params)
    w.struct_params.emplace(ArgName(arg.name()), param.to_leaf_value());
  w.name = node.name;
  w.enabled = node.enabled;
  return w;
}

std::expected<Node, NodeBuildError> node_from_wire(NodeWire wire) {
  if (!wire.op.op)
    return std::unexpected(NodeBuildError{NodeBuildError::Kind::UnknownOp, {}, {}, {}});
  const Op op = *wire.op.op;
  const std::string op_name(op.name());
  Node node(wire.id, op);
  // Names in ascending byte order (the maps are sorted); a later name that resolves to the same
  // argument replaces the earlier one.
  for (auto& [name, form] : wire.args) {
    const dsp_ir::LeafArgDef* def = op.arg(name.view());
    // `scale` once called its factor "gain"; stored graphs may still say so.
    if (def == nullptr && op.name() == "scale" && name.view() == "gain") def = op.arg("factor");
    if (def == nullptr)
      return std::unexpected(NodeBuildError{NodeBuildError::Kind::NoArg, op_name, name.str(), {}});
    ArgState state;
    if (const auto* bound = std::get_if<BoundArgWire>(&form)) {
      state = ArgState{bound->baked, bound->wire};
    } else {
      state = ArgState{std::get<double>(form), std::nullopt};
    }
    node.args.insert_or_assign(Arg(*def), state);
  }
  for (auto& [name, value] : wire.struct_params) {
    const dsp_ir::StructArgDef* def = op.struct_arg(name.view());
    if (def == nullptr)
      return std::unexpected(
          NodeBuildError{NodeBuildError::Kind::NoStructArg, op_name, name.str(), {}});
    auto param = StructParam::from_json(*def, json::View(value));
    if (!param)
      return std::unexpected(NodeBuildError{NodeBuildError::Kind::BadStructValue, op_name,
                                            name.str(), param.error().text()});
    node.struct_params.insert_or_assign(StructArg(*def), std::move(*param));
  }
  node.name = std::move(wire.name);
  node.enabled = wire.enabled;
  return node;
}

json::Result<NodeGraph> graph_from_text(std::string_view text) {
  return json::from_text<NodeGraph>(text);
}

json::Result<NodeGraph> graph_from_value(const json::Json& value) {
  return json::from_value<NodeGraph>(value);
}

std::string graph_to_text(const NodeGraph& graph) {
  // Room for a typical node and edge record up front, so that the text seldom grows on the way.
  std::string out;
  out.reserve(64 + 96 * graph.nodes.size() + 64 * graph.edges.size());
  json::TextWriter writer(out, json::Style::Compact);
  json::write_text<NodeGraph>(graph, writer);
  return out;
}

json::Json graph_to_value(const NodeGraph& graph) {
  return json::to_value(graph);
}

}  // namespace tovix::node_graph

namespace tovix::json {

namespace ng = tovix::node_graph;

namespace {

// For the readers of plain records below: the members of an object of text read directly (not
// buffered, with room for two more levels of nesting), found under `keys`, each key at most once
// and no other key; false for anything else.
template <std::size_t N>
bool plain_members(View v, ReadContext ctx, const std::array<std::string_view, N>& keys,
                   std::array<const TextNode*, N>& found) {
  const TextNode* object = v.text_node();
  if (object == nullptr || object->kind != Kind::Object || ctx.is_buffered() || ctx.depth + 2 > MAX_DEPTH)
    return false;
  // Most keys differ from a wrong candidate in length or first byte: those are told apart without
  // a full comparison.
  auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.empty() || (a.front() == b.front() && a == b));
  };
  for (const TextMember& m : object->members()) {
    std::size_t k = 0;
    while (k < N && !same(keys[k], m.key)) ++k;
    if (k == N || found[k] != nullptr) return false;
    found[k] = &m.value;
  }
  return true;
}

// A node id of text in the id reader's range, as that reader gives it; none for anything else
// (left to the reader).
std::optional<ng::NodeId> plain_id(const TextNode& n) {
  if (n.kind != Kind::Unsigned || n.unsigned_ > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return ng::NodeId(static_cast<std::uint32_t>(n.unsigned_));
}

// `record` (a descriptor that lives for good) with `plain` tried first when reading.
template <class T>
Custom<T> with_plain_reader(std::string name, const Descriptor<T>& record,
                            std::optional<T> (*plain)(View, ReadContext)) {
  return Custom<T>(
             std::move(name),
             [&record, plain](View v, ReadContext ctx) -> Result<T> {
               if (auto value = plain(v, ctx)) return std::move(*value);
               return record.read(v, ctx);
             },
             [&record](const T& value) { return record.write(value); },
             [&record](SchemaGen& gen) { return record.schema(gen); })
      .text_writer([&record](const T& value, TextWriter& out) { record.write_text(value, out); });
}

template <class T>
bool is_empty(const T& c) {
  return c.empty();
}

}  // namespace

const Descriptor<ng::NodeId>& Describe<ng::NodeId>::get() {
  static const auto d = Custom<ng::NodeId>(
      "",
      [](View v, ReadContext ctx) -> Result<ng::NodeId> {
        auto r = read<std::uint32_t>(v, ctx);
        if (!r) return std::unexpected(std::move(r.error()));
        return ng::NodeId(*r);
      },
      [](const ng::NodeId& id) { return OrderedJson(static_cast<std::uint64_t>(id.value)); },
      [](SchemaGen& gen) { return schema_use<std::uint32_t>(gen); })
      .text_writer([](const ng::NodeId& id, TextWriter& out) { out.integer(static_cast<std::uint64_t>(id.value)); });
  return d;
}

const Descriptor<ng::Source>& Describe<ng::Source>::get() {
  static const auto d =
      externally_tagged<ng::Source>("Source", unit_case("graph_input"), newtype_case("node"));
  return d;
}

const Descriptor<ng::Inlet>& Describe<ng::Inlet>::get() {
  static const auto d =
      externally_tagged<ng::Inlet>("Inlet", unit_case("audio"), newtype_case("param"));
  return d;
}

namespace {

// The common edge of a stored graph read straight into the edge: an object of text with "from",
// "to", "inlet" and "amount" (or without it), each once, its endpoints in their usual forms.
// Anything else, and anything the record reader would refuse, is left to that reader.
std::optional<ng::Edge> read_plain_edge(View v, ReadContext ctx) {
  std::array<const TextNode*, 4> fields{};
  if (!plain_members(v, ctx, {"from", "to", "inlet", "amount"}, fields)) return std::nullopt;
  const auto [from, to, inlet, amount] = fields;
  if (from == nullptr || to == nullptr || inlet == nullptr) return std::nullopt;
  // The depths at which the record reads its fields, and the tagged forms their payloads.
  const ReadContext field_ctx{ctx.mode, ctx.depth + 1};
  const ReadContext payload_ctx{ctx.mode, ctx.depth + 2};
  // A one-member object of text: the payload under `tag`.
  auto payload = [](const TextNode* n, std::string_view tag) -> const TextNode* {
    if (n->kind != Kind::Object || n->members().size() != 1 || n->members()[0].key != tag) return nullptr;
    return &n->members()[0].value;
  };
  ng::Edge edge;
  if (from->kind == Kind::String && from->text() == "graph_input") {
    edge.from = ng::GraphInput{};
  } else if (const TextNode* node = payload(from, "node")) {
    auto id = plain_id(*node);
    if (!id) {
      auto r = read<ng::NodeId>(View(*node), payload_ctx);
      if (!r) return std::nullopt;
      id = *r;
    }
    edge.from = *id;
  } else {
    return std::nullopt;
  }
  auto target = plain_id(*to);
  if (!target) {
    auto r = read<ng::NodeId>(View(*to), field_ctx);
    if (!r) return std::nullopt;
    target = *r;
  }
  edge.to = *target;
  if (inlet->kind == Kind::String && inlet->text() == "audio") {
    edge.inlet = ng::AudioInlet{};
  } else if (const TextNode* param = payload(inlet, "param")) {
    auto name = read<ng::ArgName>(View(*param), payload_ctx);
    if (!name) return std::nullopt;
    edge.inlet = std::move(*name);
  } else {
    return std::nullopt;
  }
  if (amount != nullptr && amount->kind == Kind::Float) {
    // The amount's first (fixed) case, as the reader gives it.
    edge.amount.data = amount->number;
  } else if (amount != nullptr) {
    auto a = read<ng::ModAmount>(View(*amount), field_ctx);
    if (!a) return std::nullopt;
    edge.amount = std::move(*a);
  }
  return edge;
}

}  // namespace

const Descriptor<ng::Edge>& Describe<ng::Edge>::get() {
  // The edge's record: the reference reader and the writer.
  static const auto record =
      Record<ng::Edge>("Edge", {
                                   field("from", &ng::Edge::from),
                                   field("to", &ng::Edge::to),
                                   field("inlet", &ng::Edge::inlet),
                                   field("amount", &ng::Edge::amount).or_default(ng::unit_amount()),
                               });
  static const auto d = with_plain_reader<ng::Edge>("Edge", record, read_plain_edge)
      // The text of the edge's record, written from the edge itself.
      .text_writer([](const ng::Edge& e, TextWriter& out) {
        if (out.sorted()) {
          // Inside a record built as a JSON value: the record's keys in byte order.
          record.write_text(e, out);
          return;
        }
        out.begin_object();
        out.key("from");
        if (const auto* node = std::get_if<ng::NodeId>(&e.from)) {
          out.begin_object();
          out.key("node");
          out.integer(static_cast<std::uint64_t>(node->value));
          out.end_object();
        } else {
          out.string("graph_input");
        }
        out.key("to");
        out.integer(static_cast<std::uint64_t>(e.to.value));
        out.key("inlet");
        if (const auto* param = std::get_if<ng::ArgName>(&e.inlet)) {
          out.begin_object();
          out.key("param");
          write_text<ng::ArgName>(*param, out);
          out.end_object();
        } else {
          out.string("audio");
        }
        out.key("amount");
        write_text<ng::ModAmount>(e.amount, out);
        out.end_object();
      });
  return d;
}

const Descriptor<ng::ArgStateWire>& Describe<ng::ArgStateWire>::get() {
  static const auto d =
      untagged<ng::ArgStateWire>("ArgStateWire", newtype_case("plain"),
                                 struct_case("bound", field("wire", &ng::BoundArgWire::wire),
                                             field("baked", &ng::BoundArgWire::baked)));
  return d;
}

const Descriptor<ng::OpField>& Describe<ng::OpField>::get() {
  static const auto d = Custom<ng::OpField>(
      "",
      [](View v, ReadContext ctx) -> Result<ng::OpField> {
        auto op = read<dsp_ir::Op>(v, ctx);
        if (!op) return std::unexpected(std::move(op.error()));
        return ng::OpField{*op};
      },
      [](const ng::OpField& f) -> OrderedJson {
        if (!f.op) return OrderedJson(nullptr);
        return OrderedJson(std::string(f.op->name()));
      },
      [](SchemaGen&) {
        return Json{{"type", "string"}};
      })
      .text_writer([](const ng::OpField& f, TextWriter& out) {
        if (f.op) {
          out.string(f.op->name());
        } else {
          out.null();
        }
      });
  return d;
}

const Descriptor<ng::NodeWire>& Describe<ng::NodeWire>::get() {
  using W = ng::NodeWire;
  static const auto d = Record<W>(
      "NodeWire", {
                      field("id", &W::id),
                      field("op", &W::op),
                      field("args", &W::args).defaulted().omit_if(is_empty<decltype(W::args)>),
                      field("struct_params", &W::struct_params)
                          .defaulted()
                          .omit_if(is_empty<decltype(W::struct_params)>),
                      field("name", &W::name).omit_default(),
                      field("enabled", &W::enabled).or_default(true).omit_default(),
                  });
  return d;
}

namespace {

// True when every object in `n`, at any depth, lists its keys once each in ascending byte order
// (then its members read from the text meet the readers exactly as those of its parsed value do),
// and no array or object in it, `n` standing at `depth`, lies at MAX_DEPTH or deeper. The text
// reader has already bounded the nesting, and so this recursion.
bool keys_in_order(const TextNode& n, std::uint32_t depth) {
  if (n.kind != Kind::Array && n.kind != Kind::Object) return true;
  if (depth >= MAX_DEPTH) return false;
  if (n.kind == Kind::Array) {
    for (const TextNode& item : n.items())
      if (!keys_in_order(item, depth + 1)) return false;
    return true;
  }
  const std::span<const TextMember> members = n.members();
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0 && !(members[i - 1].key < members[i].key)) return false;
    if (!keys_in_order(members[i].value, depth + 1)) return false;
  }
  return true;
}

// A bound argument, {"wire": ..., "baked": ...} in either order, read as the untagged form's
// struct case reads it; none for anything else.
std::optional<ng::ArgState> read_plain_bound(const TextNode& n, ReadContext entry_ctx) {
  if (n.kind != Kind::Object || n.members().size() != 2 || entry_ctx.depth >= MAX_DEPTH) return std::nullopt;
  const TextMember& a = n.members()[0];
  const TextMember& b = n.members()[1];
  const TextMember* wire = a.key == "wire" ? &a : b.key == "wire" ? &b : nullptr;
  const TextMember* baked = a.key == "baked" ? &a : b.key == "baked" ? &b : nullptr;
  if (wire == nullptr || baked == nullptr || wire == baked) return std::nullopt;
  // The case reads the object's fields one level down, as buffered content.
  const ReadContext field_ctx{ReadMode::buffered, entry_ctx.depth + 1};
  auto w = read<ng::SlotWire>(View(wire->value), field_ctx);
  if (!w) return std::nullopt;
  auto value = read<double>(View(baked->value), field_ctx);
  if (!value) return std::nullopt;
  return ng::ArgState{*value, std::move(*w)};
}

// The common node of a stored graph read straight into the node, without its record: an object of
// text with "id" and "op", and any of "args", "struct_params", "name" (a string) and "enabled" (a
// boolean), each once; arguments named once each by their own names, struct parameters given with
// their keys in byte order (as written). Anything else, and anything the record reader would
// refuse, is left to that reader (none is returned), so that results and messages stay the record
// reader's.
std::optional<ng::Node> read_plain_node(View v, ReadContext ctx) {
  std::array<const TextNode*, 6> fields{};
  if (!plain_members(v, ctx, {"id", "op", "args", "struct_params", "name", "enabled"}, fields)) return std::nullopt;
  const auto [id, op, args, struct_params, name, enabled] = fields;
  if (id == nullptr || op == nullptr || (args != nullptr && args->kind != Kind::Object) ||
      (struct_params != nullptr && struct_params->kind != Kind::Object) ||
      (name != nullptr && name->kind != Kind::String) || (enabled != nullptr && enabled->kind != Kind::Bool))
    return std::nullopt;
  // The depths at which the record reads its fields, and its argument map its entries.
  const ReadContext field_ctx{ctx.mode, ctx.depth + 1};
  const ReadContext entry_ctx{ctx.mode, ctx.depth + 2};
  auto node_id = plain_id(*id);
  if (!node_id) {
    auto r = read<ng::NodeId>(View(*id), field_ctx);
    if (!r) return std::nullopt;
    node_id = *r;
  }
  auto the_op = read<dsp_ir::Op>(View(*op), field_ctx);
  if (!the_op) return std::nullopt;
  ng::Node node(*node_id, *the_op);
  if (args != nullptr) {
    for (const TextMember& m : args->members()) {
      const dsp_ir::LeafArgDef* def = the_op->arg(m.key);
      if (def == nullptr) return std::nullopt;
      ng::ArgState state;
      const Kind kind = m.value.kind;
      if (kind == Kind::Float) {
        // The untagged form's first case: the number as it stands.
        state = ng::ArgState{m.value.number, std::nullopt};
      } else if (kind == Kind::Integer || kind == Kind::Unsigned) {
        // The untagged form's first case, read as the union reads it.
        auto plain = read<double>(View(m.value), entry_ctx.as_buffered());
        if (!plain) return std::nullopt;
        state = ng::ArgState{*plain, std::nullopt};
      } else if (auto bound = read_plain_bound(m.value, entry_ctx)) {
        state = std::move(*bound);
      } else {
        return std::nullopt;
      }
      if (!node.args.emplace(ng::Arg(*def), std::move(state)).second) return std::nullopt;
    }
  }
  if (struct_params != nullptr) {
    for (const TextMember& m : struct_params->members()) {
      const dsp_ir::StructArgDef* def = the_op->struct_arg(m.key);
      // The record keeps the value whole at the depth of the map's entries, then reads it afresh.
      if (def == nullptr || !keys_in_order(m.value, entry_ctx.depth)) return std::nullopt;
      auto param = ng::StructParam::from_json(*def, View(m.value));
      if (!param) return std::nullopt;
      if (!node.struct_params.emplace(ng::StructArg(*def), std::move(*param)).second) return std::nullopt;
    }
  }
  if (name != nullptr) node.name = std::string(name->text());
  if (enabled != nullptr) node.enabled = enabled->boolean;
  return node;
}

}  // namespace

const Descriptor<ng::Node>& Describe<ng::Node>::get() {
  // The node's record and its conversion: the reference reader.
  static const auto record = via<ng::Node, ng::NodeWire>(
      "",
      [](ng::NodeWire w) -> std::expected<ng::Node, std::string> {
        auto node = ng::node_from_wire(std::move(w));
        if (!node) return std::unexpected(node.error().message());
        return std::move(*node);
      },
      [](const ng::Node& n) { return ng::NodeWire::from(n); });
  static const auto d = with_plain_reader<ng::Node>("", record, read_plain_node)
      // The text of the node's record, written from the node itself: both maps are already in
      // the byte order of the argument names.
      .text_writer([](const ng::Node& n, TextWriter& out) {
        if (out.sorted()) {
          // Inside a record built as a JSON value: the record's keys in byte order.
          write_text<ng::NodeWire>(ng::NodeWire::from(n), out);
          return;
        }
        out.begin_object();
        out.key("id");
        out.integer(static_cast<std::uint64_t>(n.id.value));
        out.key("op");
        out.string(n.op.name());
        if (!n.args.empty()) {
          out.key("args");
          out.begin_object();
          for (const auto& [arg, state] : n.args) {
            out.key(arg.name());
            if (state.wire) {
              write_text<ng::ArgStateWire>(ng::ArgStateWire(ng::BoundArgWire{*state.wire, state.value}), out);
            } else {
              out.number(state.value);
            }
          }
          out.end_object();
        }
        if (!n.struct_params.empty()) {
          out.key("struct_params");
          out.begin_object();
          for (const auto& [arg, param] : n.struct_params) {
            out.key(arg.name());
            param.write_leaf_text(out);
          }
          out.end_object();
        }
        if (n.name) {
          out.key("name");
          out.string(*n.name);
        }
        if (!n.enabled) {
          out.key("enabled");
          out.boolean(false);
        }
        out.end_object();
      });
  return d;
}

const Descriptor<ng::NodeGraph>& Describe<ng::NodeGraph>::get() {
  using G = ng::NodeGraph;
  static const auto d = Record<G>(
      "NodeGraph", {
                       field("nodes", &G::nodes),
                       field("edges", &G::edges),
                       field("output", &G::output),
                       field("racks", &G::racks).defaulted().omit_if(is_empty<decltype(G::racks)>),
                       field("next_id", &G::next_id).omit_default(),
                   });
  return d;
}

}  // namespace tovix::json
