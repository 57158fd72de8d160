/*
 * Summarises a stored spec, reports the running plugin instance's health, and hands over the spec
 * chosen as final. Each call parses JSON arguments into a typed input, performs one lookup, and
 * answers with text, a proposed spec or an error. The summary and the hand-over both read a spec
 * from a store by id, but the first goes through a shared helper while the second takes the lock
 * itself. The health report needs no store, only an instance id and a telemetry snapshot. The
 * descriptors at the end set the JSON keys of the results.
 */
#include "tovix/frontier_builder/tools/inspect.hpp"

#include "tovix/frontier_builder/spec_ops.hpp"
#include "tovix/observability/telemetry.hpp"

namespace tovix::frontier_builder {

namespace {

// Each name serves both as the tool's published name and as the label passed to the parsing and
// output helpers, so the two cannot drift apart.
constexpr std::string_view INSPECT_NAME = "inspect_spec";
constexpr std::string_view DIAGNOSTICS_NAME = "read_diagnostics";
constexpr std::string_view PROPOSE_NAME = "propose_spec";

// A template, so one body serves both the ordinary and the control connections. It needs only the
// four members read here, and unwraps the node ids to their plain values.
template <class C>
ConnectionSummary connection_summary(const C& c) {
  return ConnectionSummary{c.from_node.value, c.from_output, c.to_node.value, c.to_input};
}

}  // namespace

InspectSpecOutput summarize_spec(std::string spec_id, const spec::TovixSpec& spec) {
  InspectSpecOutput out;
  out.spec_id = std::move(spec_id);
  out.identity =
      IdentitySummary{spec.identity.name, spec.identity.description, spec.identity.family};
  for (const spec::NodeSpec& n : spec.graph.nodes) {
    // Starting from an explicit object means that a node without params is shown with `{}`.
    json::Json params = json::Json::object();
    for (const auto& [key, value] : n.params) params[key] = value;
    // Only the presence of a DSP graph is recorded. The caller uses this flag to decide whether
    // graph_inspect is worth calling.
    out.nodes.push_back(NodeSummary{n.id.value, n.type, std::move(params), n.dsp.has_value()});
  }
  for (const auto& c : spec.graph.connections) out.connections.push_back(connection_summary(c));
  // Control connections have the same shape as the ordinary ones but keep their own list, because
  // otherwise the two kinds could not be told apart in the output.
  for (const auto& c : spec.graph.control_connections)
    out.control_connections.push_back(connection_summary(c));
  for (const spec::ControlBinding& b : spec.controls.bindings) {
    BindingSummary summary{b.slot, b.label, {}};
    for (const spec::ParamTarget& t : b.targets) {
      // One binding can drive several params, each with its own range, so `min` and `max` belong
      // to the target and not to the slot. The param is written as its key string.
      summary.targets.push_back(TargetSummary{t.node_id.value, t.param.to_key(), t.min, t.max});
    }
    out.bindings.push_back(std::move(summary));
  }
  out.has_visual = spec.visual.has_value();
  return out;
}

ToolDescription InspectSpec::description() const {
  return {
      std::string(INSPECT_NAME),
      "Look at a registered spec's structure (nodes, connections, control bindings, visual presence) without "
      "re-shipping the full body. Input: {\"spec_id\": \"spec_NN\"}. Returns a compact JSON summary. Per-node "
      "`has_graph` tells you whether that node has a dsp_graph DSP graph you can inspect further with "
      "graph_inspect. The node's DSP graph is NOT included here — too large for a routine inspection.",
      input_schema_for<SpecIdInput>()};
}

ToolOutcome InspectSpec::execute(const json::Json& arguments) const {
  return execute_typed<SpecIdInput>(
      INSPECT_NAME, arguments, NullArguments::AsEmptyObject, [this](SpecIdInput in) {
        // The inner lambda borrows `in`, so it has to run before this handler returns. Do not
        // store it for later use.
        return read_spec_typed(store_, in.spec_id, [&in](const spec::TovixSpec& spec) {
          return summarize_spec(in.spec_id, spec);
        });
      });
}

ToolDescription ReadDiagnostics::description() const {
  return {
      std::string(DIAGNOSTICS_NAME),
      "Inspect this plugin instance's live runtime health (no args). Returns cpu_pct (mean block time as % of "
      "its real-time budget — >100 means it can't keep up and is glitching), peak output level, voice count, "
      "xruns (buffer overruns ≈ audible glitches), per-window deadline, and a ~30s rolling history plus "
      "max_cpu_pct / recent_xruns. Use it to explain stutter or silence: high cpu_pct or recent_xruns ⇒ the "
      "patch is too heavy (move global FX off the per-voice graph onto the master); active:false ⇒ the host "
      "isn't driving audio through it; peak≈0 while playing ⇒ no sound is coming out. Always available — "
      "independent of the on-disk diagnostics toggle.",
      input_schema_for<NoInput>()};
}

ToolOutcome ReadDiagnostics::execute(const json::Json& arguments) const {
  const json::Json empty = json::Json::object();
  // Null arguments are swapped for an empty object, so a call with no arguments parses. `empty` is
  // a named const object so that both arms of the conditional have the same type and neither is
  // copied.
  auto input = parse_input<NoInput>(arguments.is_null() ? empty : arguments, DIAGNOSTICS_NAME);
  if (!input) return ToolOutcome::error(std::move(input.error()));
  // This has to come before the snapshot lookup, which dereferences the optional id. Without an
  // instance there is nothing to measure, and the call ends in an error.
  if (!instance_id_) return ToolOutcome::error(std::string(NO_INSTANCE_CONTEXT));
  std::expected<std::string, std::string> text;
  // A missing snapshot is not an error. The caller gets a normal result with `available` false,
  // the instance id and a reason. Both branches write into `text`, so one check below covers a
  // failed write from either.
  if (auto snapshot = observability::telemetry::snapshot(*instance_id_)) {
    text = write_output(*snapshot, DIAGNOSTICS_NAME);
  } else {
    text =
        write_output(DiagnosticsUnavailable{false, *instance_id_, std::string(NO_TELEMETRY_REASON)},
                     DIAGNOSTICS_NAME);
  }
  if (!text) return ToolOutcome::error(std::move(text.error()));
  return ToolOutcome::text(std::move(*text));
}

ToolDescription ProposeSpec::description() const {
  return {
      std::string(PROPOSE_NAME),
      "Commit to a final spec. Input: {\"spec_id\": \"spec_NN\"}. Terminates the loop and returns the spec to "
      "the service. The spec must have passed both validate_spec and compile_check before you propose it — do "
      "NOT propose an untested spec. To signal a no-op (typo, unclear request, no change needed), propose the "
      "ORIGINAL spec_id (spec_01) — the service detects this and returns a no_op response without charging "
      "credits.",
      input_schema_for<SpecIdInput>()};
}

ToolOutcome ProposeSpec::execute(const json::Json& arguments) const {
  auto input = parse_input<SpecIdInput>(arguments, PROPOSE_NAME);  // null is not replaced here
  if (!input) return ToolOutcome::error(std::move(input.error()));
  // Arguments are parsed before this point, so malformed input never takes the lock. Once taken,
  // it is held until the function returns, which covers both the lookup and the building of the
  // outcome.
  auto lock = store_->lock();
  // A poisoned lock is reported before the store is touched, so no spec is handed over from it.
  if (lock.poisoned()) return ToolOutcome::error(std::string(STORE_POISONED_INTERNAL));
  // An exception from the lookup or from building the outcome becomes an error result here and
  // does not leave the tool. Parsing and locking sit outside this guard.
  try {
    auto spec = lock->get(input->spec_id);
    if (!spec) return ToolOutcome::error("propose_spec: " + spec.error().message());
    // This outcome is of its own kind, not text, which lets the code running the tools recognise
    // the final choice. An unknown id has already left through the error above.
    return ToolOutcome::proposed(std::move(*spec));
  } catch (...) {
    return ToolOutcome::error(internal_failure_text(PROPOSE_NAME));
  }
}

}  // namespace tovix::frontier_builder

namespace tovix::json {

using namespace frontier_builder;  // NOLINT: the records below

const Descriptor<IdentitySummary>& Describe<IdentitySummary>::get() {
  static const auto d = Record<IdentitySummary>(
      "IdentitySummary", {
                             field("name", &IdentitySummary::name),
                             field("description", &IdentitySummary::description),
                             field("family", &IdentitySummary::family),
                         });
  return d;
}

const Descriptor<NodeSummary>& Describe<NodeSummary>::get() {
  static const auto d =
      Record<NodeSummary>("NodeSummary", {
                                             field("id", &NodeSummary::id),
                                             field("type", &NodeSummary::type),
                                             field("params", &NodeSummary::params),
                                             field("has_graph", &NodeSummary::has_graph),
                                         });
  return d;
}

// The keys are `from` and `to`, without the `_node` suffix the spec's own members carry. Both
// connection lists use this record.
const Descriptor<ConnectionSummary>& Describe<ConnectionSummary>::get() {
  static const auto d = Record<ConnectionSummary>(
      "ConnectionSummary", {
                               field("from", &ConnectionSummary::from),
                               field("from_output", &ConnectionSummary::from_output),
                               field("to", &ConnectionSummary::to),
                               field("to_input", &ConnectionSummary::to_input),
                           });
  return d;
}

// `node_id` and `param` together name the driven site, since the same param key can occur on
// several nodes.
const Descriptor<TargetSummary>& Describe<TargetSummary>::get() {
  static const auto d =
      Record<TargetSummary>("TargetSummary", {
                                                 field("node_id", &TargetSummary::node_id),
                                                 field("param", &TargetSummary::param),
                                                 field("min", &TargetSummary::min),
                                                 field("max", &TargetSummary::max),
                                             });
  return d;
}

const Descriptor<BindingSummary>& Describe<BindingSummary>::get() {
  static const auto d =
      Record<BindingSummary>("BindingSummary", {
                                                   field("slot", &BindingSummary::slot),
                                                   field("label", &BindingSummary::label),
                                                   field("targets", &BindingSummary::targets),
                                               });
  return d;
}

// Nothing is omitted, so a spec without bindings still shows an empty list, and `has_visual` is
// written when false too.
const Descriptor<InspectSpecOutput>& Describe<InspectSpecOutput>::get() {
  static const auto d = Record<InspectSpecOutput>(
      "InspectSpecOutput",
      {
          field("spec_id", &InspectSpecOutput::spec_id),
          field("identity", &InspectSpecOutput::identity),
          field("nodes", &InspectSpecOutput::nodes),
          field("connections", &InspectSpecOutput::connections),
          field("control_connections", &InspectSpecOutput::control_connections),
          field("bindings", &InspectSpecOutput::bindings),
          field("has_visual", &InspectSpecOutput::has_visual),
      });
  return d;
}

// Stands in for the snapshot when there is none, so `available` is the key to check before looking
// for any measurements.
const Descriptor<DiagnosticsUnavailable>& Describe<DiagnosticsUnavailable>::get() {
  static const auto d = Record<DiagnosticsUnavailable>(
      "DiagnosticsUnavailable", {
                                    field("available", &DiagnosticsUnavailable::available),
                                    field("instance", &DiagnosticsUnavailable::instance),
                                    field("reason", &DiagnosticsUnavailable::reason),
                                });
  return d;
}

}  // namespace tovix::json
