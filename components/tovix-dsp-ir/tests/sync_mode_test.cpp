/*
 * Checks how a SyncMode is read from JSON and written back: accepted forms, exact refusal
 * messages, and the text produced. Accepted rows go through must_read and are compared with values
 * built by free_running() and locked(). Refused rows go to expect_outcomes, while repeated keys
 * are tried directly with json::from_text. The last test writes values out and feeds them back
 * through the same reader, so the two directions are held to one another.
 */
#include "tovix/dsp_ir/sync_mode.hpp"

#include <gtest/gtest.h>

#include "json_reading.hpp"
#include "tovix/json/json.hpp"

namespace tovix::dsp_ir {
namespace {

namespace json = tovix::json;
using testing::Case;

TEST(SyncModeJson, Reads) {
  struct Row {
    const char* json;
    SyncMode expected;
  };
  const Row rows[] = {
      {R"({"mode": "free"})", SyncMode::free_running()},
      {R"({"mode": "free", "division": "eighth"})", SyncMode::free_running()},  // other keys ignored
      {R"({"mode": "free", "division": 3})", SyncMode::free_running()},
      {R"({"mode": "locked", "division": "eighth", "extra": 1})", SyncMode::locked(Division::Eighth)},
      {R"({"division": "eighth_triplet", "mode": "locked"})", SyncMode::locked(Division::EighthTriplet)},
      {R"({"mode": "locked", "division": {"eighth": null}})", SyncMode::locked(Division::Eighth)},
      // A field inside a tagged record is buffered content, so {} stands for null there.
      {R"({"mode": "locked", "division": {"eighth": {}}})", SyncMode::locked(Division::Eighth)},
      {R"(["free"])", SyncMode::free_running()},
      {R"(["locked", "sixteenth"])", SyncMode::locked(Division::Sixteenth)},
  };
  // The JSON text is streamed into the failure message, since the loop gives rows no other label.
  for (const Row& r : rows) EXPECT_EQ(testing::must_read<SyncMode>(r.json), r.expected) << r.json;
  // Inside an expression the tag may be the variant's index.
  auto by_index = testing::read_buffered<SyncMode>(R"({"mode": 1, "division": "half"})");
  // ASSERT stops the test here, because the next line dereferences the result and that needs a
  // value.
  ASSERT_TRUE(by_index.has_value());
  EXPECT_EQ(*by_index, SyncMode::locked(Division::Half));
}

TEST(SyncModeJson, Refusals) {
  // The list of names is a shared tail for the two messages about unknown divisions. Its wording
  // and order are part of the expectation, so a new or renamed division must be changed here too.
  constexpr std::string_view TWELVE =
      ", expected one of `whole`, `half`, `half_triplet`, `quarter`, `quarter_triplet`, `eighth`, "
      "`eighth_triplet`, `sixteenth`, `sixteenth_triplet`, `thirty_second`, `thirty_second_triplet`, "
      "`sixty_fourth`";
  const std::string eighths = "unknown variant `eighths`" + std::string(TWELVE);
  const std::string capital = "unknown variant `Quarter`" + std::string(TWELVE);
  // Lengths in the array rows leave out the tag: ["free", "eighth"] is reported as length 1,
  // ["locked"] as 0, and ["locked", "half", "whole"] as 2. The object with mode 1 is refused here,
  // although read_buffered accepts the same text in the Reads test.
  const Case cases[] = {
      {"\"free\"", "invalid type: string \"free\", expected internally tagged enum SyncMode"},
      {"null", "invalid type: null, expected internally tagged enum SyncMode"},
      {R"({"division": "eighth"})", "missing field `mode`"},
      {"[]", "missing field `mode`"},
      {R"({"mode": "synced"})", "unknown variant `synced`, expected `free` or `locked`"},
      {R"({"mode": "locked"})", "missing field `division`"},
      {R"({"mode": "locked", "division": "eighths"})", eighths},
      {R"({"mode": "locked", "division": "Quarter"})", capital},
      {R"({"mode": "locked", "division": 3})", "invalid type: integer `3`, expected string or map"},
      {R"({"mode": "locked", "division": {}})", "invalid value: map, expected map with a single key"},
      {R"({"mode": "locked", "division": {"half": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"mode": 1, "division": "half"})", "invalid type: integer `1`, expected variant identifier", ""},
      {R"({"mode": 2})", "invalid type: integer `2`, expected variant identifier",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"mode": -1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"(["free", "eighth"])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["locked"])", "invalid length 0, expected struct variant SyncMode::Locked with 1 element"},
      {R"(["locked", "half", "whole"])", "invalid length 2, expected 1 element in sequence"},
  };
  testing::expect_outcomes<SyncMode>(cases);

  // Both copies of the key hold the same value, so the refusal is for the repetition itself and
  // not for a conflict between values.
  auto twice = json::from_text<SyncMode>(R"({"mode":"free","mode":"free"})");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().bare_message(), "duplicate field `mode`");
  auto division_twice = json::from_text<SyncMode>(R"({"mode":"locked","division":"half","division":"half"})");
  ASSERT_FALSE(division_twice.has_value());
  EXPECT_EQ(division_twice.error().bare_message(), "duplicate field `division`");
}

TEST(SyncModeJson, WritesTheTaggedObject) {
  EXPECT_EQ(json::to_text(SyncMode::free_running()), R"({"mode":"free"})");
  // The division key comes before mode in the direct text as well, so both ways of writing a
  // locked mode agree on key order.
  EXPECT_EQ(json::to_text(SyncMode::locked(Division::QuarterTriplet)), R"({"division":"quarter_triplet","mode":"locked"})");
  // As a value the keys are held sorted.
  EXPECT_EQ(json::print(json::to_value(SyncMode::locked(Division::Quarter))), R"({"division":"quarter","mode":"locked"})");
  // Each division makes a full round trip through a Json value, printed text and the reader, which
  // ties the written names to the ones accepted on input.
  for (Division d : DIVISIONS) {
    const SyncMode m = SyncMode::locked(d);
    EXPECT_EQ(testing::must_read<SyncMode>(json::print(json::to_value(m))), m);
  }
  EXPECT_TRUE(SyncMode::free_running().is_free());
  EXPECT_EQ(SyncMode::locked(Division::Half).division(), Division::Half);
  // A free-running mode has no division at all, rather than some default one, so callers must
  // handle the empty optional.
  EXPECT_EQ(SyncMode::free_running().division(), std::nullopt);
}

}  // namespace
}  // namespace tovix::dsp_ir
