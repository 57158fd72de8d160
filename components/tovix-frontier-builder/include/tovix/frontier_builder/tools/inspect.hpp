// Tools that look at state without changing it: `inspect_spec` (a compact summary of a stored
// spec), `read_diagnostics` (the instance's live runtime health) and `propose_spec` (a stored spec
// handed back as the final result of an authoring loop; the bridge refuses it over MCP).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovix/frontier_builder/spec_store.hpp"
#include "tovix/frontier_builder/tools.hpp"
#include "tovix/json/value.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::frontier_builder {

// ---- inspect_spec's reply (written field by field, in this order) ----

struct IdentitySummary {
  std::string name;
  std::string description;
  spec::TovixFamily family = spec::TovixFamily::Unknown;
};

struct NodeSummary {
  std::string id;
  spec::NodeType type = spec::NodeType::GraphInput;
  json::Json params = json::Json::object();
  bool has_graph = false;
};

struct ConnectionSummary {
  std::string from;
  std::uint32_t from_output = 0;
  std::string to;
  std::uint32_t to_input = 0;
};

struct TargetSummary {
  std::string node_id;
  std::string param;  // the binding wire's text form, e.g. "macro_01__t0"
  double min = 0;
  double max = 0;
};

struct BindingSummary {
  wire::HostSlot slot{};
  std::string label;
  std::vector<TargetSummary> targets;
};

struct InspectSpecOutput {
  std::string spec_id;
  IdentitySummary identity;
  std::vector<NodeSummary> nodes;
  std::vector<ConnectionSummary> connections;
  std::vector<ConnectionSummary> control_connections;
  std::vector<BindingSummary> bindings;
  bool has_visual = false;
};

// The summary of `spec` under `spec_id`; copies, never moves.
[[nodiscard]] InspectSpecOutput summarize_spec(std::string spec_id, const spec::TovixSpec& spec);

class InspectSpec final : public ToolExecutor {
 public:
  explicit InspectSpec(SpecStoreHandle store) : store_(std::move(store)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "inspect_spec"; }

 private:
  SpecStoreHandle store_;
};

// ---- read_diagnostics ----

inline constexpr std::string_view NO_TELEMETRY_REASON =
    "no telemetry for this instance yet (it may not have processed audio, or diagnostics is unavailable in this "
    "host)";
inline constexpr std::string_view NO_INSTANCE_CONTEXT =
    "read_diagnostics: no instance context (only available over the live MCP bridge)";

// The reply when no telemetry is registered under the instance's id.
struct DiagnosticsUnavailable {
  bool available = false;
  std::string instance;
  std::string reason;
};

class ReadDiagnostics final : public ToolExecutor {
 public:
  // `instance_id`: the label under which the instance registered its telemetry; none outside the
  // bridge.
  explicit ReadDiagnostics(std::optional<std::string> instance_id)
      : instance_id_(std::move(instance_id)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "read_diagnostics"; }

 private:
  std::optional<std::string> instance_id_;
};

// ---- propose_spec ----

class ProposeSpec final : public ToolExecutor {
 public:
  explicit ProposeSpec(SpecStoreHandle store) : store_(std::move(store)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "propose_spec"; }

 private:
  SpecStoreHandle store_;
};

}  // namespace tovix::frontier_builder

namespace tovix::json {
template <>
struct Describe<frontier_builder::IdentitySummary> {
  static const Descriptor<frontier_builder::IdentitySummary>& get();
};
template <>
struct Describe<frontier_builder::NodeSummary> {
  static const Descriptor<frontier_builder::NodeSummary>& get();
};
template <>
struct Describe<frontier_builder::ConnectionSummary> {
  static const Descriptor<frontier_builder::ConnectionSummary>& get();
};
template <>
struct Describe<frontier_builder::TargetSummary> {
  static const Descriptor<frontier_builder::TargetSummary>& get();
};
template <>
struct Describe<frontier_builder::BindingSummary> {
  static const Descriptor<frontier_builder::BindingSummary>& get();
};
template <>
struct Describe<frontier_builder::InspectSpecOutput> {
  static const Descriptor<frontier_builder::InspectSpecOutput>& get();
};
template <>
struct Describe<frontier_builder::DiagnosticsUnavailable> {
  static const Descriptor<frontier_builder::DiagnosticsUnavailable>& get();
};
}  // namespace tovix::json
