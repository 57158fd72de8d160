// The diagnostics of a whole spec: the voice and master graphs, knob resonance, global effects in
// a polyphonic voice, dead knobs and orphan binds, in that order.
#include <algorithm>
#include <cmath>
#include <limits>

#include "fixtures.hpp"
#include "tovix/frontier_builder/spec_ops.hpp"
#include "tovix/graph_compile/diagnostics.hpp"
#include "tovix/graph_compile/validate.hpp"
#include "tovix/node_graph/rack.hpp"

namespace tovix::frontier_builder {
namespace {

using namespace testing;
namespace gc = tovix::graph_compile;

// Keeps the list's order and its repeats, so a test can check both how often a rule fires and
// where it falls among the others.
std::vector<std::string> rules(const std::vector<Diagnostic>& list) {
  std::vector<std::string> out;
  for (const Diagnostic& d : list) out.emplace_back(gc::rule_id(d.rule));
  return out;
}

// Returns copies in their original order, so the result stays valid when a caller passes a list
// that belongs to a temporary, as in `graph_diagnostics(s).second`.
std::vector<Diagnostic> of_rule(const std::vector<Diagnostic>& list, gc::Rule rule) {
  std::vector<Diagnostic> out;
  std::copy_if(list.begin(), list.end(), std::back_inserter(out),
               [rule](const Diagnostic& d) { return d.rule == rule; });
  return out;
}

// The lower bound is fixed at 0.0 and the curve is the default one, so a test varies just the
// node, the wire, the upper bound and the arg name.
spec::ParamTarget target(std::string node, SlotWire wire, double max, std::string arg) {
  return spec::ParamTarget{
      spec::SpecNodeId(std::move(node)), wire, 0.0, max, spec::TargetCurve{}, std::move(arg)};
}

// The slot and the wires inside `targets` are independent: neither is derived from the other, so a
// test can put a target on another macro's wire under the same knob.
spec::ControlBinding binding(HostSlot slot, std::string label,
                             std::vector<spec::ParamTarget> targets) {
  return spec::ControlBinding{slot, std::move(label), std::nullopt, spec::BindingOrigin::Authored,
                              std::move(targets)};
}

// input -> lowpass (n0) -> output, with `arg` of the lowpass bound to macro_01__t0.
ng::NodeGraph lowpass_graph(const char* bound_arg = "q") {
  ng::NodeGraph g;
  // As the first node added it gets id 0, which is why the expected messages say n0 and the tests
  // below reach it as NodeId(0).
  const ng::NodeId lp = g.add_node_full("lowpass_hz", {{"cutoff_hz", 1000.0}, {"q", 0.7}}, {});
  g.connect(ng::Source(ng::GraphInput{}), lp, ng::Inlet(ng::AudioInlet{}));
  g.output = lp;
  g.bind_param(lp, bound_arg, wire_of(macro(1)));
  return g;
}

// The graph bind and the control target share one wire and one arg in every case, so the knob is
// always live. What decides the warning is the target's max, the arg's name and whether the filter
// sits in a rack.
TEST(GraphDiagnostics, KnobResonance) {
  struct Case {
    const char* what;
    const char* bound_arg;
    const char* target_arg;
    double max;
    bool racked;
    bool warns;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The threshold is inclusive: 8.0 warns and 7.99 does not. NaN gives no warning, as any ordered
  // comparison with it is false. The cutoff case reuses max 8.0 to show that the limit belongs to
  // q and not to every bound arg.
  const Case cases[] = {
      {"max at the threshold", "q", "q", 8.0, false, true},
      {"max above", "q", "q", 20.0, false, true},
      {"max below", "q", "q", 7.99, false, false},
      {"NaN max", "q", "q", nan, false, false},
      {"another arg", "cutoff_hz", "cutoff_hz", 8.0, false, false},
      {"inside a rack body", "q", "q", 8.0, true, false},
  };
  for (const Case& c : cases) {
    ng::NodeGraph g = lowpass_graph(c.bound_arg);
    // Moves the lowpass from the top level into a rack body. The bind and the max of 8.0 match the
    // first case, so the missing warning is due to the nesting alone.
    if (c.racked) ASSERT_TRUE(g.create_rack(std::string("Tone"), {ng::NodeId(0)}));
    spec::TovixSpec s = effect_with(std::move(g));
    s.controls.bindings.push_back(
        binding(macro(1), "Res", {target("fx", wire_of(macro(1)), c.max, c.target_arg)}));
    const auto knob = of_rule(graph_diagnostics(s).second, gc::Rule::ResonantSelfOscillation);
    // Must be an ASSERT: the lines below index knob[0], which would read past an empty vector if
    // the warning were absent.
    ASSERT_EQ(knob.size(), c.warns ? 1u : 0u) << c.what;
    if (!c.warns) continue;
    EXPECT_EQ(
        knob[0].message,
        "n0 (lowpass_hz): ArgName(\"q\") is bound to a knob whose max (" + gc::float_text(c.max) +
            ") reaches the self-oscillation threshold 8 — at idle the filter can drone with no input. Cap the "
            "knob's max below 8.")
        << c.what;
    // The suggested range ends at the threshold, not at the knob's own max: the case with max 20
    // expects the same 8.0 here, while its message quotes 20.
    EXPECT_EQ(json::print(json::to_value(knob[0].hint)),
              R"({"set_arg_in_range":{"arg":"q","id":0,"max":8.0,"min":0.0}})");
  }
}

// A voice: note -> oscillator -> vca (adsr on its gain) -> reverb, the reverb at the top level or
// inside a rack.
ng::NodeGraph voice_with_reverb(bool racked) {
  ng::NodeGraph g;
  // Ids follow the order of these calls, so note is 0, osc 1, env 2, vca 3 and verb 4. The
  // expected location `{"node":{"id":4}}` depends on the reverb being added fifth.
  const ng::NodeId note = g.add_node_full("note_hz", {}, {});
  const ng::NodeId osc = g.add_node_full("oscillator", {}, {});
  const ng::NodeId env = g.add_node_full("adsr", {}, {});
  const ng::NodeId vca = g.add_node_full("vca", {}, {});
  const ng::NodeId verb = g.add_node_full("reverb", {}, {});
  g.connect(ng::source_of(note), osc, ng::param_inlet("freq_hz"));
  g.connect(ng::source_of(osc), vca, ng::Inlet(ng::AudioInlet{}));
  g.connect(ng::source_of(env), vca, ng::param_inlet("gain"));
  g.connect(ng::source_of(vca), verb, ng::Inlet(ng::AudioInlet{}));
  g.output = verb;
  // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and so cannot be
  // used in a function that returns a graph.
  if (racked) EXPECT_TRUE(g.create_rack(std::string("Space"), {verb}));
  return g;
}

TEST(GraphDiagnostics, GlobalEffectsInAPolyphonicVoice) {
  struct Case {
    const char* what;
    spec::SynthMode mode;
    std::uint32_t voices;
    bool racked;
    std::optional<std::uint32_t> named;  // the count the warning names; none: no warning
  };
  // The warning needs more than one copy of the voice, so mono mode and counts of 1 or 0 stay
  // silent. The count is capped at 32 before it is named: 40 voices are reported as 32. Mono is
  // tried with 6 voices to show that the mode overrides the count.
  const Case cases[] = {
      {"poly 6", spec::SynthMode::Poly, 6, false, 6u},
      {"poly 40 counts 32", spec::SynthMode::Poly, 40, false, 32u},
      {"mono", spec::SynthMode::Mono, 6, false, {}},
      {"poly 1", spec::SynthMode::Poly, 1, false, {}},
      {"poly 0", spec::SynthMode::Poly, 0, false, {}},
      {"inside a rack", spec::SynthMode::Poly, 6, true, {}},
  };
  for (const Case& c : cases) {
    spec::TovixSpec s = synth_with(voice_with_reverb(c.racked), c.voices);
    // Set after the spec is built, so the same voice and count can be tried under either mode.
    s.synth->mode = c.mode;
    const auto fx = of_rule(graph_diagnostics(s).second, gc::Rule::GlobalFxInVoice);
    ASSERT_EQ(fx.size(), c.named ? 1u : 0u) << c.what;
    if (!c.named) continue;
    const std::string n = std::to_string(*c.named);
    EXPECT_EQ(
        fx[0].message,
        "'reverb' is a global effect in the per-note VOICE graph — with this synth's " + n +
            " voice/unison copies it compiles " + n + "× (expensive, and " + n +
            " separate tails smear vs. one shared space). Move it to the shared master FX "
            "section: re-add it with target=\"master\" (runs ONCE on the summed voices), then "
            "remove it from the voice.");
    // Printing the message as JSON escapes the quotes inside it, such as those around master. The
    // literal before it already ends with the opening quote of the string, so substr(1) drops the
    // printed one and keeps the closing one.
    EXPECT_EQ(
        json::print(json::to_value(fx[0])),
        R"({"hint":{"move_to_master_fx":{"op":"reverb"}},"loc":{"node":{"id":4}},"message":")" +
            json::print(Json(fx[0].message)).substr(1) +
            R"(,"rule":"global_fx_in_voice","severity":"warning"})");
  }
  // An effect never gets it.
  EXPECT_TRUE(of_rule(graph_diagnostics(effect_with(voice_with_reverb(false))).second,
                      gc::Rule::GlobalFxInVoice)
                  .empty());
}

TEST(GraphDiagnostics, DeadKnobsAndOrphanBinds) {
  // fx: lowpass (n0) with q bound to macro_01__t0, and a route whose depth is bound to
  // macro_02__t0.
  auto base = [] {
    // The graph has two bound places, an arg and a route depth, on different macros. Each case
    // below claims one, both or neither of them through its targets.
    ng::NodeGraph g = lowpass_graph("q");
    const ng::NodeId lfo = g.add_node_full("lfo", {}, {});
    g.connect_route(ng::source_of(lfo), ng::NodeId(0), "cutoff_hz",
                    dsp_ir::ModAmount::bound(wire_of(macro(2)), 0.5));
    spec::TovixSpec s = effect_with(std::move(g));
    // A node of type DspGraph with no graph in it. A target can name it and find the node, yet
    // there is no param that could read the wire.
    s.graph.nodes.push_back(spec::NodeSpec{spec::SpecNodeId("bare"),
                                           spec::NodeType::DspGraph,
                                           spec::SynthRole::Voice,
                                           {},
                                           std::nullopt});
    return s;
  };
  struct Case {
    const char* what;
    std::vector<spec::ParamTarget> targets;
    std::vector<std::string> warnings;  // dead_knob and orphan_bind, in order
  };
  // A target is live when node, wire and arg all match a bind; for a route depth the arg is
  // ignored. A miss on any of them counts twice: the knob is dead and the bind it should have
  // claimed is an orphan. In the first case nothing claims the depth on macro_02__t0, and still no
  // orphan is expected.
  const Case cases[] = {
      {"claimed exactly", {target("fx", wire_of(macro(1)), 1, "q")}, {}},
      {"route depth: live whatever the arg",
       {target("fx", wire_of(macro(1)), 1, "q"), target("fx", wire_of(macro(2)), 1, "anything")},
       {}},
      {"node without a graph",
       {target("fx", wire_of(macro(1)), 1, "q"), target("bare", wire_of(macro(3)), 1, "q")},
       {"dead_knob"}},
      {"no such node",
       {target("nowhere", wire_of(macro(1)), 1, "q")},
       {"dead_knob", "orphan_bind"}},
      {"other arg name",
       {target("fx", wire_of(macro(1)), 1, "cutoff_hz")},
       {"dead_knob", "orphan_bind"}},
      {"other target index",
       {target("fx", wire_of(macro(1), 1), 1, "q")},
       {"dead_knob", "orphan_bind"}},
  };
  for (const Case& c : cases) {
    spec::TovixSpec s = base();
    s.controls.bindings.push_back(binding(macro(1), "Res", c.targets));
    std::vector<std::string> got;
    // Other rules may fire on this graph too, so the comparison is limited to the two under test,
    // still in the order reported.
    for (const std::string& r : rules(graph_diagnostics(s).second)) {
      if (r == "dead_knob" || r == "orphan_bind") got.push_back(r);
    }
    EXPECT_EQ(got, c.warnings) << c.what;
  }

  // The wire is the one q is bound to, but the target names the wrong node. A matching wire alone
  // does not claim the bind, so both sides are reported, and their full text is checked here.
  spec::TovixSpec s = base();
  s.controls.bindings.push_back(
      binding(macro(1), "Res", {target("bare", wire_of(macro(1)), 1, "q")}));
  const auto warnings = graph_diagnostics(s).second;
  const auto dead = of_rule(warnings, gc::Rule::DeadKnob);
  ASSERT_EQ(dead.size(), 1u);
  EXPECT_EQ(
      json::print(json::to_value(dead[0])),
      R"({"hint":"none","loc":"graph","message":"control 'Res' targets (bare, q, wire macro_01__t0) but no graph )"
      R"(param is bound to that wire — the knob moves a value nothing reads. Re-bind it with bind_macro (which )"
      R"(rewrites both sides together) or drop the binding.","rule":"dead_knob","severity":"warning"})");
  const auto orphan = of_rule(warnings, gc::Rule::OrphanBind);
  ASSERT_EQ(orphan.size(), 1u);
  // The orphan is located at the arg of node 0, where the bind lives, whereas the dead knob above
  // has only "graph" as its location, since no param matches it.
  EXPECT_EQ(
      json::print(json::to_value(orphan[0])),
      R"({"hint":"none","loc":{"arg":{"arg":"q","id":0}},"message":"graph param lowpass_hz.q is bound to wire )"
      R"('macro_01__t0' but no control binding claims it — the param follows a host slot no knob owns (the )"
      R"(stranded-leaf class behind the idle-drone bug). unbind_macro the slot or re-bind it properly.",)"
      R"("rule":"orphan_bind","severity":"warning"})");
}

TEST(GraphDiagnostics, WithoutAnyGraphEveryTargetIsADeadKnob) {
  spec::TovixSpec s = spec::empty_shell("None");
  // Leaves the shell without any graph node at all, which differs from a graph node that holds no
  // graph.
  std::erase_if(s.graph.nodes,
                [](const spec::NodeSpec& n) { return n.type == spec::NodeType::DspGraph; });
  const DiagnosticLists empty_graph = graph_diagnostics(s);
  // Errors are the same as for a default-built graph, so a spec with no graph is judged like one
  // with an empty graph instead of passing silently.
  EXPECT_EQ(rules(empty_graph.first),
            rules(gc::split_diagnostics(gc::validate_graph_typed(ng::NodeGraph{})).first));
  EXPECT_TRUE(empty_graph.second.empty());
  // One binding with two targets gives two warnings: dead knobs are counted per target, not per
  // control. The warning list was empty just before, so both come from this binding.
  s.controls.bindings.push_back(binding(
      macro(1), "A",
      {target("fx", wire_of(macro(1)), 1, "q"), target("fx", wire_of(macro(1), 1), 1, "q")}));
  EXPECT_EQ(rules(graph_diagnostics(s).second),
            (std::vector<std::string>{"dead_knob", "dead_knob"}));
}

TEST(GraphDiagnostics, WarningFamiliesComeInOrder) {
  // Voice: the resonant knob and a top-level reverb; master: a gain beyond its range; a dead knob;
  // an orphan bind.
  ng::NodeGraph voice = voice_with_reverb(false);
  // Left unconnected, so the reverb stays the voice's output. Its two binds serve different rules:
  // q is claimed below with max 9.0, over the threshold of 8, while nothing claims the cutoff on
  // macro 9, which makes it the orphan.
  const ng::NodeId lp = voice.add_node_full("lowpass_hz", {{"cutoff_hz", 800.0}, {"q", 0.7}}, {});
  voice.bind_param(lp, "q", wire_of(macro(1)));
  voice.bind_param(lp, "cutoff_hz", wire_of(macro(9)));
  spec::TovixSpec s = synth_with(std::move(voice), 4);
  ng::NodeGraph master;
  const ng::NodeId gain = master.add_node_full("gain_db", {{"gain_db", 500.0}}, {});
  master.connect(ng::Source(ng::GraphInput{}), gain, ng::Inlet(ng::AudioInlet{}));
  master.output = gain;
  s.graph.nodes.push_back(spec::NodeSpec{
      spec::SpecNodeId("master"), spec::NodeType::DspGraph, spec::SynthRole::MasterFx, {}, master});
  s.controls.bindings.push_back(
      binding(macro(1), "Res", {target("fx", wire_of(macro(1)), 9.0, "q")}));
  s.controls.bindings.push_back(
      binding(macro(2), "Gone", {target("fx", wire_of(macro(2)), 1, "q")}));

  std::vector<std::string> order;
  // Merges neighbouring repeats only. A family split into two runs would appear twice, so the
  // check on the last entry still notices a different rule reported after the orphans.
  for (const std::string& r : rules(graph_diagnostics(s).second)) {
    if (order.empty() || order.back() != r) order.push_back(r);
  }
  auto at = [&order](const char* rule) {
    return std::find(order.begin(), order.end(), rule) - order.begin();
  };
  // A missing rule gets the index order.size(). Once orphan_bind is known to be present, the chain
  // of strict comparisons below also proves that each earlier rule is present, since each index
  // must be smaller than the next.
  ASSERT_LT(at("orphan_bind"), static_cast<long>(order.size())) << ::testing::PrintToString(order);
  EXPECT_LT(at("resonant_self_oscillation"), at("arg_out_of_range"));
  EXPECT_LT(at("arg_out_of_range"), at("global_fx_in_voice"));
  EXPECT_LT(at("global_fx_in_voice"), at("dead_knob"));
  EXPECT_LT(at("dead_knob"), at("orphan_bind"));
  EXPECT_EQ(order.back(), "orphan_bind");
}

TEST(WithDiagnostics, SetsBothListsOnAnObject) {
  const spec::TovixSpec clean = spec::empty_shell("Clean");
  // The number under warnings is replaced by the list, while the unrelated member b survives.
  EXPECT_EQ(json::print(with_diagnostics(parse(R"({"warnings":1,"b":2})"), clean)),
            R"({"b":2,"diagnostics":[],"warnings":[]})");
  // A value that is not an object cannot hold the lists, so it gives way to a new object and the
  // array's elements are dropped.
  EXPECT_EQ(json::print(with_diagnostics(parse("[1,2]"), clean)),
            R"({"diagnostics":[],"warnings":[]})");
}

}  // namespace
}  // namespace tovix::frontier_builder
