// The graph section: the plug-in's top-level signal graph of input, output and dsp_graph nodes,
// with audio connections and, kept apart, control-rate connections.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/json/value.hpp"
#include "tovix/node_graph/graph.hpp"
#include "tovix/spec/controls/spec_node_id.hpp"

namespace tovix::spec {

// JSON and messages use the text names "graph_input", "graph_output", "dsp_graph".
enum class NodeType : std::uint8_t { GraphInput, GraphOutput, DspGraph };

[[nodiscard]] std::string_view name_of(NodeType type) noexcept;
[[nodiscard]] inline std::string to_string(NodeType type) { return std::string(name_of(type)); }
// The type whose text name equals `text` exactly, or
// "unknown node type {:?} (expected graph_input, graph_output, or dsp_graph)".
[[nodiscard]] std::expected<NodeType, std::string> node_type_from_str(std::string_view text);
// `node_type_from_str` on an owned text, which it consumes.
[[nodiscard]] std::expected<NodeType, std::string> node_type_try_from(std::string text);

// The role of a dsp_graph node in an instrument. JSON "voice" (never written) or "fx".
enum class SynthRole : std::uint8_t {
  Voice,     // per-voice graph, one copy per held note; the only role in an effect
  MasterFx,  // the shared master-FX insert the summed voices pass through
};

// Free keys and values carried unchanged (slot-wire start values, "bind_defaults").
using NodeParams = std::map<std::string, json::Json>;

struct NodeSpec {
  SpecNodeId id;
  NodeType type{NodeType::GraphInput};  // JSON key "type"
  SynthRole synth_role{SynthRole::Voice};
  NodeParams params;
  std::optional<node_graph::NodeGraph> dsp;  // the DSP of a dsp_graph node

  friend bool operator==(const NodeSpec&, const NodeSpec&) = default;
};

struct ConnectionSpec {
  SpecNodeId from_node;
  std::uint32_t from_output{0};
  SpecNodeId to_node;
  std::uint32_t to_input{0};

  friend bool operator==(const ConnectionSpec&, const ConnectionSpec&) = default;
};

// Control-rate wiring: carried through reading and writing, read by no engine build step.
struct ControlConnectionSpec {
  SpecNodeId from_node;
  std::uint32_t from_output{0};
  SpecNodeId to_node;
  std::uint32_t to_input{0};

  friend bool operator==(const ControlConnectionSpec&, const ControlConnectionSpec&) = default;
};

struct GraphSpec {
  std::vector<NodeSpec> nodes;
  std::vector<ConnectionSpec> connections;
  std::vector<ControlConnectionSpec> control_connections;

  // The first node with this id, in list order; none when no node has it.
  [[nodiscard]] const NodeSpec* node(const SpecNodeId& id) const noexcept;
  [[nodiscard]] NodeSpec* node_mut(const SpecNodeId& id) noexcept;

  friend bool operator==(const GraphSpec&, const GraphSpec&) = default;
};

// The schema used for a node's "dsp": an object whose "nodes" and "edges", where present, are
// arrays; anything else is left to the graph rules.
[[nodiscard]] json::Json shallow_graph_schema();

}  // namespace tovix::spec

namespace tovix::json {
template <>
struct Describe<spec::NodeType> {
  static const Descriptor<spec::NodeType>& get();
};
template <>
struct Describe<spec::SynthRole> {
  static const Descriptor<spec::SynthRole>& get();
};
template <>
struct Describe<spec::NodeSpec> {
  static const Descriptor<spec::NodeSpec>& get();
};
template <>
struct Describe<spec::ConnectionSpec> {
  static const Descriptor<spec::ConnectionSpec>& get();
};
template <>
struct Describe<spec::ControlConnectionSpec> {
  static const Descriptor<spec::ControlConnectionSpec>& get();
};
template <>
struct Describe<spec::GraphSpec> {
  static const Descriptor<spec::GraphSpec>& get();
};
}  // namespace tovix::json
