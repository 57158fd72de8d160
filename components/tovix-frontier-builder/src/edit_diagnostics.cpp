// The diagnostics of a whole spec, attached to every edit reply.
#include <string>

#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/frontier_builder/spec_ops.hpp"
#include "tovix/graph_compile/compile.hpp"
#include "tovix/graph_compile/validate.hpp"

namespace tovix::frontier_builder {

namespace gc = tovix::graph_compile;
namespace ng = tovix::node_graph;
using spec::TovixSpec;

namespace {

// The graph of the first dsp_graph node with the target's role, if that node holds one.
const ng::NodeGraph* first_graph(const TovixSpec& spec, GraphTarget target) {
  const auto idx = find_graph_node(spec, target);
  if (!idx) return nullptr;
  const auto& dsp = spec.graph.nodes[*idx].dsp;
  // The pointer leads into `spec` itself, so it holds only while the spec lives unchanged; null
  // means either no such node or a node without a graph.
  return dsp ? &*dsp : nullptr;
}

bool arg_bound_to(const ng::Node& node, std::string_view arg, const wire::SlotWire& wire) {
  const auto bound = node.bind(arg);
  return bound && *bound == wire;
}

bool amount_bound_to(const ng::Edge& edge, const wire::SlotWire& wire) {
  const auto* b = std::get_if<dsp_ir::ModAmount::Bound>(&edge.amount.data);
  return b != nullptr && b->wire == wire;
}

// A binding target on the wire of a resonant filter's "q" whose range reaches the filter's
// self-oscillation threshold. Only the first top-level node bound to the target's wire is asked.
void knob_resonance(const TovixSpec& spec, const ng::NodeGraph& voice, gc::Errors& out) {
  for (const spec::ControlBinding& binding : spec.controls.bindings) {
    for (const spec::ParamTarget& target : binding.targets) {
      for (const ng::Node& node : voice.nodes) {
        if (!arg_bound_to(node, target.arg, target.param)) continue;
        const auto threshold = node.op->self_osc_q;
        // The top of the knob's range counts, not its present value: with a threshold of 4, a `q`
        // target reaching 4 is reported and one ending at 3.9 is not. Ops without a threshold are
        // passed over.
        if (threshold && target.arg == "q" && target.max >= *threshold) {
          out.push_back(gc::TovixError::ResonantSelfOscillation{
              std::string(node.op.name()), dsp_ir::ArgName(target.arg), target.max, *threshold,
              node.id, true});
        }
        break;
      }
    }
  }
}

void append(std::vector<Diagnostic>& to, std::vector<Diagnostic> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// A target is live when some graph of a spec node with its id binds its wire, on an argument of
// that name or as a route depth.
bool target_is_live(const TovixSpec& spec, const spec::ParamTarget& target) {
  for (const spec::NodeSpec& node : spec.graph.nodes) {
    if (node.id != target.node_id || !node.dsp) continue;
    // Leaves inside racks count as well, so a knob on a racked node is not mistaken for a dead
    // one.
    for (const ng::Node* leaf : all_graph_leaves(*node.dsp)) {
      if (arg_bound_to(*leaf, target.arg, target.param)) return true;
    }
    for (const ng::Edge* edge : all_graph_edges(*node.dsp)) {
      // A route depth has no argument name to compare, so the wire alone decides.
      if (amount_bound_to(*edge, target.param)) return true;
    }
  }
  return false;
}

// Warns for each dead target, not for each knob: a control with three targets of which two have no
// bound wire gives two warnings.
void dead_knobs(const TovixSpec& spec, std::vector<Diagnostic>& out) {
  for (const spec::ControlBinding& binding : spec.controls.bindings) {
    for (const spec::ParamTarget& target : binding.targets) {
      if (target_is_live(spec, target)) continue;
      out.push_back(Diagnostic{
          gc::Rule::DeadKnob, gc::Loc{gc::Loc::Graph{}}, gc::Severity::Warning,
          gc::FixHint{gc::FixHint::None{}},
          "control '" + binding.label + "' targets (" + target.node_id.value + ", " + target.arg +
              ", wire " + target.param.to_key() +
              ") but no graph param is bound to that wire — the knob moves a value nothing reads. Re-bind it with "
              "bind_macro (which rewrites both sides together) or drop the binding."});
    }
  }
}

// Node id, argument and wire all have to agree; a target with the right wire but another argument
// name does not claim the bind.
bool claimed(const TovixSpec& spec, const spec::SpecNodeId& node, std::string_view arg,
             const wire::SlotWire& wire) {
  for (const spec::ControlBinding& binding : spec.controls.bindings) {
    for (const spec::ParamTarget& target : binding.targets) {
      if (target.node_id == node && target.arg == arg && target.param == wire) return true;
    }
  }
  return false;
}

// The reverse of dead_knobs: it starts from the binds in the graphs and looks for a control behind
// each. It examines arguments, not route depths bound to a wire.
void orphan_binds(const TovixSpec& spec, std::vector<Diagnostic>& out) {
  for (const spec::NodeSpec& node : spec.graph.nodes) {
    if (node.type != spec::NodeType::DspGraph || !node.dsp) continue;
    for (const ng::Node* leaf : all_graph_leaves(*node.dsp)) {
      for (const auto& [arg, state] : leaf->args) {
        if (!state.wire || claimed(spec, node.id, arg.name(), *state.wire)) continue;
        const std::string name(arg.name());
        out.push_back(Diagnostic{
            gc::Rule::OrphanBind, gc::Loc{gc::Loc::Arg{leaf->id, dsp_ir::ArgName(name)}},
            gc::Severity::Warning, gc::FixHint{gc::FixHint::None{}},
            "graph param " + std::string(leaf->op.name()) + "." + name + " is bound to wire '" +
                state.wire->to_key() +
                "' but no control binding claims it — the param follows a host slot no knob owns (the "
                "stranded-leaf class behind the idle-drone bug). unbind_macro the slot or re-bind it properly."});
      }
    }
  }
}

}  // namespace

// Top-level nodes come first, then each rack's body in rack order. The pointers refer to the
// graph's own elements, so adding or removing nodes can leave them dangling.
std::vector<const ng::Node*> all_graph_leaves(const ng::NodeGraph& graph) {
  std::vector<const ng::Node*> out;
  for (const ng::Node& n : graph.nodes) out.push_back(&n);
  for (const ng::Rack& r : graph.racks) {
    for (const ng::Node& n : r.body.nodes) out.push_back(&n);
  }
  return out;
}

std::vector<const ng::Edge*> all_graph_edges(const ng::NodeGraph& graph) {
  std::vector<const ng::Edge*> out;
  for (const ng::Edge& e : graph.edges) out.push_back(&e);
  for (const ng::Rack& r : graph.racks) {
    for (const ng::Edge& e : r.body.edges) out.push_back(&e);
  }
  return out;
}

// `voices` only fills the message, where 8 gives "compiles 8×"; whether the count calls for a
// warning is decided by graph_diagnostics.
std::vector<Diagnostic> global_fx_in_voice_warnings(const ng::NodeGraph& voice,
                                                    std::uint32_t voices) {
  std::vector<Diagnostic> out;
  const std::string n = std::to_string(voices);
  for (const ng::Node& node : voice.nodes) {
    if (node.op->placement != dsp_ir::Placement::Global) continue;
    const std::string op(node.op.name());
    out.push_back(Diagnostic{
        gc::Rule::GlobalFxInVoice, gc::Loc{gc::Loc::Node{node.id}}, gc::Severity::Warning,
        gc::FixHint{gc::FixHint::MoveToMasterFx{op}},
        "'" + op + "' is a global effect in the per-note VOICE graph — with this synth's " + n +
            " voice/unison copies it compiles " + n + "× (expensive, and " + n +
            " separate tails smear vs. one shared space). Move it to the shared master FX section: re-add it with "
            "target=\"master\" (runs ONCE on the summed voices), then remove it from the voice."});
  }
  return out;
}

DiagnosticLists graph_diagnostics(const TovixSpec& spec) {
  // Stands in for a missing voice graph, so the checks below need no null test and still run, on a
  // default graph.
  static const ng::NodeGraph empty;
  const ng::NodeGraph* voice_graph = first_graph(spec, GraphTarget::Voice);
  const ng::NodeGraph& voice = voice_graph != nullptr ? *voice_graph : empty;

  gc::Errors records = gc::validate_graph_typed(voice);
  knob_resonance(spec, voice, records);
  // Notices join the validator's records before the split, so both are sorted into errors and
  // warnings by the same rule. The gate is taken as present exactly when the spec has a synth
  // section.
  gc::Errors notices = gc::repair_notices(voice, spec.synth ? gc::Gate::Present : gc::Gate::Absent);
  records.insert(records.end(), std::make_move_iterator(notices.begin()),
                 std::make_move_iterator(notices.end()));
  DiagnosticLists lists = gc::split_diagnostics(records);

  // An absent master adds nothing, whereas an absent voice graph is still checked as an empty one.
  // The master's repair notices use an absent gate even for an instrument.
  if (const ng::NodeGraph* master = first_graph(spec, GraphTarget::Master)) {
    gc::Errors master_records = gc::validate_graph_typed(*master);
    gc::Errors master_notices = gc::repair_notices(*master, gc::Gate::Absent);
    master_records.insert(master_records.end(), std::make_move_iterator(master_notices.begin()),
                          std::make_move_iterator(master_notices.end()));
    auto [errors, warnings] = gc::split_diagnostics(master_records);
    append(lists.first, std::move(errors));
    append(lists.second, std::move(warnings));
  }

  if (spec.synth) {
    const std::uint32_t voices = spec.synth->effective_voices();
    // With one voice the op is not multiplied, so the warning starts at two.
    if (voices >= 2) append(lists.second, global_fx_in_voice_warnings(voice, voices));
  }

  // Both compare the control bindings with the spec's graphs, and both add warnings only, so
  // neither can turn up among the errors.
  dead_knobs(spec, lists.second);
  orphan_binds(spec, lists.second);
  return lists;
}

json::Json with_diagnostics(json::Json value, const TovixSpec& spec) {
  auto [errors, warnings] = graph_diagnostics(spec);
  // A value that is not an object is dropped and replaced by an empty object, as the two lists
  // have to be stored as members.
  json::Json out = value.is_object() ? std::move(value) : json::Json::object();
  // Errors go under `diagnostics`; a member of that name, or `warnings`, already in the value is
  // overwritten.
  out["diagnostics"] = json::to_value(errors);
  out["warnings"] = json::to_value(warnings);
  return out;
}

}  // namespace tovix::frontier_builder
