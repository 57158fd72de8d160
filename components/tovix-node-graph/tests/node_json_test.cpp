// Node records and argument states.
#include <gtest/gtest.h>

#include <limits>

#include "graph_fixtures.hpp"
#include "tovix/json/json.hpp"
#include "tovix/node_graph/graph.hpp"

namespace tovix::node_graph {
namespace {

using namespace testing;

// Reads a node straight from text. The tests that need a source position or a repeated key go
// through this reader alone.
json::Result<Node> node_text(std::string_view text) {
  return json::from_text<Node>(text);
}
// Parses to a JSON value first and converts that, passing a parse error on unchanged. Most tables
// below run through both readers, so the two paths must agree on the record and on the message.
json::Result<Node> node_value(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v) return std::unexpected(v.error());
  return json::from_value<Node>(*v);
}
std::string written(const Node& node) {
  return json::to_text(node);
}

TEST(NodeRecord, WrittenFormOfTheExample) {
  // The node is built in memory rather than read, so the expected text checks the writer by
  // itself: keys come as id, op, args, struct_params, name, and `enabled` is left out while it is
  // true. A bound argument is written as an object holding its wire and its baked value.
  Node tune(n(7), op("autotune"));
  tune.args.emplace(Arg(*tune.op.arg("strength")), ArgState{0.8, slot_wire("macro_03__t0")});
  // Dereferencing the result relies on `c_sharp` being one of the values the `key` argument
  // accepts; the refusal table shows `C` being turned down.
  tune.struct_params.emplace(
      StructArg(*tune.op.struct_arg("key")),
      *StructParam::from_json(*tune.op.struct_arg("key"), json::Json("c_sharp")));
  tune.name = "Tune";
  const std::string text =
      R"({"id":7,"op":"autotune","args":{"strength":{"wire":"macro_03__t0","baked":0.8}},)"
      R"("struct_params":{"key":"c_sharp"},"name":"Tune"})";
  EXPECT_EQ(written(tune), text);
  tune.enabled = false;
  // Dropping the last character removes the closing brace, so `"name":"Tune"}` becomes
  // `"name":"Tune","enabled":false}`. The flag is therefore written last.
  EXPECT_EQ(written(tune), text.substr(0, text.size() - 1) + R"(,"enabled":false})");

  // The node is disabled by now, so the round trip also covers a written `enabled` key.
  for (auto read : {node_text, node_value}) {
    auto back = read(written(tune));
    ASSERT_TRUE(back) << back.error().message_with_position();
    EXPECT_EQ(*back, tune);
  }
}

TEST(NodeRecord, ReadAndWrittenBack) {
  struct Case {
    const char* what;
    const char* in;
    const char* out;
  };
  // Each `out` is the one form the writer gives, whatever order or spelling came in. For `scale`,
  // `gain` is read as `factor`; with both present the old name is applied second, so 0.5 replaces
  // 2. Numbers are kept without clamping (`q` stays 1000) and whole ones gain a decimal point. An
  // array is read by position: id, op, args, struct_params, name, enabled.
  const Case cases[] = {
      {"only id and op", R"({"id":1,"op":"pass"})", R"({"id":1,"op":"pass"})"},
      {"defaults given explicitly",
       R"({"id":1,"op":"pass","args":{},"struct_params":{},"name":null,"enabled":true})",
       R"({"id":1,"op":"pass"})"},
      {"disabled, empty name", R"({"enabled":false,"name":"","op":"pass","id":1})",
       R"({"id":1,"op":"pass","name":"","enabled":false})"},
      {"scale's old argument name", R"({"id":1,"op":"scale","args":{"gain":0.5}})",
       R"({"id":1,"op":"scale","args":{"factor":0.5}})"},
      {"old name sorts after the new one",
       R"({"id":1,"op":"scale","args":{"factor":2,"gain":0.5}})",
       R"({"id":1,"op":"scale","args":{"factor":0.5}})"},
      {"vca's own gain", R"({"id":1,"op":"vca","args":{"gain":0.5}})",
       R"({"id":1,"op":"vca","args":{"gain":0.5}})"},
      {"values stored as written", R"({"id":1,"op":"lowpass_hz","args":{"q":1000,"cutoff_hz":1}})",
       R"({"id":1,"op":"lowpass_hz","args":{"cutoff_hz":1.0,"q":1000.0}})"},
      {"bound with a further key",
       R"({"id":1,"op":"vca","args":{"gain":{"note":"x","baked":0.2,"wire":"macro_01__t0"}}})",
       R"({"id":1,"op":"vca","args":{"gain":{"wire":"macro_01__t0","baked":0.2}}})"},
      {"unknown keys on the record", R"({"id":1,"comment":"hello","op":"pass","x":[{}]})",
       R"({"id":1,"op":"pass"})"},
      {"array of id and op", R"([1,"pass"])", R"({"id":1,"op":"pass"})"},
      {"full array", R"([3,"vca",{"gain":1},{},"Amp",false])",
       R"({"id":3,"op":"vca","args":{"gain":1.0},"name":"Amp","enabled":false})"},
      {"largest id", R"({"id":4294967295,"op":"pass"})", R"({"id":4294967295,"op":"pass"})"},
  };
  for (const Case& c : cases) {
    for (auto read : {node_text, node_value}) {
      auto node = read(c.in);
      ASSERT_TRUE(node) << c.what << ": " << node.error().message_with_position();
      EXPECT_EQ(written(*node), c.out) << c.what;
    }
  }
}

TEST(NodeRecord, Refusals) {
  struct Case {
    const char* in;
    const char* message;
  };
  // Several rows fix which of two errors is reported. With both `id` and `op` absent, `id` is
  // named. With `zeta` written before `alpha`, `alpha` is named, so argument names are checked in
  // sorted order rather than as given. In the `autotune` row with two mistakes, the bad argument
  // is reported and the bad `key` value is not, so args are checked before struct params.
  const Case cases[] = {
      {R"("pass")", "invalid type: string \"pass\", expected struct NodeWire"},
      {R"({})", "missing field `id`"},
      {R"({"op":"pass"})", "missing field `id`"},
      {R"({"id":1})", "missing field `op`"},
      {R"([])", "invalid length 0, expected struct NodeWire with 6 elements"},
      {R"([1])", "invalid length 1, expected struct NodeWire with 6 elements"},
      {R"([1,"pass",{},{},null,true,0])", "invalid length 7, expected fewer elements in array"},
      {R"({"id":-1,"op":"pass"})", "invalid value: integer `-1`, expected u32"},
      {R"({"id":4294967296,"op":"pass"})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":1.0,"op":"pass"})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"id":1,"op":5})", "invalid type: integer `5`, expected a string"},
      {R"({"id":1,"op":null})", "invalid type: null, expected a string"},
      {R"({"id":1,"op":"Reverb"})", "unknown op \"Reverb\""},
      {R"({"id":1,"op":"pass","args":null})", "invalid type: null, expected a map"},
      {R"({"id":1,"op":"pass","struct_params":[]})", "invalid type: sequence, expected a map"},
      {R"({"id":1,"op":"pass","name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"id":1,"op":"pass","enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"id":1,"op":"pass","enabled":"false"})",
       "invalid type: string \"false\", expected a boolean"},
      {R"({"id":1,"op":"lowpass_hz","args":{"gain":0.5}})", "op `lowpass_hz` has no arg `gain`"},
      {R"({"id":1,"op":"lowpass_hz","args":{"zeta":1,"alpha":1}})",
       "op `lowpass_hz` has no arg `alpha`"},
      {R"({"id":1,"op":"autotune","args":{"nope":1},"struct_params":{"key":"H"}})",
       "op `autotune` has no arg `nope`"},
      {R"({"id":1,"op":"autotune","struct_params":{"strength":1}})",
       "op `autotune` has no struct arg `strength`"},
      {R"({"id":1,"op":"autotune","args":{"key":1}})", "op `autotune` has no arg `key`"},
      {R"({"id":1,"op":"autotune","struct_params":{"key":"C"}})",
       "struct arg `key` on `autotune`: not a valid enum: `C` is not one of [\"c\", \"c_sharp\", "
       "\"d\", \"d_sharp\", "
       "\"e\", \"f\", \"f_sharp\", \"g\", \"g_sharp\", \"a\", \"a_sharp\", \"b\"]"},
      // A shape error is found while reading, before any name is checked.
      {R"({"id":1,"op":"lowpass_hz","args":{"nope":1},"name":5})",
       "invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    for (auto read : {node_text, node_value}) {
      auto node = read(c.in);
      ASSERT_FALSE(node) << c.in;
      // Compared without the position, so one expected string serves both readers.
      EXPECT_EQ(node.error().bare_message(), c.message) << c.in;
    }
  }
}

TEST(ArgumentState, EveryOtherShapeIsTheUntaggedRefusal) {
  // An argument is either a bare number or an object with a slot name under `wire` and a number
  // under `baked`. Half an object is refused, and so is a number inside a string. `macro_01` fails
  // for lack of the `__t0` ending, and `nope__t0` fails although it has that ending.
  const char* forms[] = {
      R"("1")",
      R"("0.5")",
      R"([0.5])",
      R"(null)",
      R"(true)",
      R"({"wire":"macro_01__t0"})",
      R"({"baked":0.5})",
      R"({"wire":"macro_01","baked":0.5})",
      R"({"wire":"nope__t0","baked":0.5})",
      R"({"wire":5,"baked":0.5})",
      R"({"wire":"macro_01__t0","baked":"0.5"})",
      R"({"wire":"macro_01__t0","baked":0.5,"wire":"macro_02__t0"})",  // text only: repeated key
  };
  for (const char* form : forms) {
    // The form becomes the value of `gain`, and the two added braces close `args` and the record.
    const std::string text = std::string(R"({"id":1,"op":"vca","args":{"gain":)") + form + "}}";
    auto t = node_text(text);
    ASSERT_FALSE(t) << form;
    EXPECT_EQ(t.error().bare_message(), "data did not match any variant of untagged enum ArgStateWire")
        << form;
    // The message doesn't say which part was wrong, so the position is what leads a reader to the
    // argument.
    EXPECT_TRUE(t.error().position().has_value());
  }
}

TEST(NodeRecord, RepeatedKeysInText) {
  // Column 23 is the closing quote of the second `op` key: the repeat is reported as soon as the
  // key is read, before its value.
  auto dup = node_text(R"({"id":1,"op":"vca","op":"pass"})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message_with_position(), "duplicate field `op` at line 1 column 23");
  // Inside `args` the later entry wins.
  auto later = node_text(R"({"id":1,"op":"vca","args":{"gain":0.1,"gain":0.7}})");
  ASSERT_TRUE(later) << later.error().message_with_position();
  EXPECT_EQ(later->baked("gain"), 0.7);
}

TEST(NodeRecord, ConversionErrorsCarryThePositionInText) {
  // Column 34 of the second line is the brace that closes the node record, not the place of `q`.
  // Names are checked once the whole record has been read, so the error carries the position of
  // its end.
  auto r =
      graph_from_text("{\"nodes\":[\n{\"id\":1,\"op\":\"vca\",\"args\":{\"q\":1}}],\"edges\":[]}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message_with_position(), "op `vca` has no arg `q` at line 2 column 34");
}

// Values that are not finite are written as null, which no reader takes back.
TEST(NodeRecord, NonFiniteValuesAreWrittenAsNull) {
  Node v(n(1), op("vca"));
  v.args.emplace(Arg(*v.op.arg("gain")),
                 ArgState{std::numeric_limits<double>::infinity(), std::nullopt});
  EXPECT_EQ(written(v), R"({"id":1,"op":"vca","args":{"gain":null}})");
  // Replaces the state under the same argument key, so the value that isn't finite now sits in the
  // bound form: the wire is kept and only `baked` turns into null.
  v.args.begin()->second =
      ArgState{std::numeric_limits<double>::quiet_NaN(), slot_wire("macro_01__t0")};
  EXPECT_EQ(written(v),
            R"({"id":1,"op":"vca","args":{"gain":{"wire":"macro_01__t0","baked":null}}})");
  EXPECT_FALSE(node_text(written(v)));
}

TEST(NodeRecord, StructParamsRoundTripAsLeafValues) {
  NodeGraph g;
  // The graph is empty and its counter unset, so the node gets id 0, which the expected text below
  // relies on.
  const NodeId id =
      g.add_node_full("lfo", {{"rate_hz", 3.0}}, {{"direction", json::Json("ping_pong")}});
  const std::string text = written(*g.node(id));
  EXPECT_EQ(
      text,
      R"({"id":0,"op":"lfo","args":{"rate_hz":3.0},"struct_params":{"direction":"ping_pong"}})");
  auto back = node_text(text);
  ASSERT_TRUE(back) << back.error().message_with_position();
  EXPECT_EQ(*back, *g.node(id));
}

}  // namespace
}  // namespace tovix::node_graph
