// The controls and visual records as the document carries them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spec_fixtures.hpp"
#include "tovix/spec/controls.hpp"
#include "tovix/spec/visual.hpp"

namespace tovix::spec {
namespace {

using testing::expect_round_trip;
using testing::read_text;
using testing::read_value;
using testing::text_error;
using testing::value_error;

// Pins down how the controls and visual records travel through JSON, checking exact output and
// error wording. Rows of literal text go to helpers from the shared fixtures: expect_round_trip
// takes an input and the text expected back, while value_error and text_error return the message
// from reading a parsed value and from reading text directly, or an empty string on success. The
// two reading paths are checked separately because they word some failures differently and the
// text path adds a line and column. The tests share no mutable state, so their order does not
// matter.
constexpr std::string_view TARGET = R"({"node_id":"fx","param":"macro_01__t0","min":0,"max":1})";

// Writing follows rules that reading does not need. The label is written even when empty, while a
// null surface, an authored origin and a linear curve are left out because they equal what a
// missing key gives. An empty surface object is kept as {}, so null and {} stay distinct. Keys the
// record does not know, such as rate_sync, are dropped without an error.
TEST(ControlsJson, WritingRules) {
  struct Case {
    std::string in, out;
  };
  const std::string t = std::string(TARGET);
  // The last row joins several rules: its keys arrive in reverse, origin is spelled {"auto":null},
  // and the surface carries a unit. Written back, the keys stand in record order, origin becomes
  // "auto", the unit is gone, and the integer 4 for tau becomes 4.0, while priority stays the
  // integer -3.
  const std::vector<Case> cases = {
      {R"({"bindings":[]})", R"({"bindings":[]})"},
      {R"({"bindings":[{"slot":"macro_01","targets":[]}]})", R"({"bindings":[{"slot":"macro_01","label":"","targets":[]}]})"},
      {R"({"bindings":[{"slot":"macro_01","surface":null,"origin":"authored","targets":[]}]})",
       R"({"bindings":[{"slot":"macro_01","label":"","targets":[]}]})"},
      {R"({"bindings":[{"slot":"macro_01","surface":{},"origin":"auto","targets":[]}]})",
       R"({"bindings":[{"slot":"macro_01","label":"","surface":{},"origin":"auto","targets":[]}]})"},
      {R"({"bindings":[{"slot":"macro_01","rate_sync":{"enabled":true,"division":"half"},"targets":[]}]})",
       R"({"bindings":[{"slot":"macro_01","label":"","targets":[]}]})"},
      {R"({"bindings":[["macro_01","Cutoff",null,"auto",[]]]})",
       R"({"bindings":[{"slot":"macro_01","label":"Cutoff","origin":"auto","targets":[]}]})"},
      {R"({"bindings":[{"slot":"macro_01","label":"Cutoff","targets":[{"node_id":"fx","param":"macro_01__t0","min":300,"max":9000,"curve":{"type":"log"},"arg":"cutoff_hz"}]}]})",
       R"({"bindings":[{"slot":"macro_01","label":"Cutoff","targets":[{"node_id":"fx","param":"macro_01__t0","min":300.0,"max":9000.0,"curve":{"type":"log"},"arg":"cutoff_hz"}]}]})"},
      {R"({"bindings":[{"targets":[{"arg":"q","curve":{"tau":4,"type":"exp"},"max":1,"min":0,"param":"macro_02__t0","node_id":"fx"}],"origin":{"auto":null},"surface":{"priority":-3,"group":"g","display":"label_only","role":"tone","unit":"Hz"},"label":"Q","slot":"macro_02"}]})",
       R"({"bindings":[{"slot":"macro_02","label":"Q","surface":{"role":"tone","display":"label_only","group":"g","priority":-3},"origin":"auto","targets":[{"node_id":"fx","param":"macro_02__t0","min":0.0,"max":1.0,"curve":{"type":"exp","tau":4.0},"arg":"q"}]}]})"},
  };
  for (const Case& c : cases) expect_round_trip<ControlSpec>(c.in, c.out);
}

// A target keeps its range as given: 9000 down to 300 is not swapped, since a reversed range is
// legal. The wire name tolerates a leading blank and is written without it, unlike the slot name
// of a binding, which ReaderMessages shows being refused. An empty node_id passes, so reading does
// not check that the node exists.
TEST(ControlsJson, TargetAndCurveForms) {
  struct Case {
    std::string in, out;
  };
  // Curves may be tagged objects or arrays with the tag first, and in an object the tag may follow
  // its data, as in the last row, where points precedes type. A log curve discards a stray tau,
  // and a stage point without tension gets 0.0.
  const std::vector<Case> cases = {
      {R"({"node_id":"fx","param":" macro_01__t3","min":9000,"max":300,"curve":{"type":"linear"},"arg":""})",
       R"({"node_id":"fx","param":"macro_01__t3","min":9000.0,"max":300.0})"},
      {R"({"node_id":"","param":"macro_01__t0","min":0,"max":1,"curve":{"type":"log","tau":4}})",
       R"({"node_id":"","param":"macro_01__t0","min":0.0,"max":1.0,"curve":{"type":"log"}})"},
      {R"(["fx","depth_02__t1",0,1,["stages",[]]])",
       R"({"node_id":"fx","param":"depth_02__t1","min":0.0,"max":1.0,"curve":{"type":"stages","points":[]}})"},
      {R"({"node_id":"fx","param":"macro_01__t0","min":0,"max":1,"curve":{"points":[{"x":0,"y":0},{"x":1,"y":1,"tension":0.5}],"type":"stages"}})",
       R"({"node_id":"fx","param":"macro_01__t0","min":0.0,"max":1.0,"curve":{"type":"stages","points":[{"x":0.0,"y":0.0,"tension":0.0},{"x":1.0,"y":1.0,"tension":0.5}]}})"},
  };
  for (const Case& c : cases) expect_round_trip<ParamTarget>(c.in, c.out);
}

// A short array reports the position of the first required field it lacks, not its own length:
// ["macro_01"] gives length 4 because label, surface and origin have defaults and targets sits at
// index 4. The numeric rows sit just past a limit, with 2147483648 one above the largest i32 and
// t256 one above the last wire, t255. A null curve is an error, although a missing one means
// linear.
TEST(ControlsJson, ReaderMessages) {
  struct Case {
    std::string text, message;
  };
  const std::vector<Case> cases = {
      {R"({})", "missing field `bindings`"},
      {R"([])", "invalid length 0, expected struct ControlSpec with 1 element"},
      {R"(null)", "invalid type: null, expected struct ControlSpec"},
      {R"({"bindings":[["macro_01"]]})", "invalid length 4, expected struct ControlBinding with 5 elements"},
      {R"({"bindings":[[]]})", "invalid length 0, expected struct ControlBinding with 5 elements"},
      {R"({"bindings":[["macro_01","",null,"auto",[],1]]})", "invalid length 6, expected fewer elements in array"},
      {R"({"bindings":[{"slot":"macro_01"}]})", "missing field `targets`"},
      {R"({"bindings":[{"slot":" macro_01","targets":[]}]})",
       "unknown variant ` macro_01`, expected one of `bypass`, `input_gain_db`, `output_gain_db`, `mix`, `width`, `macro_01`"},
      {R"({"bindings":[{"slot":"macro_01","origin":"Auto","targets":[]}]})", "unknown variant `Auto`, expected `authored` or `auto`"},
      {R"({"bindings":[{"slot":"macro_01","origin":{"auto":1},"targets":[]}]})", "invalid type: integer `1`, expected unit"},
      {R"({"bindings":[{"slot":"macro_01","surface":{"priority":2.5},"targets":[]}]})",
       "invalid type: floating point `2.5`, expected i32"},
      {R"({"bindings":[{"slot":"macro_01","surface":{"priority":2147483648},"targets":[]}]})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"bindings":[{"slot":"macro_01","label":null,"targets":[]}]})", "invalid type: null, expected a string"},
      {R"({"bindings":[{"slot":"macro_01","targets":[{"node_id":"fx","param":"macro_01__t256","min":0,"max":1}]}]})",
       "slot wire \"macro_01__t256\" has non-numeric target \"256\""},
      {R"({"bindings":[{"slot":"macro_01","targets":[{"node_id":"fx","param":"nope__t0","min":0,"max":1}]}]})",
       "slot wire \"nope__t0\" has unknown host slot \"nope\""},
      {R"({"bindings":[{"slot":"macro_01","targets":[{"node_id":"fx","param":"macro_01__t0","min":0}]}]})",
       "missing field `max`"},
      {R"({"bindings":[{"slot":"macro_01","targets":[["fx","macro_01__t0"]]}]})",
       "invalid length 2, expected struct ParamTarget with 6 elements"},
      {R"({"bindings":[{"slot":"macro_01","targets":[{"node_id":"fx","param":"macro_01__t0","min":0,"max":1,"curve":null}]}]})",
       "invalid type: null, expected internally tagged enum TargetCurve"},
      {R"({"bindings":[{"slot":"macro_01","targets":[{"node_id":"fx","param":"macro_01__t0","min":0,"max":1,"curve":{"type":"exp"}}]}]})",
       "missing field `tau`"},
      {R"({"bindings":[{"slot":"macro_01","targets":[{"node_id":"fx","param":"macro_01__t0","min":0,"max":1,"curve":{"tau":4}}]}]})",
       "missing field `type`"},
      {R"({"bindings":[{"slot":"macro_01","targets":[{"node_id":"fx","param":"macro_01__t0","min":0,"max":1,"curve":{"type":"LOG"}}]}]})",
       "unknown variant `LOG`, expected one of `linear`, `log`, `exp`, `stages`"},
      {R"({"bindings":[{"slot":"macro_01","targets":[{"node_id":"fx","param":"macro_01__t0","min":0,"max":1,"curve":["exp"]}]}]})",
       "invalid length 0, expected struct variant TargetCurve::Exp with 1 element"},
  };
  for (const Case& c : cases) {
    const std::string got = value_error<ControlSpec>(c.text);
    // The expected text is a prefix, so a row may stop early, as the unknown slot row does after
    // macro_01 instead of listing the remaining slots.
    EXPECT_TRUE(got.starts_with(c.message)) << c.text << "\n  got: " << got;
    // Reading from text must fail too, but its wording is left open here because it can differ;
    // PositionalArrayLengths compares it exactly.
    EXPECT_NE(text_error<ControlSpec>(c.text), "") << c.text;
  }
}

// The positional forms of the control records: a short array names the missing field's position,
// an over-long one is an invalid length read from a value and stops at the first extra element
// read from text.
struct ArrayCase {
  // An empty message in either field means that reading path has to succeed.
  std::string text, value_message, text_message;
};

// Compares whole messages, positions included, so a shift of one column fails. The checks are
// non-fatal, and the remaining rows still run after a mismatch.
template <class T>
void expect_array_errors(const std::vector<ArrayCase>& cases) {
  for (const ArrayCase& c : cases) {
    EXPECT_EQ(value_error<T>(c.text), c.value_message) << c.text;
    EXPECT_EQ(text_error<T>(c.text), c.text_message) << c.text;
  }
}

TEST(ControlsJson, PositionalArrayLengths) {
  const std::string binding5 = "struct ControlBinding with 5 elements";
  // Columns count from 1 and point at where reading stopped. For the one-element array that is the
  // closing bracket at column 12; for the six-element array it is the extra 1 at column 42.
  expect_array_errors<ControlBinding>({
      {R"([])", "invalid length 0, expected " + binding5, "invalid length 0, expected " + binding5 + " at line 1 column 2"},
      {R"(["macro_01"])", "invalid length 4, expected " + binding5,
       "invalid length 4, expected " + binding5 + " at line 1 column 12"},
      {R"(["macro_01", "Cutoff", null, "auto", []])", "", ""},
      {R"(["macro_01", "Cutoff", null, "auto", [], 1])", "invalid length 6, expected fewer elements in array",
       "trailing characters at line 1 column 42"},
      // A bad value among the fields is reported before the extra element.
      {R"(["macro_01", 7, null, "auto", [], 1])", "invalid type: integer `7`, expected a string",
       "invalid type: integer `7`, expected a string at line 1 column 14"},
  });
  // Curve and arg have defaults, so four values are enough for a target. With three, max at index
  // 3 is the first one missing, which gives length 3 even though the message names the full count
  // of 6.
  expect_array_errors<ParamTarget>({
      {R"(["fx", "macro_01__t0", 0])", "invalid length 3, expected struct ParamTarget with 6 elements",
       "invalid length 3, expected struct ParamTarget with 6 elements at line 1 column 25"},
      {R"(["fx", "macro_01__t0", 0, 1, ["log"], "q"])", "", ""},
      {R"(["fx", "macro_01__t0", 0, 1, ["log"], "q", true])", "invalid length 7, expected fewer elements in array",
       "trailing characters at line 1 column 44"},
  });
  // Older metadata carried a unit as a fifth value.
  expect_array_errors<ControlMeta>({
      {R"([])", "", ""},
      {R"(["tone", "label_only", "g", 2])", "", ""},
      {R"(["tone", "label_only", "g", 2, "Hz"])", "invalid length 5, expected fewer elements in array",
       "trailing characters at line 1 column 32"},
  });
  // The only field is required, so [] fails while [[]] is a record with no bindings. The last row
  // shows that an over-long binding inside an object is reported with its column in the whole
  // text, 44, not counted from the inner array.
  expect_array_errors<ControlSpec>({
      {R"([])", "invalid length 0, expected struct ControlSpec with 1 element",
       "invalid length 0, expected struct ControlSpec with 1 element at line 1 column 2"},
      {R"([[]])", "", ""},
      {R"([[], []])", "invalid length 2, expected fewer elements in array", "trailing characters at line 1 column 6"},
      {R"({"bindings":[["macro_01","",null,"auto",[],1]]})", "invalid length 6, expected fewer elements in array",
       "trailing characters at line 1 column 44"},
  });
}

// A missing theme and an empty one differ: {} takes the default colours, whereas "theme":{} fills
// each absent colour with an empty string. The positional row follows the second rule, so giving
// just the accent leaves the other two empty.
TEST(VisualJson, Forms) {
  expect_round_trip<VisualSpec>("{}", R"({"theme":{"accent_hex":"#2e8c7b","panel_hex":"#f2efe9","background_hex":"#e9e6e0"},"title":""})");
  expect_round_trip<VisualSpec>(R"({"theme":{},"title":"Bass","module_names":{"1":"x"}})",
                                R"({"theme":{"accent_hex":"","panel_hex":"","background_hex":""},"title":"Bass"})");
  expect_round_trip<VisualSpec>(R"([["#000000"]])",
                                R"({"theme":{"accent_hex":"#000000","panel_hex":"","background_hex":""},"title":""})");
  // Through a value tree the keys come out sorted, with background_hex before panel_hex, whereas
  // the round trips above keep record order with panel_hex first.
  EXPECT_EQ(json::print(json::to_value(VisualSpec{ThemeSpec{}, "Bass"})),
            R"({"theme":{"accent_hex":"#2e8c7b","background_hex":"#e9e6e0","panel_hex":"#f2efe9"},"title":"Bass"})");
  // The default theme stands in for a missing key, not for an explicit null.
  EXPECT_EQ(value_error<VisualSpec>(R"({"theme":null})"), "invalid type: null, expected struct ThemeSpec");
  EXPECT_EQ(value_error<VisualSpec>(R"(3)"), "invalid type: integer `3`, expected struct VisualSpec");
  EXPECT_EQ(value_error<VisualSpec>(R"([{},"t",1])"), "invalid length 3, expected fewer elements in array");
  // A repeated key is an error when reading text; the second title does not replace the first.
  EXPECT_TRUE(text_error<VisualSpec>(R"({"title":"a","title":"b"})").starts_with("duplicate field `title`"));
}

}  // namespace
}  // namespace tovix::spec
