/*
 * Checks how key and scale names are read from JSON into PitchClass and ScaleMode, and ties both
 * enums to the autotune op. Accepted forms go through must_read, while refused ones sit in tables
 * that expect_outcomes compares with the exact message. For both enums a loop casts an index to
 * the enum and compares name_of with the op's option at that index, so enumerators, JSON names and
 * options have to keep one shared order.
 */
#include "tovix/dsp_ir/pitch_scale.hpp"

#include <gtest/gtest.h>

#include "json_reading.hpp"
#include "tovix/dsp_ir/op.hpp"

namespace tovix::dsp_ir {
namespace {

using testing::Case;

TEST(PitchClassJson, ReadsTheTwelveNamesInOrder) {
  EXPECT_EQ(testing::must_read<PitchClass>("\"c\""), PitchClass::C);
  EXPECT_EQ(testing::must_read<PitchClass>("\"c_sharp\""), PitchClass::CSharp);
  EXPECT_EQ(static_cast<int>(testing::must_read<PitchClass>("\"c_sharp\"")), 1);
  EXPECT_EQ(static_cast<int>(testing::must_read<PitchClass>("\"b\"")), 11);
  // An object with the name as its one key and null as its value reads like the plain string; 0 in
  // place of null is refused in the next test.
  EXPECT_EQ(testing::must_read<PitchClass>(R"({"f_sharp": null})"), PitchClass::FSharp);
  // The autotune op offers exactly these names as its key options, in this order.
  const auto autotune = Op::from_name("autotune");
  ASSERT_TRUE(autotune.has_value());
  const StructArgDef* key = autotune->struct_arg("key");
  ASSERT_NE(key, nullptr);
  // A shorter list has to end the test here, because the loop below indexes options from 0 to 11.
  ASSERT_EQ(key->options.size(), 12u);
  for (std::uint8_t i = 0; i < 12; ++i) EXPECT_EQ(key->options[i], name_of(static_cast<PitchClass>(i)));
}

TEST(PitchClassJson, Refusals) {
  constexpr std::string_view LIST =
      ", expected one of `c`, `c_sharp`, `d`, `d_sharp`, `e`, `f`, `f_sharp`, `g`, `g_sharp`, `a`, `a_sharp`, `b`";
  // Both messages are named locals, so their text stays valid until expect_outcomes has run,
  // whichever way Case holds it.
  const std::string sharp = "unknown variant `C#`" + std::string(LIST);
  const std::string flat = "unknown variant `db`" + std::string(LIST);
  const Case cases[] = {
      {"\"C#\"", sharp},
      {"\"db\"", flat},
      {R"({"c": {}})", "invalid type: map, expected unit", ""},
      {R"({"c": 0})", "invalid type: integer `0`, expected unit"},
      {R"({"c": null, "d": null})", "invalid value: map, expected map with a single key"},
      {"1", "invalid type: integer `1`, expected string or map"},
  };
  testing::expect_outcomes<PitchClass>(cases);
}

TEST(ScaleModeJson, ReadsNamesAndListsThemOnRefusal) {
  EXPECT_EQ(testing::must_read<ScaleMode>("\"chromatic\""), ScaleMode::Chromatic);
  EXPECT_EQ(testing::must_read<ScaleMode>("\"natural_minor\""), ScaleMode::NaturalMinor);
  EXPECT_EQ(testing::must_read<ScaleMode>(R"({"major": null})"), ScaleMode::Major);
  const Case cases[] = {
      {"\"minor\"", "unknown variant `minor`, expected one of `chromatic`, `major`, `natural_minor`"},
      {"[\"major\"]", "invalid type: sequence, expected string or map"},
  };
  testing::expect_outcomes<ScaleMode>(cases);
  const StructArgDef* scale = Op::from_name("autotune")->struct_arg("scale");
  ASSERT_NE(scale, nullptr);
  ASSERT_EQ(scale->options.size(), 3u);
  for (std::uint8_t i = 0; i < 3; ++i) EXPECT_EQ(scale->options[i], name_of(static_cast<ScaleMode>(i)));
}

}  // namespace
}  // namespace tovix::dsp_ir
