/*
 * Pins the JSON form of a graph section (nodes, connections, control connections) and the lookup
 * of nodes by id. Accepted literals go through expect_round_trip, which reads them with both the
 * text reader and the value reader, writes the record and reads it back. Refused literals go
 * through value_error and text_error, so the wording of both readers is fixed side by side. The
 * remaining tests call the type-name, id and lookup functions directly. The tests share no state,
 * so they can run in any order.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spec_fixtures.hpp"
#include "tovix/spec/graph.hpp"

namespace tovix::spec {
namespace {

using testing::expect_round_trip;
using testing::read_text;
using testing::read_value;
using testing::text_error;
using testing::value_error;

TEST(GraphSection, NodeWritingRules) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A null dsp reads as absent, the unknown key label is dropped, and params is written even when
  // empty, with its keys sorted by name. The last case is the positional form, whose elements run
  // in the order id, type, synth_role, params, dsp. An empty id is accepted here.
  const std::vector<Case> cases = {
      // Voice is never written; "voice" given by hand reads the same and is dropped.
      {R"({"id":"a","type":"dsp_graph","synth_role":"voice"})", R"({"id":"a","type":"dsp_graph","params":{}})"},
      {R"({"type":"dsp_graph","id":"a","synth_role":"fx"})", R"({"id":"a","type":"dsp_graph","synth_role":"fx","params":{}})"},
      {R"({"id":"a","type":"graph_input","synth_role":{"fx":null}})",
       R"({"id":"a","type":"graph_input","synth_role":"fx","params":{}})"},
      {R"({"id":"a","type":"graph_output","dsp":null,"label":"x"})", R"({"id":"a","type":"graph_output","params":{}})"},
      {R"({"id":"","type":"graph_input","params":{"z":1,"macro_01__t0":0.5,"bind_defaults":{"k":[1]}}})",
       R"({"id":"","type":"graph_input","params":{"bind_defaults":{"k":[1]},"macro_01__t0":0.5,"z":1}})"},
      {R"(["a","dsp_graph","fx",{},{"nodes":[],"edges":[],"output":null}])",
       R"({"id":"a","type":"dsp_graph","synth_role":"fx","params":{},"dsp":{"nodes":[],"edges":[],"output":null}})"},
  };
  for (const Case& c : cases) expect_round_trip<NodeSpec>(c.in, c.out);
}

TEST(GraphSection, GraphAndConnectionWritingRules) {
  // control_connections may be left out on reading but is written as an empty array, so this input
  // grows on its first write and stays the same after that.
  expect_round_trip<GraphSpec>(R"({"connections":[],"nodes":[]})",
                               R"({"nodes":[],"connections":[],"control_connections":[]})");
  // Two of the three positional elements are enough because the third has a default; a single
  // element is refused in ReaderMessages, since connections has none.
  expect_round_trip<GraphSpec>(R"([[],[]])", R"({"nodes":[],"connections":[],"control_connections":[]})");
  // 4294967295 is the largest u32 and must come back unchanged; one more is refused in
  // ReaderMessages. The control connection given as an array is written as an object.
  expect_round_trip<GraphSpec>(
      R"({"nodes":[],"connections":[{"to_input":0,"to_node":"b","from_output":4294967295,"from_node":"a"}],)"
      R"("control_connections":[["c",1,"d",2]]})",
      R"({"nodes":[],"connections":[{"from_node":"a","from_output":4294967295,"to_node":"b","to_input":0}],)"
      R"("control_connections":[{"from_node":"c","from_output":1,"to_node":"d","to_input":2}]})");
  // The value writer sorts keys by name.
  const GraphSpec g = read_text<GraphSpec>(R"({"nodes":[{"id":"a","type":"dsp_graph","synth_role":"fx"}],"connections":[]})");
  EXPECT_EQ(json::print(json::to_value(g)),
            R"({"connections":[],"control_connections":[],"nodes":[{"id":"a","params":{},"synth_role":"fx","type":"dsp_graph"}]})");
}

TEST(GraphSection, ReaderMessages) {
  struct Case {
    std::string text;
    std::string message;  // value reader; the text reader appends a position
    std::string text_message = {};  // where the text reader words it otherwise
  };
  // A missing member is reported by name in the object form but as a wrong length in the
  // positional form. Null is refused for synth_role, params and a list element, although
  // NodeWritingRules accepts it for dsp. Type and role names are case sensitive.
  const std::vector<Case> cases = {
      {R"({"nodes":[]})", "missing field `connections`"},
      {R"({"connections":[]})", "missing field `nodes`"},
      {R"([[]])", "invalid length 1, expected struct GraphSpec with 3 elements"},
      {R"([[],[],[],[]])", "invalid length 4, expected fewer elements in array"},
      {R"("g")", "invalid type: string \"g\", expected struct GraphSpec"},
      {R"({"nodes":[{"id":"a","type":"Graph_Input"}],"connections":[]})",
       "unknown node type \"Graph_Input\" (expected graph_input, graph_output, or dsp_graph)"},
      {R"({"nodes":[{"id":"a","type":{"graph_input":null}}],"connections":[]})", "invalid type: map, expected a string"},
      {R"({"nodes":[{"id":"a","type":"dsp_graph","synth_role":"FX"}],"connections":[]})",
       "unknown variant `FX`, expected `voice` or `fx`"},
      {R"({"nodes":[{"id":"a","type":"dsp_graph","synth_role":null}],"connections":[]})",
       "invalid type: null, expected string or map", "expected value"},
      {R"({"nodes":[{"id":"a","type":"dsp_graph","params":null}],"connections":[]})", "invalid type: null, expected a map"},
      {R"({"nodes":[{"type":"dsp_graph"}],"connections":[]})", "missing field `id`"},
      {R"({"nodes":[{"id":"a"}],"connections":[]})", "missing field `type`"},
      {R"({"nodes":[["a"]],"connections":[]})", "invalid length 1, expected struct NodeSpec with 5 elements"},
      {R"({"nodes":[7],"connections":[]})", "invalid type: integer `7`, expected struct NodeSpec"},
      {R"({"nodes":[],"connections":[{"from_node":"a","from_output":4294967296,"to_node":"b","to_input":0}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"nodes":[],"connections":[{"from_node":"a","from_output":-1,"to_node":"b","to_input":0}]})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"nodes":[],"connections":[{"from_node":"a","from_output":0.5,"to_node":"b","to_input":0}]})",
       "invalid type: floating point `0.5`, expected u32"},
      {R"({"nodes":[],"connections":[{"from_node":"a","from_output":0,"to_node":"b"}]})", "missing field `to_input`"},
      {R"({"nodes":[],"connections":[["a",0,"b"]]})", "invalid length 3, expected struct ConnectionSpec with 4 elements"},
      {R"({"nodes":[],"connections":[],"control_connections":[["a"]]})",
       "invalid length 1, expected struct ControlConnectionSpec with 4 elements"},
      {R"({"nodes":[],"connections":[],"control_connections":[null]})",
       "invalid type: null, expected struct ControlConnectionSpec"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_error<GraphSpec>(c.text), c.message) << c.text;
    // An empty text_message means both readers word the error alike, so a new case needs the third
    // member only where they differ, as for the null synth_role.
    const std::string in_text = c.text_message.empty() ? c.message : c.text_message;
    // The column is left open, while the line is fixed at 1 because the literals hold no newline.
    EXPECT_TRUE(text_error<GraphSpec>(c.text).starts_with(in_text + " at line 1 column ")) << text_error<GraphSpec>(c.text);
  }
  // Repeated keys can be tested on text only: parsing into a value keeps one occurrence, so the
  // value reader would see nothing wrong.
  EXPECT_TRUE(text_error<NodeSpec>(R"({"id":"a","id":"b","type":"dsp_graph"})").starts_with("duplicate field `id`"));
}

TEST(GraphSection, NodeTypeText) {
  for (NodeType t : {NodeType::GraphInput, NodeType::GraphOutput, NodeType::DspGraph}) {
    EXPECT_EQ(node_type_from_str(to_string(t)), t);
    EXPECT_EQ(node_type_try_from(to_string(t)), t);
  }
  // The name is matched whole, without trimming, so one trailing space makes it unknown.
  EXPECT_EQ(node_type_from_str("dsp_graph "),
            std::unexpected(std::string("unknown node type \"dsp_graph \" (expected graph_input, graph_output, or dsp_graph)")));
  // The offending name is quoted with escapes: a quote and a newline come out as backslash
  // sequences, which keeps the message on one line.
  EXPECT_EQ(node_type_from_str("a\"\n").error(),
            "unknown node type \"a\\\"\\n\" (expected graph_input, graph_output, or dsp_graph)");
}

TEST(GraphSection, NodeLookupTakesTheFirstExactMatch) {
  GraphSpec g;
  EXPECT_EQ(g.node(SpecNodeId("out")), nullptr);
  g.nodes.push_back(NodeSpec{SpecNodeId("Out"), NodeType::GraphOutput, SynthRole::Voice, {}, std::nullopt});
  g.nodes.push_back(NodeSpec{SpecNodeId("out"), NodeType::GraphOutput, SynthRole::Voice, {}, std::nullopt});
  g.nodes.push_back(NodeSpec{SpecNodeId("out"), NodeType::DspGraph, SynthRole::Voice, {}, std::nullopt});
  ASSERT_NE(g.node(SpecNodeId("out")), nullptr);
  // Comparing addresses shows that the lookup returns the element itself. The result is index 1:
  // "Out" at index 0 differs in case, and the equal id at index 2 comes too late. Such a pointer
  // may dangle after a later push_back, so the test looks the node up again once the list is
  // complete.
  EXPECT_EQ(g.node(SpecNodeId("out")), &g.nodes[1]);
  // A prefix of an existing id is no match.
  EXPECT_EQ(g.node(SpecNodeId("ou")), nullptr);
  // The write goes through the returned pointer and must show up in the vector, which a lookup
  // returning a copy would fail.
  g.node_mut(SpecNodeId("Out"))->synth_role = SynthRole::MasterFx;
  EXPECT_EQ(g.nodes[0].synth_role, SynthRole::MasterFx);
}

TEST(GraphSection, SpecNodeIdForms) {
  EXPECT_EQ(debug_string(SpecNodeId("fx")), "SpecNodeId(\"fx\")");
  EXPECT_EQ(debug_string(SpecNodeId("a\tb\\")), "SpecNodeId(\"a\\tb\\\\\")");
  EXPECT_EQ(to_string(SpecNodeId("fx")), "fx");
  // Ids order by character code, not alphabetically: 'B' is 0x42 and 'a' is 0x61.
  EXPECT_LT(SpecNodeId("B"), SpecNodeId("a"));
  // The reader takes an empty id even though the schema gives SpecNodeId a minLength of 1.
  EXPECT_EQ(read_value<SpecNodeId>(R"("")"), SpecNodeId(""));
  EXPECT_EQ(value_error<SpecNodeId>("3"), "invalid type: integer `3`, expected a string");
}

}  // namespace
}  // namespace tovix::spec
