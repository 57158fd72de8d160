// validate_spec and compile_check.
#include "tovix/frontier_builder/tools/verify.hpp"

#include <map>
#include <set>
#include <tuple>

#include "tovix/frontier_builder/surface.hpp"
#include "tovix/runtime_synth/synth_engine.hpp"
#include "tovix/validate/validate.hpp"

namespace tovix::frontier_builder {

namespace gc = tovix::graph_compile;

namespace {

constexpr std::string_view VALIDATE_NAME = "validate_spec";
constexpr std::string_view COMPILE_NAME = "compile_check";

// Wraps a graph name and module id as a diagnostic location, so that the naming and unnamed-module
// checks point at modules in the same form.
gc::Loc module_loc(const std::string& graph, std::uint32_t module) {
  return gc::Loc{gc::Loc::Module{graph, module}};
}

// A copy of the stored spec; the store is locked only while copying.
std::expected<spec::TovixSpec, std::string> stored_copy(const SpecStoreHandle& store, std::string_view id) {
  // The identity callback returns the spec by value. Validation and compilation then work on the
  // copy, so other users of the store need not wait for them, and later edits do not affect a
  // check already running.
  return read_spec_typed(store, id, [](const spec::TovixSpec& s) { return s; });
}

}  // namespace

// Counts equal labels within each module and reports every label used at least twice. The same
// label in two different modules is no conflict, because the module is part of the outer key.
std::vector<Diagnostic> naming_errors(const spec::TovixSpec& spec) {
  // (graph, module) -> label -> count; both levels in byte-wise and numeric order.
  std::map<std::pair<std::string, std::uint32_t>, std::map<std::string, std::size_t>> counts;
  // The loop binds to a data member of the returned summary, which keeps that temporary alive
  // until the loop ends. Reaching the controls through a function call on the temporary would not
  // give that guarantee before C++23.
  for (const SurfaceControlRef& c : derive_surface(spec).controls) {
    // Controls without a label are left out, otherwise two of them in one module would count as
    // duplicates of the empty name.
    if (c.label.empty()) continue;
    // A missing counter starts at zero. Labels "Gain", "Gain", "Mix" on module 3 end as Gain 2 and
    // Mix 1, which gives one diagnostic, for Gain.
    ++counts[{c.graph, c.node_id}][c.label];
  }
  std::vector<Diagnostic> out;
  for (const auto& [key, labels] : counts) {
    const auto& [graph, module] = key;
    for (const auto& [label, count] : labels) {
      // One diagnostic covers the whole group: three controls with the same name produce a single
      // message that states the count 3.
      if (count < 2) continue;
      out.push_back(Diagnostic{gc::Rule::DuplicateControlName, module_loc(graph, module), gc::Severity::Error,
                               gc::FixHint{gc::FixHint::None{}},
                               "Module " + graph + "#" + std::to_string(module) + " has " + std::to_string(count) +
                                   " controls all named \"" + label +
                                   "\" — the user can't tell them apart. Give each a distinct name "
                                   "(graph_publish_port `label`, or bind_macro `label`)."});
    }
  }
  return out;
}

std::vector<Diagnostic> unnamed_module_warnings(const spec::TovixSpec& spec) {
  // Graph nodes and racks that carry a name (an empty one counts), by (graph, id).
  std::set<std::pair<std::string, std::uint32_t>> named;
  // Names are gathered up front into one set for nodes and racks, because a control's node_id may
  // refer to either.
  for (const spec::NodeSpec& node : spec.graph.nodes) {
    if (!node.dsp) continue;
    for (const node_graph::Node& n : node.dsp->nodes)
      if (n.name) named.emplace(node.id.value, n.id.value);
    for (const node_graph::Rack& r : node.dsp->racks)
      if (r.name) named.emplace(node.id.value, r.id.value);
  }
  std::set<std::pair<std::string, std::uint32_t>> seen;
  std::vector<Diagnostic> out;
  for (const SurfaceControlRef& c : derive_surface(spec).controls) {
    std::pair<std::string, std::uint32_t> key{c.graph, c.node_id};
    // The key goes into seen before the name test, so a module with five controls is judged once,
    // at its first control. Warnings therefore follow the order of the surface, not the sorted
    // order naming_errors uses.
    if (!seen.insert(key).second || named.contains(key)) continue;
    out.push_back(Diagnostic{
        gc::Rule::UnnamedModule, module_loc(c.graph, c.node_id), gc::Severity::Warning,
        gc::FixHint{gc::FixHint::SetModuleName{c.graph, c.node_id, c.module}},
        "Module " + c.graph + "#" + std::to_string(c.node_id) + " (\"" + c.module +
            "\") has no name — name it via set_faceplate `names` so the user knows what this box is for."});
  }
  return out;
}

// Counts the nodes directly in each graph that are neither audio generators nor modulators. Racks
// are held in a separate list and are not counted, which is why moving nodes into a rack lowers
// the number.
std::vector<Diagnostic> sprawl_warnings(const spec::TovixSpec& spec) {
  std::vector<Diagnostic> out;
  for (const spec::NodeSpec& node : spec.graph.nodes) {
    if (!node.dsp || node.dsp->nodes.empty()) continue;
    const node_graph::NodeGraph& g = *node.dsp;
    std::size_t processing = 0;
    for (const node_graph::Node& n : g.nodes)
      if (!g.is_audio_generator(n.id) && !g.is_modulator(n.id)) ++processing;
    // The limit itself is still accepted; the warning starts at SPRAWL_LIMIT + 1.
    if (processing <= SPRAWL_LIMIT) continue;
    out.push_back(Diagnostic{gc::Rule::UngroupedNodes, gc::Loc{gc::Loc::Graph{}}, gc::Severity::Warning,
                             gc::FixHint{gc::FixHint::None{}},
                             std::to_string(processing) +
                                 " ungrouped processing nodes in this graph — the SIGNAL rail sprawls. Group related "
                                 "ones into a few SEMANTIC racks (e.g. graph_create_rack a Voicing block, a Dynamics "
                                 "block) so the faceplate reads at a glance."});
  }
  return out;
}

// The error branch of the result is reserved for a spec that cannot be serialised. A spec that
// breaks rules still returns a VerifyOutput, with ok false and the reasons in errors.
std::expected<VerifyOutput, std::string> validate_spec_checks(const spec::TovixSpec& spec) {
  json::Json value;
  // The validator takes a JSON value, so the spec is serialised first. Whatever is thrown becomes
  // an error string, and the exception text has to be taken inside the handler, where
  // current_exception is still set.
  try {
    value = spec::spec_to_value(spec);
  } catch (...) {
    return std::unexpected("internal: spec re-serialise: " + exception_text(std::current_exception()));
  }
  VerifyOutput out;
  // This assignment replaces both lists, so it must come before anything is appended to them.
  std::tie(out.diagnostics, out.warnings) = graph_diagnostics(spec);
  for (Diagnostic& d : unnamed_module_warnings(spec)) out.warnings.push_back(std::move(d));
  for (Diagnostic& d : sprawl_warnings(spec)) out.warnings.push_back(std::move(d));
  if (auto validated = validate::validate_tovix_value(value); !validated) {
    const validate::ValidateError& e = validated.error();
    // A list of rule violations is taken over message by message, while other kinds of failure add
    // one summary message. The list is assigned, not appended, so this step has to precede the
    // naming errors, which would otherwise be overwritten.
    if (const auto* invalid = std::get_if<validate::ValidateError::Invalid>(&e.error)) {
      out.errors = invalid->messages;
    } else {
      out.errors.push_back(e.message());
    }
  }
  for (Diagnostic& d : naming_errors(spec)) {
    // The message is copied before the diagnostic is moved; the other way round it would be read
    // from a moved-from object.
    out.errors.push_back(d.message);
    out.diagnostics.push_back(std::move(d));
  }
  // Computed last and from errors alone. Entries in warnings or diagnostics do not change ok
  // unless their text was also put into errors.
  out.ok = out.errors.empty();
  return out;
}

// Unlike validate_spec_checks, this adds neither the unnamed-module nor the sprawl warnings. A
// failed compile is reported in the output, not as a tool error.
VerifyOutput compile_check_of(const spec::TovixSpec& spec) {
  VerifyOutput out;
  std::tie(out.diagnostics, out.warnings) = graph_diagnostics(spec);
  for (Diagnostic& d : naming_errors(spec)) {
    out.errors.push_back(d.message);
    out.diagnostics.push_back(std::move(d));
  }
  // The spec is compiled with default options and a clock of its own. The handle serves to show
  // that compilation works and to read the latency, and is dropped on return.
  auto handle = runtime_synth::compile_swap_handle(spec, runtime::CompileOptions{}, runtime::TransportClock::new_shared());
  if (handle) {
    // Set whenever compilation succeeds, even if duplicate names have already made the result not
    // ok.
    out.latency_samples = (*handle)->latency_samples();
  } else {
    // Inserted at the front so that the compile failure is read first. With one duplicate name the
    // list becomes compile message, then naming message.
    out.errors.insert(out.errors.begin(), handle.error().message());
  }
  out.ok = out.errors.empty();
  return out;
}

ToolDescription ValidateSpec::description() const {
  return {std::string(VALIDATE_NAME),
          "Run tovix-validate on a registered spec. Input: {\"spec_id\": \"spec_NN\"}. Returns {\"ok\", \"errors\": "
          "[strings], \"diagnostics\": [{rule,loc,severity,hint,message}], \"warnings\": [...]} — diagnostics carry "
          "typed fix hints; warnings (out-of-range values, an unnamed module) don't block. Two controls sharing a "
          "name in one box (duplicate_control_name) DOES block (ok:false) — give each a distinct label. Use after "
          "any edit to confirm the spec still parses + obeys catalog ranges + topology rules.",
          input_schema_for<SpecIdInput>()};
}

ToolOutcome ValidateSpec::execute(const json::Json& arguments) const {
  // The lambda needs its explicit return type, because one path returns std::unexpected and the
  // other the check's result, and no common type could be deduced.
  return execute_typed<SpecIdInput>(VALIDATE_NAME, arguments, NullArguments::AsEmptyObject,
                                    [this](SpecIdInput in) -> std::expected<VerifyOutput, std::string> {
                                      auto spec = stored_copy(store_, in.spec_id);
                                      if (!spec) return std::unexpected(std::move(spec.error()));
                                      return validate_spec_checks(*spec);
                                    });
}

ToolDescription CompileCheck::description() const {
  return {std::string(COMPILE_NAME),
          "Compile a registered spec via the runtime path. Input: {\"spec_id\": \"spec_NN\"}. Returns {\"ok\", "
          "\"latency_samples\": N, \"errors\": [strings], \"diagnostics\": [{rule,loc,severity,hint,message}], "
          "\"warnings\": [...]}. Catches dsp_graph IR mistakes (arity, feedback shape) that validate_spec doesn't "
          "reach. Run this last, after validate_spec + any IR edits.",
          input_schema_for<SpecIdInput>()};
}

ToolOutcome CompileCheck::execute(const json::Json& arguments) const {
  return execute_typed<SpecIdInput>(COMPILE_NAME, arguments, NullArguments::AsEmptyObject,
                                    [this](SpecIdInput in) -> std::expected<VerifyOutput, std::string> {
                                      auto spec = stored_copy(store_, in.spec_id);
                                      if (!spec) return std::unexpected(std::move(spec.error()));
                                      // compile_check_of returns a plain VerifyOutput, which is
                                      // wrapped into the expected here; the error branch is used
                                      // just for a spec that could not be read.
                                      return compile_check_of(*spec);
                                    });
}

}  // namespace tovix::frontier_builder

namespace tovix::json {

using frontier_builder::VerifyOutput;

const Descriptor<VerifyOutput>& Describe<VerifyOutput>::get() {
  // Empty errors are not written, so a passing reply has no errors key, while ok, diagnostics and
  // warnings have no omission rule. The latency is left out while it has its default value, as
  // after validate_spec_checks, which does not set it.
  static const auto d = Record<VerifyOutput>(
      "VerifyOutput", {
                          field("ok", &VerifyOutput::ok),
                          field("latency_samples", &VerifyOutput::latency_samples).omit_default(),
                          field("errors", &VerifyOutput::errors).defaulted().omit_if([](const auto& e) {
                            return e.empty();
                          }),
                          field("diagnostics", &VerifyOutput::diagnostics),
                          field("warnings", &VerifyOutput::warnings),
                      });
  return d;
}

}  // namespace tovix::json
