/*
 * Gives node types their text form, looks up nodes by id, and builds the JSON descriptors for the
 * graph part of a spec. Reading a node type goes through the same text function that other callers
 * can use, so spellings and error texts agree. The descriptors build up from node type and role to
 * nodes, connections and the whole graph. Two small schemas are written by hand as JSON text and
 * parsed once. The node type names appear in several places here, and these have to be changed
 * together.
 */
#include "tovix/spec/graph.hpp"

#include <array>

#include "tovix/json/json.hpp"
#include "tovix/numeric/invariant.hpp"

namespace tovix::spec {

namespace {

// The position of a name is the numeric value of its enumerator, and both conversion directions
// rely on that. A new or moved NodeType has to be matched here, in the error text below and in
// node_type_schema.
constexpr std::array<std::string_view, 3> NODE_TYPE_NAMES = {"graph_input", "graph_output", "dsp_graph"};

}  // namespace

// Indexes without a range check, so the argument must be one of the declared enumerators and not a
// number cast from outside.
std::string_view name_of(NodeType type) noexcept {
  return NODE_TYPE_NAMES[static_cast<std::size_t>(type)];
}

// Compares exactly, case included. "dsp_graph" matches at index 2 and returns the enumerator with
// value 2; "DSP_Graph" or an empty text gives an error that quotes the input.
std::expected<NodeType, std::string> node_type_from_str(std::string_view text) {
  for (std::size_t i = 0; i < NODE_TYPE_NAMES.size(); ++i)
    if (NODE_TYPE_NAMES[i] == text) return static_cast<NodeType>(i);
  return std::unexpected("unknown node type " + json::debug_quoted(text) +
                         " (expected graph_input, graph_output, or dsp_graph)");
}

std::expected<NodeType, std::string> node_type_try_from(std::string text) {
  return node_type_from_str(text);
}

// A linear search in which the first match wins, so of two nodes with the same id the later one is
// unreachable this way. The pointer goes into the nodes vector and is good until that vector is
// changed.
const NodeSpec* GraphSpec::node(const SpecNodeId& id) const noexcept {
  for (const NodeSpec& n : nodes)
    if (n.id == id) return &n;
  return nullptr;
}

// The writable twin of node(). Finish using the pointer before adding or removing nodes, because
// the vector may move its elements.
NodeSpec* GraphSpec::node_mut(const SpecNodeId& id) noexcept {
  for (NodeSpec& n : nodes)
    if (n.id == id) return &n;
  return nullptr;
}

// Describes the nested graph just by its outer keys and allows additional ones, so the contents of
// nodes and edges are not checked by this schema. The two raw strings join into one JSON text: the
// first ends in a comma that the second continues.
json::Json shallow_graph_schema() {
  static const json::Json schema = [] {
    auto parsed = json::parse_value(
        R"({"type":"object","properties":{"nodes":{"type":"array"},"edges":{"type":"array"},"output":{}},)"
        R"("additionalProperties":true})");
    // The text is constant, so a parse failure can come about just through an edit to the literal
    // above, not through input.
    if (!parsed) numeric::broken_invariant("static shallow graph schema");
    return *parsed;
  }();
  return schema;
}

}  // namespace tovix::spec

namespace tovix::json {

using spec::ConnectionSpec;
using spec::ControlConnectionSpec;
using spec::GraphSpec;
using spec::NodeSpec;
using spec::NodeType;
using spec::SynthRole;

namespace {

constexpr const char* ROLE_DOC =
    "The role a `dsp_graph` node plays inside a polyphonic synth. A `Voice` node (the default, and the only "
    "role an effect tovix ever has) is the per-voice graph, instantiated once per held note; a `MasterFx` "
    "node is the single shared, always-on master-FX insert that the summed voices pass through.\n\n"
    "This used to be a `\"synth_role\": \"fx\"` string buried in the untyped `params` bag, re-interpreted by "
    "`params.get(\"synth_role\") == Some(\"fx\")` at every call site. It's now a typed field: `MasterFx` still "
    "serializes to the wire tag `\"fx\"`, and a `Voice` node writes nothing (skipped), so the JSON is a "
    "node-level `\"synth_role\": \"fx\"` on the master and absent elsewhere.";

constexpr const char* ID_DOC =
    "Outer spec-graph node identity. Typed as [`SpecNodeId`] so joins with [`ConnectionSpec`] / "
    "[`ControlConnectionSpec`] endpoints and runtime maps stay on one axis — a bare `String` here was the "
    "node-axis dead-knob seam (every join was `SpecNodeId == String`).";

constexpr const char* NODE_ROLE_DOC =
    "The node's synth role — the shared master-FX insert vs a per-voice graph. A typed replacement for the "
    "former `params[\"synth_role\"]` string tag.";

// The compiled form of a node graph is the unit library's `Network`.
constexpr const char* DSP_DOC =
    "The DSP as a node graph when `type` is `\"dsp_graph\"` — the one model. Compiles directly to a "
    "`Network` "
    "via `tovix_node_graph::compile_graph`, expressing feedback / parallel / mixed topologies the tree could "
    "not.";

// The enum list repeats NODE_TYPE_NAMES as JSON text. A name missing here would be accepted by the
// reader and yet rejected by anything that validates against the schema.
Json node_type_schema() {
  static const Json schema = [] {
    auto parsed = parse_value(R"({"type":"string","enum":["graph_input","graph_output","dsp_graph"]})");
    if (!parsed) numeric::broken_invariant("static NodeType schema");
    return *parsed;
  }();
  return schema;
}

}  // namespace

const Descriptor<NodeType>& Describe<NodeType>::get() {
  static const auto d = text_form<NodeType>(
      "NodeType", [](std::string_view s) { return spec::node_type_from_str(s); },
      [](const NodeType& t) { return spec::to_string(t); }, node_type_schema());
  return d;
}

// The C++ name and the stored tag differ for the second role: MasterFx is written as "fx".
// Renaming the enumerator is harmless, changing the tag is not.
const Descriptor<SynthRole>& Describe<SynthRole>::get() {
  static const auto d =
      Enum<SynthRole>("SynthRole",
                      {
                          {SynthRole::Voice, "voice", "A per-voice graph node (default). The only role an effect tovix has."},
                          {SynthRole::MasterFx, "fx", "The shared, always-on master-FX insert the summed voices pass through."},
                      })
          .doc(ROLE_DOC);
  return d;
}

// The record does not tie type and dsp together: a node of type "dsp_graph" can be read without a
// dsp graph, which is why bind_target tests for both. In JSON Schema minLength applies to strings
// and minItems to arrays, so the two members on id rule out an empty value in either form.
const Descriptor<NodeSpec>& Describe<NodeSpec>::get() {
  static const auto d = Record<NodeSpec>(
      "NodeSpec", {
                      field("id", &NodeSpec::id).doc(ID_DOC).schema_members({{"minLength", 1}, {"minItems", 1}}),
                      field("type", &NodeSpec::type),
                      field("synth_role", &NodeSpec::synth_role).or_default(SynthRole::Voice).omit_default().doc(NODE_ROLE_DOC),
                      field("params", &NodeSpec::params).defaulted(),
                      field("dsp", &NodeSpec::dsp).omit_default().schema(spec::shallow_graph_schema()).doc(DSP_DOC),
                  });
  return d;
}

// The endpoints are plain fields here, and nothing in this record checks that the nodes they name
// exist in the graph.
const Descriptor<ConnectionSpec>& Describe<ConnectionSpec>::get() {
  static const auto d = Record<ConnectionSpec>("ConnectionSpec", {
                                                                     field("from_node", &ConnectionSpec::from_node),
                                                                     field("from_output", &ConnectionSpec::from_output),
                                                                     field("to_node", &ConnectionSpec::to_node),
                                                                     field("to_input", &ConnectionSpec::to_input),
                                                                 });
  return d;
}

const Descriptor<ControlConnectionSpec>& Describe<ControlConnectionSpec>::get() {
  using C = ControlConnectionSpec;
  static const auto d = Record<C>("ControlConnectionSpec", {
                                                               field("from_node", &C::from_node),
                                                               field("from_output", &C::from_output),
                                                               field("to_node", &C::to_node),
                                                               field("to_input", &C::to_input),
                                                           })
                            .doc("Control-rate wiring (separate from audio `connections`).");
  return d;
}

// A graph may leave out control_connections, but nodes and connections have no default. The schema
// asks for at least one node.
const Descriptor<GraphSpec>& Describe<GraphSpec>::get() {
  static const auto d = Record<GraphSpec>(
      "GraphSpec", {
                       field("nodes", &GraphSpec::nodes).schema_members({{"minItems", 1}}),
                       field("connections", &GraphSpec::connections),
                       field("control_connections", &GraphSpec::control_connections).defaulted(),
                   });
  return d;
}

}  // namespace tovix::json
