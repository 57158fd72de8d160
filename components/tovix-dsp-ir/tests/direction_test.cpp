/*
 * Checks how Direction is read from and written to JSON. Accepted spellings go through must_read,
 * each variant is written with to_text and to_value, and a table of malformed inputs goes to
 * expect_outcomes with the messages they must produce.
 */
#include "tovix/dsp_ir/direction.hpp"

#include <gtest/gtest.h>

#include "json_reading.hpp"
#include "tovix/json/json.hpp"

namespace tovix::dsp_ir {
namespace {

namespace json = tovix::json;
using testing::Case;

TEST(DirectionJson, ReadsAndWritesNames) {
  EXPECT_EQ(testing::must_read<Direction>("\"forward\""), Direction::Forward);
  EXPECT_EQ(testing::must_read<Direction>("\"ping_pong\""), Direction::PingPong);
  // A variant may also be written as an object with one key, whose value stands for the unit
  // content; null fits there and the number 1 does not.
  EXPECT_EQ(testing::must_read<Direction>(R"({"reverse": null})"), Direction::Reverse);
  for (Direction d : {Direction::Forward, Direction::Reverse, Direction::PingPong}) {
    EXPECT_EQ(json::to_text(d), "\"" + std::string(name_of(d)) + "\"");
    EXPECT_EQ(json::to_value(d), json::Json(name_of(d)));
  }
}

TEST(DirectionJson, Refusals) {
  constexpr std::string_view LIST = ", expected one of `forward`, `reverse`, `ping_pong`";
  // Names match exactly, so PingPong and pingpong are both unknown while ping_pong is read.
  const std::string ping_pong = "unknown variant `PingPong`" + std::string(LIST);
  const std::string pingpong = "unknown variant `pingpong`" + std::string(LIST);
  const std::string empty = "unknown variant ``" + std::string(LIST);
  const Case cases[] = {
      {"\"PingPong\"", ping_pong},
      {"\"pingpong\"", pingpong},
      {"\"\"", empty},
      {R"({"forward": 1})", "invalid type: integer `1`, expected unit"},
      {R"({"forward": {}})", "invalid type: map, expected unit", ""},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"forward": null, "reverse": null})", "invalid value: map, expected map with a single key"},
      {"0", "invalid type: integer `0`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
  };
  testing::expect_outcomes<Direction>(cases);
}

}  // namespace
}  // namespace tovix::dsp_ir
