// The graph tools' registration, lenient field readers and schema fragments.
#include "tovix/frontier_builder/tools/graph_frame.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

#include "tovix/frontier_builder/tools/graph_edit.hpp"
#include "tovix/frontier_builder/tools/graph_read.hpp"
#include "tovix/frontier_builder/tools/import_sample.hpp"

namespace tovix::frontier_builder {

namespace ng = tovix::node_graph;

// Adds the graph tools to the registry. All but ListNodeOps, which needs no spec, receive a handle
// to the same store.
void register_graph_tools(ToolRegistry& registry, SpecStoreHandle store) {
  registry.emplace<ListNodeOps>();
  registry.emplace<GraphInspect>(store);
  registry.emplace<GraphValidate>(store);
  registry.emplace<GraphAddNode>(store);
  registry.emplace<GraphConnect>(store);
  registry.emplace<SetModAmount>(store);
  registry.emplace<GraphDisconnect>(store);
  registry.emplace<GraphRemoveNode>(store);
  registry.emplace<GraphSetParam>(store);
  registry.emplace<GraphSetEnabled>(store);
  registry.emplace<GraphSetOutput>(store);
  registry.emplace<ImportSample>(store);
  registry.emplace<GraphSwapOp>(store);
  registry.emplace<GraphSetSource>(store);
  registry.emplace<GraphCreateRack>(store);
  registry.emplace<GraphPublishPort>(store);
  registry.emplace<GraphUnpublishPort>(store);
  registry.emplace<GraphMoveIntoRack>(store);
  registry.emplace<GraphMoveOutOfRack>(store);
  // The last registration moves the handle instead of copying it. A new tool that needs the store
  // must go above this line, or it would get a moved-from handle.
  registry.emplace<GraphUnwrapRack>(std::move(store));
}

std::string quote_name(std::string_view text) {
  return json::debug_quoted(text);
}

std::string node_missing_text(ng::NodeId id) {
  return "node " + ng::to_string(id) + " doesn't exist";
}

std::string node_id_message(std::string_view name) {
  std::string out = "`";
  out += name;
  out += "` must be a node id (integer)";
  return out;
}

namespace {

// Ids are checked against this before the cast to 32 bits. Without the check 4294967296 would wrap
// round to node 0.
constexpr std::uint64_t LAST_NODE_ID = std::numeric_limits<std::uint32_t>::max();

// The value of a digit string with at most one leading "+", or none (empty, a lone sign, any other
// character, or a value beyond 64 bits).
std::optional<std::uint64_t> digits_value(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Catches values too large for 64 bits: 18446744073709551616 is all digits but sets an error
  // code. Leading zeros are fine, so "007" gives 7.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A node id's value from a JSON integer or digit string, before the 32-bit check.
std::optional<std::uint64_t> id_value(json::View v) {
  // Numbers of any other kind, such as negative ones, fall through and count as no id.
  if (v.kind() == json::Kind::Unsigned) return v.as_unsigned();
  if (v.is_string()) return digits_value(v.as_string());
  return std::nullopt;
}

// Ties a message to the JSON value that caused it. The template parameter lets readers with
// different result types share it.
template <class T>
json::Result<T> reader_error(json::View v, std::string message) {
  return std::unexpected(json::error_at(v, std::move(message)));
}

}  // namespace

// Accepts 42 and "42" alike. A missing value, a wrong type and a number beyond 32 bits all give
// the same message, which names the field.
std::expected<ng::NodeId, std::string> parse_node_id(std::optional<json::View> value,
                                                     std::string_view name) {
  if (value) {
    const std::optional<std::uint64_t> id = id_value(*value);
    if (id && *id <= LAST_NODE_ID) return ng::NodeId(static_cast<std::uint32_t>(*id));
  }
  return std::unexpected(node_id_message(name));
}

std::expected<ng::Source, std::string> parse_source(json::View value) {
  // The word must match exactly; "Input" isn't a number either and ends in the error.
  if (value.is_string() && value.as_string() == "input") return ng::Source(ng::GraphInput{});
  const std::optional<std::uint64_t> id = id_value(value);
  if (id && *id <= LAST_NODE_ID) return ng::Source(ng::NodeId(static_cast<std::uint32_t>(*id)));
  return std::unexpected(std::string(BAD_SOURCE));
}

json::Result<ng::NodeId> de_node_id(json::View value, json::ReadContext) {
  // The message names NODE_ID_FIELD whatever key the value was read from, including for elements
  // of a list.
  auto id = parse_node_id(value, NODE_ID_FIELD);
  if (!id) return reader_error<ng::NodeId>(value, std::move(id.error()));
  return *id;
}

// Reads the elements in order and stops at the first bad one, so the caller gets the whole list or
// an error. An empty array gives an empty list, and repeated ids are kept.
json::Result<std::vector<ng::NodeId>> de_node_id_vec(json::View value, json::ReadContext ctx) {
  if (!value.is_array())
    return reader_error<std::vector<ng::NodeId>>(
        value, json::invalid_type(value.describe(), json::EXPECT_SEQUENCE));
  // The context is entered once for the array, and its elements are read with the inner one.
  auto inner = json::enter(value, ctx);
  if (!inner) return std::unexpected(std::move(inner.error()));
  std::vector<ng::NodeId> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto id = de_node_id(value.item(i), *inner);
    if (!id) return std::unexpected(std::move(id.error()));
    out.push_back(*id);
  }
  return out;
}

// Null succeeds with no id. Any other value must be a valid id, so a bad one isn't taken for "no
// rack".
json::Result<std::optional<ng::NodeId>> de_opt_rack_id(json::View value, json::ReadContext) {
  if (value.is_null()) return std::optional<ng::NodeId>();
  auto id = parse_node_id(value, RACK_ID_FIELD);
  if (!id) return reader_error<std::optional<ng::NodeId>>(value, std::move(id.error()));
  return std::optional<ng::NodeId>(*id);
}

// Gives either no value or a JSON object. Null and the string "null" mean no value; an object, or
// a string that encodes one, gives the object.
json::Result<std::optional<json::Json>> de_lenient_params(json::View value, json::ReadContext ctx) {
  using Out = std::optional<json::Json>;
  if (value.is_null()) return Out();
  if (value.is_string()) {
    // A string holding JSON text stands for the value it encodes.
    auto decoded = json::parse_value(value.as_string());
    if (decoded && decoded->is_null()) return Out();
    // Decoding happens once only. A string whose content is itself a quoted string, an array or
    // broken JSON gets the same error as a bare number.
    if (decoded && decoded->is_object()) return Out(std::move(*decoded));
    return reader_error<Out>(value, std::string(PARAMS_NOT_AN_OBJECT));
  }
  if (!value.is_object()) return reader_error<Out>(value, std::string(PARAMS_NOT_AN_OBJECT));
  auto copy = json::read_json(value, ctx);
  if (!copy) return std::unexpected(std::move(copy.error()));
  return Out(std::move(*copy));
}

json::Result<ng::Inlet> de_inlet(json::View value, json::ReadContext) {
  if (!value.is_string()) return reader_error<ng::Inlet>(value, std::string(BAD_INLET));
  const std::string_view name = value.as_string();
  if (name == "audio") return ng::Inlet(ng::AudioInlet{});
  // Any string but "audio" is taken as a parameter name, with no check here that the node has it.
  // "cutoff" becomes the inlet for a parameter called "cutoff", while a parameter called "audio"
  // couldn't be reached this way.
  return ng::param_inlet(name);
}

json::Result<ng::Source> de_source(json::View value, json::ReadContext) {
  auto source = parse_source(value);
  if (!source) return reader_error<ng::Source>(value, std::move(source.error()));
  return *source;
}

// Offers only the integer form, although the readers above also take digit strings.
json::Json node_id_schema() {
  return json::Json{{"type", "integer"}};
}

json::Json node_id_vec_schema() {
  return json::Json{{"type", "array"}, {"items", node_id_schema()}};
}

json::Json inlet_schema() {
  return json::Json{{"type", "string"}};
}

// Allows any string by type and leaves it to the description to name "input". parse_source is
// stricter and refuses other text unless it is a number.
json::Json source_schema() {
  return json::Json{{"anyOf", json::Json::array({json::Json{{"type", "integer"}},
                                                 json::Json{{"type", "string"}}})},
                    {"description", "\"input\" (the guitar) or a source node_id"}};
}

}  // namespace tovix::frontier_builder
