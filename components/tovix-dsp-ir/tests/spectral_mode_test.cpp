/*
 * Checks that SpectralMode, a kind plus one number, reads from JSON and writes back under a `type`
 * tag. Each kind has its own name for the number, and a record may be an object or an array
 * holding the tag followed by the number. One table lists accepted inputs with the value built by
 * the matching factory, and another lists refusals with their exact messages. The last test covers
 * writing, reading back, and numbers that JSON cannot hold.
 */
#include "tovix/dsp_ir/spectral_mode.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "json_reading.hpp"
#include "tovix/json/json.hpp"

namespace tovix::dsp_ir {
namespace {

namespace json = tovix::json;
using testing::Case;

TEST(SpectralModeJson, Reads) {
  struct Row {
    const char* json;
    SpectralMode expected;
  };
  // The tag decides which field is read, wherever it stands in the object. Fields belonging to
  // other kinds are ignored, so `amount` next to a gate's threshold has no effect. Values are
  // taken as given, including a freeze amount of 3 and negative numbers.
  const Row rows[] = {
      {R"({"type": "pitch_shift", "semitones": 7})", SpectralMode::pitch_shift(7.0)},
      {R"({"semitones": 3, "type": "pitch_shift"})", SpectralMode::pitch_shift(3.0)},  // tag after the field
      {R"({"type": "pitch_shift", "semitones": -12})", SpectralMode::pitch_shift(-12.0)},
      {R"({"type": "freeze", "amount": 3})", SpectralMode::freeze(3.0)},  // no clamping
      {R"({"type": "freeze", "amount": 1, "width": 5})", SpectralMode::freeze(1.0)},
      {R"({"type": "blur", "width": 4})", SpectralMode::blur(4.0)},
      {R"({"type": "gate", "threshold": 0.1, "amount": 5})", SpectralMode::gate(0.1)},
      {R"(["pitch_shift", 5])", SpectralMode::pitch_shift(5.0)},
      {R"(["blur", 3])", SpectralMode::blur(3.0)},
  };
  for (const Row& r : rows) EXPECT_EQ(testing::must_read<SpectralMode>(r.json), r.expected) << r.json;
  // read_buffered also accepts the tag as an index counted from 0 in the order pitch_shift,
  // freeze, blur, gate, so 3 selects gate. An index of 4 is already out of range, as the refusals
  // show.
  auto by_index = testing::read_buffered<SpectralMode>(R"({"type": 3, "threshold": -40})");
  ASSERT_TRUE(by_index.has_value());
  EXPECT_EQ(*by_index, SpectralMode::gate(-40.0));
}

TEST(SpectralModeJson, Refusals) {
  // Tags match exactly, so `Freeze` with a capital is unknown. In the array form the reported
  // length leaves out the tag: `["gate"]` has length 0 and `["gate", 1, 2]` has length 2, where
  // exactly 1 is needed.
  const Case cases[] = {
      {"\"blur\"", "invalid type: string \"blur\", expected internally tagged enum SpectralMode"},
      {"4", "invalid type: integer `4`, expected internally tagged enum SpectralMode"},
      {R"({"semitones": 3})", "missing field `type`"},
      {"[]", "missing field `type`"},
      {R"({"type": "robot"})", "unknown variant `robot`, expected one of `pitch_shift`, `freeze`, `blur`, `gate`"},
      {R"({"type": "Freeze", "amount": 1})",
       "unknown variant `Freeze`, expected one of `pitch_shift`, `freeze`, `blur`, `gate`"},
      {R"({"type": "gate"})", "missing field `threshold`"},
      {R"({"type": "pitch_shift"})", "missing field `semitones`"},
      {R"({"type": "freeze"})", "missing field `amount`"},
      {R"({"type": "blur", "amount": 2})", "missing field `width`"},
      {R"({"type": "blur", "width": "4"})", "invalid type: string \"4\", expected f64"},
      {R"({"semitones": null, "type": "pitch_shift"})", "invalid type: null, expected f64"},
      {R"({"type": 3, "threshold": -40})", "invalid type: integer `3`, expected variant identifier", ""},
      {R"({"type": 4, "threshold": -40})", "invalid type: integer `4`, expected variant identifier",
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"(["pitch_shift"])", "invalid length 0, expected struct variant SpectralMode::PitchShift with 1 element"},
      {R"(["freeze"])", "invalid length 0, expected struct variant SpectralMode::Freeze with 1 element"},
      {R"(["blur"])", "invalid length 0, expected struct variant SpectralMode::Blur with 1 element"},
      {R"(["gate"])", "invalid length 0, expected struct variant SpectralMode::Gate with 1 element"},
      {R"(["gate", 1, 2])", "invalid length 2, expected 1 element in sequence"},
  };
  testing::expect_outcomes<SpectralMode>(cases);

  // A repeated field or tag is an error rather than the later one winning, so widths 1 and 2 do
  // not give a blur of 2.
  auto twice = json::from_text<SpectralMode>(R"({"type":"blur","width":1,"width":2})");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().bare_message(), "duplicate field `width`");
  auto tag_twice = json::from_text<SpectralMode>(R"({"type":"blur","type":"blur","width":1})");
  ASSERT_FALSE(tag_twice.has_value());
  EXPECT_EQ(tag_twice.error().bare_message(), "duplicate field `type`");
}

TEST(SpectralModeJson, WritesAndReadsBack) {
  const SpectralMode all[] = {SpectralMode::pitch_shift(7.0), SpectralMode::freeze(0.8), SpectralMode::blur(4.0),
                              SpectralMode::gate(0.02)};
  // 0.8 and 0.02 have no exact binary form, so the equality also requires the text to carry enough
  // digits to recover the same double.
  for (const SpectralMode& m : all) EXPECT_EQ(testing::must_read<SpectralMode>(json::to_text(m)), m);
  EXPECT_EQ(json::to_text(SpectralMode::pitch_shift(7.0)), R"({"semitones":7.0,"type":"pitch_shift"})");
  // As a value: sorted keys, so the field comes first except for blur.
  EXPECT_EQ(json::print(json::to_value(SpectralMode::pitch_shift(7.0))), R"({"semitones":7.0,"type":"pitch_shift"})");
  EXPECT_EQ(json::print(json::to_value(SpectralMode::blur(4.0))), R"({"type":"blur","width":4.0})");
  // A number that is not finite is written as null, which does not read back.
  const json::Json nan = json::to_value(SpectralMode::pitch_shift(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(json::print(nan), R"({"semitones":null,"type":"pitch_shift"})");
  auto back = json::from_value<SpectralMode>(nan);
  ASSERT_FALSE(back.has_value());
  // This error comes from a value rather than from text, and the message has no line or column
  // even though the position is asked for.
  EXPECT_EQ(back.error().message_with_position(), "invalid type: null, expected f64");
  // One accessor serves all four kinds, returning the number under whichever field name it is
  // written.
  EXPECT_EQ(SpectralMode::gate(-3.0).value(), -3.0);
}

}  // namespace
}  // namespace tovix::dsp_ir
