// The catalogue tools: leaf ops, factory wavetables and the two templates.
#include "fixtures.hpp"
#include "tovix/frontier_builder/tools/discovery.hpp"
#include "tovix/json/base64.hpp"
#include "tovix/wavetable/viz.hpp"

namespace tovix::frontier_builder {
namespace {

using namespace testing;
namespace wt = tovix::wavetable;

// ---- list_dsp_ops, describe_dsp_op ----

TEST(ListDspOps, EveryRowInCatalogueOrderWithoutDocs) {
  const ListDspOps tool;
  const std::string reply = text_of(run(tool, "{}"));
  // A tool without fields takes null and an empty array as it takes an empty object, and the
  // replies must match to the byte.
  EXPECT_EQ(text_of(run(tool, "null")), reply);
  EXPECT_EQ(text_of(run(tool, "[]")), reply);
  const Json ops = parse(reply)["ops"];
  // Stops the test on a wrong count, since the loop uses the same index into LEAF_OPS. Adding or
  // removing a leaf op means changing this number.
  ASSERT_EQ(ops.size(), 62u);
  for (std::size_t i = 0; i < ops.size(); ++i) {
    EXPECT_EQ(ops[i]["op"], std::string(dsp_ir::LEAF_OPS[i].name));
    EXPECT_FALSE(ops[i].contains("doc")) << i;
  }
  // Compared as raw text because the parsed value does not keep the order in which members were
  // written. It also pins that op comes first and that an op without args still writes an empty
  // list.
  const std::string head =
      R"({"ops":[{"op":"noise","arity":[0,1],"kind":"source","signal":{"emits":"audio"},"args":[]},)";
  EXPECT_EQ(reply.substr(0, head.size()), head);
  // The two refusals differ in kind: an object is refused for the name of its field, an array for
  // its length.
  EXPECT_EQ(error_of(run(tool, R"({"x":1})")), "list_dsp_ops: invalid input — unknown field `x`, there are no fields");
  EXPECT_EQ(error_of(run(tool, "[1]")),
            "list_dsp_ops: invalid input — invalid length 1, expected fewer elements in array");
}

TEST(DescribeDspOp, OneRowWithItsDocAfterTheName) {
  const DescribeDspOp tool;
  const std::string reply = text_of(run(tool, R"({"op":"lowpass_hz"})"));
  // Taken from the catalogue, so rewording an op's description does not break the test. It is
  // printed as JSON below so that any quotes in it are escaped as in the reply.
  const std::string doc(dsp_ir::lookup("lowpass_hz")->description);
  const std::string head = R"({"op":"lowpass_hz","doc":)" + json::print(Json(doc)) +
                           R"(,"arity":[1,1],"kind":"filter","signal":{"emits":"audio","audio_inlet":"audio_only"},)"
                           R"("args":[{"kind":"float","name":"cutoff_hz",)";
  EXPECT_EQ(reply.substr(0, head.size()), head);
  // A positional array fills the fields in order, so a one-element array equals the object form.
  EXPECT_EQ(text_of(run(tool, R"(["lowpass_hz"])")), reply);

  const Json osc = parse(text_of(run(tool, R"({"op":"oscillator"})")));
  const std::string octave_doc(dsp_ir::find_arg(*dsp_ir::lookup("oscillator"), "octave")->description);
  // Without this flag the loop would pass without checking anything if the octave arg vanished
  // from the reply.
  bool octave_seen = false;
  for (const Json& arg : osc["args"]) {
    if (arg["name"] == "octave") {
      octave_seen = true;
      // Printing a parsed value sorts the members by name, so doc comes first here and name last,
      // unlike in the reply itself.
      EXPECT_EQ(json::print(arg), R"({"doc":)" + json::print(Json(octave_doc)) +
                                      R"(,"kind":"int","max":4,"min":-4,"name":"octave"})");
    }
    if (arg["name"] == "freq_hz") EXPECT_EQ(arg["kind"], "float");
  }
  EXPECT_TRUE(octave_seen);
  // Written in member order, the tag first.
  EXPECT_NE(text_of(run(tool, R"({"op":"oscillator"})")).find(R"({"kind":"int","name":"octave","min":-4,"max":4,"doc":)"),
            std::string::npos);
}

TEST(DescribeDspOp, RefusalsAndUnknownNames) {
  const DescribeDspOp tool;
  struct Case {
    const char* arguments;
    std::string error;
  };
  const std::string not_found = " is not in the catalog. Use list_dsp_ops to see the leaf ops.";
  // Names are matched exactly: a capital letter or a leading space is enough to miss, and an empty
  // string counts as an unknown name, not as a missing field. The name is echoed with its quotes
  // escaped. Null behaves like an empty object, so it reports the missing op, while a number is
  // refused for its type.
  const Case cases[] = {
      {R"({"op":"Lowpass_hz"})", "dsp op \"Lowpass_hz\"" + not_found},
      {R"({"op":" lowpass_hz"})", "dsp op \" lowpass_hz\"" + not_found},
      {R"({"op":""})", "dsp op \"\"" + not_found},
      {R"({"op":"a\"b"})", "dsp op \"a\\\"b\"" + not_found},
      {"{}", "describe_dsp_op: invalid input — missing field `op`"},
      {"null", "describe_dsp_op: invalid input — missing field `op`"},
      {R"({"op":1})", "describe_dsp_op: invalid input — invalid type: integer `1`, expected a string"},
      {R"({"op":"noise","x":1})", "describe_dsp_op: invalid input — unknown field `x`, expected `op`"},
      {"5", "describe_dsp_op: invalid input — invalid type: integer `5`, expected struct DescribeDspOpInput"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(run(tool, c.arguments)), c.error) << c.arguments;
}

TEST(SignalDescription, WhatEachKindOfOpEmitsAndAccepts) {
  struct Case {
    const char* op;
    const char* signal;
  };
  // Members that do not apply are left out rather than written as null. The dc member tells ops
  // that block an offset from ones that build it up, and idle appears here on the control and
  // pitch sources: lin_to_db also emits control, but it has an inlet and no idle.
  const Case cases[] = {
      {"noise", R"({"emits":"audio"})"},
      {"lowpass_hz", R"({"emits":"audio","audio_inlet":"audio_only"})"},
      {"highpass_hz", R"({"emits":"audio","audio_inlet":"audio_only","dc":"blocks"})"},
      {"dcblock_hz", R"({"emits":"audio","audio_inlet":"audio_only","dc":"blocks"})"},
      {"pluck", R"({"emits":"audio","audio_inlet":"audio_only","dc":"accumulates"})"},
      {"dc", R"({"emits":"control","idle":"0"})"},
      {"lfo", R"({"emits":"control","idle":"1"})"},
      {"adsr", R"({"emits":"control","idle":"0"})"},
      {"note_hz", R"({"emits":"pitch","idle":"note_pitch"})"},
      {"lin_to_db", R"({"emits":"control","audio_inlet":"any"})"},
      {"vca", R"({"emits":"passthrough","audio_inlet":"any"})"},
      {"pass", R"({"emits":"passthrough","audio_inlet":"any"})"},
  };
  for (const Case& c : cases) {
    // Builds the entry straight from the catalogue, without going through a tool, so a failure
    // here points at the signal description and not at input parsing or the reply.
    const OpEntry entry = OpEntry::of(*dsp_ir::lookup(c.op), OpEntry::Doc::Without);
    EXPECT_EQ(json::to_text(entry.signal), c.signal) << c.op;
    // Ties the inlet to the arity: it is present exactly when the first arity number is not zero.
    // For noise, with arity [0,1], there is none; lowpass_hz, with [1,1], has one.
    EXPECT_EQ(entry.signal.audio_inlet.has_value(), entry.arity[0] != 0) << c.op;
  }
}

// ---- list_wavetables, inspect_wavetable ----

TEST(ListWavetables, EveryTableWithItsFourMembers) {
  const ListWavetables tool;
  const std::string reply = text_of(run(tool, "null"));
  EXPECT_EQ(text_of(run(tool, "{}")), reply);
  const Json tables = parse(reply)["wavetables"];
  // Checked first because the loop indexes the catalogue by the reply's length.
  ASSERT_EQ(tables.size(), 100u);
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const wt::CatalogEntry& entry = wt::catalog()[i];
    // Comparing whole objects fails on an extra member as well as on a wrong value, but it says
    // nothing about the written order. The raw text below covers that for the first member.
    EXPECT_EQ(tables[i], (Json{{"name", entry.name},
                               {"category", wt::category_label(entry.category)},
                               {"character", entry.description},
                               {"moving", entry.recipe.is_moving()}}));
  }
  EXPECT_EQ(reply.find(R"({"wavetables":[{"name":")"), 0u);
  // An unknown field is refused even when its value is null.
  EXPECT_EQ(error_of(run(tool, R"({"a":null})")),
            "list_wavetables: invalid input — unknown field `a`, there are no fields");
}

// The first catalogue table whose measured analysis moves, or does not.
const wt::CatalogEntry& table_measured(bool moving) {
  // Measures with 5 frames and returns a reference to the first match, so callers get a catalogue
  // entry and need not hard-code a table name. Entries whose analysis fails are skipped, because
  // the measurement exists only on success.
  for (const wt::CatalogEntry& entry : wt::catalog()) {
    auto a = wt::analyze_with_cycles(entry.recipe, 5);
    if (a && a->analysis.movement.moving == moving) return entry;
  }
  // Records the failure and still returns an entry, since the function has to yield a valid
  // reference.
  ADD_FAILURE() << "no table with moving = " << moving;
  return wt::catalog()[0];
}

TEST(InspectWavetable, FrameCountsAndThePanel) {
  const InspectWavetable tool;
  // A moving table is needed here: a static one is cut down to a single frame whatever count is
  // asked for, which would hide the frame counts under test.
  const std::string name(table_measured(true).name);
  const Json five = parse(text_of(run(tool, R"({"name":")" + name + R"("})")));
  ASSERT_EQ(five["analysis"]["frames"].size(), 5u);
  // Five frames cover 0 to 1 with both ends included, so the step is 1/4. The positions 0, 0.25,
  // 0.5, 0.75 and 1 are exact in binary, which makes plain equality sound.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(five["analysis"]["frames"][i]["position"], 0.25 * i);
  EXPECT_FALSE(five.contains("panel_legend"));
  EXPECT_FALSE(five.contains("_mcp_images"));
  EXPECT_FALSE(five.contains("static_note"));
  struct Frames {
    const char* frames;
    std::size_t analysed;
  };
  // Counts are clamped, not refused: 0 and 1 rise to 2, and 100 falls to 16. An explicit null
  // means the default of 5, the same as leaving the field out.
  for (const Frames& f : {Frames{"0", 2}, Frames{"1", 2}, Frames{"2", 2}, Frames{"100", 16}, Frames{"null", 5}}) {
    const Json reply = parse(text_of(run(tool, R"({"name":")" + name + R"(","frames":)" + f.frames + "}")));
    EXPECT_EQ(reply["analysis"]["frames"].size(), f.analysed) << f.frames;
  }
  // A positional array fills name, frames, format.
  const Json panel = parse(text_of(run(tool, R"([")" + name + R"(",8,"panel"])")));
  ASSERT_EQ(panel["analysis"]["frames"].size(), 8u);
  EXPECT_EQ(panel["panel_legend"], wt::legend(8));
  EXPECT_EQ(panel["panel_legend"].get<std::string>().find("8 rows, morph position 0 (top) to 1 (bottom)"), 0u);
  ASSERT_EQ(panel["_mcp_images"].size(), 1u);
  auto png = json::base64_decode(panel["_mcp_images"][0].get<std::string>());
  ASSERT_TRUE(png);
  // Needed before the next line, which takes the first eight bytes by iterator and would run off a
  // shorter buffer.
  ASSERT_GT(png->size(), 8u);
  // The eight-byte signature that starts a PNG file, which shows that the attached string is plain
  // base64 of the image.
  EXPECT_EQ((std::vector<std::uint8_t>(png->begin(), png->begin() + 8)),
            (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
  // Member order of the reply.
  const std::string text = text_of(run(tool, R"({"name":")" + name + R"(","format":"panel"})"));
  EXPECT_LT(text.find("\"analysis\""), text.find("\"panel_legend\""));
  EXPECT_LT(text.find("\"panel_legend\""), text.find("\"_mcp_images\""));
}

TEST(InspectWavetable, AStaticTableShowsOneFrame) {
  const InspectWavetable tool;
  const wt::CatalogEntry& entry = table_measured(false);
  const Json reply =
      parse(text_of(run(tool, R"({"name":")" + std::string(entry.name) + R"(","frames":8,"format":"panel"})")));
  // Eight frames were asked for and one comes back: the measured lack of movement overrides the
  // count. The note and the legend's "1 row" tell the reader why.
  EXPECT_EQ(reply["analysis"]["frames"].size(), 1u);
  EXPECT_FALSE(reply["analysis"]["movement"]["moving"].get<bool>());
  EXPECT_EQ(reply["static_note"], "table is static: every morph position is identical, so one frame is shown");
  EXPECT_EQ(reply["panel_legend"].get<std::string>().find("1 row (static table — every morph position is identical)"),
            0u);
  EXPECT_EQ(reply["moving"], entry.recipe.is_moving());  // the recipe's flag, not the measurement's
}

TEST(InspectWavetable, Refusals) {
  const InspectWavetable tool;
  const std::string name(wt::catalog()[0].name);
  std::string upper = name;
  // The cast to unsigned char is required, as toupper has undefined behaviour for negative values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string arguments;
    std::string error;
  };
  // A real table name is used where another field is at fault, so the error can only come from
  // that field. A negative count fails while parsing and never reaches the clamp that lifts 0 to
  // 2. An empty object names the missing field, but an empty array is refused for its length.
  const Case cases[] = {
      {R"({"name":"no_such_table"})",
       "wavetable \"no_such_table\" is not in the catalog. Use list_wavetables to browse the names."},
      {R"({"name":")" + upper + R"("})",
       "wavetable \"" + upper + "\" is not in the catalog. Use list_wavetables to browse the names."},
      {R"({"name":")" + name + R"(","format":"image"})",
       "inspect_wavetable: invalid input — unknown variant `image`, expected `summary` or `panel`"},
      {R"({"name":")" + name + R"(","frames":-1})",
       "inspect_wavetable: invalid input — invalid value: integer `-1`, expected usize"},
      {R"({"name":")" + name + R"(","x":1})",
       "inspect_wavetable: invalid input — unknown field `x`, expected one of `name`, `frames`, `format`"},
      {"{}", "inspect_wavetable: invalid input — missing field `name`"},
      {"[]", "inspect_wavetable: invalid input — invalid length 0, expected struct InspectWavetableInput with 3 "
             "elements"},
      {"true", "inspect_wavetable: invalid input — invalid type: boolean `true`, expected struct "
               "InspectWavetableInput"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(run(tool, c.arguments)), c.error) << c.arguments;
}

TEST(DiscoverySchemas, AsPublished) {
  // The schema is compared as a parsed value, so member order does not matter, but every
  // description is part of the check and a change of wording breaks it.
  EXPECT_EQ(DescribeDspOp().description().input_schema,
            parse(R"({"additionalProperties":false,"description":"Input for `describe_dsp_op`: the leaf op tag to )"
                  R"(detail.","properties":{"op":{"description":"A leaf op tag (sine_hz, lowpass_hz, …).",)"
                  R"("type":"string"}},"required":["op"],"type":"object"})"));
  // Only name is required. The other two accept null, which is why null is listed both among the
  // types and in the enum of format.
  EXPECT_EQ(InspectWavetable().description().input_schema,
            parse(R"({"additionalProperties":false,"description":"Input for `inspect_wavetable`.","properties":{)"
                  R"("format":{"description":"`\"summary\"` (default): measurements only. `\"panel\"`: also attach )"
                  R"(the waveform + harmonic-bars PNG as MCP image content.","enum":["summary","panel",null],)"
                  R"("type":["string","null"]},"frames":{"default":null,"description":"Morph positions to sample, )"
                  R"(evenly spaced 0..1 (default 5, clamped 2..16).","format":"uint","minimum":0.0,)"
                  R"("type":["integer","null"]},"name":{"description":"A factory table name from `list_wavetables`.",)"
                  R"("type":"string"}},"required":["name"],"type":"object"})"));
  // Tools that take no input share one schema, so it is compared with the generated one instead of
  // being spelled out three times.
  for (const ToolDescription& d : {ListDspOps().description(), ListWavetables().description(),
                                   GetTovixSpecTemplate().description()}) {
    EXPECT_EQ(d.input_schema, input_schema_for<NoInput>()) << d.name;
  }
  EXPECT_EQ(DescribeDspOp().description().description,
            "Detail one dsp leaf op (sine_hz, lowpass_hz, …): doc, arity, kind, `signal` (emitted domain + "
            "audio-inlet acceptance + idle/dc), and arg ranges. Input: {\"op\": \"<tag>\"}.");
}

// ---- Templates ----

TEST(Templates, TheEffectTemplateAsWritten) {
  // The whole text is pinned, including member order and number style such as 1.0. The graph
  // passes its input through one pass node, and the null synth marks the spec as an effect.
  EXPECT_EQ(spec::spec_to_text(empty_tovix_spec_template()),
            R"({"schema_version":1,"identity":{"name":"New Tovix","description":"","family":"modulation"},)"
            R"("graph":{"nodes":[{"id":"in_node","type":"graph_input","params":{}},{"id":"fx","type":"dsp_graph",)"
            R"("params":{},"dsp":{"nodes":[{"id":0,"op":"pass"}],"edges":[{"from":"graph_input","to":0,)"
            R"("inlet":"audio","amount":1.0}],"output":0}},{"id":"out_node","type":"graph_output","params":{}}],)"
            R"("connections":[{"from_node":"in_node","from_output":0,"to_node":"fx","to_input":0},)"
            R"({"from_node":"fx","from_output":0,"to_node":"out_node","to_input":0}],"control_connections":[]},)"
            R"("controls":{"bindings":[]},"visual":null,"safety":{"max_nodes":32,"max_dsp_ir_nodes":48,)"
            R"("estimated_cpu_relative":1.0,"estimated_heap_kib":0},"synth":null})");
  // The template's wiring, in_node to fx to out_node, comes from the same connections that the
  // instrument template is compared with below.
  EXPECT_EQ(io_connections(), empty_tovix_spec_template().graph.connections);
}

TEST(Templates, TheInstrumentTemplate) {
  const spec::TovixSpec s = empty_synth_spec_template();
  EXPECT_EQ(s.identity.name, "New Synth");
  EXPECT_EQ(s.identity.family, spec::TovixFamily::Synth);
  ASSERT_TRUE(s.synth);
  EXPECT_EQ(json::to_text(*s.synth),
            R"({"mode":"poly","voice_count":8,"glide_s":0.0,"legato":false,"phase_mode":"continuous",)"
            R"("oversample":"x2"})");
  // Index 1 is the graph node between input and output. The `at` call throws if the list is too
  // short, but the dereference relies on the node having a graph.
  const ng::NodeGraph& g = *s.graph.nodes.at(1).dsp;
  // Node 3, the vca, is the output: the oscillator feeds its audio inlet and the adsr its gain, so
  // a note's level follows the envelope. The note's pitch drives the oscillator through freq_hz.
  EXPECT_EQ(json::to_text(g),
            R"({"nodes":[{"id":0,"op":"note_hz"},{"id":1,"op":"oscillator","struct_params":{"source":)"
            R"({"wavetable":{"table":"juno_pwm"}}}},{"id":2,"op":"adsr","args":{"attack_s":0.01,"decay_s":0.12,)"
            R"("release_s":0.3,"sustain":0.7}},{"id":3,"op":"vca"}],"edges":[{"from":{"node":0},"to":1,)"
            R"("inlet":{"param":"freq_hz"},"amount":1.0},{"from":{"node":1},"to":3,"inlet":"audio","amount":1.0},)"
            R"({"from":{"node":2},"to":3,"inlet":{"param":"gain"},"amount":1.0}],"output":3})");
  EXPECT_EQ(s.graph.connections, io_connections());
  EXPECT_TRUE(s.controls.bindings.empty());
  EXPECT_FALSE(s.visual);
}

TEST(Templates, EveryCallBuildsAnIndependentDocument) {
  for (auto build : {&empty_tovix_spec_template, &empty_synth_spec_template}) {
    spec::TovixSpec a = build();
    const spec::TovixSpec b = build();
    EXPECT_EQ(a, b);
    // Edits a plain field and the nested graph of one copy. If the copies shared storage, b would
    // change as well; the last check also shows that a later call is not built from edited data.
    a.identity.name = "Edited";
    a.graph.nodes[1].dsp->nodes.clear();
    EXPECT_NE(a, b);
    EXPECT_EQ(b, build());
  }
}

TEST(GetTovixSpecTemplate, TheEffectTemplateForAnyEmptyInput) {
  const GetTovixSpecTemplate tool;
  const std::string reply = text_of(run(tool, "{}"));
  // The spec is embedded as its own text, so the reply keeps the member order of spec_to_text
  // inside a one-member object.
  EXPECT_EQ(reply, R"({"spec":)" + spec::spec_to_text(empty_tovix_spec_template()) + "}");
  EXPECT_EQ(text_of(run(tool, "null")), reply);
  EXPECT_EQ(text_of(run(tool, "[]")), reply);
  // The tool has no way to choose a spec: passing an id is an error and is not quietly ignored.
  EXPECT_EQ(error_of(run(tool, R"({"spec_id":"spec_01"})")),
            "get_tovix_spec_template: invalid input — unknown field `spec_id`, there are no fields");
}

}  // namespace
}  // namespace tovix::frontier_builder
