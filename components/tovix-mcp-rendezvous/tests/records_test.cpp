/*
 * Pins the JSON forms of the bridge's records: requests, responses and instance metadata, each as
 * a table of literal lines against expected values or messages. Readers take keys in any order and
 * ignore unknown ones, but refuse missing, repeated or wrongly typed fields. Writers are compared
 * byte for byte, so a change in key order or spacing fails here. Messages are compared without
 * their position, which keeps these tests independent of where the parser stopped.
 */
#include "tovix/mcp_rendezvous/records.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tovix/json/json.hpp"

namespace rv = tovix::mcp_rendezvous;
namespace json = tovix::json;

namespace {

TEST(BridgeRequest, ReadsEachFormAndDefaultsArguments) {
  struct Case {
    const char* line;
    rv::BridgeRequest expected;
  };
  // A call without arguments must equal one built without them, so the reader and the factory have
  // to agree on the default. Arguments need not be an object: an array passes through unchanged.
  const Case cases[] = {
      {R"({"op":"list_instances"})", rv::BridgeRequest::list_instances()},
      {R"({"op":"list_instances","instance":"ignored"})", rv::BridgeRequest::list_instances()},
      {R"({"op":"tools","instance":"a1"})", rv::BridgeRequest::tools("a1")},
      {R"({"op":"call","instance":"a1","name":"inspect_spec"})", rv::BridgeRequest::call("a1", "inspect_spec")},
      // Keys in another order, an extra key, surrounding blanks and the line break.
      {"  {\"name\":\"inspect_spec\",\"extra\":1,\"instance\":\"a1\",\"op\":\"call\"} \r\n",
       rv::BridgeRequest::call("a1", "inspect_spec")},
      {R"({"op":"call","instance":"a1","name":"t","arguments":{"spec_id":"s1"}})",
       rv::BridgeRequest::call("a1", "t", json::Json{{"spec_id", "s1"}})},
      {R"({"op":"call","instance":"a1","name":"t","arguments":[1,null]})",
       rv::BridgeRequest::call("a1", "t", json::Json::array({1, nullptr}))},
  };
  for (const Case& c : cases) {
    auto r = rv::read_request(c.line);
    ASSERT_TRUE(r) << c.line << ": " << r.error().message_with_position();
    EXPECT_EQ(*r, c.expected) << c.line;
  }
}

TEST(BridgeRequest, RefusesMalformedRequests) {
  struct Case {
    const char* line;
    const char* message;  // the bare message of the reader
  };
  // A repeated key is an error rather than the last value winning, and text after the object is
  // refused although the object itself is complete.
  const Case cases[] = {
      {R"({"op":"tools"})", "missing field `instance`"},
      {R"({"op":"call","instance":"a1"})", "missing field `name`"},
      {R"({"instance":"a1"})", "missing field `op`"},
      {R"({"op":"tools","instance":"a1","instance":"b2"})", "duplicate field `instance`"},
      {R"({"op":"tools","instance":7})", "invalid type: integer `7`, expected a string"},
      {R"({"op":"list_instances"} extra)", "trailing characters"},
      {"{", "EOF while parsing an object"},
  };
  for (const Case& c : cases) {
    auto r = rv::read_request(c.line);
    ASSERT_FALSE(r) << c.line;
    EXPECT_EQ(r.error().bare_message(), c.message) << c.line;
  }
  auto unknown = rv::read_request(R"({"op":"explode"})");
  ASSERT_FALSE(unknown);
  // Just the start is compared, so the rest of the message may change without breaking this test.
  EXPECT_TRUE(unknown.error().bare_message().starts_with("unknown variant `explode`")) << unknown.error().bare_message();
}

TEST(BridgeRequest, WritesKeysInClientOrder) {
  EXPECT_EQ(rv::write_request(rv::BridgeRequest::list_instances()), R"({"op":"list_instances"})");
  EXPECT_EQ(rv::write_request(rv::BridgeRequest::tools("a1")), R"({"op":"tools","instance":"a1"})");
  // The fields of the request keep a fixed order, op first, and are not sorted by name: "name"
  // follows "instance" and "arguments" comes last.
  EXPECT_EQ(rv::write_request(rv::BridgeRequest::call("a1", "inspect_spec", json::Json{{"spec_id", "s"}})),
            R"({"op":"call","instance":"a1","name":"inspect_spec","arguments":{"spec_id":"s"}})");
}

TEST(BridgeResponse, ReadsOnlyTheTwoLiteralForms) {
  struct Case {
    const char* line;
    std::optional<rv::BridgeResponse> expected;  // empty: rejected
  };
  // The boolean ok decides which form applies: true needs a result, false needs an error text, and
  // the other form's field does not make up for a missing one. A result of null counts as present;
  // the string "true" and the number 1 do not count as a boolean.
  const Case cases[] = {
      {R"({"ok":true,"result":[1,2]})", rv::BridgeResponse::success(json::Json::array({1, 2}))},
      {R"({"ok":true,"result":null})", rv::BridgeResponse::success(nullptr)},
      {R"({"result":{"a":1},"ok":true,"other":0})", rv::BridgeResponse::success(json::Json{{"a", 1}})},
      {R"({"ok":false,"error":"boom"})", rv::BridgeResponse::failure("boom")},
      {R"({"ok":false,"error":"boom","result":1})", rv::BridgeResponse::failure("boom")},
      {R"({"ok":"true","result":1})", std::nullopt},
      {R"({"ok":1,"result":1})", std::nullopt},
      {R"({"ok":true})", std::nullopt},
      {R"({"ok":true,"error":"x"})", std::nullopt},
      {R"({"ok":false,"error":3})", std::nullopt},
      {R"({"ok":false,"result":1})", std::nullopt},
      {R"([true,1])", std::nullopt},
      {R"("ok")", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = rv::read_response(c.line);
    if (c.expected) {
      ASSERT_TRUE(r) << c.line << ": " << r.error().message_with_position();
      EXPECT_EQ(*r, *c.expected) << c.line;
    } else {
      ASSERT_FALSE(r) << c.line;
      // Whatever the cause, a refused line yields this one message, so a caller cannot learn from
      // it which field was wrong.
      EXPECT_EQ(r.error().bare_message(), "data did not match any variant of untagged enum BridgeResponse") << c.line;
    }
  }
}

TEST(BridgeResponse, WritesCompactInDeclaredOrder) {
  // Two orders meet here: ok comes before result by declaration, while the keys inside the result
  // are sorted, so b and a change places.
  EXPECT_EQ(rv::write_response(rv::BridgeResponse::success(json::Json{{"b", 1}, {"a", nullptr}})),
            R"({"ok":true,"result":{"a":null,"b":1}})");
  EXPECT_EQ(rv::write_response(rv::BridgeResponse::success(nullptr)), R"({"ok":true,"result":null})");
  EXPECT_EQ(rv::write_response(rv::BridgeResponse::failure("no \"x\"\n")), R"({"ok":false,"error":"no \"x\"\n"})");
  // A text that is not UTF-8 cannot travel as JSON.
  EXPECT_EQ(rv::write_response(rv::BridgeResponse::failure("bad \xff")), std::nullopt);
  // 0xC3 opens a two-byte sequence that never continues. It sits in a key, so the check has to
  // cover keys nested in the result as well as plain texts.
  EXPECT_EQ(rv::write_response(rv::BridgeResponse::success(json::Json{{"k\xc3", 1}})), std::nullopt);
  // These three bytes are U+FFFD itself, which is valid text and must not be mistaken for the sign
  // of a failed decoding.
  EXPECT_TRUE(rv::write_response(rv::BridgeResponse::success("\xEF\xBF\xBD ok")));
}

TEST(InstanceMeta, ReadsObjectsAndArraysAndWritesFamilies) {
  const rv::InstanceMeta meta{"0000abcd", "Pad", rv::InstanceFamily::Monitor, "one line", 42};
  auto from_object = json::from_text<rv::InstanceMeta>(
      R"({"touched":42,"summary":"one line","name":"Pad","id":"0000abcd","family":"monitor","x":[]})");
  ASSERT_TRUE(from_object) << from_object.error().message_with_position();
  EXPECT_EQ(*from_object, meta);
  // In the array form the position replaces the name: id, name, family, summary, touched.
  // Reordering the fields would change what such arrays mean.
  auto from_array = json::from_text<rv::InstanceMeta>(R"(["0000abcd","Pad","monitor","one line",42])");
  ASSERT_TRUE(from_array) << from_array.error().message_with_position();
  EXPECT_EQ(*from_array, meta);

  // Going through a generic value sorts the keys, so this text does not follow the positional
  // order of the array form.
  EXPECT_EQ(json::print(json::to_value(meta)),
            R"({"family":"monitor","id":"0000abcd","name":"Pad","summary":"one line","touched":42})");

  auto missing = json::from_text<rv::InstanceMeta>(R"({"id":"a","name":"b","family":"midi","summary":"c"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().bare_message(), "missing field `touched`");
  // Both ids hold the same value, and the repetition is refused all the same.
  auto twice = json::from_text<rv::InstanceMeta>(
      R"({"id":"a","id":"a","name":"b","family":"midi","summary":"c","touched":1})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().bare_message(), "duplicate field `id`");
  // The message lists the accepted families in order, so adding or reordering one changes this
  // text.
  auto family = json::from_text<rv::InstanceMeta>(
      R"({"id":"a","name":"b","family":"drum","summary":"c","touched":1})");
  ASSERT_FALSE(family);
  EXPECT_EQ(family.error().bare_message(), "unknown variant `drum`, expected one of `effect`, `synth`, `monitor`, `midi`");
}

}  // namespace
