// validate_spec and compile_check: the document validator, the compile, and the naming checks
// over a stand-in control surface.
#include "fixtures.hpp"
#include "tovix/frontier_builder/surface.hpp"
#include "tovix/frontier_builder/tools/verify.hpp"
#include "tovix/node_graph/rack.hpp"

namespace tovix::frontier_builder {
namespace {

using namespace testing;

// Runs validate_spec and compile_check on small specs built in memory and compares their JSON
// replies. The naming checks take their control list from an installed surface deriver, which is
// state shared by the whole test program, so WithControls lets a test install a fixed list and
// removes it afterwards. Module numbers in those lists must match node ids in the graph the spec
// carries, reported as "fx#<id>". Each helper call puts the spec in a store of its own, where it
// is reached as "spec_01".
struct Control {
  std::string graph;
  std::uint32_t node;
  std::string module;
  std::string label;
};

// Installs a surface that lists exactly these controls, whatever the spec.
class WithControls : public ::testing::Test {
 protected:
  // An empty deriver takes the place of the test's list, which would otherwise still be installed
  // when the next test runs.
  void TearDown() override { install_surface_deriver({}); }
  // The installed function owns the list and builds a fresh summary on each call. Calling this
  // again within a test replaces the earlier list.
  static void controls(std::vector<Control> list) {
    install_surface_deriver([list = std::move(list)](const spec::TovixSpec&) {
      SurfaceSummary out;
      for (const Control& c : list) out.controls.push_back(SurfaceControlRef{c.graph, c.node, c.module, false, c.label});
      return out;
    });
  }
};

// input -> lowpass "Filter" (n0) -> saturate (n1, unnamed).
spec::TovixSpec filter_and_drive() {
  ng::NodeGraph g;
  // Ids count up from 0 in the order nodes are added. The tests write them as literals (0 for the
  // filter, 1 for the saturator), so a node added before these would shift them.
  const ng::NodeId lp = g.add_node_full("lowpass_hz", {{"cutoff_hz", 1000.0}, {"q", 0.7}}, {});
  const ng::NodeId sat = g.add_node_full("saturate", {{"drive", 2.0}}, {});
  g.connect(ng::Source(ng::GraphInput{}), lp, ng::Inlet(ng::AudioInlet{}));
  g.connect(ng::source_of(lp), sat, ng::Inlet(ng::AudioInlet{}));
  // The graph compiles only with an output set; a later test clears it to provoke the failure.
  g.output = sat;
  g.set_name(lp, "Filter");
  return effect_with(std::move(g));
}

// `processing` gain stages in a chain from the input, beside an lfo, an adsr and an oscillator.
spec::TovixSpec chain_of(std::size_t processing) {
  // The lfo, adsr and oscillator take ids 0 to 2, so the gain stages start at 3. They stay
  // unconnected and are there to show that such nodes are not counted as processing: chain_of(8)
  // holds 11 nodes and still gives no warning.
  ng::NodeGraph g;
  g.add_node_full("lfo", {{"rate_hz", 1.0}}, {});
  g.add_node_full("adsr", {{"attack_s", 0.01}, {"decay_s", 0.1}, {"sustain", 0.5}, {"release_s", 0.2}}, {});
  g.add_node_full("oscillator", {{"freq_hz", 110.0}}, {});
  ng::Source from{ng::GraphInput{}};
  for (std::size_t i = 0; i < processing; ++i) {
    const ng::NodeId n = g.add_node_full("gain_db", {{"gain_db", 0.0}}, {});
    g.connect(from, n, ng::Inlet(ng::AudioInlet{}));
    from = ng::source_of(n);
    // Moves along with the chain and ends on the last stage; with `processing` 0 the loop would
    // leave the output unassigned.
    g.output = n;
  }
  return effect_with(std::move(g));
}

// A spec that fails the checks still comes back as a text reply with `ok` false, so text_of fits
// both results. Tool errors, read with error_of, are for unknown ids and unreadable input.
Json validate(const spec::TovixSpec& s) {
  const ValidateSpec tool(store_with(s));
  return parse(text_of(run(tool, R"({"spec_id":"spec_01"})")));
}

Json compile(const spec::TovixSpec& s) {
  const CompileCheck tool(store_with(s));
  return parse(text_of(run(tool, R"({"spec_id":"spec_01"})")));
}

// Keeps the order of the list, so callers can check which rule is reported first.
std::vector<std::string> rules_of(const Json& list) {
  std::vector<std::string> out;
  for (const Json& d : list) out.push_back(d["rule"]);
  return out;
}

TEST_F(WithControls, ACleanSpecPassesBoth) {
  controls({{"fx", 0, "Filter", "Cutoff"}, {"fx", 0, "Filter", "Q"}});
  const spec::TovixSpec s = filter_and_drive();
  const ValidateSpec validate_tool(store_with(s));
  const std::string validated = text_of(run(validate_tool, R"({"spec_id":"spec_01"})"));
  // Compared as raw text, which fixes the order of the members and shows that a passing reply has
  // no `errors`.
  EXPECT_EQ(validated, R"({"ok":true,"diagnostics":[],"warnings":[]})");
  // The array form of the input must give the same reply as the object form.
  EXPECT_EQ(text_of(run(validate_tool, R"(["spec_01"])")), validated);
  const CompileCheck compile_tool(store_with(s));
  EXPECT_EQ(text_of(run(compile_tool, R"({"spec_id":"spec_01"})")),
            R"({"ok":true,"latency_samples":0,"diagnostics":[],"warnings":[]})");
}

TEST_F(WithControls, SharedLabelsInOneModuleBlockBothTools) {
  controls({{"fx", 1, "Drive", "Tone"},
            {"fx", 1, "Drive", "Drive"},
            {"fx", 1, "Drive", "Tone"},
            {"fx", 1, "Drive", "Drive"},
            {"fx", 1, "Drive", "Drive"},
            {"fx", 0, "Filter", "Drive"},  // the same label in another module is no duplicate
            {"fx", 0, "Filter", ""},
            {"fx", 0, "Filter", ""},       // empty labels never count
            {"Bus", 5, "Out", "Gain"},
            {"Bus", 5, "Out", "Gain"}});
  const std::string tail = " — the user can't tell them apart. Give each a distinct name (graph_publish_port "
                           "`label`, or bind_macro `label`).";
  // The order is sorted, not that of the list: Bus#5 comes first though it was listed last, and
  // "Drive" precedes "Tone" though "Tone" was listed first. Within fx#1 "Drive" occurs three times
  // and "Tone" twice, while the single "Drive" of fx#0 adds nothing.
  const std::vector<std::string> expected{"Module Bus#5 has 2 controls all named \"Gain\"" + tail,
                                          "Module fx#1 has 3 controls all named \"Drive\"" + tail,
                                          "Module fx#1 has 2 controls all named \"Tone\"" + tail};
  for (const Json& reply : {validate(filter_and_drive()), compile(filter_and_drive())}) {
    EXPECT_FALSE(reply["ok"].get<bool>());
    EXPECT_EQ(reply["errors"].get<std::vector<std::string>>(), expected);
    ASSERT_EQ(reply["diagnostics"].size(), 3u);
    // json::print turns the message into a quoted JSON string and escapes the quotes around the
    // label, so that it can be spliced into the literal.
    EXPECT_EQ(reply["diagnostics"][1],
              parse(R"({"rule":"duplicate_control_name","loc":{"module":{"node":"fx","module":1}},)"
                    R"("severity":"error","hint":"none","message":)" + json::print(Json(expected[1])) + "}"));
  }
  EXPECT_TRUE(compile(filter_and_drive()).contains("latency_samples"));  // the compile itself succeeded
}

TEST_F(WithControls, UnnamedModulesWarnOnceEachWithoutBlocking) {
  spec::TovixSpec s = filter_and_drive();
  // A reference into the spec, so the edits below change `s` itself.
  ng::NodeGraph& g = *s.graph.nodes[1].dsp;
  const ng::NodeId quiet = g.add_node_full("gain_db", {{"gain_db", -3.0}}, {});
  g.connect(ng::source_of(ng::NodeId(1)), quiet, ng::Inlet(ng::AudioInlet{}));
  g.output = quiet;
  g.node(quiet)->name = std::string();  // named, though empty
  // Five controls on four modules give two warnings. fx#0 is named "Filter" and fx#2 has an empty
  // name, which counts as one; fx#1 has no name and warns once despite its two controls; other#3
  // is given no name here and warns as well.
  controls({{"fx", 0, "Filter", "Cutoff"},
            {"fx", 1, "Saturate", "Drive"},
            {"fx", 1, "Saturate", "Mix"},
            {"fx", quiet.value, "Gain", "Level"},
            {"other", 3, "Elsewhere", "A"}});
  const Json reply = validate(s);
  EXPECT_TRUE(reply["ok"].get<bool>());
  EXPECT_EQ(rules_of(reply["warnings"]), (std::vector<std::string>{"unnamed_module", "unnamed_module"}));
  // The hint carries the title the surface shows, "Saturate", as `current`, because the module has
  // no name of its own to report.
  EXPECT_EQ(reply["warnings"][0],
            parse(R"({"rule":"unnamed_module","loc":{"module":{"node":"fx","module":1}},"severity":"warning",)"
                  R"("hint":{"set_module_name":{"node":"fx","module":1,"current":"Saturate"}},"message":"Module )"
                  R"(fx#1 (\"Saturate\") has no name — name it via set_faceplate `names` so the user knows what )"
                  R"(this box is for."})"));
  EXPECT_EQ(reply["warnings"][1]["loc"], parse(R"({"module":{"node":"other","module":3}})"));
  // compile_check runs neither the unnamed-module nor the sprawl check.
  EXPECT_TRUE(compile(s)["warnings"].empty());
}

TEST_F(WithControls, ARackNameCountsForItsModule) {
  spec::TovixSpec s = filter_and_drive();
  ng::NodeGraph& g = *s.graph.nodes[1].dsp;
  auto named = g.create_rack(std::string("Drive Rack"), {ng::NodeId(1)});
  ASSERT_TRUE(named);
  // The surface lists the rack under the rack's own id. The saturator inside still has no name,
  // but it is not listed as a module, so the rack's name is the one that matters.
  controls({{"fx", named->value, "Drive Rack", "Drive"}, {"fx", 0, "Filter", "Cutoff"}});
  EXPECT_TRUE(validate(s)["warnings"].empty());
}

TEST_F(WithControls, MoreThanEightProcessingNodesSprawl) {
  // With no controls listed the naming checks have nothing to report, which leaves the sprawl
  // warning alone in the list.
  controls({});
  // Eight is the highest count that passes; the ninth stage brings the warning, and even then `ok`
  // stays true.
  EXPECT_TRUE(validate(chain_of(8))["warnings"].empty());
  const Json nine = validate(chain_of(9));
  EXPECT_TRUE(nine["ok"].get<bool>()) << nine.dump();
  ASSERT_EQ(nine["warnings"].size(), 1u);
  EXPECT_EQ(nine["warnings"][0],
            parse(R"({"rule":"ungrouped_nodes","loc":"graph","severity":"warning","hint":"none","message":"9 )"
                  R"(ungrouped processing nodes in this graph — the SIGNAL rail sprawls. Group related ones into a )"
                  R"(few SEMANTIC racks (e.g. graph_create_rack a Voicing block, a Dynamics block) so the faceplate )"
                  R"(reads at a glance."})"));
  // Nodes inside a rack do not count.
  spec::TovixSpec racked = chain_of(10);
  ng::NodeGraph& g = *racked.graph.nodes[1].dsp;
  // Ids 3 and 4 are the first two gain stages. Racking them leaves 10 - 2 = 8 loose stages, just
  // within the limit.
  auto rack = g.create_rack(std::string("Stages"), {ng::NodeId(3), ng::NodeId(4)});
  ASSERT_TRUE(rack) << rack.error().message();
  EXPECT_TRUE(validate(racked)["warnings"].empty());
  // The unnamed-module warnings come before the sprawl warning.
  controls({{"fx", 5, "Gain", "Level"}});
  EXPECT_EQ(rules_of(validate(chain_of(9))["warnings"]),
            (std::vector<std::string>{"unnamed_module", "ungrouped_nodes"}));
}

TEST_F(WithControls, CompileFailuresComeFirstAndGraphErrorsDoNotBlockByThemselves) {
  controls({{"fx", 0, "Filter", "Cutoff"}, {"fx", 0, "Filter", "Cutoff"}});
  spec::TovixSpec s = filter_and_drive();
  // Without an output the graph cannot compile, while the two equal labels above still break the
  // naming rule, so both kinds of error meet in one reply.
  s.graph.nodes[1].dsp->output.reset();
  const Json reply = compile(s);
  EXPECT_FALSE(reply["ok"].get<bool>());
  EXPECT_FALSE(reply.contains("latency_samples"));
  ASSERT_EQ(reply["errors"].size(), 2u);
  EXPECT_EQ(reply["errors"][0],
            "dsp_graph node fx: graph isn't well-formed: no output is set — call set_output to mark the final node");
  // A result of 0 means the message starts with this text; the advice that follows is checked in
  // the shared-labels test.
  EXPECT_EQ(reply["errors"][1].get<std::string>().find("Module fx#0 has 2 controls all named \"Cutoff\""), 0u);
  // The graph's own error is a diagnostic; its text is not copied into `errors`.
  EXPECT_EQ(rules_of(reply["diagnostics"]), (std::vector<std::string>{"no_output", "duplicate_control_name"}));
  EXPECT_EQ(reply["diagnostics"][0]["severity"], "error");
}

TEST_F(WithControls, ValidatorMessagesOpenTheErrors) {
  controls({});
  spec::TovixSpec s = filter_and_drive();
  // The target node does not exist, which the document validator reports. As no controls are
  // listed, its message is the only entry in `errors`.
  s.graph.connections.push_back(spec::conn("fx", "nowhere"));
  const Json reply = validate(s);
  EXPECT_FALSE(reply["ok"].get<bool>());
  EXPECT_EQ(reply["errors"], parse(R"(["connection to_node SpecNodeId(\"nowhere\") does not exist"])"));
  EXPECT_FALSE(reply.contains("latency_samples"));
}

TEST(Verify, UnknownSpecIdsAndInputs) {
  // The store starts empty, so any id is unknown. That error reads the same from both tools and
  // has no tool name in front, unlike the input errors below.
  const SpecStoreHandle store = new_spec_store();
  const ValidateSpec validate_tool(store);
  const CompileCheck compile_tool(store);
  EXPECT_EQ(error_of(run(validate_tool, R"({"spec_id":"spec_09"})")), "unknown spec_id \"spec_09\"");
  EXPECT_EQ(error_of(run(compile_tool, R"({"spec_id":"spec_09"})")), "unknown spec_id \"spec_09\"");
  // The message speaks of a missing field, not of a null, so validate_spec treats null arguments
  // as an empty object.
  EXPECT_EQ(error_of(run(validate_tool, "null")), "validate_spec: invalid input — missing field `spec_id`");
  EXPECT_EQ(error_of(run(compile_tool, R"({"spec_id":"a","x":1})")),
            "compile_check: invalid input — unknown field `x`, expected `spec_id`");
  EXPECT_EQ(validate_tool.description().input_schema, input_schema_for<SpecIdInput>());
}

TEST(Verify, TheStoredSpecIsLeftAsItWas) {
  // The local copy is what the store's content is compared with after both tools have run on the
  // same store.
  const spec::TovixSpec s = filter_and_drive();
  const SpecStoreHandle store = store_with(s);
  (void)text_of(run(ValidateSpec(store), R"({"spec_id":"spec_01"})"));
  (void)text_of(run(CompileCheck(store), R"({"spec_id":"spec_01"})"));
  EXPECT_EQ(stored(store), s);
}

}  // namespace
}  // namespace tovix::frontier_builder
