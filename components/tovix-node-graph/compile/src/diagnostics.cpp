// Messages, locations, hints and JSON forms of the graph compiler's findings.
#include "tovix/graph_compile/diagnostics.hpp"

#include <array>

#include "tovix/json/json.hpp"

namespace tovix::graph_compile {

namespace {

using E = TovixError;

// The position of each string is its Rule value, so this list must follow the enum's order
// exactly. A new rule needs its string at the matching place, since a shifted entry would rename
// every rule after it in the JSON as well.
constexpr std::array<std::string_view, RULE_COUNT> RULE_IDS = {
    "edge_from_missing",
    "edge_to_missing",
    "audio_inlet_on_source",
    "unknown_param_inlet",
    "no_output",
    "output_missing",
    "dangling_audio_input",
    "cross_domain_wire",
    "required_arg_missing",
    "arg_out_of_range",
    "arg_type_mismatch",
    "arg_not_bindable",
    "param_fed_by_raw_input",
    "struct_arg_missing",
    "struct_arg_malformed",
    "enum_arg_invalid",
    "resonant_self_oscillation",
    "host_zeroable_amp_gate",
    "modulation_feedback",
    "coupled_feedback_loop",
    "multi_entry_loop",
    "loop_tail_ambiguous",
    "external_signal_into_loop",
    "loop_tapped_mid_loop",
    "output_inside_loop",
    "feedback_arity",
    "inserted_amp_terminus",
    "inserted_dc_block",
    "inserted_feedback_leak",
    "stereo_folded_to_mono",
    "bind_unresolved",
    "residual_cycle",
    "net_assembly_error",
    "cpu_relative_negative",
    "rack_nested",
    "rack_output_missing",
    "rack_port_target_missing",
    "rack_duplicate_port",
    "rack_port_unknown",
    "unnamed_module",
    "duplicate_control_name",
    "ungrouped_nodes",
    "global_fx_in_voice",
    "dead_knob",
    "orphan_bind",
};

std::string id(NodeId n) {
  return node_graph::to_string(n);
}

// A source without a node is the graph's own input, which has no id to print.
std::string source_text(const Source& s) {
  if (const auto n = node_graph::source_node(s)) return id(*n);
  return "the graph input";
}

std::string quoted(const ArgName& name) {
  return dsp_ir::debug_string(name);
}

std::string domain_phrase(SignalDomain d) {
  switch (d) {
    case SignalDomain::Audio:
      return "an audio signal";
    case SignalDomain::Control:
      return "a control-rate modulator";
    case SignalDomain::Gate:
      return "a note gate";
    case SignalDomain::Pitch:
      return "a pitch/frequency signal";
  }
  // Reached only for a value outside the four enumerators handled above; it keeps the function
  // from running off its end without a return.
  return "an audio signal";
}

// Merges several lambdas into one callable, so std::visit picks the handler by the type of the
// alternative. The using-declaration brings the call operators of all the bases into one overload
// set; without it the call would be ambiguous.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets the template arguments be deduced from the lambdas in the braces, as closure types have no
// names to write out.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

std::string_view rule_id(Rule rule) noexcept {
  const auto n = static_cast<std::size_t>(rule);
  // A value past the end of the table gives an empty view instead of an out-of-range read.
  return n < RULE_IDS.size() ? RULE_IDS[n] : std::string_view{};
}

std::string_view name_of(Severity severity) noexcept {
  return severity == Severity::Warning ? "warning" : "error";
}

std::string float_text(double value) {
  // The catalogue's idle-value text is exactly this form for a carried number.
  return dsp_ir::idle_text(dsp_ir::IdleValue::of(value));
}

std::string feedback_arity_text(std::uint32_t inputs, std::uint32_t outputs) {
  std::string text = "feedback body must be 1\u21921, got " + std::to_string(inputs) + "\u2192" +
                     std::to_string(outputs);
  // The stereo advice is added only when a count is above one. A 2→2 body gets it, while a 0→1
  // body gets just the first sentence.
  if (inputs > 1 || outputs > 1)
    text +=
        " \u2014 a stereo op (reverb_stereo / pan / widener / ping_pong) can't sit inside a "
        "feedback loop; put it AFTER the loop instead";
  return text;
}

// There is no catch-all handler here, so a new alternative in the variant fails to compile until
// it has a message. All handlers must return the same type, which is why messages made of a bare
// literal are wrapped in std::string.
std::string TovixError::message() const {
  return std::visit(
      Overload{
          [](const E::EdgeFromMissing& e) {
            return "edge into " + id(e.to) + " comes from missing node " + id(e.from);
          },
          [](const E::EdgeToMissing& e) { return "edge targets missing node " + id(e.to); },
          [](const E::AudioInletOnSource& e) {
            return id(e.node) + ": op " + json::debug_quoted(e.op) +
                   " is a source \u2014 it has no audio input to wire";
          },
          [](const E::UnknownParamInlet& e) {
            return id(e.node) + ": op " + json::debug_quoted(e.op) + " has no param " +
                   quoted(e.param) + " to modulate";
          },
          [](const E::NoOutput&) {
            return std::string("no output is set \u2014 call set_output to mark the final node");
          },
          [](const E::OutputMissing& e) { return "output node " + id(e.node) + " doesn't exist"; },
          [](const E::DanglingAudioInput& e) {
            return id(e.node) + " (" + e.op +
                   "): its audio input isn't connected \u2014 wire a signal into it";
          },
          [](const E::CrossDomainWire& e) {
            // The source may be a node or the graph input, so it goes through source_text instead
            // of id.
            return id(e.to) + " (" + e.op + "): " + source_text(e.source) + " is " +
                   domain_phrase(e.domain) +
                   " wired into an audio input \u2014 a modulator can't be summed into the audio "
                   "path. Wire it into a parameter inlet instead (or place an explicit "
                   "converter).";
          },
          [](const E::RequiredArgMissing& e) {
            return id(e.node) + ": leaf op missing required arg " + quoted(e.arg);
          },
          [](const E::ArgOutOfRange& e) {
            // The value and both limits go through the same formatter, so equal numbers read alike
            // in the text.
            return id(e.node) + ": leaf op arg " + quoted(e.arg) + " out of range \u2014 got " +
                   float_text(e.value) + ", expected [" + float_text(e.min) + ", " +
                   float_text(e.max) + "]";
          },
          [](const E::ArgTypeMismatch& e) {
            return id(e.node) + ": arg " + quoted(e.arg) + " has the wrong type";
          },
          [](const E::ArgNotBindable& e) {
            return id(e.node) + ": arg " + quoted(e.arg) +
                   " isn't bindable \u2014 it's a construction-time setting";
          },
          [](const E::ParamFedByRawInput& e) {
            return id(e.node) + ": param " + quoted(e.arg) +
                   " can't be fed by the raw input \u2014 wire a generator into it";
          },
          [](const E::StructArgMissing& e) {
            return id(e.node) + ": missing required struct arg " + quoted(e.arg);
          },
          [](const E::StructArgMalformed& e) {
            return id(e.node) + ": struct arg " + quoted(e.arg) + " is malformed \u2014 expected a " +
                   e.expected;
          },
          [](const E::EnumArgInvalid& e) {
            return id(e.node) + ": arg " + quoted(e.arg) + " isn't a valid choice";
          },
          [](const E::ResonantSelfOscillation& e) {
            const std::string t = float_text(e.threshold);
            // With a bound argument the value is the knob's maximum, so the advice is to cap the
            // knob. Otherwise it is the argument's own setting, and the advice is to lower that.
            if (e.bound)
              return id(e.node) + " (" + e.op + "): " + quoted(e.arg) +
                     " is bound to a knob whose max (" + float_text(e.value) +
                     ") reaches the self-oscillation threshold " + t +
                     " \u2014 at idle the filter can drone with no input. Cap the knob's max "
                     "below " +
                     t + ".";
            return id(e.node) + " (" + e.op + "): resonance " + quoted(e.arg) + "=" +
                   float_text(e.value) + " \u2265 self-oscillation threshold " + t +
                   " \u2014 the filter can emit a tone with NO input (idle drone). Lower it below " +
                   t + " unless the self-oscillation is intentional.";
          },
          [](const E::HostZeroableAmpGate& e) {
            return id(e.from) + " \u2192 " + id(e.to) + "." + e.param.str() +
                   ": the host can zero this depth and mute the synth; leave the env\u2192VCA "
                   "amount as const full depth";
          },
          [](const E::ModulationFeedback& e) {
            // Names both ends of the route: the node that feeds back, then the node it feeds into.
            // The location uses the second.
            return "modulation feedback: " + id(e.node) + " feeds back into " + id(e.into);
          },
          [](const E::CoupledFeedbackLoop&) { return std::string("coupled feedback loop"); },
          [](const E::MultiEntryLoop&) {
            return std::string("feedback loop has multiple entry points");
          },
          [](const E::LoopTailAmbiguous&) {
            return std::string("feedback loop tail is ambiguous");
          },
          [](const E::ExternalSignalIntoLoop&) {
            return std::string("an external signal feeds into the middle of a feedback loop");
          },
          [](const E::LoopTappedMidLoop&) {
            return std::string("a feedback loop is tapped mid-loop");
          },
          [](const E::OutputInsideLoop& e) {
            // The tail is named because it is also where the fix hint suggests moving the output.
            return "the output sits inside a feedback loop (tail " + id(e.tail) + ")";
          },
          [](const E::FeedbackArity& e) { return feedback_arity_text(e.inputs, e.outputs); },
          [](const E::InsertedAmpTerminus& e) {
            // The notice lists the chain in signal order, envelope then amplifier then output,
            // using the ids of the inserted nodes.
            return "auto-inserted a gated amp terminus: " + id(e.env) + " (amp envelope) \u2192 " +
                   id(e.vca) +
                   " (vca) \u2192 output, so the voice falls silent at note-off by construction";
          },
          [](const E::InsertedDcBlock& e) {
            // Names the accumulating op first and the new blocker second, in the order the signal
            // passes through them.
            return "auto-inserted a DC blocker: " + id(e.source) +
                   " (DC-accumulating op) \u2192 " + id(e.dcblock) +
                   " (dcblock) \u2192 its consumers, so the accumulator's output is DC-free by "
                   "construction";
          },
          [](const E::InsertedFeedbackLeak& e) {
            // Here the first node is the loop's tail. The blocker sits between it and its
            // consumers, including the edge that closes the loop.
            return "auto-inserted a feedback-loop DC leak: " + id(e.tail) + " (loop tail) \u2192 " +
                   id(e.dcblock) +
                   " (dcblock) \u2192 the loop, so DC can't build up round the loop by "
                   "construction";
          },
          [](const E::StereoFoldedToMono& e) {
            return "stereo op " + json::debug_quoted(e.op) + " (" + id(e.node) +
                   ") feeds a mono signal inlet \u2014 mono-folded to fit (its stereo image is "
                   "collapsed); move it to a stereo/master context if width matters";
          },
          [](const E::BindUnresolved& e) {
            // The leaf factory's wording for the same failure, naming the unit library's cell.
            return "arg is bound to slot " + json::debug_quoted(e.slot) +
                   " but no `SharedCell` was registered for that slot";
          },
          [](const E::ResidualCycle&) {
            return std::string("the graph still has an unresolved cycle");
          },
          [](const E::NetAssemblyError& e) { return "net composition rejected: " + e.message; },
          [](const E::CpuRelativeNegative&) {
            return std::string("relative CPU estimate went negative");
          },
          [](const E::RackNested& e) {
            return "rack " + id(e.rack) +
                   " nests another rack \u2014 v1 racks are depth-1 (body.racks must be empty)";
          },
          [](const E::RackOutputMissing& e) {
            return "rack " + id(e.rack) +
                   " is used as an audio source or output but its body has no output set";
          },
          [](const E::RackPortTargetMissing& e) {
            // Prints the rack and its published port, then the inner node and argument that the
            // port fails to reach.
            return "rack " + id(e.rack) + " port " + node_graph::debug_string(e.port) +
                   " targets " + id(e.node) + "." + quoted(e.arg) +
                   ", which doesn't resolve inside the rack body";
          },
          [](const E::RackDuplicatePort& e) {
            return "rack " + id(e.rack) + " publishes port " + node_graph::debug_string(e.port) +
                   " more than once";
          },
          [](const E::RackPortUnknown& e) {
            return "a param wire into rack " + id(e.rack) + " names port " +
                   node_graph::debug_string(e.port) + ", which the rack doesn't publish";
          },
      },
      data);
}

// Gives the place a finding should be shown at. Some locations name an id that isn't in the graph,
// as with a missing edge target or a missing output, so a reader must be ready for a failed
// lookup.
Loc TovixError::loc() const {
  using L = Loc;
  // These helpers return a complete Loc because std::visit needs one common return type from all
  // handlers. Handlers that use them capture by reference, and the others need no capture.
  const auto node = [](NodeId n) { return Loc{L::Node{n}}; };
  const auto arg = [](NodeId n, const ArgName& a) { return Loc{L::Arg{n, a}}; };
  return std::visit(
      Overload{
          [](const E::EdgeFromMissing& e) {
            // The location keeps the missing source id, so the edge can be matched even though no
            // such node exists.
            return Loc{L::Edge{Source(e.from), e.to, node_graph::AudioInlet{}}};
          },
          [&](const E::EdgeToMissing& e) { return node(e.to); },
          [&](const E::AudioInletOnSource& e) { return node(e.node); },
          [&](const E::UnknownParamInlet& e) { return arg(e.node, e.param); },
          [](const E::NoOutput&) { return Loc{L::Graph{}}; },
          [](const E::OutputMissing& e) { return Loc{L::Output{e.node}}; },
          [&](const E::DanglingAudioInput& e) { return node(e.node); },
          [](const E::CrossDomainWire& e) {
            // This finding is about a wire into an audio input, so the audio inlet is the right
            // one by definition.
            return Loc{L::Edge{e.source, e.to, node_graph::AudioInlet{}}};
          },
          [&](const E::RequiredArgMissing& e) { return arg(e.node, e.arg); },
          [&](const E::ArgOutOfRange& e) { return arg(e.node, e.arg); },
          [&](const E::ArgTypeMismatch& e) { return arg(e.node, e.arg); },
          [&](const E::ArgNotBindable& e) { return arg(e.node, e.arg); },
          [&](const E::ParamFedByRawInput& e) { return arg(e.node, e.arg); },
          [&](const E::StructArgMissing& e) { return arg(e.node, e.arg); },
          [&](const E::StructArgMalformed& e) { return arg(e.node, e.arg); },
          [&](const E::EnumArgInvalid& e) { return arg(e.node, e.arg); },
          [&](const E::ResonantSelfOscillation& e) { return arg(e.node, e.arg); },
          [](const E::HostZeroableAmpGate& e) {
            // The inlet is built from the parameter, which tells this modulation wire apart from
            // an audio edge between the same two nodes.
            return Loc{L::Edge{Source(e.from), e.to, Inlet(e.param)}};
          },
          [&](const E::ModulationFeedback& e) { return node(e.into); },
          [](const E::OutputInsideLoop& e) { return Loc{L::Output{e.tail}}; },
          [](const E::InsertedAmpTerminus& e) { return Loc{L::Output{e.vca}}; },
          [&](const E::InsertedDcBlock& e) { return node(e.dcblock); },
          [&](const E::InsertedFeedbackLeak& e) { return node(e.dcblock); },
          [&](const E::StereoFoldedToMono& e) { return node(e.node); },
          [&](const E::RackNested& e) { return node(e.rack); },
          [&](const E::RackOutputMissing& e) { return node(e.rack); },
          [&](const E::RackPortTargetMissing& e) { return arg(e.node, e.arg); },
          [&](const E::RackDuplicatePort& e) { return node(e.rack); },
          [&](const E::RackPortUnknown& e) { return node(e.rack); },
          // Loop shapes, arity, compile failures and the CPU estimate point at the whole graph.
          [](const auto&) { return Loc{L::Graph{}}; },
      },
      data);
}

// Suggests one machine-readable repair for a finding. The hint is plain data built from the
// finding's fields, and nothing is applied to a graph here.
FixHint TovixError::fix_hint() const {
  using H = FixHint;
  return std::visit(
      Overload{
          [](const E::UnknownParamInlet& e) { return H{H::RemoveParamWire{e.node, e.param}}; },
          [](const E::NoOutput&) { return H{H::SetOutput{}}; },
          [](const E::OutputMissing&) { return H{H::SetOutput{}}; },
          [](const E::DanglingAudioInput& e) { return H{H::WireAudioInto{e.node}}; },
          [](const E::CrossDomainWire& e) { return H{H::RewireToParamInlet{e.source, e.to}}; },
          [](const E::RequiredArgMissing& e) { return H{H::SetArg{e.node, e.arg}}; },
          [](const E::ArgOutOfRange& e) {
            // Carries the argument's own limits, the same two numbers the message prints.
            return H{H::SetArgInRange{e.node, e.arg, e.min, e.max}};
          },
          [](const E::ArgTypeMismatch& e) { return H{H::SetArg{e.node, e.arg}}; },
          [](const E::ArgNotBindable& e) { return H{H::UseBindableArg{e.node, e.arg}}; },
          [](const E::ParamFedByRawInput& e) {
            return H{H::InsertGeneratorBeforeParam{e.node, e.arg}};
          },
          [](const E::StructArgMissing& e) { return H{H::SetStructArg{e.node, e.arg, "struct"}}; },
          [](const E::StructArgMalformed& e) {
            return H{H::SetStructArg{e.node, e.arg, e.expected}};
          },
          [](const E::EnumArgInvalid& e) { return H{H::SetArg{e.node, e.arg}}; },
          [](const E::ResonantSelfOscillation& e) {
            // The range runs from 0 up to the threshold, which the message asks the setting to
            // stay below. For a bound argument the message applies this to the knob's maximum.
            return H{H::SetArgInRange{e.node, e.arg, 0.0, e.threshold}};
          },
          [](const E::ModulationFeedback&) { return H{H::SplitFeedbackLoop{}}; },
          [](const E::CoupledFeedbackLoop&) { return H{H::SplitFeedbackLoop{}}; },
          [](const E::MultiEntryLoop&) { return H{H::SplitFeedbackLoop{}}; },
          [](const E::LoopTailAmbiguous&) { return H{H::SplitFeedbackLoop{}}; },
          [](const E::ExternalSignalIntoLoop&) { return H{H::SplitFeedbackLoop{}}; },
          [](const E::LoopTappedMidLoop&) { return H{H::SplitFeedbackLoop{}}; },
          [](const E::OutputInsideLoop& e) { return H{H::SetOutputToLoopTail{e.tail}}; },
          [](const E::CpuRelativeNegative&) { return H{H::Reduce{"cpu"}}; },
          [](const auto&) { return H{H::None{}}; },
      },
      data);
}

Diagnostic to_diagnostic(const TovixError& error) {
  // The values are given by position, so their order must match the members of Diagnostic: rule,
  // location, severity, hint, message.
  return Diagnostic{error.rule(), error.loc(), error.severity(), error.fix_hint(),
                    error.message()};
}

// The first list holds errors and the second holds warnings. Each keeps the order of the input, so
// an error, a warning and another error split into two and one.
std::pair<std::vector<Diagnostic>, std::vector<Diagnostic>> split_diagnostics(
    const Errors& errors) {
  std::pair<std::vector<Diagnostic>, std::vector<Diagnostic>> out;
  for (const TovixError& e : errors)
    (e.is_warning() ? out.second : out.first).push_back(to_diagnostic(e));
  return out;
}

// Keeps warnings as well as errors, one text for each finding in the same order. Use
// error_messages when warnings must not count.
std::vector<std::string> messages(const Errors& errors) {
  std::vector<std::string> out;
  out.reserve(errors.size());
  for (const TovixError& e : errors) out.push_back(e.message());
  return out;
}

// An empty result means there were no errors, though warnings may still have been found.
std::vector<std::string> error_messages(const Errors& errors) {
  std::vector<std::string> out;
  for (const TovixError& e : errors)
    if (!e.is_warning()) out.push_back(e.message());
  return out;
}

std::vector<std::string> loop_messages(const Errors& errors) {
  std::vector<std::string> out;
  for (const TovixError& e : errors) {
    const auto n = static_cast<unsigned>(e.rule());
    // The bounds are positions in the rule table: 18 is modulation_feedback and 24 is
    // output_inside_loop. The arity rule at 25 is left out. Adding or moving a rule before or
    // within this range means these numbers must change too.
    if (n >= 18 && n <= 24) out.push_back(e.message());
  }
  return out;
}

// False for an empty list and for one that holds only warnings, so notices never block a caller
// that tests this.
bool has_errors(const Errors& errors) noexcept {
  for (const TovixError& e : errors)
    if (!e.is_warning()) return true;
  return false;
}

}  // namespace tovix::graph_compile

namespace tovix::json {

namespace gc = tovix::graph_compile;

// The JSON names are taken from rule_id, so the table above is the single place where they are
// spelled. The descriptor is built on the first call and then shared, and C++ makes that first
// initialisation of a local static thread-safe.
const Descriptor<gc::Rule>& Describe<gc::Rule>::get() {
  static const auto d = [] {
    std::vector<EnumName<gc::Rule>> names;
    for (std::size_t i = 0; i < gc::RULE_COUNT; ++i)
      names.push_back({static_cast<gc::Rule>(i), gc::rule_id(static_cast<gc::Rule>(i))});
    return Enum<gc::Rule>("Rule", std::move(names));
  }();
  return d;
}

const Descriptor<gc::Severity>& Describe<gc::Severity>::get() {
  // These spellings repeat the ones in name_of, so a change to one must be made in the other to
  // keep text and JSON alike.
  static const auto d = Enum<gc::Severity>("Severity", {
                                                           {gc::Severity::Error, "error"},
                                                           {gc::Severity::Warning, "warning"},
                                                       });
  return d;
}

const Descriptor<gc::Loc::Data>& Describe<gc::Loc::Data>::get() {
  using L = gc::Loc;
  // The case name tags which alternative is held, and its fields sit under that name. A unit case
  // gives just a name, with no member pointer to tie it to a type, so treat the order of the cases
  // as significant.
  static const auto d = externally_tagged<L::Data>(
      "Loc", unit_case("graph"), struct_case("node", field("id", &L::Node::id)),
      struct_case("arg", field("id", &L::Arg::id), field("arg", &L::Arg::arg)),
      struct_case("edge", field("from", &L::Edge::from), field("to", &L::Edge::to),
                  field("inlet", &L::Edge::inlet)),
      struct_case("output", field("id", &L::Output::id)),
      struct_case("module", field("node", &L::Module::node), field("module", &L::Module::module)));
  return d;
}

const Descriptor<gc::FixHint::Data>& Describe<gc::FixHint::Data>::get() {
  using H = gc::FixHint;
  // Tags and field names here are the external form of the hints, so renaming one changes the JSON
  // even when the C++ member keeps its name. Several cases have no fields and are told apart by
  // their names alone.
  static const auto d = externally_tagged<H::Data>(
      "FixHint", unit_case("call_list_node_ops"), unit_case("set_output"),
      struct_case("wire_audio_into", field("id", &H::WireAudioInto::id)),
      struct_case("remove_param_wire", field("id", &H::RemoveParamWire::id),
                  field("arg", &H::RemoveParamWire::arg)),
      struct_case("set_arg_in_range", field("id", &H::SetArgInRange::id),
                  field("arg", &H::SetArgInRange::arg), field("min", &H::SetArgInRange::min),
                  field("max", &H::SetArgInRange::max)),
      struct_case("set_arg", field("id", &H::SetArg::id), field("arg", &H::SetArg::arg)),
      struct_case("set_struct_arg", field("id", &H::SetStructArg::id),
                  field("arg", &H::SetStructArg::arg), field("shape", &H::SetStructArg::shape)),
      struct_case("insert_generator_before_param", field("id", &H::InsertGeneratorBeforeParam::id),
                  field("arg", &H::InsertGeneratorBeforeParam::arg)),
      struct_case("rewire_to_param_inlet", field("from", &H::RewireToParamInlet::from),
                  field("to", &H::RewireToParamInlet::to)),
      struct_case("set_output_to_loop_tail", field("tail", &H::SetOutputToLoopTail::tail)),
      unit_case("split_feedback_loop"),
      struct_case("use_bindable_arg", field("id", &H::UseBindableArg::id),
                  field("arg", &H::UseBindableArg::arg)),
      struct_case("reduce", field("what", &H::Reduce::what)),
      struct_case("set_module_name", field("node", &H::SetModuleName::node),
                  field("module", &H::SetModuleName::module),
                  field("current", &H::SetModuleName::current)),
      struct_case("move_to_master_fx", field("op", &H::MoveToMasterFx::op)), unit_case("none"));
  return d;
}

const Descriptor<gc::Loc>& Describe<gc::Loc>::get() {
  // Loc is written as its inner variant, with no extra object around it. Reading can't fail at
  // this step, since any variant that was parsed makes a Loc; the expected return type is there
  // for the converter's signature.
  static const auto d = via<gc::Loc, gc::Loc::Data>(
      "", [](gc::Loc::Data v) -> std::expected<gc::Loc, std::string> { return gc::Loc{v}; },
      [](const gc::Loc& l) { return l.data; });
  return d;
}

const Descriptor<gc::FixHint>& Describe<gc::FixHint>::get() {
  // Works as for Loc: the wrapper disappears in the JSON and any parsed variant is accepted.
  static const auto d = via<gc::FixHint, gc::FixHint::Data>(
      "",
      [](gc::FixHint::Data v) -> std::expected<gc::FixHint, std::string> {
        return gc::FixHint{v};
      },
      [](const gc::FixHint& h) { return h.data; });
  return d;
}

const Descriptor<gc::Diagnostic>& Describe<gc::Diagnostic>::get() {
  using D = gc::Diagnostic;
  // The rule, location, severity and hint use their own descriptors above, so this record only
  // names the fields. The key for the fix hint is "hint".
  static const auto d = Record<D>("Diagnostic", {
                                                    field("rule", &D::rule),
                                                    field("loc", &D::loc),
                                                    field("severity", &D::severity),
                                                    field("hint", &D::hint),
                                                    field("message", &D::message),
                                                });
  return d;
}

}  // namespace tovix::json
