// list_node_ops, graph_inspect and graph_validate.
#include "tovix/frontier_builder/tools/graph_read.hpp"

#include "tovix/graph_compile/validate.hpp"

namespace tovix::frontier_builder {

namespace gc = tovix::graph_compile;
namespace ng = tovix::node_graph;

// Builds the text form of an op's signal from its static definition. Fields with nothing to say
// stay at their default, and the descriptor at the end of this file drops those from the JSON, so
// a source with no idle value and Neutral dc shows only `emits`.
SignalDescription SignalDescription::of(const dsp_ir::LeafOpDef& op) {
  const dsp_ir::OpSignal& s = op.signal;
  SignalDescription out;
  out.emits = std::string(dsp_ir::name_of(s.emits));
  // An op with zero inputs has no audio inlet, so an acceptance rule for it would mislead. The
  // field is left unset instead.
  if (op.inputs != 0) out.audio_inlet = std::string(dsp_ir::name_of(s.audio_inlet));
  if (s.idle) out.idle = dsp_ir::idle_text(*s.idle);
  // Neutral is the one case left out, so a missing `dc` in the output has to be read as Neutral.
  if (s.dc != dsp_ir::DcBehavior::Neutral) out.dc = std::string(dsp_ir::name_of(s.dc));
  return out;
}

// ---- list_node_ops ----

ListNodeOpsOutput list_node_ops() {
  ListNodeOpsOutput out;
  out.ops.reserve(dsp_ir::LEAF_OPS.size());
  for (const dsp_ir::LeafOpDef& op : dsp_ir::LEAF_OPS) {
    NodeOpEntry entry;
    entry.op = std::string(op.name);
    // The same zero-inputs test decides `audio_inlet` in SignalDescription::of, so an entry marked
    // as a source never carries an audio acceptance. Change both together.
    entry.is_source = op.inputs == 0;
    for (const ng::Inlet& inlet : gc::inlets_of(op.name)) {
      // A null param pointer marks the audio inlet, which has no argument name of its own. It is
      // listed as the literal "audio", the spelling graph_connect takes for `inlet`. An op with an
      // audio inlet and a `cutoff_hz` param would list "audio" and "cutoff_hz".
      const dsp_ir::ArgName* param = ng::inlet_param(inlet);
      entry.inlets.push_back(param != nullptr ? param->str() : std::string("audio"));
    }
    entry.signal = SignalDescription::of(op);
    entry.doc = std::string(op.description);
    out.ops.push_back(std::move(entry));
  }
  return out;
}

// The schema comes from NoInput, so the guidance on which tool to call next lives only in this
// text. It names other tools, ops and params literally, and must be edited when one of them is
// renamed.
ToolDescription ListNodeOps::description() const {
  return {
      std::string(NAME),
      R"~(List the leaf ops you can place as nodes, each with its INLETS: whether it takes an `audio` input (a 1→1 filter/effect) or is a source (0→1), plus the param inlets you can bake (graph_set_param) or modulate (wire another node's output into them). Each op also reports its `signal`: the domain it EMITS (audio/control/gate/pitch, or passthrough) and, for an audio input, its acceptance (`audio_only` vs `any`) — so you can see up front which sources may drive `audio` vs a param inlet. Call before building. OSCILLATOR CHOICE: place ONE `oscillator` op, then set its sound with `graph_set_source` — the stock analog shapes (sine/saw/square/triangle) are baselines that make patches sound generic, so for the main voice call `list_wavetables` and set a `{"wavetable":{"table":"<name>"}}` source. MOTION: if the request implies movement (evolving, moving, animated, breathing, 'not static', or a genre that lives on motion like acid/wobble/dubstep), pick a `moving` wavetable and wire an LFO or envelope into the oscillator's `position` param — that morphs the TIMBRE itself, a separate motion from any filter sweep. Reach for morph-position modulation by default on sustained/lead/bass voices, not just when the word 'wavetable' appears (see the 'Morph Acid Bass' exemplar).)~",
      input_schema_for<NoInput>()};
}

ToolOutcome ListNodeOps::execute(const json::Json& arguments) const {
  // The handler cannot fail, but the lambda still spells out a std::expected return type so that
  // it has the value-or-error-text shape. Null arguments count as an empty object here, so a call
  // without arguments works.
  return execute_typed<NoInput>(
      NAME, arguments, NullArguments::AsEmptyObject,
      [](NoInput) -> std::expected<ListNodeOpsOutput, std::string> { return list_node_ops(); });
}

// ---- graph_inspect ----

GraphInspectOutput inspect_graph(ng::NodeGraph graph) {
  // The graph arrives by value, so this function may take its vectors apart by moving them.
  // Nothing done here reaches the caller's own object.
  GraphInspectOutput out;
  out.nodes = std::move(graph.nodes);
  out.edges = std::move(graph.edges);
  out.output = graph.output;
  out.racks.reserve(graph.racks.size());
  for (ng::Rack& rack : graph.racks) {
    // Only the name and ports are moved out. The body must stay intact, because its nodes are
    // still read below to fill the member list, which starts empty.
    RackSummary summary{rack.id, std::move(rack.name), std::move(rack.ports), {}};
    summary.members.reserve(rack.body.nodes.size());
    // Only the ids are kept. Ops, params and wires inside the rack are left out of the result,
    // which is what makes the rack appear collapsed.
    for (const ng::Node& node : rack.body.nodes) summary.members.push_back(node.id);
    out.racks.push_back(std::move(summary));
  }
  return out;
}

ToolDescription GraphInspect::description() const {
  return {std::string(NAME),
          "Show a spec's DSP node graph: nodes (id, op, baked params, host binds), edges (wires), "
          "and the chosen "
          "output. Racks are shown COLLAPSED under `racks` — each with its id, name, published "
          "ports, and member "
          "(body leaf) ids — not as a full inner-graph dump. Input: {spec_id}.",
          input_schema_for<SpecIdInput>()};
}

ToolOutcome GraphInspect::execute(const json::Json& arguments) const {
  return execute_typed<SpecIdInput>(
      NAME, arguments, NullArguments::AsEmptyObject, [this](SpecIdInput in) {
        // Control passes inward: the spec is looked up in the store by id, its graph for the fixed
        // Voice target is picked out, and inspect_graph turns that graph into the output. The
        // input has no `target`, so the master graph cannot be chosen here.
        return read_spec_typed(store_, in.spec_id,
                               read_graph_typed(GraphTarget::Voice, inspect_graph));
      });
}

// ---- graph_validate ----

GraphValidateOutput graph_validation(const ng::NodeGraph& graph) {
  // The validator's findings are split into two lists, and only the first decides `ok`. With no
  // errors and two warnings the result is ok = true, empty `errors` and `diagnostics`, and two
  // `warnings`.
  auto [errors, warnings] = gc::split_diagnostics(gc::validate_graph_typed(graph));
  GraphValidateOutput out;
  out.errors.reserve(errors.size());
  // Each message is copied, so `errors` and `diagnostics` have the same length and order. Entry i
  // of one describes the same problem as entry i of the other.
  for (const Diagnostic& d : errors) out.errors.push_back(d.message);
  out.ok = out.errors.empty();
  // This move has to follow the loop above. Moving first would leave `errors` empty, and a broken
  // graph would then be reported with ok = true.
  out.diagnostics = std::move(errors);
  out.warnings = std::move(warnings);
  return out;
}

ToolDescription GraphValidate::description() const {
  return {std::string(NAME),
          "Check a spec's graph is buildable (ops valid, inlets correct, output set + its audio "
          "path complete; a "
          "single feedback loop is allowed). Returns {ok, errors:[strings], "
          "diagnostics:[{rule,loc,severity,hint,message}], warnings:[…]} — diagnostics carry typed "
          "fix hints; "
          "warnings (e.g. out-of-range values) don't block. Input: {spec_id}. compile_check does "
          "the deeper "
          "Net-compile check.",
          input_schema_for<SpecIdInput>()};
}

ToolOutcome GraphValidate::execute(const json::Json& arguments) const {
  return execute_typed<SpecIdInput>(
      NAME, arguments, NullArguments::AsEmptyObject, [this](SpecIdInput in) {
        return read_spec_typed(store_, in.spec_id,
                               read_graph_typed(GraphTarget::Voice, [](ng::NodeGraph graph) {
                                 // graph_validation has no failure return. A graph that cannot be
                                 // built is still a normal result with ok = false, not a tool
                                 // error.
                                 return graph_validation(graph);
                               }));
      });
}

}  // namespace tovix::frontier_builder

namespace tovix::json {

using namespace frontier_builder;  // NOLINT: the records below

// The descriptor is a function-local static, built on the first call and reused afterwards, so the
// returned reference stays valid between calls. The other descriptors follow the same pattern.
const Descriptor<SignalDescription>& Describe<SignalDescription>::get() {
  static const auto d = Record<SignalDescription>(
      "SignalDescription", {
                               field("emits", &SignalDescription::emits),
                               field("audio_inlet", &SignalDescription::audio_inlet).omit_default(),
                               field("idle", &SignalDescription::idle).omit_default(),
                               field("dc", &SignalDescription::dc).omit_default(),
                           });
  return d;
}

const Descriptor<NodeOpEntry>& Describe<NodeOpEntry>::get() {
  static const auto d =
      Record<NodeOpEntry>("NodeOpEntry", {
                                             field("op", &NodeOpEntry::op),
                                             field("is_source", &NodeOpEntry::is_source),
                                             field("inlets", &NodeOpEntry::inlets),
                                             field("signal", &NodeOpEntry::signal),
                                             field("doc", &NodeOpEntry::doc),
                                         });
  return d;
}

const Descriptor<ListNodeOpsOutput>& Describe<ListNodeOpsOutput>::get() {
  static const auto d =
      Record<ListNodeOpsOutput>("ListNodeOpsOutput", {field("ops", &ListNodeOpsOutput::ops)});
  return d;
}

const Descriptor<RackSummary>& Describe<RackSummary>::get() {
  // `members` has no omission rule, so an empty rack still shows an empty list, while an empty
  // name or port list disappears from the output.
  static const auto d = Record<RackSummary>(
      "RackSummary",
      {
          field("id", &RackSummary::id),
          field("name", &RackSummary::name).omit_default(),
          field("ports", &RackSummary::ports).omit_if(&std::vector<node_graph::ControlPort>::empty),
          field("members", &RackSummary::members),
      });
  return d;
}

const Descriptor<GraphInspectOutput>& Describe<GraphInspectOutput>::get() {
  static const auto d = Record<GraphInspectOutput>(
      "GraphInspectOutput",
      {
          field("nodes", &GraphInspectOutput::nodes),
          field("edges", &GraphInspectOutput::edges),
          field("output", &GraphInspectOutput::output),
          field("racks", &GraphInspectOutput::racks).omit_if(&std::vector<RackSummary>::empty),
      });
  return d;
}

// No field is omitted here, so a clean graph still reports its three lists as empty. A reader can
// test `ok` without first checking which keys exist.
const Descriptor<GraphValidateOutput>& Describe<GraphValidateOutput>::get() {
  static const auto d = Record<GraphValidateOutput>(
      "GraphValidateOutput", {
                                 field("ok", &GraphValidateOutput::ok),
                                 field("errors", &GraphValidateOutput::errors),
                                 field("diagnostics", &GraphValidateOutput::diagnostics),
                                 field("warnings", &GraphValidateOutput::warnings),
                             });
  return d;
}

}  // namespace tovix::json
