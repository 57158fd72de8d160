// list_node_ops, graph_inspect and graph_validate.
#include "tovix/frontier_builder/tools/graph_read.hpp"
#include "graph_fixtures.hpp"
#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/graph_compile/validate.hpp"

namespace tovix::frontier_builder {
namespace {

using namespace testing;

TEST(ListNodeOps, EveryCatalogueOpWithItsInletsAndSignal) {
  const GraphTools t(effect_with(small_voice()));
  // Null arguments and an empty object count as the same call, and their replies must match byte
  // for byte.
  const std::string text = text_of(t.call("list_node_ops", "null"));
  EXPECT_EQ(text, text_of(t.call("list_node_ops", "{}")));
  EXPECT_TRUE(text.starts_with(R"({"ops":[{"op":"noise","is_source":true,"inlets":[)"))
      << text.substr(0, 80);
  const Json ops = parse(text)["ops"];
  ASSERT_EQ(ops.size(), 62u);
  std::map<std::string, Json> by_name;
  // The reply is compared with the catalogue index by index, so it must keep the catalogue's order
  // as well as its contents. An op is a source exactly when it has no inputs.
  for (std::size_t i = 0; i < ops.size(); ++i) {
    EXPECT_EQ(ops[i]["op"], dsp_ir::LEAF_OPS[i].name);
    EXPECT_EQ(ops[i]["doc"], dsp_ir::LEAF_OPS[i].description);
    EXPECT_EQ(ops[i]["is_source"], dsp_ir::LEAF_OPS[i].inputs == 0);
    by_name[ops[i]["op"]] = ops[i];
  }
  struct Case {
    const char* op;
    const char* inlets;
    const char* signal;
  };
  // The signal object holds only the fields that apply: noise has no audio_inlet entry because it
  // takes no audio, and the dc entry shows up for highpass_hz but not for lowpass_hz.
  const Case cases[] = {
      {"noise", "[]", R"({"emits":"audio"})"},
      {"lowpass_hz", R"(["audio","cutoff_hz","q"])",
       R"({"emits":"audio","audio_inlet":"audio_only"})"},
      {"highpass_hz", R"(["audio","cutoff_hz","q"])",
       R"({"emits":"audio","audio_inlet":"audio_only","dc":"blocks"})"},
      {"note_hz", "[]", R"({"emits":"pitch","idle":"note_pitch"})"},
      {"dc", R"(["value"])", R"({"emits":"control","idle":"0"})"},
      {"pass", R"(["audio"])", R"({"emits":"passthrough","audio_inlet":"any"})"},
      {"db_to_lin", R"(["audio"])", R"({"emits":"control","audio_inlet":"any"})"},
  };
  for (const Case& c : cases) {
    const Json& e = by_name[c.op];
    EXPECT_EQ(e["inlets"], parse(c.inlets)) << c.op;
    EXPECT_EQ(e["signal"], parse(c.signal)) << c.op;
  }
  EXPECT_EQ(by_name["oscillator"]["inlets"][0], "freq_hz");  // a source: no "audio" inlet
  EXPECT_EQ(by_name["pluck"]["signal"]["dc"], "accumulates");
  // Unknown fields are refused even though the tool takes no arguments at all.
  EXPECT_EQ(error_of(t.call("list_node_ops", R"({"x":1})")),
            "list_node_ops: invalid input — unknown field `x`, there are no fields");
}

// input -> 0 (lowpass) -> rack 5 [3 saturate] -> output, with a second, named rack 6 [4 vca] that
// publishes a port.
ng::NodeGraph racked_voice() {
  // Nodes take ids 0 to 4, so the two racks become 5 and 6. Node 4 is racked without any wire,
  // hence its port has to be published by hand.
  ng::NodeGraph g;
  g.add_node_full("lowpass_hz", {{"cutoff_hz", 800.0}}, {});
  g.add_node_full("lfo", {}, {});
  g.add_node_full("pass", {}, {});
  g.add_node_full("saturate", {}, {});
  g.add_node_full("vca", {{"gain", 0.5}}, {});
  g.connect(ng::GraphInput{}, n(0), ng::AudioInlet{});
  g.connect(ng::source_of(n(0)), n(3), ng::AudioInlet{});
  g.output = n(3);
  // Node 3 is the output when it is racked, so the graph's output turns into rack 5.
  EXPECT_EQ(g.create_rack(std::nullopt, {n(3)}), n(5));
  EXPECT_EQ(g.create_rack("Amp", {n(4)}), n(6));
  EXPECT_TRUE(g.publish_port(n(6), ng::PortName("level"), "Level",
                             {ng::PortTarget{n(4), dsp_ir::ArgName("gain")}}));
  return g;
}

TEST(GraphInspect, RacksAreCollapsed) {
  const ng::NodeGraph voice = racked_voice();
  const GraphTools t(effect_with(voice));
  const Json r = t.reply("graph_inspect", R"({"spec_id":"spec_01"})");
  EXPECT_EQ(r["output"], 5);
  // Racked members live in their rack's body and not in the top-level list, so comparing with
  // voice.nodes also shows that 3 and 4 are absent from it.
  EXPECT_EQ(r["nodes"], json::to_value(voice.nodes));
  EXPECT_EQ(r["edges"], json::to_value(voice.edges));
  // Optional keys are left out rather than sent as null or empty: rack 5 has neither name nor
  // ports. The port's default of 0.5 is the gain that node 4 was given.
  EXPECT_EQ(
      r["racks"],
      parse(R"([{"id":5,"members":[3]},{"id":6,"members":[4],"name":"Amp","ports":[{"default":0.5,)"
            R"("label":"Level","name":"level","targets":[{"arg":"gain","node":4}]}]}])"));
  // Key order is checked on the raw text, where nodes comes first and each node starts with its
  // id.
  EXPECT_TRUE(text_of(t.call("graph_inspect", R"({"spec_id":"spec_01"})"))
                  .starts_with(R"({"nodes":[{"id":0,)"));

  // Without racks there is no `racks` key; without an output, null.
  ng::NodeGraph plain = small_voice();
  plain.output.reset();
  const GraphTools p(effect_with(plain));
  const Json q = p.reply("graph_inspect", R"({"spec_id":"spec_01"})");
  EXPECT_FALSE(q.contains("racks"));
  EXPECT_TRUE(q["output"].is_null());
  EXPECT_EQ(q["nodes"].size(), 3u);
}

TEST(GraphInspect, OnlyTheVoiceGraphAndNothingWhereThereIsNone) {
  spec::TovixSpec s = synth_with(small_voice());
  // The master has one node and the voice three, so the node count tells which graph was read.
  ng::NodeGraph master;
  master.add_node_full("reverb", {}, {});
  s.graph.nodes.push_back(spec::NodeSpec{
      spec::SpecNodeId("master"), spec::NodeType::DspGraph, spec::SynthRole::MasterFx, {}, master});
  const GraphTools t(s);
  EXPECT_EQ(t.reply("graph_inspect", R"({"spec_id":"spec_01"})")["nodes"].size(), 3u);

  spec::TovixSpec bare = synth_with(small_voice());
  // Index 1 is the spec node that carries the voice graph in this fixture. Once its graph is gone,
  // the tool answers with an empty graph instead of an error.
  bare.graph.nodes[1].dsp.reset();
  const GraphTools b(bare);
  EXPECT_EQ(text_of(b.call("graph_inspect", R"({"spec_id":"spec_01"})")),
            R"({"nodes":[],"edges":[],"output":null})");
}

TEST(GraphValidate, TheVoiceGraphAloneSplitIntoErrorsAndWarnings) {
  ng::NodeGraph broken = small_voice();
  // A missing output is enough to make the graph invalid.
  broken.output.reset();
  const GraphTools t(effect_with(broken));
  const Json r = t.reply("graph_validate", R"({"spec_id":"spec_01"})");
  EXPECT_EQ(r["ok"], false);
  // Without this check the loop below would pass on two empty lists.
  ASSERT_FALSE(r["errors"].empty());
  // Both lists describe the same errors in the same order, once as plain messages and once as full
  // diagnostics.
  ASSERT_EQ(r["errors"].size(), r["diagnostics"].size());
  for (std::size_t i = 0; i < r["errors"].size(); ++i)
    EXPECT_EQ(r["errors"][i], r["diagnostics"][i]["message"]);
  EXPECT_TRUE(text_of(t.call("graph_validate", R"({"spec_id":"spec_01"})"))
                  .starts_with(R"({"ok":false,"errors":[)"));

  // Only warnings: ok. A broken master graph is not looked at.
  ng::NodeGraph loud = small_voice();
  ASSERT_TRUE(loud.set_param(n(0), "q", 1e9));  // out of range: a warning
  // The expected warnings come from the validator itself, so the test holds the tool to its result
  // without repeating the wording. The two asserts make sure this graph yields warnings and no
  // errors.
  const auto [errors, warnings] =
      graph_compile::split_diagnostics(graph_compile::validate_graph_typed(loud));
  ASSERT_TRUE(errors.empty()) << json::to_value(errors).dump();
  ASSERT_FALSE(warnings.empty());
  spec::TovixSpec s = synth_with(loud);
  // The master gets the graph that failed above. The ok below therefore depends on the tool
  // reading the voice alone.
  s.graph.nodes.push_back(spec::NodeSpec{
      spec::SpecNodeId("master"), spec::NodeType::DspGraph, spec::SynthRole::MasterFx, {}, broken});
  const GraphTools w(s);
  const Json v = w.reply("graph_validate", R"({"spec_id":"spec_01"})");
  EXPECT_EQ(v["ok"], true);
  EXPECT_EQ(v["errors"], Json::array());
  // Warnings do not appear under diagnostics, which stays empty when there are no errors.
  EXPECT_EQ(v["diagnostics"], Json::array());
  EXPECT_EQ(v["warnings"], json::to_value(warnings));
}

}  // namespace
}  // namespace tovix::frontier_builder
