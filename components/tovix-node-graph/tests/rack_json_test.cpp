// Rack, port and port-target records.
#include <gtest/gtest.h>

#include <limits>

#include "graph_fixtures.hpp"
#include "tovix/json/json.hpp"
#include "tovix/node_graph/graph.hpp"

namespace tovix::node_graph {
namespace {

using namespace testing;

// This wrapper and from_value below have the same signature, so for one T both fit in a single
// braced list of function pointers. The tests loop over that list to put the same input through
// both readers.
template <class T>
json::Result<T> from_text(std::string_view text) {
  return json::from_text<T>(text);
}
template <class T>
json::Result<T> from_value(std::string_view text) {
  // Goes through a parsed value tree first. A syntax error is passed on in the same Result type,
  // so callers can't tell from the type which of the two steps failed.
  auto v = json::parse_value(text);
  if (!v) return std::unexpected(v.error());
  return json::from_value<T>(*v);
}

// The port's default of 1200 has no matching value on node 1, so the tests built on this rack also
// show that the two are stored independently.
Rack tone() {
  Rack r;
  r.id = n(4);
  r.name = "Tone";
  place(r.body, 1, "lowpass_hz");
  r.ports.push_back(ControlPort{
      PortName("cutoff_hz"), std::nullopt, {PortTarget{n(1), ArgName("cutoff_hz")}}, 1200.0});
  return r;
}

TEST(RackRecord, WorkedExample) {
  Rack r = tone();
  // This is the exact compact form: the missing label and the true enabled flag are left out,
  // while a null output is written. Numbers held as doubles keep a decimal point, hence 1200.0.
  const std::string text =
      R"({"id":4,"name":"Tone","body":{"nodes":[{"id":1,"op":"lowpass_hz"}],"edges":[],"output":null},)"
      R"("ports":[{"name":"cutoff_hz","targets":[{"node":1,"arg":"cutoff_hz"}],"default":1200.0}]})";
  EXPECT_EQ(json::to_text(r), text);
  r.enabled = false;
  // Drops the closing brace and appends the flag, which works because enabled is the last key the
  // text writer puts out.
  EXPECT_EQ(json::to_text(r), text.substr(0, text.size() - 1) + R"(,"enabled":false})");

  for (auto read : {from_text<Rack>, from_value<Rack>}) {
    auto back = read(json::to_text(r));
    ASSERT_TRUE(back) << back.error().message_with_position();
    EXPECT_EQ(*back, r);
  }
  // The value writer's keys print sorted.
  const std::string printed = json::print(json::to_value(r));
  // The text writer starts with id, but the value writer sorts, so body comes first. The search
  // below shows that the sorting reaches nested objects too: arg stands before node inside a
  // target.
  EXPECT_EQ(printed.substr(0, 9), R"({"body":{)");
  EXPECT_NE(
      printed.find(
          R"(},"enabled":false,"id":4,"name":"Tone","ports":[{"default":1200.0,"name":"cutoff_hz","targets":[{"arg":"cutoff_hz","node":1}]}]})"),
      std::string::npos)
      << printed;
}

TEST(RackRecord, DefaultsAndOmissions) {
  struct Case {
    const char* what;
    const char* in;
    const char* out;
  };
  // Each input is read and written again, and out is the normal form. A null name, an empty port
  // list and a true flag vanish just as if they had been absent, and the unknown key x is skipped.
  // In the positional form the body is itself an array, so [2,null,[[],[]]] gives id 2, no name,
  // no nodes and no edges.
  const Case cases[] = {
      {"bare rack", R"({"id":2,"body":{"nodes":[],"edges":[]}})",
       R"({"id":2,"body":{"nodes":[],"edges":[],"output":null}})"},
      {"explicit defaults",
       R"({"id":2,"name":null,"body":{"nodes":[],"edges":[]},"ports":[],"enabled":true,"x":1})",
       R"({"id":2,"body":{"nodes":[],"edges":[],"output":null}})"},
      {"positional", R"([2,null,[[],[]]])",
       R"({"id":2,"body":{"nodes":[],"edges":[],"output":null}})"},
      {"positional, all five", R"([2,"A",[[],[]],[["p",null,[[1,"q"]],0.5]],false])",
       R"({"id":2,"name":"A","body":{"nodes":[],"edges":[],"output":null},"ports":[{"name":"p","targets":[{"node":1,"arg":"q"}],"default":0.5}],"enabled":false})"},
      // Form, not meaning: repeated and empty port names, targets naming nothing.
      {"unchecked ports",
       R"({"id":2,"body":{"nodes":[],"edges":[]},"ports":[{"name":""},{"name":""},{"name":"x","targets":[{"node":9,"arg":"nope"}]}]})",
       R"({"id":2,"body":{"nodes":[],"edges":[],"output":null},"ports":[{"name":"","default":0.0},{"name":"","default":0.0},{"name":"x","targets":[{"node":9,"arg":"nope"}],"default":0.0}]})"},
      {"unknown keys of ports and targets",
       R"({"id":2,"body":{"nodes":[],"edges":[]},"ports":[{"name":"x","note":[1],"targets":[{"arg":"q","node":1,"why":{}}]}]})",
       R"({"id":2,"body":{"nodes":[],"edges":[],"output":null},"ports":[{"name":"x","targets":[{"node":1,"arg":"q"}],"default":0.0}]})"},
  };
  for (const Case& c : cases) {
    for (auto read : {from_text<Rack>, from_value<Rack>}) {
      auto r = read(c.in);
      ASSERT_TRUE(r) << c.what << ": " << r.error().message_with_position();
      EXPECT_EQ(json::to_text(*r), c.out) << c.what;
    }
  }

  // The name is the one key a port needs; label, targets and default fall back to none, empty and
  // 0.0. The default is written even when it is 0.0, unlike an empty target list.
  auto port = from_text<ControlPort>(R"({"name":"drive"})");
  ASSERT_TRUE(port);
  EXPECT_EQ(*port, (ControlPort{PortName("drive"), std::nullopt, {}, 0.0}));
  EXPECT_EQ(json::to_text(*port), R"({"name":"drive","default":0.0})");
  // An integer is accepted for the default, but it is stored as a double and so comes back as 3.0.
  auto labelled = from_text<ControlPort>(R"({"name":"drive","label":"Drive","default":3})");
  ASSERT_TRUE(labelled);
  EXPECT_EQ(json::to_text(*labelled), R"({"name":"drive","label":"Drive","default":3.0})");
}

TEST(RackRecord, RefusalsFromBothReaders) {
  struct Case {
    const char* in;
    const char* message;
  };
  // For a short array the number in the message is the index of the first required element that is
  // missing, not the array's length. [1] reports 2 because the absent name at index 1 is optional
  // and passed over, so the body at index 2 is the first to fail. Ports and enabled may be left
  // out but not given as null, whereas a null name is fine.
  const Case racks[] = {
      {R"(4)", "invalid type: integer `4`, expected struct Rack"},
      {R"({})", "missing field `id`"},
      {R"({"id":1})", "missing field `body`"},
      {R"({"body":{"nodes":[],"edges":[]}})", "missing field `id`"},
      {R"([])", "invalid length 0, expected struct Rack with 5 elements"},
      {R"([1])", "invalid length 2, expected struct Rack with 5 elements"},
      {R"([1,"x"])", "invalid length 2, expected struct Rack with 5 elements"},
      {R"({"id":1,"body":{"nodes":[]}})", "missing field `edges`"},
      {R"({"id":1,"body":5})", "invalid type: integer `5`, expected struct NodeGraph"},
      {R"({"id":1,"name":5,"body":{"nodes":[],"edges":[]}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":1,"body":{"nodes":[],"edges":[]},"ports":null})",
       "invalid type: null, expected a sequence"},
      {R"({"id":1,"body":{"nodes":[],"edges":[]},"enabled":null})",
       "invalid type: null, expected a boolean"},
      {R"({"id":-2,"body":{"nodes":[],"edges":[]}})", "invalid value: integer `-2`, expected u32"},
  };
  for (const Case& c : racks) {
    for (auto read : {from_text<Rack>, from_value<Rack>}) {
      auto r = read(c.in);
      ASSERT_FALSE(r) << c.in;
      // Compares the message without its position, because the text reader knows line and column
      // while the value reader has none to report.
      EXPECT_EQ(r.error().bare_message(), c.message) << c.in;
    }
  }
  // A null default is refused although an absent one means 0.0. NonFiniteDefaultIsWrittenAsNull
  // below depends on this row's rule.
  const Case ports[] = {
      {R"("p")", "invalid type: string \"p\", expected struct ControlPort"},
      {R"({})", "missing field `name`"},
      {R"([])", "invalid length 0, expected struct ControlPort with 4 elements"},
      {R"({"name":1})", "invalid type: integer `1`, expected a string"},
      {R"({"name":"p","label":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"name":"p","targets":null})", "invalid type: null, expected a sequence"},
      {R"({"name":"p","default":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"name":"p","default":null})", "invalid type: null, expected f64"},
  };
  for (const Case& c : ports) {
    for (auto read : {from_text<ControlPort>, from_value<ControlPort>}) {
      auto r = read(c.in);
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().bare_message(), c.message) << c.in;
    }
  }
  // Both fields of a target are required, so [1] fails at index 1. A number in quotes isn't
  // converted to an id.
  const Case targets[] = {
      {R"(null)", "invalid type: null, expected struct PortTarget"},
      {R"({"arg":"q"})", "missing field `node`"},
      {R"({"node":1})", "missing field `arg`"},
      {R"([])", "invalid length 0, expected struct PortTarget with 2 elements"},
      {R"([1])", "invalid length 1, expected struct PortTarget with 2 elements"},
      {R"({"node":1,"arg":2})", "invalid type: integer `2`, expected a string"},
      {R"({"node":"1","arg":"q"})", "invalid type: string \"1\", expected u32"},
  };
  for (const Case& c : targets) {
    for (auto read : {from_text<PortTarget>, from_value<PortTarget>}) {
      auto r = read(c.in);
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().bare_message(), c.message) << c.in;
    }
  }
}

// An over-long positional rack, port or target: the value reader reports an invalid length, the
// text reader stops at the first extra element.
TEST(RackRecord, OverLongArrays) {
  struct Case {
    const char* in;
    const char* value_message;
    const char* text_message;
  };
  // The cases below keep a raw pointer into this string, so it must outlive them and stay
  // unchanged. Its extra element, the 7, stands at column 25, the position the text reader
  // reports.
  const std::string rack6 = R"([1,null,[[],[]],[],true,7])";
  const Case cases[] = {
      {rack6.c_str(), "invalid length 6, expected fewer elements in array",
       "trailing characters at line 1 column 25"},
      {R"([1,"q", 3])", "invalid length 3, expected fewer elements in array",
       "trailing characters at line 1 column 9"},
  };
  {
    // The two cases are spelled out instead of looped over, since the first is read as a Rack and
    // the second as a PortTarget. In the second the reported column is 9, where the 3 stands,
    // because the space after the comma at column 7 is skipped.
    auto v = from_value<Rack>(cases[0].in);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message_with_position(), cases[0].value_message);
    auto t = from_text<Rack>(cases[0].in);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message_with_position(), cases[0].text_message);
  }
  {
    auto v = from_value<PortTarget>(cases[1].in);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message_with_position(), cases[1].value_message);
    auto t = from_text<PortTarget>(cases[1].in);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message_with_position(), cases[1].text_message);
  }
  {
    // Four elements fill a port, so the 1 at column 16 is the extra one.
    auto v = from_value<ControlPort>(R"(["p",null,[],0,1])");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message_with_position(), "invalid length 5, expected fewer elements in array");
    auto t = from_text<ControlPort>(R"(["p",null,[],0,1])");
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message_with_position(), "trailing characters at line 1 column 16");
    // An error among the values comes before the trailing element.
    auto bad = from_text<ControlPort>(R"(["p",null,null,0,1])");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().bare_message(), "invalid type: null, expected a sequence");
  }
  // A comma before the closing bracket is a syntax error of its own.
  auto comma = from_text<PortTarget>(R"([1,"q",])");
  ASSERT_FALSE(comma);
  EXPECT_EQ(comma.error().bare_message(), "trailing comma");
  // Graph, edge and node records keep the invalid length in text too.
  auto node = json::from_text<Node>(R"([1,"pass",{},{},null,true,0])");
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error().bare_message(), "invalid length 7, expected fewer elements in array");
}

TEST(RackRecord, NonFiniteDefaultIsWrittenAsNull) {
  Rack r = tone();
  // JSON has no way to write NaN, so the default becomes null, which the reader refuses for a
  // number. A rack with such a default can therefore be saved but not loaded again.
  r.ports[0].default_value = std::numeric_limits<double>::quiet_NaN();
  const std::string text = json::to_text(r);
  EXPECT_NE(text.find(R"("default":null)"), std::string::npos);
  EXPECT_FALSE(from_text<Rack>(text));
}

TEST(RackRecord, GraphsWithRacksRoundTrip) {
  NodeGraph g;
  place(g, 0, "lowpass_hz", {{"cutoff_hz", 640.0}});
  place(g, 1, "saturate", {{"drive", 1.5}});
  place(g, 2, "lfo", {{"rate_hz", 0.5}});
  // Audio runs from the graph input through node 0 to node 1, while the lfo at node 2 drives the
  // cutoff of node 0 with an amount bound to a slot. The round trip thus has to keep plain edges,
  // a parameter inlet and a bound amount with its 0.25.
  g.edges = {Edge{INPUT, n(0), AudioInlet{}, unit_amount()},
             Edge{from(0), n(1), AudioInlet{}, unit_amount()},
             Edge{from(2), n(0), param_inlet("cutoff_hz"),
                  ModAmount::bound(slot_wire("depth_01__t0"), 0.25)}};
  g.output = n(1);
  // The lfo stays out of the selection, as modulators can't be racked.
  ASSERT_TRUE(g.create_rack("Tone", {n(0), n(1)}));
  // Switching the rack off gives the enabled flag a value that isn't the default, so it has to
  // appear in the output and be read back.
  ASSERT_TRUE(g.set_enabled(g.racks[0].id, false));
  const std::string text = graph_to_text(g);
  auto back = graph_from_text(text);
  ASSERT_TRUE(back) << back.error().message_with_position();
  EXPECT_EQ(*back, g);
  auto value = graph_from_value(graph_to_value(g));
  ASSERT_TRUE(value) << value.error().message_with_position();
  EXPECT_EQ(*value, g);
  // Nodes hold ids 0 to 2 and the new rack uses up 3, so the counter is written as 4. The expected
  // ending is 13 characters long, which fits a one-digit id; more nodes in this graph could mean
  // changing both numbers.
  EXPECT_EQ(text.substr(text.size() - 13), R"(,"next_id":4})");
}

}  // namespace
}  // namespace tovix::node_graph
