// The read-only graph tools: `list_node_ops` (the leaf ops a node can carry, with their inlets and
// signal behaviour), `graph_inspect` (the voice graph of a stored spec, racks collapsed) and
// `graph_validate` (the voice graph's own findings). They store nothing, and their replies carry
// no edit diagnostics.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tovix/frontier_builder/spec_ops.hpp"
#include "tovix/frontier_builder/spec_store.hpp"
#include "tovix/frontier_builder/tools.hpp"
#include "tovix/frontier_builder/tools/signal_description.hpp"
#include "tovix/node_graph/graph.hpp"

namespace tovix::frontier_builder {

// ---- list_node_ops ----

struct NodeOpEntry {
  std::string op;
  bool is_source{false};            // no audio input
  std::vector<std::string> inlets;  // "audio" first when the op takes audio, then numeric args
  SignalDescription signal;
  std::string doc;
};

struct ListNodeOpsOutput {
  std::vector<NodeOpEntry> ops;  // every catalogue op, in catalogue order
};

[[nodiscard]] ListNodeOpsOutput list_node_ops();

class ListNodeOps final : public ToolExecutor {
 public:
  static constexpr std::string_view NAME = "list_node_ops";
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return std::string(NAME); }
};

// ---- graph_inspect ----

// A rack as graph_inspect shows it: its members by id, not its body.
struct RackSummary {
  node_graph::NodeId id;
  std::optional<std::string> name;
  std::vector<node_graph::ControlPort> ports;
  std::vector<node_graph::NodeId> members;  // the body's top-level nodes, in body order
};

struct GraphInspectOutput {
  std::vector<node_graph::Node> nodes;
  std::vector<node_graph::Edge> edges;
  std::optional<node_graph::NodeId> output;  // null when unset
  std::vector<RackSummary> racks;            // left out when empty
};

[[nodiscard]] GraphInspectOutput inspect_graph(node_graph::NodeGraph graph);

class GraphInspect final : public ToolExecutor {
 public:
  static constexpr std::string_view NAME = "graph_inspect";
  explicit GraphInspect(SpecStoreHandle store) : store_(std::move(store)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return std::string(NAME); }

 private:
  SpecStoreHandle store_;
};

// ---- graph_validate ----

struct GraphValidateOutput {
  bool ok{true};                        // no error-class finding
  std::vector<std::string> errors;      // the messages of `diagnostics`
  std::vector<Diagnostic> diagnostics;  // error class
  std::vector<Diagnostic> warnings;     // warning class
};

[[nodiscard]] GraphValidateOutput graph_validation(const node_graph::NodeGraph& graph);

class GraphValidate final : public ToolExecutor {
 public:
  static constexpr std::string_view NAME = "graph_validate";
  explicit GraphValidate(SpecStoreHandle store) : store_(std::move(store)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return std::string(NAME); }

 private:
  SpecStoreHandle store_;
};

}  // namespace tovix::frontier_builder

namespace tovix::json {
template <>
struct Describe<frontier_builder::NodeOpEntry> {
  static const Descriptor<frontier_builder::NodeOpEntry>& get();
};
template <>
struct Describe<frontier_builder::ListNodeOpsOutput> {
  static const Descriptor<frontier_builder::ListNodeOpsOutput>& get();
};
template <>
struct Describe<frontier_builder::RackSummary> {
  static const Descriptor<frontier_builder::RackSummary>& get();
};
template <>
struct Describe<frontier_builder::GraphInspectOutput> {
  static const Descriptor<frontier_builder::GraphInspectOutput>& get();
};
template <>
struct Describe<frontier_builder::GraphValidateOutput> {
  static const Descriptor<frontier_builder::GraphValidateOutput>& get();
};
}  // namespace tovix::json
