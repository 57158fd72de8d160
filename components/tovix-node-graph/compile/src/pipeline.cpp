// The compile pipeline: diagnostics, rack flattening, repairs, then the loop-free or the feedback
// compiler.
#include <algorithm>

#include "tovix/graph_compile/compile.hpp"
#include "tovix/graph_compile/feedback.hpp"
#include "tovix/graph_compile/node.hpp"
#include "tovix/graph_compile/rack/flatten.hpp"
#include "tovix/graph_compile/validate.hpp"
#include "tovix/graph_compile/walk.hpp"
#include "tovix/numeric/invariant.hpp"

namespace tovix::graph_compile {

namespace {

// Presence readings keyed by a rack follow its body's output once the rack is flattened away.
void alias_racks(const NodeGraph& graph, dsp_exec::PresenceInstaller& presence) {
  // A rack that is disabled or has no body output gets no alias, as there is no body output node
  // to follow.
  for (const node_graph::Rack& rack : graph.racks)
    if (rack.enabled && rack.body.output)
      presence.alias_rack(rack.id.value, rack.body.output->value);
}

std::expected<units::UnitBox, GraphCompileError> compile_flat(
    const NodeGraph& graph, const dsp_compile::BindResolver& resolver, NodeId output,
    GraphCompileOptions& options) {
  // Only nodes that the output can reach are searched for feedback, so a loop elsewhere in the
  // graph does not bring in the feedback compiler.
  const NodeSet reachable = audio_reachable(graph, output);
  auto plans = analyze_feedback(graph, reachable);
  if (!plans) return std::unexpected(std::move(plans.error()));
  if (plans->empty()) return compile_acyclic(graph, resolver, output, options);
  return compile_with_feedback(graph, resolver, reachable, std::move(*plans), output, options);
}

// The diagnostic a compile failure becomes: an unbound slot as `bind_unresolved`, body arity as
// `feedback_arity`, a left-over cycle as `residual_cycle`, anything else as `net_assembly_error`.
TovixError to_diagnostic(const GraphCompileError& error) {
  // A Compile error with another cause than an unbound slot falls through these tests and ends as
  // the general assembly error.
  if (const auto* c = error.get_if<GraphCompileError::Compile>())
    if (const auto* slot = c->error.get_if<dsp_compile::CompileError::UnboundSlot>())
      return TovixError::BindUnresolved{slot->slot};
  if (const auto* a = error.get_if<GraphCompileError::FeedbackArity>())
    return TovixError::FeedbackArity{a->inputs, a->outputs};
  if (error.get_if<GraphCompileError::UnresolvedCycle>()) return TovixError::ResidualCycle{};
  return TovixError::NetAssemblyError{error.message()};
}

}  // namespace

// There are three outcomes: the diagnostics when the graph is refused or a later step fails, an
// empty optional when a non-strict call finds nothing worse than warnings, and a unit when a
// strict call succeeds. Warnings and repair notices reach the caller only together with a failure.
TypedCompileResult compile_graph_typed_with(const NodeGraph& graph,
                                            const dsp_compile::BindResolver& resolver,
                                            Strictness strictness, GraphCompileOptions options) {
  Errors diagnostics = collect_diagnostics(graph);
  // Strict mode stops only on the abort rules and compiles despite other findings. The other mode
  // stops on whatever is not a warning, and builds nothing.
  if (strictness == Strictness::Strict) {
    if (std::any_of(diagnostics.begin(), diagnostics.end(),
                    [](const TovixError& e) { return is_strict_abort_rule(e.rule()); }))
      return std::unexpected(std::move(diagnostics));
  } else {
    if (std::any_of(diagnostics.begin(), diagnostics.end(),
                    [](const TovixError& e) { return !is_warning_rule(e.rule()); }))
      return std::unexpected(std::move(diagnostics));
    return std::optional<units::UnitBox>{};
  }

  // This must read the graph as given, because flattening removes the racks whose ids are aliased.
  if (options.presence) alias_racks(graph, *options.presence);

  // `work` points at the newest form of the graph: the input, the flattened copy or the repaired
  // copy. The optionals that own the copies sit at function level so that the pointer stays valid,
  // and the caller's graph is not changed.
  const NodeGraph* work = &graph;
  std::optional<NodeGraph> flat;
  if (!graph.racks.empty()) {
    auto flattened = flatten(graph);
    if (!flattened) {
      diagnostics.push_back(std::move(flattened.error()));
      return std::unexpected(std::move(diagnostics));
    }
    flat = std::move(*flattened);
    work = &*flat;
  }
  if (!work->output) numeric::broken_invariant("a clean-enough graph to synthesize has an output");

  const Gate gate = resolver.gate() ? Gate::Present : Gate::Absent;
  std::optional<NodeGraph> repaired;
  // The graph is copied only when a repair is due, since apply_repairs edits it in place.
  if (needs_repairs(*work, *work->output, gate)) {
    repaired = *work;
    for (TovixError& notice : apply_repairs(*repaired, gate))
      diagnostics.push_back(std::move(notice));
    if (!repaired->output) numeric::broken_invariant("the repair passes leave an output");
    work = &*repaired;
  }

  // The output is read from `work` again here, so an output set by a repair is the one compiled.
  auto unit = compile_flat(*work, resolver, *work->output, options);
  if (!unit) {
    diagnostics.push_back(to_diagnostic(unit.error()));
    return std::unexpected(std::move(diagnostics));
  }
  return std::optional<units::UnitBox>(std::move(*unit));
}

std::expected<units::UnitBox, GraphCompileError> compile_graph_with(
    const NodeGraph& graph, const dsp_compile::BindResolver& resolver,
    GraphCompileOptions options) {
  // Strict mode is what makes the empty optional impossible on success, which the check below
  // relies on.
  auto typed = compile_graph_typed_with(graph, resolver, Strictness::Strict, std::move(options));
  if (!typed) return std::unexpected(legacy_error(typed.error()));
  if (!*typed) numeric::broken_invariant("a strict compile that succeeds returns a unit");
  return std::move(**typed);
}

}  // namespace tovix::graph_compile
