// The graph document, edge and endpoint forms.
#include <gtest/gtest.h>

#include "graph_fixtures.hpp"
#include "tovix/json/json.hpp"
#include "tovix/node_graph/graph.hpp"

namespace tovix::node_graph {
namespace {

using namespace testing;

// Reads a document both ways; the value reader works on the text parsed into a value first.
json::Result<NodeGraph> read_value(std::string_view text) {
  auto value = json::parse_value(text);
  // A syntax error is passed on unchanged, so value_error shows it the same way as a refusal by
  // the reader itself.
  if (!value) return std::unexpected(value.error());
  return graph_from_value(*value);
}

// The text "(read)" stands for success. A document that is wrongly accepted then shows up as a
// plain string mismatch, and error() is never called on a result that holds a graph.
std::string text_error(std::string_view text) {
  auto r = graph_from_text(text);
  return r ? std::string("(read)") : r.error().message_with_position();
}
std::string value_error(std::string_view text) {
  auto r = read_value(text);
  return r ? std::string("(read)") : r.error().message_with_position();
}

// The worked example: filter 0, modulator 1 on its cutoff by 0.3, limiter 2 as the output.
NodeGraph example() {
  // Ids are given by hand, and they match the ids in EXAMPLE_TEXT.
  NodeGraph g;
  place(g, 0, "lowpass_hz", {{"cutoff_hz", 1000.0}});
  place(g, 1, "lfo", {{"rate_hz", 2.0}});
  place(g, 2, "limiter");
  // Edge order is part of the expected text: input to filter, modulator to cutoff, filter to
  // limiter. Swapping two entries here breaks the comparison with EXAMPLE_TEXT.
  g.edges = {Edge{INPUT, n(0), AudioInlet{}, unit_amount()},
             Edge{from(1), n(0), param_inlet("cutoff_hz"), ModAmount::fixed(0.3)},
             Edge{from(0), n(2), AudioInlet{}, unit_amount()}};
  g.output = n(2);
  // One past the highest id, 2. place does not advance the counter, so it has to be set here for
  // "next_id":3 to be written.
  g.next_id = 3;
  return g;
}

// Compared byte for byte, so key order and number form matter: whole amounts keep their ".0", as
// in 1000.0. The limiter was placed without arguments and has no "args" key, and the empty rack
// list is not written either.
constexpr std::string_view EXAMPLE_TEXT =
    R"({"nodes":[{"id":0,"op":"lowpass_hz","args":{"cutoff_hz":1000.0}},{"id":1,"op":"lfo","args":{"rate_hz":2.0}},)"
    R"({"id":2,"op":"limiter"}],"edges":[{"from":"graph_input","to":0,"inlet":"audio","amount":1.0},)"
    R"({"from":{"node":1},"to":0,"inlet":{"param":"cutoff_hz"},"amount":0.3},)"
    R"({"from":{"node":0},"to":2,"inlet":"audio","amount":1.0}],"output":2,"next_id":3})";

TEST(GraphDocument, WorkedExampleRoundTrips) {
  // The built graph is the reference for both readers. Each result is compared with g itself, so a
  // mistake shared by a writer and its reader still shows up as a difference.
  const NodeGraph g = example();
  EXPECT_EQ(graph_to_text(g), EXAMPLE_TEXT);
  auto from_text = graph_from_text(EXAMPLE_TEXT);
  ASSERT_TRUE(from_text) << from_text.error().message_with_position();
  EXPECT_EQ(*from_text, g);
  auto from_value = graph_from_value(graph_to_value(g));
  ASSERT_TRUE(from_value) << from_value.error().message_with_position();
  EXPECT_EQ(*from_value, g);

  // The value writer's keys print sorted.
  EXPECT_EQ(json::print(graph_to_value(g)).substr(0, 30), R"({"edges":[{"amount":1.0,"from")");
  // Here next_id comes before nodes, while the text writer puts nodes first and next_id last. Only
  // the text form keeps the field order of the document.
  EXPECT_NE(json::print(graph_to_value(g)).find(R"(],"next_id":3,"nodes":[)"), std::string::npos);
}

// Nodes are written straight from the node; the text is that of the node's stored record.
TEST(GraphDocument, NodeTextIsTheTextOfItsRecord) {
  // Sets up one node with a struct parameter and one with a bound argument, a name and a cleared
  // switch, so that the optional parts of a node are all written at least once.
  NodeGraph g;
  // The first id handed out in a fresh graph is 0, which the last check of this test relies on
  // when it looks for "to":0.
  const NodeId osc = g.add_node_full("oscillator", {{"freq_hz", 110.0}},
                                     {{"source", json::Json::parse(R"({"analog": {"shape": "saw"}})")}});
  const NodeId filter = g.add_node_full("lowpass_hz", {{"cutoff_hz", 1200.0}, {"q", 0.7}}, {});
  // Binding keeps the earlier number as the baked value: cutoff_hz was added as 1200.0 and is
  // later expected as {"wire":"macro_01__t0","baked":1200.0}, while the unbound q stays a bare
  // 0.7.
  ASSERT_TRUE(g.bind_param(filter, "cutoff_hz", *wire::SlotWire::parse("macro_01__t0")));
  // The quotes inside the name make the direct writer prove that it escapes strings, since the
  // expected text holds tone \"A\" with backslashes.
  g.nodes.back().name = "tone \"A\"";
  g.nodes.back().enabled = false;
  const std::string text = graph_to_text(g);
  // Three comparisons for each node: its record text must occur inside the compact graph text, and
  // the node written alone must equal its record in both compact and pretty style.
  for (const Node& node : g.nodes) {
    const std::string record = json::to_text(NodeWire::from(node));
    EXPECT_NE(text.find(record), std::string::npos) << record;
    EXPECT_EQ(json::to_text(node), record);
    EXPECT_EQ(json::to_text(node, json::Style::Pretty), json::to_text(NodeWire::from(node), json::Style::Pretty));
  }
  EXPECT_NE(text.find(R"("args":{"cutoff_hz":{"wire":"macro_01__t0","baked":1200.0},"q":0.7},"name":"tone \"A\"","enabled":false)"),
            std::string::npos)
      << text;
  // So are edges, in every endpoint and amount form.
  const NodeId lfo = g.add_node_full("lfo", {{"rate_hz", 0.5}}, {});
  g.connect(GraphInput{}, osc, AudioInlet{});
  g.connect(source_of(osc), filter, AudioInlet{});
  g.connect_route(source_of(lfo), filter, "q", dsp_ir::ModAmount::fixed(0.25));
  // Appended by hand so that the edge can carry a bound amount. With the three edges before it,
  // the list now has graph and node sources, audio and parameter inlets, and fixed and bound
  // amounts.
  g.edges.push_back(Edge{source_of(lfo), filter, ArgName("cutoff_hz"),
                         dsp_ir::ModAmount::bound(wire::SlotWire::parse("macro_02__t0").value(), -0.5)});
  ASSERT_EQ(g.edges.size(), 4u);
  // A field-by-field record of Edge, used as the reference for the edge writer. The order of the
  // fields here decides the key order of the expected text, so it must follow the order in which
  // the edge is written.
  const json::Record<Edge> record("Edge", {
                                              json::field("from", &Edge::from),
                                              json::field("to", &Edge::to),
                                              json::field("inlet", &Edge::inlet),
                                              json::field("amount", &Edge::amount),
                                          });
  for (const Edge& edge : g.edges) {
    for (const json::Style style : {json::Style::Compact, json::Style::Pretty}) {
      std::string expected;
      // The writer appends to expected, so the string is declared inside the loop and starts empty
      // for each edge and style.
      json::TextWriter writer(expected, style);
      record.write_text(edge, writer);
      EXPECT_EQ(json::to_text(edge, style), expected);
    }
  }
  // connect takes no amount, yet the edge is written with 1.0, the same as an edge built with
  // unit_amount.
  EXPECT_NE(graph_to_text(g).find(R"({"from":"graph_input","to":0,"inlet":"audio","amount":1.0})"), std::string::npos);
}

// Plain nodes are read straight into the node; every node reads as its record converted would.
TEST(GraphDocument, NodesReadAsTheirRecordConverted) {
  // The list mixes documents that read with documents that are refused, and does not mark which is
  // which. The reference path below decides, so a new text can be added without working out its
  // expected result.
  const std::string_view texts[] = {
      R"({"id":3,"op":"lowpass_hz","args":{"cutoff_hz":1000.0,"q":2}})",
      R"({"op":"lowpass_hz","id":3,"args":{"q":0.5,"cutoff_hz":{"wire":"macro_01__t0","baked":440}}})",
      R"({"id":3,"op":"lowpass_hz"})",
      R"({"id":3,"op":"lowpass_hz","args":{}})",
      R"({"id":3,"op":"scale","args":{"gain":2.0}})",
      R"({"id":3,"op":"scale","args":{"factor":1.0,"gain":2.0}})",
      R"({"id":3,"op":"lowpass_hz","args":{"cutoff_hz":1.0,"cutoff_hz":2.0}})",
      R"({"id":3,"op":"lowpass_hz","args":{"nope":1.0}})",
      R"({"id":3,"op":"lowpass_hz","args":{"q":"x"}})",
      R"({"id":3,"op":"lowpass_hz","args":{"q":{"wire":"macro_01"}}})",
      R"({"id":3,"op":"lowpass_hz","args":null})",
      R"({"id":3,"op":"lowpass_hz","id":4})",
      R"({"id":-3,"op":"lowpass_hz"})",
      R"({"id":4294967296,"op":"lowpass_hz"})",
      R"({"id":3,"op":"no_such_op"})",
      R"({"id":3})",
      R"({"id":3,"op":"lowpass_hz","extra":[1]})",
      R"({"id":3,"op":"lowpass_hz","enabled":false,"name":"n"})",
      R"([3,"lowpass_hz",{"q":1.0}])",
      // Bound arguments, names, switches and struct parameters.
      R"({"id":3,"op":"lowpass_hz","args":{"q":{"baked":2,"wire":"macro_02__t0"}},"name":"n","enabled":true})",
      R"({"id":3,"op":"lowpass_hz","args":{"q":{"wire":"macro_02__t0","baked":2,"x":1}}})",
      R"({"id":3,"op":"lowpass_hz","args":{"q":{"wire":"macro_02__t0","wire":"macro_03__t0"}}})",
      R"({"id":3,"op":"lowpass_hz","args":{"q":{"wire":"nope","baked":2}}})",
      R"({"id":3,"op":"lowpass_hz","args":{"q":{"wire":"macro_02__t0","baked":"2"}}})",
      R"({"id":3,"op":"lowpass_hz","args":{"q":["macro_02__t0",2]}})",
      R"({"id":3,"op":"lowpass_hz","name":null,"enabled":1})",
      R"({"id":3,"op":"lowpass_hz","name":7})",
      R"({"id":3,"op":"oscillator","struct_params":{"source":{"analog":{"shape":"saw"}}}})",
      R"({"id":3,"op":"oscillator","struct_params":{"source":"default"}})",
      R"({"id":3,"op":"oscillator","struct_params":{"source":{"analog":{"shape":"saw","shape":"sine"}}}})",
      R"({"id":3,"op":"oscillator","struct_params":{"source":{"analog":{"zz":1,"shape":"saw"}}}})",
      R"({"id":3,"op":"oscillator","struct_params":{"source":{"analog":{"shape":"nope"}}}})",
      R"({"id":3,"op":"oscillator","struct_params":{"source":"default","source":"default"}})",
      R"({"id":3,"op":"oscillator","struct_params":{"nope":"default"}})",
      R"({"id":3,"op":"oscillator","struct_params":null})",
      R"({"id":3,"op":"curve_shape","struct_params":{"points":[{"tension":0.5,"x":0,"y":1},{"y":0,"x":1}]}})",
      R"({"id":3,"op":"curve_shape","struct_params":{"points":[[0,1,0.5],{"x":1,"y":0,"x":2}]}})",
  };
  for (std::string_view text : texts) {
    auto node = json::from_text<Node>(text);
    // The slow path: read the text as a NodeWire, then convert it. A failed conversion is
    // rewrapped with its message alone, so that error has no position, while an error from reading
    // the record may have one.
    auto reference = [&]() -> json::Result<Node> {
      auto wire = json::from_text<NodeWire>(text);
      if (!wire) return std::unexpected(wire.error());
      auto converted = node_from_wire(std::move(*wire));
      if (!converted) return std::unexpected(json::Error(converted.error().message()));
      return std::move(*converted);
    }();
    // Both paths must agree on success before either result is opened; the branches below use the
    // value or the error of both on the strength of this check.
    ASSERT_EQ(node.has_value(), reference.has_value()) << text;
    if (node) {
      EXPECT_EQ(*node, *reference) << text;
    } else {
      // The conversion's own refusals are placed at the node by the enclosing reader.
      EXPECT_EQ(node.error().bare_message(), reference.error().bare_message()) << text;
      // Positions are compared only when the reference has one. A refusal by the conversion,
      // rewrapped above from its message, has none to compare with.
      if (reference.error().position()) {
        EXPECT_EQ(node.error().position(), reference.error().position()) << text;
      }
    }
  }
    // Edge texts cover keys out of order, a left-out amount, object forms of the payload-free
    // variants, extra keys, bad endpoints and the positional array form.
    const std::string_view edges[] = {
      R"({"from":{"node":1},"to":0,"inlet":{"param":"q"},"amount":0.3})",
      R"({"from":"graph_input","to":0,"inlet":"audio"})",
      R"({"amount":1,"inlet":"audio","to":2,"from":{"node":0}})",
      R"({"from":{"node":1},"to":0,"inlet":{"param":"q"},"amount":{"wire":"macro_04__t0","baked":0.3}})",
      R"({"from":{"node":1,"x":2},"to":0,"inlet":"audio"})",
      R"({"from":{"graph_input":null},"to":0,"inlet":{"audio":null}})",
      R"({"from":"node","to":0,"inlet":"audio"})",
      R"({"from":{"node":-1},"to":0,"inlet":"audio"})",
      R"({"from":{"node":1},"to":0,"inlet":{"param":""}})",
      R"({"from":{"node":1},"to":0,"inlet":{"param":7}})",
      R"({"from":{"node":1},"to":0,"inlet":"audio","amount":"x"})",
      R"({"from":{"node":1},"to":0,"to":1,"inlet":"audio"})",
      R"({"from":{"node":1},"inlet":"audio"})",
      R"({"from":{"node":1},"to":0,"inlet":"audio","extra":1})",
      R"([{"node":1},0,"audio",0.5])",
  };
  for (std::string_view text : edges) {
    auto edge = json::from_text<Edge>(text);
    auto value = json::parse_value(text);
    // Every text in the list is well-formed JSON, so a refusal can only come from reading the
    // edge. The text that repeats "to" must pass here as well.
    ASSERT_TRUE(value) << text;
    // The value reader takes the record's own path (it alone lets a repeated key pass).
    auto reference = json::from_value<Edge>(*value);
    // Three outcomes are allowed. If both read, the edges must be equal. If only the value reader
    // succeeds, the text must have been refused for its repeated "to", as in "to":0,"to":1. If
    // both refuse, the messages are not compared. An edge that only the text reader accepts fails
    // the assertion.
    if (edge) {
      ASSERT_TRUE(reference) << text;
      EXPECT_EQ(*edge, *reference) << text;
    } else if (reference) {
      EXPECT_EQ(edge.error().bare_message(), "duplicate field `to`") << text;
    }
  }

// At the nesting limit the record reader's refusal stands.
  std::string deep;
  for (int i = 0; i < 125; ++i) deep += "[";
  // Levels add up to 128: 125 arrays, then the node object, its args object and the object for q.
  // parse_text still accepts that, so the refusal checked below comes from the depth given to read
  // and not from parsing.
  deep += R"({"id":3,"op":"lowpass_hz","args":{"q":{"wire":"macro_01__t0","baked":1}}})";
  for (int i = 0; i < 125; ++i) deep += "]";
  auto nested = json::parse_text(deep);
  ASSERT_TRUE(nested);
  // This pointer walks down inside the tree held by nested, so nested has to stay alive while at
  // is used. After 125 steps it points at the node object.
  const json::TextNode* at = &*nested;
  for (int i = 0; i < 125; ++i) at = &at->items()[0];
  // The node is read as if one level deeper than it sits. From 126, the three levels of node, args
  // and q reach past 128, so the read must fail.
  const json::ReadContext ctx{json::ReadMode::direct, 126};
  auto fast = json::read<Node>(json::View(*at), ctx);
  ASSERT_FALSE(fast);
  // Message and position must both match the record reader, so the direct path may not report the
  // limit in words or at a place of its own.
  EXPECT_EQ(fast.error().message_with_position(), json::read<NodeWire>(json::View(*at), ctx).error().message_with_position());
  // So it does for a struct parameter that reaches the limit only at the depth it is read at.
  auto deep_param = json::parse_text(R"({"id":3,"op":"curve_shape","struct_params":{"points":[{"x":0,"y":1}]}})");
  ASSERT_TRUE(deep_param);
  // This node opens four levels: the node, struct_params, the points array and the point object.
  // Starting at 125 that is one too many, while the same text read from 124 in the last check just
  // fits.
  const json::ReadContext near_limit{json::ReadMode::direct, 125};
  auto param_fast = json::read<Node>(json::View(*deep_param), near_limit);
  ASSERT_FALSE(param_fast);
  EXPECT_EQ(param_fast.error().message_with_position(),
            json::read<NodeWire>(json::View(*deep_param), near_limit).error().message_with_position());
  EXPECT_TRUE(json::read<Node>(json::View(*deep_param), json::ReadContext{json::ReadMode::direct, 124}));
}

// Each case is read and written back, and the output must match exactly. The same input read
// through a value must give an equal graph, so defaults are filled in alike by both readers.
TEST(GraphDocument, OmissionRules) {
  struct Case {
    const char* what;
    const char* in;
    const char* out;
  };
  // Output is written even when null, while next_id and racks are left out when unset or empty.
  // The array form takes nodes, edges, output, racks and next_id in that order, and the last three
  // may be missing: in [[],[],null,[],null] the fourth entry is an empty rack list and the fifth
  // an unset counter.
  const Case cases[] = {
      {"empty graph", R"({"nodes":[],"edges":[]})", R"({"nodes":[],"edges":[],"output":null})"},
      {"null output and counter", R"({"nodes":[],"edges":[],"output":null,"next_id":null})",
       R"({"nodes":[],"edges":[],"output":null})"},
      {"zero is a set value", R"({"next_id":0,"output":0,"edges":[],"nodes":[]})",
       R"({"nodes":[],"edges":[],"output":0,"next_id":0})"},
      {"empty racks", R"({"nodes":[],"edges":[],"racks":[]})",
       R"({"nodes":[],"edges":[],"output":null})"},
      {"unknown keys", R"({"comment":{"x":[1,2]},"nodes":[],"edges":[],"zzz":null})",
       R"({"nodes":[],"edges":[],"output":null})"},
      {"edge without amount",
       R"({"nodes":[],"edges":[{"from":"graph_input","to":0,"inlet":"audio"}]})",
       R"({"nodes":[],"edges":[{"from":"graph_input","to":0,"inlet":"audio","amount":1.0}],"output":null})"},
      {"payload-free object forms",
       R"({"nodes":[],"edges":[{"from":{"graph_input":null},"to":0,"inlet":{"audio":null}}]})",
       R"({"nodes":[],"edges":[{"from":"graph_input","to":0,"inlet":"audio","amount":1.0}],"output":null})"},
      {"meaning is not checked",
       R"({"nodes":[],"edges":[{"from":{"node":7},"to":9,"inlet":{"param":"nope"},"amount":2}],"output":4})",
       R"({"nodes":[],"edges":[{"from":{"node":7},"to":9,"inlet":{"param":"nope"},"amount":2.0}],"output":4})"},
      {"bound amount",
       R"({"nodes":[],"edges":[{"from":{"node":1},"to":0,"inlet":{"param":"q"},"amount":{"baked":0.3,"wire":"macro_04__t0"}}]})",
       R"({"nodes":[],"edges":[{"from":{"node":1},"to":0,"inlet":{"param":"q"},"amount":{"wire":"macro_04__t0","baked":0.3}}],"output":null})"},
      {"positional", R"([[],[]])", R"({"nodes":[],"edges":[],"output":null})"},
      {"positional with nulls", R"([[],[],null,[],null])",
       R"({"nodes":[],"edges":[],"output":null})"},
      {"positional edge", R"([[],[["graph_input",3,"audio"]],3])",
       R"({"nodes":[],"edges":[{"from":"graph_input","to":3,"inlet":"audio","amount":1.0}],"output":3})"},
  };
  for (const Case& c : cases) {
    auto t = graph_from_text(c.in);
    ASSERT_TRUE(t) << c.what << ": " << t.error().message_with_position();
    EXPECT_EQ(graph_to_text(*t), c.out) << c.what;
    auto v = read_value(c.in);
    ASSERT_TRUE(v) << c.what << ": " << v.error().message_with_position();
    EXPECT_EQ(*v, *t) << c.what;
  }
  // An absent counter, a null one and an unset one are one thing.
  auto g = graph_from_text(R"({"nodes":[],"edges":[],"next_id":null})");
  ASSERT_TRUE(g);
  // Unset stays distinct from zero: a next_id of 0 is written back as 0 in the table above,
  // whereas nullopt leaves the key out.
  EXPECT_EQ(g->next_id, std::nullopt);
  EXPECT_EQ(g->output, std::nullopt);
}

// Holds the inputs on which both readers give the same message. Inputs where they disagree belong
// in WhereTheReadersDiffer, since this loop expects one text for both.
TEST(GraphDocument, RefusalsFromBothReaders) {
  struct Case {
    const char* in;
    const char* message;  // both readers, without position
  };
  // When several fields are missing, the first in field order is named, so {} reports nodes and
  // not edges. The number 4294967296 is one above the largest u32 and must be refused, not wrapped
  // to 0. Racks may be absent or empty but not null, unlike output and next_id.
  const Case cases[] = {
      {R"({"nodes":[]})", "missing field `edges`"},
      {R"({"edges":[]})", "missing field `nodes`"},
      {R"({})", "missing field `nodes`"},
      {R"(5)", "invalid type: integer `5`, expected struct NodeGraph"},
      {R"("graph")", "invalid type: string \"graph\", expected struct NodeGraph"},
      {R"({"nodes":[],"edges":[],"racks":null})", "invalid type: null, expected a sequence"},
      {R"({"nodes":{},"edges":[]})", "invalid type: map, expected a sequence"},
      {R"({"nodes":[],"edges":[],"next_id":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"nodes":[],"edges":[],"next_id":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"nodes":[],"edges":[],"output":1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"nodes":[],"edges":[],"output":"2"})", "invalid type: string \"2\", expected u32"},
      {R"([[]])", "invalid length 1, expected struct NodeGraph with 5 elements"},
      {R"([])", "invalid length 0, expected struct NodeGraph with 5 elements"},
      {R"([[],[],null,[],null,1])", "invalid length 6, expected fewer elements in array"},
      {R"({"nodes":[],"edges":[{"to":0,"inlet":"audio"}]})", "missing field `from`"},
      {R"({"nodes":[],"edges":[{"from":"graph_input","inlet":"audio"}]})", "missing field `to`"},
      {R"({"nodes":[],"edges":[{"from":"graph_input","to":0}]})", "missing field `inlet`"},
      {R"({"nodes":[],"edges":[["graph_input",0]]})",
       "invalid length 2, expected struct Edge with 4 elements"},
      {R"({"nodes":[],"edges":[["graph_input",0,"audio",1,2]]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"nodes":[],"edges":[true]})", "invalid type: boolean `true`, expected struct Edge"},
      {R"({"nodes":[],"edges":[{"from":"node","to":0,"inlet":"audio"}]})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"nodes":[],"edges":[{"from":"graph_input","to":0,"inlet":"param"}]})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"nodes":[],"edges":[{"from":{"node":-1},"to":0,"inlet":"audio"}]})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"nodes":[],"edges":[{"from":"graph_input","to":0,"inlet":"Audio"}]})",
       "unknown variant `Audio`, expected `audio` or `param`"},
      {R"({"nodes":[],"edges":[{"from":"input","to":0,"inlet":"audio"}]})",
       "unknown variant `input`, expected `graph_input` or `node`"},
      {R"({"nodes":[],"edges":[{"from":{"nodes":1},"to":0,"inlet":"audio"}]})",
       "unknown variant `nodes`, expected `graph_input` or `node`"},
      {R"({"nodes":[],"edges":[{"from":"graph_input","to":0,"inlet":{"param":5}}]})",
       "invalid type: integer `5`, expected a string"},
      {R"({"nodes":[],"edges":[{"from":"graph_input","to":0,"inlet":"audio","amount":"0.5"}]})",
       "data did not match any variant of untagged enum ModAmount"},
      {R"({"nodes":[],"edges":[{"from":"graph_input","to":0,"inlet":"audio","amount":null}]})",
       "data did not match any variant of untagged enum ModAmount"},
  };
  for (const Case& c : cases) {
    auto t = graph_from_text(c.in);
    ASSERT_FALSE(t) << c.in;
    EXPECT_EQ(t.error().bare_message(), c.message) << c.in;
    // Only the text reader is required to give a position. The value reader is held to the message
    // alone, as it works on a value that is already parsed.
    EXPECT_TRUE(t.error().position().has_value()) << c.in;
    auto v = read_value(c.in);
    ASSERT_FALSE(v) << c.in;
    EXPECT_EQ(v.error().bare_message(), c.message) << c.in;
  }
}

TEST(GraphDocument, WhereTheReadersDiffer) {
  // A repeated key: the text reader refuses it; a parsed value keeps the last one.
  EXPECT_EQ(text_error(R"({"nodes":[],"nodes":[],"edges":[]})"),
            "duplicate field `nodes` at line 1 column 19");
  // The same text reads here because the repeated key was already merged when the value was built,
  // before the graph reader saw it.
  EXPECT_EQ(value_error(R"({"nodes":[],"nodes":[],"edges":[]})"), "(read)");

  // Several bad entries: text order against sorted key order.
  const char* both = R"({"output":"x","edges":5,"nodes":[]})";
  // Column 13 is the closing quote of "x". Output comes first in the text, so its error is met
  // before the wrong type of edges.
  EXPECT_EQ(text_error(both), "invalid type: string \"x\", expected u32 at line 1 column 13");
  // Sorted order puts edges before output, so this reader stops at the 5. Its message has no
  // position to print.
  EXPECT_EQ(value_error(both), "invalid type: integer `5`, expected a sequence");

  // Malformed endpoints.
  const char* number_source = R"({"nodes":[],"edges":[{"from":5,"to":0,"inlet":"audio"}]})";
  // Column 30 is the 5 itself. The text reader says only that it expected a value, while the value
  // reader names the type it found and the forms it accepts.
  EXPECT_EQ(text_error(number_source), "expected value at line 1 column 30");
  EXPECT_EQ(value_error(number_source), "invalid type: integer `5`, expected string or map");
  // An endpoint object must have exactly one key. This one has two and no_key below has none, and
  // each reader gives the same message for both cases.
  const char* two_keys =
      R"({"nodes":[],"edges":[{"from":"graph_input","to":0,"inlet":{"param":"q","audio":null}}]})";
  EXPECT_EQ(graph_from_text(two_keys).error().bare_message(), "expected value");
  EXPECT_EQ(read_value(two_keys).error().bare_message(),
            "invalid value: map, expected map with a single key");
  const char* no_key = R"({"nodes":[],"edges":[{"from":{},"to":0,"inlet":"audio"}]})";
  EXPECT_EQ(graph_from_text(no_key).error().bare_message(), "expected value");
  EXPECT_EQ(read_value(no_key).error().bare_message(),
            "invalid value: map, expected map with a single key");
}

// Builds a graph text with depth racks, one inside the body of the next. Ids count from the
// outside in, so nested_racks(3) has racks 0, 1 and 2, and the body of rack 2 is a graph with
// empty lists. Each closing "}]}" ends one rack, its racks array and the graph around them.
std::string nested_racks(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i)
    text += R"({"nodes":[],"edges":[],"racks":[{"id":)" + std::to_string(i) + R"(,"body":)";
  text += R"({"nodes":[],"edges":[]})";
  for (int i = 0; i < depth; ++i) text += "}]}";
  return text;
}

TEST(GraphDocument, RacksNestThroughBodies) {
  const std::string text = nested_racks(3);
  auto g = graph_from_text(text);
  ASSERT_TRUE(g) << g.error().message_with_position();
  ASSERT_EQ(g->racks.size(), 1u);
  ASSERT_EQ(g->racks[0].body.racks.size(), 1u);
  // The innermost rack carries the last id handed out by the loop, depth - 1, which is 2 here.
  EXPECT_EQ(g->racks[0].body.racks[0].body.racks[0].id, n(2));
  // The text holds no nodes at all, so the 2 can only come from rack ids, and the search has to go
  // down through every nested body to find it.
  EXPECT_EQ(g->max_tree_id(), n(2));
  auto again = graph_from_text(graph_to_text(*g));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *g);

  // Each level is three arrays and objects deep; far past 128 levels the text reader stops.
  auto deep = graph_from_text(nested_racks(50));
  // With 50 racks, 150 brackets are open before the innermost graph even starts. The reader has to
  // return an error here instead of recursing on.
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().bare_message(), "recursion limit exceeded");
}

// The graph is recursive through rack bodies; both schema settings still end, with the records
// named once in the document schema.
TEST(GraphDocument, SchemasOfTheRecursiveDocument) {
  // Reaching the next line is part of the test: a schema builder that expanded each rack body in
  // place would not end, because a body is again a graph with racks.
  const json::Json doc = json::document_schema<NodeGraph>();
  ASSERT_TRUE(doc.contains("definitions"));
  for (const char* name : {"Rack", "ControlPort", "PortTarget", "NodeWire", "Edge"})
    EXPECT_TRUE(doc["definitions"].contains(name)) << name;
  // Only these two keys are required, in line with the missing field refusals above; output, racks
  // and next_id may be absent.
  EXPECT_EQ(doc["required"], (json::Json{"edges", "nodes"}));
  const json::Json tool = json::input_schema<NodeGraph>();
  // For the input schema the test asks only that building it ends and that it describes
  // properties; how the recursion is cut off is left open.
  EXPECT_TRUE(tool.contains("properties"));
}

}  // namespace
}  // namespace tovix::node_graph
