/*
 * Pins how a whole document is read and written as JSON, from the smallest accepted text to
 * malformed input. Literals go through the text reader and the value reader, whose records must be
 * equal and whose errors must agree apart from the position that the text reader appends. Records
 * go back out through the text writer, which keeps member order, and the value writer, which sorts
 * keys. Defaults depend on whether a key is absent or its object is merely empty, and several
 * tests hold that difference in place. The tests share nothing but the constant MINIMAL.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "spec_fixtures.hpp"
#include "tovix/spec/spec.hpp"
#include "tovix/spec/starter.hpp"

namespace tovix::spec {
namespace {

using testing::read_text;
using testing::read_value;
using testing::text_error;
using testing::value_error;

// Holds just the four required members. Tests that need an otherwise valid document start from it,
// so adding an optional key here would weaken the checks on defaults.
constexpr std::string_view MINIMAL =
    R"({"schema_version":1,"identity":{"name":"A"},"graph":{"nodes":[],"connections":[]},"controls":{"bindings":[]}})";

TEST(TovixSpecJson, SmallestDocumentTakesEveryDefaultAndWritesAllSevenKeys) {
  const TovixSpec spec = read_text<TovixSpec>(MINIMAL);
  EXPECT_EQ(spec.identity, (TovixIdentity{"A", "", TovixFamily::Unknown}));
  EXPECT_FALSE(spec.visual.has_value());
  EXPECT_FALSE(spec.synth.has_value());
  EXPECT_EQ(spec.safety, SafetyMeta{});
  EXPECT_EQ(spec.safety.estimated_cpu_relative, 1.0f);
  // Absent optionals are written as null rather than left out, so the output names all seven keys
  // in member order. The float 1 is printed as 1.0, since a bare 1 would read as an integer.
  EXPECT_EQ(spec_to_text(spec),
            R"({"schema_version":1,"identity":{"name":"A","description":"","family":"unknown"},)"
            R"("graph":{"nodes":[],"connections":[],"control_connections":[]},"controls":{"bindings":[]},)"
            R"("visual":null,"safety":{"max_nodes":32,"max_dsp_ir_nodes":48,"estimated_cpu_relative":1.0,)"
            R"("estimated_heap_kib":0},"synth":null})");
  EXPECT_EQ(read_value<TovixSpec>(MINIMAL), spec);
}

TEST(TovixSpecJson, SafetyDefaultsDifferBetweenAbsentKeyAndEmptyObject) {
  const std::string with_empty = R"({"schema_version":1,"identity":{"name":"A"},"graph":{"nodes":[],"connections":[]},)"
                                 R"("controls":{"bindings":[]},"safety":{}})";
  const TovixSpec spec = read_text<TovixSpec>(with_empty);
  // With the key present the member defaults apply and the relative cost is 0.0; without the key
  // the document default applies and it is 1.0. The other three numbers are the same both ways.
  EXPECT_EQ(spec.safety, (SafetyMeta{32, 48, 0.0f, 0}));
  EXPECT_EQ(read_text<TovixSpec>(MINIMAL).safety, (SafetyMeta{32, 48, 1.0f, 0}));
  // The positional form takes the same per-member defaults for the values it leaves off.
  EXPECT_EQ(read_text<SafetyMeta>("[]"), (SafetyMeta{32, 48, 0.0f, 0}));
  // Three of four values are given, so just the last takes its default of 0.
  EXPECT_EQ(read_value<SafetyMeta>("[1,2,0.5]"), (SafetyMeta{1, 2, 0.5f, 0}));
}

TEST(TovixSpecJson, ReaderMessages) {
  struct Case {
    std::string text;
    std::string value_message;  // from a parsed value (no position)
  };
  // The fragments are valid on their own, so each case built from them fails for the one thing it
  // changes.
  const std::string ident = R"("identity":{"name":"A"})";
  const std::string graph = R"("graph":{"nodes":[],"connections":[]})";
  const std::string controls = R"("controls":{"bindings":[]})";
  // When several members are missing, the first in member order is named: a document with only
  // graph lacks schema_version, identity and controls, and the message says schema_version. A u32
  // refuses 1.0 even though it is whole. Three positional elements are too few because controls
  // has no default, and eight are more than the seven members.
  const std::vector<Case> cases = {
      {R"("x")", "invalid type: string \"x\", expected struct TovixSpec"},
      {"null", "invalid type: null, expected struct TovixSpec"},
      {"{" + graph + "}", "missing field `schema_version`"},
      {R"({"schema_version":1,)" + graph + "}", "missing field `identity`"},
      {R"({"schema_version":1,)" + ident + "," + graph + "}", "missing field `controls`"},
      {R"({"schema_version":1,)" + ident + "," + controls + "}", "missing field `graph`"},
      {R"({"schema_version":1,)" + ident + "," + graph + "," + controls + R"(,"safety":null})",
       "invalid type: null, expected struct SafetyMeta"},
      {R"({"schema_version":1,"identity":null,)" + graph + "," + controls + "}",
       "invalid type: null, expected struct TovixIdentity"},
      {R"({"schema_version":4294967296,)" + ident + "," + graph + "," + controls + "}",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"schema_version":-1,)" + ident + "," + graph + "," + controls + "}",
       "invalid value: integer `-1`, expected u32"},
      {R"({"schema_version":1.5,)" + ident + "," + graph + "," + controls + "}",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"schema_version":1.0,)" + ident + "," + graph + "," + controls + "}",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"schema_version":"1",)" + ident + "," + graph + "," + controls + "}",
       "invalid type: string \"1\", expected u32"},
      {R"([1,{"name":"A"},{"nodes":[],"connections":[]}])", "invalid length 3, expected struct TovixSpec with 7 elements"},
      {"[]", "invalid length 0, expected struct TovixSpec with 7 elements"},
      {R"([1,{"name":"A"},{"nodes":[],"connections":[]},{"bindings":[]},null,{},null,8])",
       "invalid length 8, expected fewer elements in array"},
      {R"({"schema_version":1,"identity":{"name":"A","family":"Delay"},)" + graph + "," + controls + "}",
       "unknown variant `Delay`, expected one of `unknown`, `delay`, `reverb`, `saturation`, `modulation`, "
       "`dynamics`, `utility`, `synth`"},
      {R"({"schema_version":1,"identity":{"description":"d"},)" + graph + "," + controls + "}", "missing field `name`"},
      {R"({"schema_version":1,"identity":{"name":7},)" + graph + "," + controls + "}",
       "invalid type: integer `7`, expected a string"},
      {R"({"schema_version":1,"identity":[],)" + graph + "," + controls + "}",
       "invalid length 0, expected struct TovixIdentity with 3 elements"},
      {R"({"schema_version":1,)" + ident + "," + graph + "," + controls + R"(,"safety":{"max_nodes":1.5}})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"schema_version":1,)" + ident + "," + graph + "," + controls + R"(,"safety":{"estimated_cpu_relative":1e300}})",
       "invalid value: floating point `1e+300`, expected f32"},
      {R"({"schema_version":1,)" + ident + "," + graph + "," + controls + R"(,"safety":[1,2,3,4,5]})",
       "invalid length 5, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_error<TovixSpec>(c.text), c.value_message) << c.text;
    // The text reader says the same and appends where it stopped.
    const std::string t = text_error<TovixSpec>(c.text);
    EXPECT_TRUE(t.starts_with(c.value_message + " at line 1 column ")) << c.text << " -> " << t;
  }
}

TEST(TovixSpecJson, TextReaderRefusesRepeatedKeysWithPosition) {
  // The opening brace is column 1, the first key ends at 17, its value is at 19, and the second
  // key spans 21 to 36. The error is therefore raised at the closing quote of the repeated key,
  // before its value is read.
  EXPECT_EQ(text_error<TovixSpec>(R"({"schema_version":1,"schema_version":1})"),
            "duplicate field `schema_version` at line 1 column 36");
  // Parsing into a value keeps the last occurrence, so the value reader sees one key.
  const std::string doubled = R"({"schema_version":1,"identity":{"name":"A"},"identity":{"name":"B"},)"
                              R"("graph":{"nodes":[],"connections":[]},"controls":{"bindings":[]}})";
  // The later identity wins, so the name is B. A document with repeated keys is thus refused as
  // text but accepted as a parsed value.
  EXPECT_EQ(read_value<TovixSpec>(doubled).identity.name, "B");
}

TEST(TovixSpecJson, IdentityForms) {
  struct Case {
    std::string text;
    TovixIdentity expected;
  };
  // A variant may be given as its name or as a map from the name to null. An unknown key with
  // nested content is skipped whole. In the positional form the name alone is enough, since
  // description and family have defaults.
  const std::vector<Case> cases = {
      {R"({"name":"A","family":"delay"})", {"A", "", TovixFamily::Delay}},
      {R"({"name":"A","family":{"delay":null}})", {"A", "", TovixFamily::Delay}},
      {R"({"name":"A","description":"d","family":"synth","extra":[1,{"x":2}]})", {"A", "d", TovixFamily::Synth}},
      {R"(["A"])", {"A", "", TovixFamily::Unknown}},
      {R"(["A","d","utility"])", {"A", "d", TovixFamily::Utility}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_text<TovixIdentity>(c.text), c.expected) << c.text;
    EXPECT_EQ(read_value<TovixIdentity>(c.text), c.expected) << c.text;
  }
  // The map form must hold exactly one variant: two keys and none are both refused. These checks
  // ask only that some error comes back and leave its wording free.
  EXPECT_NE(value_error<TovixIdentity>(R"({"name":"A","family":{"delay":null,"reverb":null}})"), "");
  EXPECT_NE(value_error<TovixIdentity>(R"({"name":"A","family":{}})"), "");
  EXPECT_NE(value_error<TovixIdentity>(R"({"name":"A","family":3})"), "");
  // A variant without data accepts null as its content and nothing else.
  EXPECT_EQ(value_error<TovixIdentity>(R"({"name":"A","family":{"delay":1}})"), "invalid type: integer `1`, expected unit");
  EXPECT_NE(text_error<TovixIdentity>(R"({"name":"A","family":["delay"]})"), "");
}

TEST(TovixSpecJson, UnknownKeysAreSkippedAndDroppedOnWrite) {
  const std::string text = R"({"comment":{"deep":[1,2,{"x":null}]},"schema_version":0,"identity":{"name":"A"},)"
                           R"("graph":{"nodes":[],"connections":[]},"controls":{"bindings":[]},"synth":null,"visual":null})";
  const TovixSpec spec = read_text<TovixSpec>(text);
  // The version is stored as given, with no check of its value, so 0 reads without an error.
  EXPECT_EQ(spec.schema_version, 0u);
  // Unknown keys are not kept in the record, so reading and writing a document loses them.
  EXPECT_EQ(spec_to_text(spec).find("comment"), std::string::npos);
  EXPECT_FALSE(spec.synth.has_value());
  EXPECT_FALSE(spec.visual.has_value());
}

TEST(TovixSpecJson, ArrayFormTakesDefaultsForTrailingMembers) {
  const TovixSpec spec = read_text<TovixSpec>(R"([1,{"name":"A"},{"nodes":[],"connections":[]},{"bindings":[]}])");
  EXPECT_EQ(spec.identity.name, "A");
  // The safety element is missing here, so the document default with a relative cost of 1.0
  // applies.
  EXPECT_EQ(spec.safety, SafetyMeta{});
  EXPECT_FALSE(spec.visual || spec.synth);
  const TovixSpec full = read_value<TovixSpec>(
      R"([1,{"name":"A"},{"nodes":[],"connections":[]},{"bindings":[]},{"title":"T"},[4],{"voice_count":2}])");
  ASSERT_TRUE(full.visual && full.synth);
  EXPECT_EQ(full.visual->title, "T");
  // The element [4] is present, so the three values it leaves off take the member defaults, and
  // the relative cost is 0.0 instead of 1.0.
  EXPECT_EQ(full.safety, (SafetyMeta{4, 48, 0.0f, 0}));
  EXPECT_EQ(full.synth->voice_count, 2u);
}

TEST(TovixSpecJson, TextAndValueWritersOrderKeysDifferentlyAndReadBackAlike) {
  TovixSpec spec = empty_synth_shell("Pad");
  // 0.1 has no exact binary form, so it shows whether a float keeps its value on the way through a
  // double.
  spec.safety.estimated_cpu_relative = 0.1f;
  spec.visual = VisualSpec{ThemeSpec{}, "Pad face"};
  const std::string text = spec_to_text(spec);
  const json::Json value = spec_to_value(spec);
  const std::string printed = json::print(value);
  EXPECT_TRUE(text.starts_with(R"({"schema_version":1,"identity":)")) << text;
  // The value writer sorts keys by name, which puts controls first, while the text writer begins
  // with schema_version.
  EXPECT_TRUE(printed.starts_with(R"({"controls":)")) << printed;
  // The text writer prints the shortest digits that read back to the same float.
  EXPECT_NE(text.find(R"("estimated_cpu_relative":0.1,)"), std::string::npos);
  // The value tree holds the float as the double of the same value, printed in full.
  EXPECT_NE(printed.find(R"("estimated_cpu_relative":0.10000000149011612,)"), std::string::npos) << printed;
  const TovixSpec from_text = *spec_from_text(text);
  const TovixSpec from_value = *spec_from_value(value);
  EXPECT_EQ(from_text, spec);
  EXPECT_EQ(from_value, spec);
  // 0.10000000149011612 narrows back to exactly 0.1f, so the longer digits lose nothing.
  EXPECT_EQ(from_value.safety.estimated_cpu_relative, 0.1f);
  // Byte-exact round trips through both readers.
  EXPECT_EQ(spec_to_text(from_text), text);
  // Text printed from the value tree has other key order and longer digits, yet reading it and
  // writing it again gives the original bytes.
  EXPECT_EQ(spec_to_text(*spec_from_text(printed)), text);
  std::string appended = "prefix:";
  // The writer appends to the string it is given and must not clear what is already there.
  write_spec_text(spec, appended);
  EXPECT_EQ(appended, "prefix:" + text);
}

// Stored documents come from outside (session restore, presets): whatever the bytes, the reader
// answers with an error and never stops the program.
TEST(TovixSpecJson, FuzzShapedInputGivesErrors) {
  const std::string good = spec_to_text(empty_synth_shell("S"));
  std::vector<std::string> inputs;
  // Cuts at nothing, one character, a third, a half and all but the last character; the last one
  // lacks just the closing brace.
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, good.size() / 3, good.size() / 2, good.size() - 1})
    inputs.push_back(good.substr(0, cut));
  // Depth has to be limited by the reader: unbounded recursion over 100000 levels could exhaust
  // the stack instead of giving an error.
  inputs.push_back(std::string(100000, '[') + std::string(100000, ']'));
  inputs.push_back(R"({"schema_version":1,"identity":{"name":"A"},"graph":)" + std::string(5000, '{'));
  // The nesting sits under an unknown key, which is otherwise skipped without complaint. The rest
  // of the document is valid, so the 300 levels are what must be refused: skipping counts depth
  // too.
  inputs.push_back(R"({"schema_version":1,"identity":{"name":"A"},"graph":{"nodes":[],"connections":[]},)"
                   R"("controls":{"bindings":[]},"comment":)" +
                   std::string(300, '[') + std::string(300, ']') + "}");
  // Both numbers are well-formed JSON but too large, the first for a double and the second for a
  // 64-bit integer.
  inputs.push_back(R"({"schema_version":1e999999})");
  inputs.push_back(R"({"schema_version":123456789012345678901234567890})");
  // The outer document is valid in this case and the next, so the error must come from reading the
  // inner dsp graph: an id above the u32 range here, an op that does not exist there.
  inputs.push_back(R"({"schema_version":1,"identity":{"name":"A"},"graph":{"nodes":[{"id":"fx","type":"dsp_graph",)"
                   R"("dsp":{"nodes":[{"id":99999999999,"op":"pass"}],"edges":[],"output":null}}],"connections":[]},)"
                   R"("controls":{"bindings":[]}})");
  inputs.push_back(R"({"schema_version":1,"identity":{"name":"A"},"graph":{"nodes":[{"id":"fx","type":"dsp_graph",)"
                   R"("dsp":{"nodes":[{"id":0,"op":"no_such_op"}],"edges":[],"output":null}}],"connections":[]},)"
                   R"("controls":{"bindings":[]}})");
  inputs.push_back(R"({"schema_version":true,"identity":[[[]]],"graph":"x","controls":7})");
  // The bytes 0xFF and 0xFE do not occur in UTF-8, so the input fails before the braces matter.
  inputs.push_back("\xff\xfe{}");
  // A complete document followed by more content, here a brace and next a second value, must fail
  // instead of being read up to its end.
  inputs.push_back(good + "}");
  inputs.push_back(good + " 1");
  for (const std::string& in : inputs) {
    auto r = spec_from_text(in);
    // The output is cut to 120 characters because one of the inputs is 200000 long.
    EXPECT_FALSE(r.has_value()) << in.substr(0, 120);
    // EXPECT_FALSE does not stop the test, and reading the error of a result that holds a value is
    // undefined.
    if (!r) {
      EXPECT_FALSE(r.error().message_with_position().empty());
    }
  }
  // The same shapes as parsed values (those that parse) fail the value reader too.
  json::Json deep = json::Json::array();
  // Each turn wraps the value in one more array. Building it in memory leaves the text parser out,
  // so the depth limit that is hit belongs to the value reader.
  for (int i = 0; i < 1000; ++i) deep = json::Json::array({deep});
  json::Json doc = *json::parse_value(MINIMAL);
  // params accepts arbitrary values, so the node is valid apart from its depth and no type error
  // can come first.
  doc["graph"]["nodes"] = json::Json::array({json::Json{{"id", "n"}, {"type", "graph_input"}, {"params", {{"p", deep}}}}});
  auto r = spec_from_value(doc);
  // An assertion, because the next line reads the error and must not run without one.
  ASSERT_FALSE(r.has_value());
  // The exact match also shows that no position is appended, since a value tree has no lines or
  // columns.
  EXPECT_EQ(r.error().message_with_position(), "recursion limit exceeded");
}

}  // namespace
}  // namespace tovix::spec
