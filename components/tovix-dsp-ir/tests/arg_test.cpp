/*
 * Tests ArgName, a text key for operator arguments: its printed forms, its ordering, and its JSON
 * form both alone and as a map key. The ordering matters beyond lookup, since maps keyed by
 * ArgName are written in that order.
 */
#include "tovix/dsp_ir/arg.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "tovix/json/json.hpp"

namespace tovix::dsp_ir {
namespace {

namespace json = tovix::json;

TEST(ArgNameText, DisplayAndDebug) {
  EXPECT_EQ(to_string(ArgName("cutoff")), "cutoff");
  EXPECT_EQ(debug_string(ArgName("cutoff")), "ArgName(\"cutoff\")");
  // The debug form escapes a quote inside the name; the display form adds neither quotes nor a
  // wrapper.
  EXPECT_EQ(debug_string(ArgName("a\"b")), "ArgName(\"a\\\"b\")");
}

// A name that is a prefix of another sorts first, so "cutoff" comes before "cutoff_hz".
TEST(ArgNameOrder, ByteOrderOfTheText) {
  // Upper case sorts before lower case; a non-ASCII byte sorts after every ASCII one.
  std::map<ArgName, int> args{{ArgName("q"), 1},
                              {ArgName("cutoff"), 2},
                              {ArgName("Gain"), 3},
                              {ArgName("\xc3\xa9tat"), 4},
                              {ArgName("cutoff_hz"), 5}};
  std::vector<std::string> keys;
  for (const auto& [k, v] : args) keys.push_back(k.str());
  EXPECT_EQ(keys, (std::vector<std::string>{"Gain", "cutoff", "cutoff_hz", "q", "\xc3\xa9tat"}));
  // Building from a literal and from a std::string gives equal names.
  EXPECT_EQ(ArgName("q"), ArgName(std::string("q")));
}

TEST(ArgNameJson, StringBothWays) {
  EXPECT_EQ(json::to_text(ArgName("cutoff_hz")), "\"cutoff_hz\"");
  const auto read = json::from_value<ArgName>(json::Json("anything at all"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->str(), "anything at all");  // no check against the catalogue here
  const auto bad = json::from_value<ArgName>(json::Json(1.5));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().bare_message(), "invalid type: floating point `1.5`, expected a string");
}

TEST(ArgNameJson, ArgumentMapsAsObjects) {
  const std::map<ArgName, double> args{
      {ArgName("q"), 0.7}, {ArgName("cutoff"), 1000.0}, {ArgName("Gain"), -3.0}};
  // The map's own order decides the key order, and whole numbers keep their ".0".
  EXPECT_EQ(json::to_text(args), R"({"Gain":-3.0,"cutoff":1000.0,"q":0.7})");

  // The integer 2 is accepted for a double and becomes 2.0.
  const auto read = json::from_text<std::map<ArgName, double>>(R"({"q": 2, "Gain": 1.5})");
  ASSERT_TRUE(read.has_value()) << read.error().message_with_position();
  EXPECT_EQ(*read, (std::map<ArgName, double>{{ArgName("Gain"), 1.5}, {ArgName("q"), 2.0}}));

  const auto not_object = json::from_value<std::map<ArgName, double>>(json::Json::array());
  ASSERT_FALSE(not_object.has_value());
  EXPECT_EQ(not_object.error().bare_message(), "invalid type: sequence, expected a map");
  // The error for a bad entry is the number reader's own, and its bare message does not name the
  // key.
  const auto bad_entry = json::from_value<std::map<ArgName, double>>(json::Json{{"q", "x"}});
  ASSERT_FALSE(bad_entry.has_value());
  EXPECT_EQ(bad_entry.error().bare_message(), "invalid type: string \"x\", expected f64");
}

}  // namespace
}  // namespace tovix::dsp_ir
