/*
 * Checks how an Op is shown as text and how it travels through JSON as its bare name. Ops are made
 * with from_name, written with to_text or to_value, and read back with from_text or from_value. A
 * failed read returns an error whose bare message is compared word for word. Errors from text also
 * carry a position, which errors from an in-memory value lack.
 */
#include "tovix/dsp_ir/op.hpp"

#include <gtest/gtest.h>

#include "tovix/json/json.hpp"

namespace tovix::dsp_ir {
namespace {

namespace json = tovix::json;

TEST(OpText, DisplayAndDebug) {
  const Op noise = *Op::from_name("noise");
  EXPECT_EQ(to_string(noise), "noise");
  EXPECT_EQ(debug_string(noise), "Op(\"noise\")");
  EXPECT_EQ(debug_string(*Op::from_name("lowpass_hz")), "Op(\"lowpass_hz\")");
}

TEST(OpJson, WritesItsName) {
  const Op op = *Op::from_name("lowpass_hz");
  EXPECT_EQ(json::to_text(op), "\"lowpass_hz\"");
  EXPECT_EQ(json::to_value(op), json::Json("lowpass_hz"));
  // Every row round-trips through its written form.
  for (const auto& row : LEAF_OPS) {
    const Op each = *Op::from_name(row.name);
    const auto back = json::from_text<Op>(json::to_text(each));
    ASSERT_TRUE(back.has_value()) << row.name;
    EXPECT_EQ(*back, each);
  }
}

TEST(OpJson, ReadsKnownNamesAndRefusesOthers) {
  struct Case {
    json::Json value;
    std::string message;  // empty: reads
  };
  const Case cases[] = {
      {"lowpass_hz", ""},
      {"Lowpass_hz", "unknown op \"Lowpass_hz\""},
      {"lowpass", "unknown op \"lowpass\""},
      {"Reverb", "unknown op \"Reverb\""},
      {" reverb", "unknown op \" reverb\""},
      {"re\"verb\\", "unknown op \"re\\\"verb\\\\\""},
      {"tab\there", "unknown op \"tab\\there\""},
      {3, "invalid type: integer `3`, expected a string"},
      {5, "invalid type: integer `5`, expected a string"},
      {nullptr, "invalid type: null, expected a string"},
      {json::Json::array({"reverb"}), "invalid type: sequence, expected a string"},
      {json::Json::object({{"op", "reverb"}}), "invalid type: map, expected a string"},
  };
  for (const Case& c : cases) {
    const auto got = json::from_value<Op>(c.value);
    if (c.message.empty()) {
      ASSERT_TRUE(got.has_value()) << c.value.dump();
      // Compares addresses, so the Op must refer to the very table entry that lookup finds, not to
      // an equal copy.
      EXPECT_EQ(&got->def(), lookup(c.value.get<std::string>()));
    } else {
      ASSERT_FALSE(got.has_value()) << c.value.dump();
      EXPECT_EQ(got.error().bare_message(), c.message);
      EXPECT_FALSE(got.error().position().has_value());  // a value in memory has no position
    }
  }
}

TEST(OpJson, TextErrorsCarryAPosition) {
  const auto unknown = json::from_text<Op>("\"Reverb\"");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().bare_message(), "unknown op \"Reverb\"");
  ASSERT_TRUE(unknown.error().position().has_value());
  EXPECT_EQ(unknown.error().position()->line, 1u);
  EXPECT_TRUE(unknown.error().message_with_position().starts_with("unknown op \"Reverb\" at line 1 column "));

  const auto number = json::from_text<Op>("3");
  ASSERT_FALSE(number.has_value());
  EXPECT_EQ(number.error().bare_message(), "invalid type: integer `3`, expected a string");
  EXPECT_TRUE(number.error().position().has_value());
}

}  // namespace
}  // namespace tovix::dsp_ir
