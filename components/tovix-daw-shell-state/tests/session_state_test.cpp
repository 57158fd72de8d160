// The session record: its byte layout and its reader's answers to hostile and odd documents.
#include <gtest/gtest.h>

#include <string>

#include "tovix/daw_shell_state/session_state.hpp"
#include "tovix/spec/starter.hpp"

namespace tovix::daw_shell_state {
namespace {

// Checks the session record in both directions: records are written and compared byte for byte,
// and JSON texts go through the reader, whose message or resulting fields are compared. One
// starter spec, turned to text on first use and kept for the rest of the run, is spliced in
// wherever a document needs its `tovix` value, so a refusal there comes from what surrounds the
// spec. That cached text is the only state the tests share, and it never changes, so they can run
// in any order.
const std::string& spec_text() {
  static const std::string text = spec::spec_to_text(spec::empty_shell("S"));
  return text;
}

// Folds both outcomes into one string, so a table row can expect acceptance or an exact refusal.
// The bare message carries no position, which keeps the expectations independent of the length of
// the spliced spec.
std::string read_message(const std::string& text) {
  auto r = TovixSessionStateV1::from_json_text(text);
  return r ? "ok" : r.error().bare_message();
}

TEST(SessionRecord, WritesCompactBytesWithKeysInFieldOrderAndSlotValuesSorted) {
  TovixSessionStateV1 state;
  state.schema_version = 1;
  state.tovix = spec::empty_shell("S");
  // Filled out of order on purpose: macro_02 goes in before macro_01 and depth_01 after both, yet
  // the text must list depth, macro, toggle.
  state.slot_values["macro_02"] = 0.25;
  state.slot_values["macro_01"] = 1.0;
  // The float 0.1f widened to double is not 0.1, so the record must carry the digits
  // 0.10000000149011612 for the value to read back equal.
  state.slot_values["depth_01"] = json::Json(static_cast<double>(0.1f));
  state.slot_values["toggle_01"] = nullptr;
  state.instance_id = "0a1b2c3d";
  const std::vector<std::uint8_t> bytes = state.to_json_bytes();
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text, R"({"schema_version":1,"tovix":)" + spec_text() +
                      R"(,"slot_values":{"depth_01":0.10000000149011612,"macro_01":1.0,"macro_02":0.25,)"
                      R"("toggle_01":null},"instance_id":"0a1b2c3d"})");

  auto back = TovixSessionStateV1::from_json_bytes(bytes);
  ASSERT_TRUE(back) << back.error().message_with_position();
  EXPECT_EQ(*back, state);

  // Only the spec is set here: the version must default to 1, and an empty map and an empty id are
  // still written out, not omitted.
  TovixSessionStateV1 empty;
  empty.tovix = spec::empty_shell("S");
  const std::vector<std::uint8_t> e = empty.to_json_bytes();
  EXPECT_EQ(std::string(e.begin(), e.end()),
            R"({"schema_version":1,"tovix":)" + spec_text() + R"(,"slot_values":{},"instance_id":""})");
}

TEST(SessionRecord, ReadsObjectsAndArraysAndRefusesWhatIsNotARecord) {
  const std::string& s = spec_text();
  struct Case {
    std::string text;
    std::string message;  // "ok" or the reader's bare message
  };
  // Rules the rows pin down: `schema_version` is reported missing before `tovix`; version 7 is
  // accepted, but the number must fit 32 unsigned bits, so 4294967296 (2^32) is refused; unknown
  // keys are skipped, yet a repeated one is still a duplicate, even with other keys between; only
  // whitespace may follow the record; the positional form takes two to four elements.
  const Case cases[] = {
      {R"({"schema_version":1,"tovix":)" + s + "}", "ok"},
      {"{}", "missing field `schema_version`"},
      {R"({"schema_version":1})", "missing field `tovix`"},
      {R"({"tovix":)" + s + "}", "missing field `schema_version`"},
      {R"({"schema_version":7,"tovix":)" + s + "}", "ok"},
      {R"({"schema_version":1,"tovix":)" + s + R"(,"notes":[1,{"a":2}]})", "ok"},
      {R"({"schema_version":1,"schema_version":1,"tovix":)" + s + "}", "duplicate field `schema_version`"},
      {R"({"schema_version":1,"tovix":)" + s + R"(,"notes":1,"notes":2})", "duplicate field `notes`"},
      {R"({"notes":1,"schema_version":1,"notes":2,"tovix":)" + s + "}", "duplicate field `notes`"},
      {R"({"schema_version":1,"tovix":)" + s + R"(,"slot_values":{},"slot_values":{}})",
       "duplicate field `slot_values`"},
      {R"({"schema_version":1,"tovix":)" + s + R"(,"instance_id":null})",
       "invalid type: null, expected a string"},
      {R"({"schema_version":-1,"tovix":)" + s + "}", "invalid value: integer `-1`, expected u32"},
      {R"({"schema_version":4294967296,"tovix":)" + s + "}", "invalid value: integer `4294967296`, expected u32"},
      {R"({"schema_version":1,"tovix":)" + s + "} \t\r\n", "ok"},
      {R"({"schema_version":1,"tovix":)" + s + "} x", "trailing characters"},
      {"[1," + s + "]", "ok"},
      {"[1," + s + R"(,{"macro_01":0.5},"0a1b2c3d"])", "ok"},
      {"[1]", "invalid length 1, expected struct TovixSessionStateV1 with 4 elements"},
      {"[1," + s + R"(,{},"",5])", "invalid length 5, expected fewer elements in array"},
      {R"("session")", "invalid type: string \"session\", expected struct TovixSessionStateV1"},
      {"null", "invalid type: null, expected struct TovixSessionStateV1"},
      {"12", "invalid type: integer `12`, expected struct TovixSessionStateV1"},
      {"", "EOF while parsing a value"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_message(c.text), c.message) << c.text.substr(0, 80);
}

TEST(SessionRecord, DefaultsAbsentFieldsAndKeepsSlotValuesAsTheyCame) {
  const std::string& s = spec_text();
  auto bare = TovixSessionStateV1::from_json_text(R"({"schema_version":1,"tovix":)" + s + "}");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->slot_values.empty());
  EXPECT_TRUE(bare->instance_id.empty());
  EXPECT_EQ(bare->tovix, spec::empty_shell("S"));

  // Neither the version, the slot name nor the value's type is checked on reading, so code that
  // uses slot values must expect null, text or objects there.
  auto odd = TovixSessionStateV1::from_json_text(
      R"({"schema_version":7,"tovix":)" + s +
      R"(,"slot_values":{"macro_01":null,"macro_02":"high","not_a_slot":{"a":[1]}},"instance_id":"x"})");
  ASSERT_TRUE(odd) << odd.error().message_with_position();
  EXPECT_EQ(odd->schema_version, 7u);
  EXPECT_TRUE(odd->slot_values.at("macro_01").is_null());
  EXPECT_EQ(odd->slot_values.at("macro_02"), "high");
  EXPECT_EQ(odd->slot_values.at("not_a_slot"), json::Json::parse(R"({"a":[1]})"));

  // The positional form reads like the object form.
  auto array = TovixSessionStateV1::from_json_text("[1," + s + "]");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, *bare);
}

TEST(SessionRecord, NestingIsBoundedLikeEveryReaderOfTheSystem) {
  // The record is level 1 and its slot_values object level 2; a value under a slot adds the rest.
  const auto nested = [](std::size_t levels) {
    // `levels` must be at least 2, since the subtraction is unsigned and would wrap. For 127 it
    // leaves 125 nested arrays: 1 + 1 + 125 = 127.
    const std::size_t inner = levels - 2;
    return R"({"schema_version":1,"tovix":)" + spec_text() + R"(,"slot_values":{"x":)" + std::string(inner, '[') +
           std::string(inner, ']') + "}}";
  };
  EXPECT_EQ(read_message(nested(127)), "ok");
  EXPECT_EQ(read_message(nested(128)), "recursion limit exceeded");
  // The same under a key the reader skips, and in the positional form.
  const std::string deep_unknown = std::string(126, '[') + std::string(126, ']');
  // Skipped values count towards the depth too: the record plus 126 arrays makes 127, the deepest
  // accepted.
  EXPECT_EQ(read_message(R"({"schema_version":1,"tovix":)" + spec_text() + R"(,"notes":)" + deep_unknown + "}"), "ok");
  // One more array around the same value makes 128.
  EXPECT_EQ(read_message(R"({"schema_version":1,"tovix":)" + spec_text() + R"(,"notes":[)" + deep_unknown + "]}"),
            "recursion limit exceeded");
  // The outer array takes the record's level and the slot object the second, so 125 arrays again
  // reach 127 and the 126 below reach 128.
  EXPECT_EQ(read_message("[1," + spec_text() + R"(,{"x":)" + std::string(125, '[') + std::string(125, ']') + "}]"),
            "ok");
  EXPECT_EQ(read_message("[1," + spec_text() + R"(,{"x":)" + std::string(126, '[') + std::string(126, ']') + "}]"),
            "recursion limit exceeded");
  // Deep input is refused without recursion into it.
  EXPECT_EQ(read_message(std::string(200000, '[')), "recursion limit exceeded");
}

TEST(SessionRecord, RefusesRecordsLargerThanTheLimitBeforeReadingThem) {
  // One byte over the limit and nothing but blanks: parsing would find no value at all, so getting
  // the size message shows that the length is checked first.
  const std::string big(MAX_SESSION_BYTES + 1, ' ');
  EXPECT_EQ(read_message(big), "session record too large: 67108865 bytes (limit 67108864)");
}

}  // namespace
}  // namespace tovix::daw_shell_state
