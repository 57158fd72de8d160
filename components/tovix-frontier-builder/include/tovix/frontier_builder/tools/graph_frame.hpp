// The frame of the graph tools: the tools that list node ops and read or edit the voice or master
// graph of a stored spec, node by node, wire by wire, rack by rack.
//
// Index
//   register_graph_tools         the twenty tools, in one fixed order
//   lenient field readers        node ids, node-id lists, rack ids, params, inlets, wire sources
//   schema fragments             what the input schemas advertise for those fields
//   GraphEditTool                the common `execute` of a tool whose body edits one graph copy
//   quote_name, refuse, ...      message and schema texts and the refusal shared by the tools
//
// A graph edit reads its arguments into the tool's input record (a failure is the error
// "{tool}: invalid input — {reason}"), then runs its body on a copy of the graph that `target`
// selects, inside the edit transaction of the stored spec (spec_ops.hpp): a refusal replies
// {"errors":["..."]} and stores nothing; success stores the graph and replies the body's output
// fields with "diagnostics" and "warnings" of the whole spec.
//
// Node ids in inputs are read leniently: a JSON integer or a string of decimal digits (one
// leading "+" allowed). Ids above 4294967295 are refused with the node-id message, never cut to
// their low 32 bits (which would name another node).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovix/frontier_builder/graph_target.hpp"
#include "tovix/frontier_builder/spec_ops.hpp"
#include "tovix/frontier_builder/spec_store.hpp"
#include "tovix/frontier_builder/tools.hpp"
#include "tovix/json/json.hpp"
#include "tovix/node_graph/graph.hpp"

namespace tovix::frontier_builder {

// Registers list_node_ops, graph_inspect, graph_validate, graph_add_node, graph_connect,
// set_mod_amount, graph_disconnect, graph_remove_node, graph_set_param, graph_set_enabled,
// graph_set_output, import_sample, graph_swap_op, graph_set_source, graph_create_rack,
// graph_publish_port, graph_unpublish_port, graph_move_into_rack, graph_move_out_of_rack and
// graph_unwrap_rack; every tool but the first holds a reference to `store`.
void register_graph_tools(ToolRegistry& registry, SpecStoreHandle store);

// ---- Lenient field readers ---------------------------------------------------------------------

inline constexpr std::string_view NODE_ID_FIELD = "node id";
inline constexpr std::string_view RACK_ID_FIELD = "rack_id";
inline constexpr std::string_view PARAMS_NOT_AN_OBJECT =
    "`params` must be an object (or a JSON string encoding one)";
inline constexpr std::string_view BAD_INLET =
    "`inlet` must be \"audio\" or a param name (e.g. \"cutoff_hz\")";
inline constexpr std::string_view BAD_SOURCE = "`from` must be \"input\" or a node id (integer)";

// "`{name}` must be a node id (integer)"
[[nodiscard]] std::string node_id_message(std::string_view name);

// A node id: a non-negative JSON integer, or a non-empty string of ASCII digits after at most one
// "+"; the value must fit 32 bits. Anything else (absent included) is the node-id message.
[[nodiscard]] std::expected<node_graph::NodeId, std::string> parse_node_id(
    std::optional<json::View> value, std::string_view name);
// "input" (the graph input) or a node id; else BAD_SOURCE.
[[nodiscard]] std::expected<node_graph::Source, std::string> parse_source(json::View value);

// The field readers built on them (their failures are the reader's message of the input error).
[[nodiscard]] json::Result<node_graph::NodeId> de_node_id(json::View value, json::ReadContext ctx);
// An array of node ids, order and repeats kept; not an array: "invalid type: {}, expected a
// sequence".
[[nodiscard]] json::Result<std::vector<node_graph::NodeId>> de_node_id_vec(json::View value,
                                                                           json::ReadContext ctx);
// null is none; else a node id under the name "rack_id".
[[nodiscard]] json::Result<std::optional<node_graph::NodeId>> de_opt_rack_id(json::View value,
                                                                             json::ReadContext ctx);
// null, an object, or a string holding the JSON text of an object or of null.
[[nodiscard]] json::Result<std::optional<json::Json>> de_lenient_params(json::View value,
                                                                        json::ReadContext ctx);
// "audio" is the audio inlet; any other string is the param inlet of that name.
[[nodiscard]] json::Result<node_graph::Inlet> de_inlet(json::View value, json::ReadContext ctx);
[[nodiscard]] json::Result<node_graph::Source> de_source(json::View value, json::ReadContext ctx);

// ---- Schema fragments --------------------------------------------------------------------------

// {"type":"integer"}
[[nodiscard]] json::Json node_id_schema();
// {"type":"array","items":{"type":"integer"}}
[[nodiscard]] json::Json node_id_vec_schema();
// {"type":"string"}
[[nodiscard]] json::Json inlet_schema();
// {"anyOf":[{"type":"integer"},{"type":"string"}],"description":"\"input\" (the guitar) or ..."}
[[nodiscard]] json::Json source_schema();

// ---- Shared texts ------------------------------------------------------------------------------

inline constexpr std::string_view TARGET_EDIT_DOC =
    "Which graph to edit: `\"voice\"` (default) or `\"master\"` (synth FX section).";
inline constexpr std::string_view TARGET_LIVES_DOC =
    "Which graph the node lives in: `\"voice\"` (default) or `\"master\"`.";

// A name inside a message: double-quoted, with quotes, backslashes and control characters escaped.
[[nodiscard]] std::string quote_name(std::string_view text);
// "node n{id} doesn't exist"
[[nodiscard]] std::string node_missing_text(node_graph::NodeId id);

// The refusal of an edit body: a successful reply {"errors":["<message>"]}, nothing stored.
[[nodiscard]] inline std::unexpected<SoftFail> refuse(std::string message) {
  return std::unexpected(SoftFail{std::move(message)});
}

// ---- The common edit tool ----------------------------------------------------------------------

// A graph tool whose body edits one graph copy. `Tool` provides
//   static constexpr std::string_view NAME;
//   static std::string_view description_text();
//   static EditResult<Out> edit(node_graph::NodeGraph& graph, In&& input);
// and `In` has the members `spec_id` and `target`.
template <class Tool, class In>
class GraphEditTool : public ToolExecutor {
 public:
  explicit GraphEditTool(SpecStoreHandle store) : store_(std::move(store)) {}

  [[nodiscard]] ToolDescription description() const override {
    return {std::string(Tool::NAME), std::string(Tool::description_text()), input_schema_for<In>()};
  }
  [[nodiscard]] std::string name() const override { return std::string(Tool::NAME); }

  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override {
    auto input = parse_input<In>(arguments, Tool::NAME);
    if (!input) return ToolOutcome::error(std::move(input.error()));
    const std::string spec_id = input->spec_id;
    const GraphTarget target = input->target;
    return edit_spec_typed(store_, spec_id, edit_graph(target, &Tool::edit, std::move(*input)));
  }

 protected:
  [[nodiscard]] const SpecStoreHandle& store() const noexcept { return store_; }

 private:
  SpecStoreHandle store_;
};

}  // namespace tovix::frontier_builder
