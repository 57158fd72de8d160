/*
 * Pins the exact output of the diagnostics: rule ids, messages, locations, hints and severities,
 * both as values and as JSON text. One table holds the expected rows, and a single test sends each
 * row through the error's own accessors and through to_diagnostic, then checks how many variants
 * were covered. The later tests take up what the table doesn't reach: rules without an error
 * variant, the numbers behind the severity masks, the splitting and filtering of lists, and the
 * spelling of numbers. Whole strings are compared, so a change of wording or key order fails here.
 */
#include "tovix/graph_compile/diagnostics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tovix/json/json.hpp"

namespace tovix::graph_compile {
namespace {

using E = TovixError;
namespace json = tovix::json;

NodeId n(std::uint32_t v) {
  return NodeId(v);
}

// One expected row. The loc and hint texts are compared with printed JSON character by character,
// so key order and the spelling of numbers count, not just the meaning.
struct Case {
  TovixError error;
  std::string_view rule;
  std::string message;
  std::string loc;   // JSON text
  std::string hint;  // JSON text
  // Rows that leave this out expect an error; it must agree with is_warning and with the severity
  // in the record.
  bool warning{false};
};

// Serves as an open upper bound. The message of that row prints it as inf, in [0.1, inf], but JSON
// has no infinity, so the hint carries null for max.
const double INF = std::numeric_limits<double>::infinity();

// Two variants have more than one row because their message depends on their values.
// ResonantSelfOscillation words a fixed value and a knob's maximum differently, chosen by its last
// field. FeedbackArity adds the advice about stereo ops for 1→2 but not for 0→1 or 1→1.
std::vector<Case> cases() {
  // Messages show an argument name wrapped in its type name and quotes, while loc and hint carry
  // the bare name.
  const std::string q = "ArgName(\"q\")";
  // The two outputs spell numbers differently: a threshold of 8.0 reads 8 in the message and 8.0
  // in the hint. The location also depends on the variant, not just on the ids it holds:
  // EdgeFromMissing with 9 and 3 points at the edge between them, while ModulationFeedback with 2
  // and 5 points at node 5 alone.
  return {
      {E::EdgeFromMissing{n(9), n(3)}, "edge_from_missing", "edge into n3 comes from missing node n9",
       R"({"edge":{"from":{"node":9},"to":3,"inlet":"audio"}})", R"("none")"},
      {E::EdgeToMissing{n(4)}, "edge_to_missing", "edge targets missing node n4",
       R"({"node":{"id":4}})", R"("none")"},
      {E::AudioInletOnSource{"lfo", n(2)}, "audio_inlet_on_source",
       "n2: op \"lfo\" is a source — it has no audio input to wire", R"({"node":{"id":2}})",
       R"("none")"},
      {E::UnknownParamInlet{"lowpass_hz", ArgName("gain"), n(2)}, "unknown_param_inlet",
       "n2: op \"lowpass_hz\" has no param ArgName(\"gain\") to modulate",
       R"({"arg":{"id":2,"arg":"gain"}})", R"({"remove_param_wire":{"id":2,"arg":"gain"}})"},
      {E::NoOutput{}, "no_output", "no output is set — call set_output to mark the final node",
       R"("graph")", R"("set_output")"},
      {E::OutputMissing{n(12)}, "output_missing", "output node n12 doesn't exist",
       R"({"output":{"id":12}})", R"("set_output")"},
      {E::DanglingAudioInput{"lowpass_hz", n(5)}, "dangling_audio_input",
       "n5 (lowpass_hz): its audio input isn't connected — wire a signal into it",
       R"({"node":{"id":5}})", R"({"wire_audio_into":{"id":5}})"},
      {E::CrossDomainWire{"lowpass_hz", Source(n(7)), n(3), SignalDomain::Gate},
       "cross_domain_wire",
       "n3 (lowpass_hz): n7 is a note gate wired into an audio input — a modulator can't be "
       "summed into the audio path. Wire it into a parameter inlet instead (or place an explicit "
       "converter).",
       R"({"edge":{"from":{"node":7},"to":3,"inlet":"audio"}})",
       R"({"rewire_to_param_inlet":{"from":{"node":7},"to":3}})"},
      {E::RequiredArgMissing{ArgName("cutoff_hz"), n(1)}, "required_arg_missing",
       "n1: leaf op missing required arg ArgName(\"cutoff_hz\")",
       R"({"arg":{"id":1,"arg":"cutoff_hz"}})", R"({"set_arg":{"id":1,"arg":"cutoff_hz"}})"},
      {E::ArgOutOfRange{ArgName("q"), std::nan(""), 0.1, INF, n(4)}, "arg_out_of_range",
       "n4: leaf op arg " + q + " out of range — got NaN, expected [0.1, inf]",
       R"({"arg":{"id":4,"arg":"q"}})",
       R"({"set_arg_in_range":{"id":4,"arg":"q","min":0.1,"max":null}})", true},
      {E::ArgTypeMismatch{ArgName("q"), n(4)}, "arg_type_mismatch",
       "n4: arg " + q + " has the wrong type", R"({"arg":{"id":4,"arg":"q"}})",
       R"({"set_arg":{"id":4,"arg":"q"}})"},
      {E::ArgNotBindable{ArgName("unison"), n(4)}, "arg_not_bindable",
       "n4: arg ArgName(\"unison\") isn't bindable — it's a construction-time setting",
       R"({"arg":{"id":4,"arg":"unison"}})", R"({"use_bindable_arg":{"id":4,"arg":"unison"}})"},
      {E::ParamFedByRawInput{ArgName("cutoff_hz"), n(4)}, "param_fed_by_raw_input",
       "n4: param ArgName(\"cutoff_hz\") can't be fed by the raw input — wire a generator into it",
       R"({"arg":{"id":4,"arg":"cutoff_hz"}})",
       R"({"insert_generator_before_param":{"id":4,"arg":"cutoff_hz"}})"},
      {E::StructArgMissing{ArgName("sample"), n(4)}, "struct_arg_missing",
       "n4: missing required struct arg ArgName(\"sample\")", R"({"arg":{"id":4,"arg":"sample"}})",
       R"({"set_struct_arg":{"id":4,"arg":"sample","shape":"struct"}})"},
      {E::StructArgMalformed{ArgName("sync"), "sync_mode", n(4)}, "struct_arg_malformed",
       "n4: struct arg ArgName(\"sync\") is malformed — expected a sync_mode",
       R"({"arg":{"id":4,"arg":"sync"}})",
       R"({"set_struct_arg":{"id":4,"arg":"sync","shape":"sync_mode"}})"},
      {E::EnumArgInvalid{ArgName("mode"), n(4)}, "enum_arg_invalid",
       "n4: arg ArgName(\"mode\") isn't a valid choice", R"({"arg":{"id":4,"arg":"mode"}})",
       R"({"set_arg":{"id":4,"arg":"mode"}})"},
      {E::ResonantSelfOscillation{"lowpass_hz", ArgName("q"), 9.5, 8.0, n(4), false},
       "resonant_self_oscillation",
       "n4 (lowpass_hz): resonance " + q +
           "=9.5 ≥ self-oscillation threshold 8 — the filter can emit a tone with NO input (idle "
           "drone). Lower it below 8 unless the self-oscillation is intentional.",
       R"({"arg":{"id":4,"arg":"q"}})",
       R"({"set_arg_in_range":{"id":4,"arg":"q","min":0.0,"max":8.0}})", true},
      {E::ResonantSelfOscillation{"moog_hz", ArgName("q"), 0.95, 0.9, n(4), true},
       "resonant_self_oscillation",
       "n4 (moog_hz): " + q +
           " is bound to a knob whose max (0.95) reaches the self-oscillation threshold 0.9 — at "
           "idle the filter can drone with no input. Cap the knob's max below 0.9.",
       R"({"arg":{"id":4,"arg":"q"}})",
       R"({"set_arg_in_range":{"id":4,"arg":"q","min":0.0,"max":0.9}})", true},
      {E::HostZeroableAmpGate{ArgName("gain"), n(2), n(3)}, "host_zeroable_amp_gate",
       "n2 → n3.gain: the host can zero this depth and mute the synth; leave the env→VCA amount "
       "as const full depth",
       R"({"edge":{"from":{"node":2},"to":3,"inlet":{"param":"gain"}}})", R"("none")", true},
      {E::ModulationFeedback{n(2), n(5)}, "modulation_feedback",
       "modulation feedback: n2 feeds back into n5", R"({"node":{"id":5}})",
       R"("split_feedback_loop")"},
      {E::CoupledFeedbackLoop{}, "coupled_feedback_loop", "coupled feedback loop", R"("graph")",
       R"("split_feedback_loop")"},
      {E::MultiEntryLoop{}, "multi_entry_loop", "feedback loop has multiple entry points",
       R"("graph")", R"("split_feedback_loop")"},
      {E::LoopTailAmbiguous{}, "loop_tail_ambiguous", "feedback loop tail is ambiguous",
       R"("graph")", R"("split_feedback_loop")"},
      {E::ExternalSignalIntoLoop{}, "external_signal_into_loop",
       "an external signal feeds into the middle of a feedback loop", R"("graph")",
       R"("split_feedback_loop")"},
      {E::LoopTappedMidLoop{}, "loop_tapped_mid_loop", "a feedback loop is tapped mid-loop",
       R"("graph")", R"("split_feedback_loop")"},
      {E::OutputInsideLoop{n(6)}, "output_inside_loop",
       "the output sits inside a feedback loop (tail n6)", R"({"output":{"id":6}})",
       R"({"set_output_to_loop_tail":{"tail":6}})"},
      {E::FeedbackArity{1, 2}, "feedback_arity",
       "feedback body must be 1→1, got 1→2 — a stereo op (reverb_stereo / pan / widener / "
       "ping_pong) can't sit inside a feedback loop; put it AFTER the loop instead",
       R"("graph")", R"("none")"},
      {E::FeedbackArity{0, 1}, "feedback_arity", "feedback body must be 1→1, got 0→1",
       R"("graph")", R"("none")"},
      {E::FeedbackArity{1, 1}, "feedback_arity", "feedback body must be 1→1, got 1→1",
       R"("graph")", R"("none")"},
      {E::InsertedAmpTerminus{n(8), n(7)}, "inserted_amp_terminus",
       "auto-inserted a gated amp terminus: n7 (amp envelope) → n8 (vca) → output, so the voice "
       "falls silent at note-off by construction",
       R"({"output":{"id":8}})", R"("none")", true},
      {E::InsertedDcBlock{n(1), n(9)}, "inserted_dc_block",
       "auto-inserted a DC blocker: n1 (DC-accumulating op) → n9 (dcblock) → its consumers, so "
       "the accumulator's output is DC-free by construction",
       R"({"node":{"id":9}})", R"("none")", true},
      {E::InsertedFeedbackLeak{n(3), n(9)}, "inserted_feedback_leak",
       "auto-inserted a feedback-loop DC leak: n3 (loop tail) → n9 (dcblock) → the loop, so DC "
       "can't build up round the loop by construction",
       R"({"node":{"id":9}})", R"("none")", true},
      {E::StereoFoldedToMono{"reverb_stereo", n(2)}, "stereo_folded_to_mono",
       "stereo op \"reverb_stereo\" (n2) feeds a mono signal inlet — mono-folded to fit (its "
       "stereo image is collapsed); move it to a stereo/master context if width matters",
       R"({"node":{"id":2}})", R"("none")", true},
      {E::BindUnresolved{"macro_01__t0"}, "bind_unresolved",
       "arg is bound to slot \"macro_01__t0\" but no `SharedCell` was registered for that slot",
       R"("graph")", R"("none")"},
      {E::ResidualCycle{}, "residual_cycle", "the graph still has an unresolved cycle", R"("graph")",
       R"("none")"},
      {E::NetAssemblyError{"boom"}, "net_assembly_error", "net composition rejected: boom",
       R"("graph")", R"("none")"},
      {E::CpuRelativeNegative{}, "cpu_relative_negative", "relative CPU estimate went negative",
       R"("graph")", R"({"reduce":{"what":"cpu"}})", true},
      {E::RackNested{n(20)}, "rack_nested",
       "rack n20 nests another rack — v1 racks are depth-1 (body.racks must be empty)",
       R"({"node":{"id":20}})", R"("none")"},
      {E::RackOutputMissing{n(20)}, "rack_output_missing",
       "rack n20 is used as an audio source or output but its body has no output set",
       R"({"node":{"id":20}})", R"("none")"},
      {E::RackPortTargetMissing{PortName("depth"), ArgName("q"), n(20), n(21)},
       "rack_port_target_missing",
       "rack n20 port PortName(\"depth\") targets n21." + q +
           ", which doesn't resolve inside the rack body",
       R"({"arg":{"id":21,"arg":"q"}})", R"("none")"},
      {E::RackDuplicatePort{PortName("depth"), n(20)}, "rack_duplicate_port",
       "rack n20 publishes port PortName(\"depth\") more than once", R"({"node":{"id":20}})",
       R"("none")"},
      {E::RackPortUnknown{PortName("tone"), n(20)}, "rack_port_unknown",
       "a param wire into rack n20 names port PortName(\"tone\"), which the rack doesn't publish",
       R"({"node":{"id":20}})", R"("none")"},
  };
}

// Each row is checked twice, first piece by piece through the accessors and then as the complete
// record. The first pass shows which piece is wrong, the second that to_diagnostic carries all of
// them over.
TEST(Diagnostics, EveryVariantReadsPointsAndHintsAsSpecified) {
  std::set<std::size_t> seen;
  for (const Case& c : cases()) {
    // Adds the rule id to every failure in the loop body; the rows share the same statements, so a
    // failure would otherwise not say which row it came from.
    SCOPED_TRACE(c.rule);
    // Notes which alternative of the variant the row holds. Repeated alternatives collapse in the
    // set, so the final count is of variants, not rows.
    seen.insert(c.error.data.index());
    EXPECT_EQ(rule_id(c.error.rule()), c.rule);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(json::to_text(c.error.loc()), c.loc);
    EXPECT_EQ(json::to_text(c.error.fix_hint()), c.hint);
    EXPECT_EQ(c.error.is_warning(), c.warning);
    const Diagnostic d = to_diagnostic(c.error);
    // Put together by hand to fix the key order: rule, loc, severity, hint, message. The message
    // goes through json::print because it may contain quotes that need escaping, as around lfo;
    // loc and hint are JSON text already.
    EXPECT_EQ(json::to_text(d), "{\"rule\":\"" + std::string(c.rule) + "\",\"loc\":" + c.loc +
                                    ",\"severity\":\"" + (c.warning ? "warning" : "error") +
                                    "\",\"hint\":" + c.hint + ",\"message\":" +
                                    json::print(json::Json(c.message)) + "}");
  }
  // The table's 42 rows cover 39 variants, as one variant has two rows and another three. A new
  // variant calls for its own row and a higher number here, since the count is written out and not
  // taken from the variant type.
  EXPECT_EQ(seen.size(), 39U);
}

TEST(Diagnostics, NoOutputSerialisesInFieldOrderAndSortedAsAValueTree) {
  const Diagnostic d = to_diagnostic(E::NoOutput{});
  // The direct text keeps the record's own field order, with rule first and message last.
  EXPECT_EQ(json::to_text(d),
            R"({"rule":"no_output","loc":"graph","severity":"error","hint":"set_output",)"
            R"("message":"no output is set — call set_output to mark the final node"})");
  // Going through a value tree sorts the keys by name, so hint comes first and severity last. Code
  // that compares texts has to know which of the two routes produced them.
  EXPECT_EQ(json::print(json::to_value(std::vector<Diagnostic>{d})),
            R"([{"hint":"set_output","loc":"graph","message":"no output is set — call )"
            R"(set_output to mark the final node","rule":"no_output","severity":"error"}])");
}

TEST(Diagnostics, FormsOnlyDocumentChecksBuild) {
  // Rules 39 to 44 have no error variant: the tools build their records directly.
  const Diagnostic unnamed{Rule::UnnamedModule, Loc{Loc::Module{"osc", 2}}, Severity::Warning,
                           FixHint{FixHint::SetModuleName{"osc", 2, "Module 2"}}, "unnamed"};
  EXPECT_EQ(json::to_text(unnamed),
            R"({"rule":"unnamed_module","loc":{"module":{"node":"osc","module":2}},)"
            R"("severity":"warning","hint":{"set_module_name":{"node":"osc","module":2,)"
            R"("current":"Module 2"}},"message":"unnamed"})");
  EXPECT_EQ(json::to_text(FixHint{FixHint::MoveToMasterFx{"reverb"}}),
            R"({"move_to_master_fx":{"op":"reverb"}})");
  // A hint without fields is written as a bare string, whereas one with fields becomes an object
  // with a single key, like move_to_master_fx above.
  EXPECT_EQ(json::to_text(FixHint{FixHint::CallListNodeOps{}}), R"("call_list_node_ops")");
  // The free function gives the same text that the table expects from message() for this variant.
  EXPECT_EQ(to_string(TovixError(TovixError::ResidualCycle{})),
            "the graph still has an unresolved cycle");
}

TEST(Diagnostics, RuleIdsAndSeverityMasks) {
  // Listed in enum order: the first name belongs to rule 39 and the last to rule 44. A rule
  // inserted before them would shift the numbers and break these pairs.
  const std::vector<std::string_view> tail = {"unnamed_module", "duplicate_control_name",
                                              "ungrouped_nodes", "global_fx_in_voice",
                                              "dead_knob", "orphan_bind"};
  for (std::size_t i = 0; i < tail.size(); ++i)
    EXPECT_EQ(rule_id(static_cast<Rule>(39 + i)), tail[i]);
  EXPECT_EQ(json::to_text(Rule::OrphanBind), "\"orphan_bind\"");
  std::set<unsigned> warnings;
  // Every number below RULE_COUNT is tried, so a rule wrongly counted as a warning shows up just
  // as a missing one does.
  for (unsigned i = 0; i < RULE_COUNT; ++i)
    if (is_warning_rule(static_cast<Rule>(i))) warnings.insert(i);
  // Counting the table's variants in row order from 0, these are the positions of those flagged as
  // warnings. The rules from 39 up aren't among them, though the UnnamedModule record above was
  // given a warning severity directly.
  EXPECT_EQ(warnings, (std::set<unsigned>{9, 16, 17, 26, 27, 28, 29, 33}));
  std::set<unsigned> strict;
  for (unsigned i = 0; i < RULE_COUNT; ++i)
    if (is_strict_abort_rule(static_cast<Rule>(i))) strict.insert(i);
  // Being an error isn't enough to abort in strict mode: 8, 10 to 15 and 30 to 32 are in neither
  // set. No number is in both, so a warning rule never aborts.
  EXPECT_EQ(strict, (std::set<unsigned>{0,  1,  2,  3,  4,  5,  6,  7,  18, 19, 20, 21, 22, 23,
                                        24, 25, 34, 35, 36, 37, 38}));
}

TEST(Diagnostics, SplitAndMessageLists) {
  // An empty list splits into two empty lists.
  EXPECT_EQ(split_diagnostics({}), (std::pair<std::vector<Diagnostic>, std::vector<Diagnostic>>{}));
  // Three errors and one warning, with two of the errors about loops, so the filters below give
  // three different counts: 4, 3 and 2.
  const Errors list = {E::NoOutput{}, E::InsertedDcBlock{n(1), n(2)}, E::CoupledFeedbackLoop{},
                       E::OutputInsideLoop{n(3)}};
  const auto [errors, warnings] = split_diagnostics(list);
  ASSERT_EQ(errors.size(), 3U);
  ASSERT_EQ(warnings.size(), 1U);
  // Both halves keep the original order. With the DC block moved to the warnings, the loop error
  // goes from position 2 to position 1.
  EXPECT_EQ(errors[1].rule, Rule::CoupledFeedbackLoop);
  EXPECT_EQ(warnings[0].rule, Rule::InsertedDcBlock);
  EXPECT_EQ(messages(list).size(), 4U);
  EXPECT_EQ(error_messages(list).size(), 3U);
  // NoOutput is an error but has nothing to do with loops, so it is left out here.
  EXPECT_EQ(loop_messages(list),
            (std::vector<std::string>{"coupled feedback loop",
                                      "the output sits inside a feedback loop (tail n3)"}));
}

TEST(Diagnostics, FloatText) {
  // Whole values lose their fraction, so 2.0 gives 2, and small ones are written out in full
  // instead of with an exponent, so 1e-7 gives 0.0000001. NaN is capitalised while inf isn't. The
  // messages in the table show their numbers in this form.
  const std::vector<std::pair<double, std::string>> table = {
      {0.95, "0.95"}, {2.0, "2"},       {20000.0, "20000"}, {-0.5, "-0.5"},
      {INF, "inf"},   {-INF, "-inf"},   {1e-7, "0.0000001"}, {std::nan(""), "NaN"}};
  // Comparing texts lets NaN take part, which as a number would not even equal itself.
  for (const auto& [v, text] : table) EXPECT_EQ(float_text(v), text);
}

}  // namespace
}  // namespace tovix::graph_compile
