// bind_macro, unbind_macro and set_synth_config.
#include <regex>

#include "fixtures.hpp"
#include "tovix/frontier_builder/tools/macros.hpp"
#include "tovix/frontier_builder/tools/synth_config.hpp"
#include "tovix/spec/visual/dsp_bindings.hpp"

namespace tovix::frontier_builder {
namespace {

using namespace testing;

// An effect around one lowpass (n0) fed by the input.
spec::TovixSpec lowpass_effect() {
  ng::NodeGraph g;
  // As the first node added, this one gets id 0, which the tests below use as dsp_node 0. Both
  // args start as static values, so cutoff_hz is unbound until a macro takes it.
  const ng::NodeId lp = g.add_node_full("lowpass_hz", {{"cutoff_hz", 1000.0}, {"q", 0.7}}, {});
  g.connect(ng::Source(ng::GraphInput{}), lp, ng::Inlet(ng::AudioInlet{}));
  g.output = lp;
  return effect_with(std::move(g));
}

TEST(BindMacro, BindsOrRefusesWithTheStoreUnchanged) {
  SpecStoreHandle store = store_with(lowpass_effect());
  BindMacro tool(store);
  // This snapshot is compared after the three refusals below, to show that neither a parse error
  // nor an empty list touches the stored spec.
  const spec::TovixSpec before = stored(store);
  EXPECT_EQ(error_of(run(tool, R"({"spec_id":"spec_01","macros":[]})")),
            "bind_macro `macros` is empty — nothing to bind");
  EXPECT_EQ(error_of(run(tool, "null")),
            "bind_macro: invalid input — invalid type: null, expected struct BindMacroInput");
  EXPECT_EQ(error_of(run(tool, R"({"spec_id":"spec_01"})")),
            "bind_macro: invalid input — missing field `macros`");
  EXPECT_EQ(stored(store), before);

  // The request names no slot, and the binding is expected in macro_01. The integer limits 200 and
  // 5000 are accepted where the spec holds floating-point values.
  const std::string reply = text_of(run(
      tool,
      R"({"spec_id":"spec_01","macros":[{"label":"Tone","targets":[{"node_id":"fx","dsp_node":0,"arg":"cutoff_hz","min":200,"max":5000}]}]})"));
  const Json value = parse(reply);
  // Exactly two members means that a successful reply carries no errors member, which is how a
  // soft refusal is told apart.
  EXPECT_EQ(value.size(), 2u) << reply;
  EXPECT_TRUE(value["diagnostics"].is_array());
  EXPECT_TRUE(value["warnings"].is_array());
  const spec::TovixSpec after = stored(store);
  ASSERT_EQ(after.controls.bindings.size(), 1u);
  EXPECT_EQ(after.controls.bindings[0].slot, macro(1));
  // A bind has two halves that must agree: the entry in controls.bindings and the mark on the arg
  // inside the node's own DSP graph.
  EXPECT_TRUE(
      after.graph.node(spec::SpecNodeId("fx"))->dsp->node(ng::NodeId(0))->is_bound("cutoff_hz"));
  EXPECT_TRUE(after.visual.has_value());
}

TEST(BindMacro, AConstructionTimeSettingIsASoftRefusal) {
  SpecStoreHandle store = store_with(spec::empty_synth_shell("Lead"));  // n1 is the oscillator
  const spec::TovixSpec before = stored(store);
  // The refusal arrives as ordinary reply text with an errors list, hence text_of and not
  // error_of. The ~ delimiter keeps the parenthesis and quote near the end from closing the
  // literal early.
  EXPECT_EQ(
      text_of(run(
          BindMacro(store),
          R"({"spec_id":"spec_01","macros":[{"label":"U","targets":[{"node_id":"fx","dsp_node":1,"arg":"unison","min":1,"max":4}]}]})")),
      R"({"errors":["\"oscillator\" arg \"unison\" is a construction-time Setting — it only takes static values, )"
      R"~(a knob cannot drive it (list_tunable_args flags bindable args; use graph_set_param for this one)"]})~");
  EXPECT_EQ(stored(store), before);
}

TEST(UnbindMacro, FreesSlotsAndCountsRemovedBindings) {
  spec::TovixSpec bound = lowpass_effect();
  // Slot 3 is chosen explicitly, so the unbind calls must go by the slot's name and not by its
  // position in the list, where it is the first binding.
  const spec::MacroPlan plan{
      "Tone", macro(3), {spec::MacroTarget{spec::SpecNodeId("fx"), 0, "cutoff_hz", 200, 5000, {}}}};
  ASSERT_TRUE(spec::apply_macro_plan(bound, std::span(&plan, 1)));
  // Clearing the visual before the spec is stored means that the check at the end can pass only if
  // an unbind call filled it in.
  bound.visual.reset();
  SpecStoreHandle store = store_with(bound);
  UnbindMacro tool(store);

  // One bad name refuses the whole call. The valid macro_03 beside it stays bound, as the
  // comparison with the original spec below confirms.
  EXPECT_EQ(error_of(run(tool, R"({"spec_id":"spec_01","slots":["macro_03","knob_9"]})")),
            R"(unknown macro slot "knob_9"; expected names like "macro_01".."macro_128")");
  EXPECT_EQ(error_of(run(tool, R"({"spec_id":"spec_01","slots":[]})")),
            "unbind_macro `slots` is empty — nothing to unbind");
  EXPECT_EQ(error_of(run(tool, R"({"spec_id":"spec_01","slots":["macro_03"],"x":1})")),
            "unbind_macro: invalid input — unknown field `x`, expected `spec_id` or `slots`");
  EXPECT_EQ(stored(store), bound);

  // Blanks around a slot name are ignored, so this still finds macro_03 and counts one removed
  // binding.
  const Json reply = parse(text_of(run(tool, R"({"spec_id":"spec_01","slots":["  macro_03 "]})")));
  EXPECT_EQ(reply["removed"], 1);
  // Calling rfind with position 0 can match only at the start, so a result of 0 means the printed
  // reply begins with this text.
  EXPECT_EQ(json::print(reply).rfind(R"({"diagnostics":[)", 0), 0u);
  const spec::TovixSpec after = stored(store);
  EXPECT_TRUE(after.controls.bindings.empty());
  // Removing the binding must also release the arg in the DSP graph, or the node would still wait
  // for a knob that no longer exists.
  EXPECT_FALSE(
      after.graph.node(spec::SpecNodeId("fx"))->dsp->node(ng::NodeId(0))->is_bound("cutoff_hz"));

  // A slot without bindings (any slot name, named twice) removes nothing and still stores the
  // completed visual.
  EXPECT_EQ(text_of(run(tool, R"(["spec_01",["toggle_02","toggle_02"]])")),
            R"({"diagnostics":[],"removed":0,"warnings":[]})");
  EXPECT_TRUE(stored(store).visual.has_value());
}

TEST(SetSynthConfig, EditsAccumulateThroughTheClampingSetters) {
  SpecStoreHandle store = store_with(lowpass_effect());
  SetSynthConfig tool(store);
  EXPECT_EQ(tool.family(), ToolFamily::Synth);
  // Runs one edit, checks that the reply has three members and returns its synth part as text. The
  // edit stays in the store, so the order of the echo calls matters.
  auto echo = [&](const std::string& args) {
    const Json reply = parse(text_of(run(tool, args)));
    EXPECT_EQ(reply.size(), 3u);
    return json::print(reply["synth"]);
  };
  // With no settings given, the effect still becomes a synth with the default configuration. The
  // reply says voices where the input field is called voice_count.
  EXPECT_EQ(
      echo(R"({"spec_id":"spec_01"})"),
      R"({"glide_s":0.0,"legato":false,"mode":"poly","oversample":"x2","phase_mode":"continuous","voices":8})");
  EXPECT_EQ(stored(store).identity.family, spec::TovixFamily::Synth);

  struct Case {
    const char* args;
    std::uint32_t voice_count;
    double glide_s;
  };
  // The rows run in order on one store, and each expects what the earlier ones left. Voice counts
  // are held to 1..32 and glide to 0..5 seconds, so 0 gives 1, 33 gives 32, -1 gives 0.0 and 9
  // gives 5.0. The 20 voices survive the glide rows, and a null leaves the setting as it was.
  const Case cases[] = {
      {R"({"spec_id":"spec_01","voice_count":0})", 1, 0.0},
      {R"({"spec_id":"spec_01","voice_count":33})", 32, 0.0},
      {R"({"spec_id":"spec_01","voice_count":1000})", 32, 0.0},
      {R"({"spec_id":"spec_01","voice_count":20})", 20, 0.0},
      {R"({"spec_id":"spec_01","glide_s":-1})", 20, 0.0},
      {R"({"spec_id":"spec_01","glide_s":9})", 20, 5.0},
      {R"({"spec_id":"spec_01","glide_s":2})", 20, 2.0},
      {R"({"spec_id":"spec_01","voice_count":null})", 20, 2.0},
  };
  for (const Case& c : cases) {
    (void)echo(c.args);
    const spec::SynthConfig config = *stored(store).synth;
    EXPECT_EQ(config.voice_count, c.voice_count) << c.args;
    // Exact comparison works because 0.0, 2.0 and 5.0 have exact binary representations.
    EXPECT_EQ(config.glide_s, c.glide_s) << c.args;
  }
  // Mono reports one voice without losing the stored count: the switch back to poly below shows 20
  // again, with the other settings unchanged.
  EXPECT_EQ(
      echo(
          R"({"spec_id":"spec_01","mode":"mono","legato":true,"phase_mode":"retrigger","oversample":"x4"})"),
      R"({"glide_s":2.0,"legato":true,"mode":"mono","oversample":"x4","phase_mode":"retrigger","voices":1})");
  EXPECT_EQ(
      echo(R"({"spec_id":"spec_01","mode":"poly"})"),
      R"({"glide_s":2.0,"legato":true,"mode":"poly","oversample":"x4","phase_mode":"retrigger","voices":20})");
}

TEST(SetSynthConfig, RefusedInputs) {
  SpecStoreHandle store = store_with(lowpass_effect());
  SetSynthConfig tool(store);
  const spec::TovixSpec before = stored(store);
  struct Case {
    const char* args;
    const char* reason;
  };
  // The reply's own name voices is not accepted as input, and variant names are case-sensitive, so
  // Poly fails where poly works.
  const Case cases[] = {
      {R"({"spec_id":"spec_01","voices":3})",
       "unknown field `voices`, expected one of `spec_id`, `mode`, `voice_count`, `glide_s`, `legato`, `phase_mode`, "
       "`oversample`"},
      {R"({"spec_id":"spec_01","oversample":"x8"})",
       "unknown variant `x8`, expected one of `off`, `x2`, `x4`"},
      {R"({"spec_id":"spec_01","mode":"Poly"})",
       "unknown variant `Poly`, expected `mono` or `poly`"},
      {R"({"mode":"poly"})", "missing field `spec_id`"},
      {"null", "invalid type: null, expected struct SetSynthConfigInput"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(run(tool, c.args)),
              std::string("set_synth_config: invalid input — ") + c.reason)
        << c.args;
  }
  // An unknown id is found after the input has parsed, so its message lacks the invalid-input
  // prefix shared by the cases above.
  EXPECT_EQ(error_of(run(tool, R"({"spec_id":"spec_07"})")), R"(unknown spec_id "spec_07")");
  EXPECT_EQ(stored(store), before);
}

// The fixed or outlined descriptions: their lengths and, for bind_macro, its capitals in order.
TEST(Descriptions, LengthsAndCapitals) {
  const SpecStoreHandle store = new_spec_store();
  const std::string bind = BindMacro(store).description().description;
  // Bytes and code points differ by 10 because of multi-byte UTF-8 characters. An em dash, for
  // example, takes three bytes for one code point and so adds two to the difference.
  EXPECT_EQ(bind.size(), 1809u);
  EXPECT_EQ(code_points(bind), 1799u);
  EXPECT_TRUE(bind.starts_with(
      "Declare a TRUE MACRO — one host knob that jointly drives one or MORE params, optionally "
      "through a custom curve."));
  std::vector<std::string> capitals;
  // Matches whole words of at least two capitals. A lone A is skipped, and so are capitals joined
  // to digits, underscores or lower-case letters, since those are word characters too and leave no
  // boundary.
  const std::regex word(R"(\b[A-Z]{2,}\b)");
  // The iterator refers to both bind and word without copying them, so both must outlive the loop.
  for (auto it = std::sregex_iterator(bind.begin(), bind.end(), word); it != std::sregex_iterator();
       ++it) {
    capitals.push_back(it->str());
  }
  EXPECT_EQ(capitals,
            (std::vector<std::string>{"TRUE", "MACRO", "MORE", "IMPORTANT", "ALREADY", "NOT",
                                      "REAL", "MULTIPLE", "ONLY", "REJECTED", "REBIND", "SEMANTICS",
                                      "REPLACES", "PRESERVES", "NOT"}));
  EXPECT_NE(bind.find("you do NOT need to re-render"), std::string::npos);
  EXPECT_EQ(UnbindMacro(store).description().description.rfind(
                "Remove one or more host macro knobs, the inverse of bind_macro.", 0),
            0u);
}

}  // namespace
}  // namespace tovix::frontier_builder
