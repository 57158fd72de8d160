// The generated document schema: layout, references, defaults and a sample of exact texts.
#include <string>

#include <gtest/gtest.h>

#include "tovix/spec/spec.hpp"

namespace tovix::spec {
namespace {

using json::Json;

// On a parse failure the expectation is recorded and a default value returned, so the test goes on
// to its other checks instead of reading an empty result.
Json parse(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Json();
}

// Built on the first call and shared by the tests from then on. It is const, so a test that wants
// to alter a part has to copy it first.
const Json& schema() {
  static const Json s = spec_schema();
  return s;
}

// Refers into the shared document. The name must be one that exists under definitions, as the
// lookup itself reports nothing to the test.
const Json& def(const char* name) { return schema()["definitions"][name]; }

TEST(SpecSchema, RootLayout) {
  const Json& s = schema();
  EXPECT_EQ(s["$schema"], "http://json-schema.org/draft-07/schema#");
  EXPECT_EQ(s["title"], "TovixSpec");
  EXPECT_EQ(s["type"], "object");
  // Arrays compare element by element, so the required names must come in alphabetical order, not
  // in the order of the record's members.
  EXPECT_EQ(s["required"], parse(R"(["controls","graph","identity","schema_version"])"));
  const Json& p = s["properties"];
  // The schema is stricter than the reader here: it asks for at least 1, while the reader also
  // accepts a schema_version of 0.
  EXPECT_EQ(p["schema_version"], parse(R"({"type":"integer","format":"uint32","minimum":1.0})"));
  // A bare reference suffices because nothing stands beside it. In draft-07 the siblings of $ref
  // are ignored, so members that also carry a default wrap the reference in allOf or anyOf, as the
  // next two do.
  EXPECT_EQ(p["identity"], parse(R"({"$ref":"#/definitions/TovixIdentity"})"));
  EXPECT_EQ(p["visual"], parse(R"({"anyOf":[{"$ref":"#/definitions/VisualSpec"},{"type":"null"}],"default":null})"));
  // This default holds when the whole safety key is absent and gives estimated_cpu_relative as
  // 1.0. The member's own default inside SafetyMeta is 0.0, so the two must not be merged.
  EXPECT_EQ(p["safety"], parse(R"({"allOf":[{"$ref":"#/definitions/SafetyMeta"}],)"
                               R"("default":{"max_nodes":32,"max_dsp_ir_nodes":48,"estimated_cpu_relative":1.0,"estimated_heap_kib":0}})"));
  EXPECT_EQ(p["synth"]["description"],
            "`Some` ⇒ this is a synth (instrument): `graph` is one voice, the runtime fans it to `voice_count` voices "
            "driven by MIDI notes. `None` ⇒ an effect (today's audio-in→out path), unchanged. Default-`None` keeps "
            "every existing effect spec byte-compatible.");
  EXPECT_EQ(p["synth"]["anyOf"], parse(R"([{"$ref":"#/definitions/SynthConfig"},{"type":"null"}])"));
  // Every named type once; each use a reference.
  for (const char* name : {"TovixIdentity", "TovixFamily", "SafetyMeta", "GraphSpec", "NodeSpec", "NodeType", "SynthRole",
                           "ConnectionSpec", "ControlConnectionSpec", "ControlSpec", "ControlBinding", "ControlMeta",
                           "BindingOrigin", "ParamTarget", "TargetCurve", "SpecNodeId", "SlotWire", "HostSlot", "CurvePoint",
                           "VisualSpec", "ThemeSpec", "SynthConfig", "SynthMode", "PhaseMode", "Oversample"})
    EXPECT_TRUE(s["definitions"].contains(name)) << name;
  // The node graph inside dsp is described in place as an open object, so its type must not appear
  // as a definition.
  EXPECT_FALSE(s["definitions"].contains("NodeGraph"));
  EXPECT_EQ(def("ConnectionSpec")["properties"]["from_node"], parse(R"({"$ref":"#/definitions/SpecNodeId"})"));
}

TEST(SpecSchema, DocumentRecords) {
  EXPECT_EQ(def("TovixIdentity"), parse(R"({"type":"object","required":["name"],"properties":{
      "name":{"type":"string","minLength":1},
      "description":{"type":"string","default":""},
      "family":{"allOf":[{"$ref":"#/definitions/TovixFamily"}],"default":"unknown"}}})"));
  EXPECT_EQ(def("TovixFamily"),
            parse(R"({"type":"string","enum":["unknown","delay","reverb","saturation","modulation","dynamics","utility","synth"]})"));
  // These defaults apply member by member when a safety object is present but leaves keys out, so
  // {} stands for 32, 48, 0.0 and 0.
  EXPECT_EQ(def("SafetyMeta"), parse(R"({"type":"object","properties":{
      "max_nodes":{"type":"integer","format":"uint32","minimum":1.0,"default":32},
      "max_dsp_ir_nodes":{"type":"integer","format":"uint32","minimum":1.0,"default":48,
        "description":"Max nodes inside each `dsp_graph` IR (not counting outer `TovixSpec` nodes)."},
      "estimated_cpu_relative":{"type":"number","format":"float","minimum":0.0,"default":0.0},
      "estimated_heap_kib":{"type":"integer","format":"uint32","minimum":0.0,"default":0}}})"));
}

TEST(SpecSchema, GraphSection) {
  // nodes must hold at least one element by the schema, though the reader accepts an empty list.
  // control_connections has a default and therefore is not required.
  EXPECT_EQ(def("GraphSpec"), parse(R"({"type":"object","required":["connections","nodes"],"properties":{
      "nodes":{"type":"array","items":{"$ref":"#/definitions/NodeSpec"},"minItems":1},
      "connections":{"type":"array","items":{"$ref":"#/definitions/ConnectionSpec"}},
      "control_connections":{"type":"array","items":{"$ref":"#/definitions/ControlConnectionSpec"},"default":[]}}})"));
  const Json& n = def("NodeSpec")["properties"];
  EXPECT_EQ(def("NodeSpec")["required"], parse(R"(["id","type"])"));
  EXPECT_EQ(n["dsp"]["description"],
            "The DSP as a node graph when `type` is `\"dsp_graph\"` — the one model. Compiles directly to a `Network` via "
            "`tovix_node_graph::compile_graph`, expressing feedback / parallel / mixed topologies the tree could not.");
  // A copy, because the shared schema is const; the description was compared above and is removed
  // so that the rest can be matched exactly.
  Json dsp = n["dsp"];
  dsp.erase("description");
  // The inner graph is left loose: elements of nodes and edges are not typed, output accepts any
  // value, and further keys are allowed. The reader is the one that refuses an unknown op.
  EXPECT_EQ(dsp, parse(R"({"type":"object","properties":{"nodes":{"type":"array"},"edges":{"type":"array"},"output":{}},"additionalProperties":true})"));
  EXPECT_EQ(n["params"], parse(R"({"type":"object","additionalProperties":true,"default":{}})"));
  EXPECT_EQ(n["id"]["allOf"], parse(R"([{"$ref":"#/definitions/SpecNodeId"}])"));
  EXPECT_EQ(n["id"]["minLength"], 1);
  EXPECT_EQ(n["id"]["minItems"], 1);
  // A missing role reads as voice, yet the schema states no default, in line with the writer,
  // which leaves the voice role out.
  EXPECT_FALSE(n["synth_role"].contains("default"));
  EXPECT_EQ(def("NodeType"), parse(R"({"type":"string","enum":["graph_input","graph_output","dsp_graph"]})"));
  // Variants with a description of their own become a oneOf of single-value enums, so the text can
  // sit beside the name. NodeType has none and stays one flat enum.
  EXPECT_EQ(def("SynthRole")["oneOf"][1],
            parse(R"({"type":"string","enum":["fx"],"description":"The shared, always-on master-FX insert the summed voices pass through."})"));
  const std::string role = def("SynthRole")["description"];
  // The blank line between two paragraphs has to survive as two newlines; joining them into one
  // line would fail here.
  EXPECT_NE(role.find("pass through.\n\nThis used to be a `\"synth_role\": \"fx\"` string"), std::string::npos);
  EXPECT_EQ(def("ControlConnectionSpec")["description"], "Control-rate wiring (separate from audio `connections`).");
  EXPECT_EQ(def("SpecNodeId"), parse(R"({"type":"string","minLength":1})"));
}

TEST(SpecSchema, SynthSection) {
  const Json& s = def("SynthConfig");
  // Each member can be left out, so the list of required names is missing altogether instead of
  // being empty.
  EXPECT_FALSE(s.contains("required"));
  EXPECT_EQ(s["properties"]["mode"], parse(R"({"allOf":[{"$ref":"#/definitions/SynthMode"}],"default":"poly"})"));
  // The range is 1 to 32 with a default of 8, and the bounds are written as floating point numbers
  // although the type is integer.
  EXPECT_EQ(s["properties"]["voice_count"],
            parse(R"({"type":"integer","format":"uint32","minimum":1.0,"maximum":32.0,"default":8,
                      "description":"Voices to instantiate in `Poly` mode (clamped to `[1, MAX_VOICES]`)."})"));
  EXPECT_EQ(s["properties"]["glide_s"]["maximum"], 5.0);
  EXPECT_EQ(s["properties"]["oversample"]["default"], "x2");
  EXPECT_EQ(def("SynthMode"), parse(R"({"oneOf":[
      {"type":"string","enum":["mono"],"description":"One voice, last-note priority. `voice_count` is ignored."},
      {"type":"string","enum":["poly"],"description":"`voice_count` voices with note-stealing."}]})"));
  const std::string over = def("Oversample")["description"];
  EXPECT_NE(over.find("heavier render one.\n\nIt targets the aliasing"), std::string::npos);
}

TEST(SpecSchema, ControlsAndVisual) {
  EXPECT_EQ(def("ControlBinding")["required"], parse(R"(["slot","targets"])"));
  // An optional record that allows null but states no default, unlike visual at the root, which
  // has "default":null. The origin check below pins the same absence.
  EXPECT_EQ(def("ControlBinding")["properties"]["surface"], parse(R"({"anyOf":[{"$ref":"#/definitions/ControlMeta"},{"type":"null"}]})"));
  EXPECT_FALSE(def("ControlBinding")["properties"]["origin"].contains("default"));
  // An optional plain number lists null in its type; anyOf is used where the other choice is a
  // reference.
  EXPECT_EQ(def("ControlMeta")["properties"]["priority"],
            parse(R"({"type":["integer","null"],"format":"int32","description":"Lower values sort earlier in dense musician-facing layouts."})"));
  // The variant is told apart by the type member, so type is required next to tau. The index 2
  // also pins the position of exp among the curves.
  EXPECT_EQ(def("TargetCurve")["oneOf"][2],
            parse(R"({"type":"object","required":["tau","type"],"properties":{"tau":{"type":"number","format":"double"},"type":{"type":"string","enum":["exp"]}}})"));
  // The curve is not in the list, so a target without one is valid.
  EXPECT_EQ(def("ParamTarget")["required"], parse(R"(["max","min","node_id","param"])"));
  // An absent theme stands for the three standard colours, while the members of a theme that is
  // present default to empty strings, as the next check shows. {} is therefore a theme without
  // colours, not the standard one.
  EXPECT_EQ(def("VisualSpec")["properties"]["theme"],
            parse(R"({"allOf":[{"$ref":"#/definitions/ThemeSpec"}],"default":{"accent_hex":"#2e8c7b","panel_hex":"#f2efe9","background_hex":"#e9e6e0"}})"));
  EXPECT_EQ(def("ThemeSpec"), parse(R"({"type":"object","properties":{"accent_hex":{"type":"string","default":""},
      "panel_hex":{"type":"string","default":""},"background_hex":{"type":"string","default":""}}})"));
}

}  // namespace
}  // namespace tovix::spec
