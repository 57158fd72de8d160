/*
 * Checks the voice and glide limits of SynthConfig and its JSON reading and writing. The limits
 * apply in two places, when effective_voices is asked and when a setter stores a number, while the
 * reader keeps numbers outside them as they stand. The JSON tests pair accepted inputs with the
 * full form written back, and rejected inputs with the exact error message.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spec_fixtures.hpp"
#include "tovix/spec/synth.hpp"

namespace tovix::spec {
namespace {

using testing::expect_round_trip;
using testing::read_text;
using testing::value_error;

// In poly mode the result is the stored count held to 1..32, so 0 gives 1 and 100 gives 32. In
// mono mode it is 1 whatever is stored.
TEST(SynthConfig, EffectiveVoices) {
  struct Case {
    SynthMode mode;
    std::uint32_t stored;
    std::uint32_t voices;
  };
  const std::vector<Case> cases = {
      {SynthMode::Poly, 0, 1},  {SynthMode::Poly, 1, 1},   {SynthMode::Poly, 8, 8},
      {SynthMode::Poly, 32, 32}, {SynthMode::Poly, 100, 32}, {SynthMode::Mono, 16, 1},
      {SynthMode::Mono, 0, 1},
  };
  for (const Case& c : cases) {
    SynthConfig s;
    s.mode = c.mode;
    s.voice_count = c.stored;
    EXPECT_EQ(s.effective_voices(), c.voices) << c.stored;
    // Asking for the effective count must not write the limited value back: a stored 100 stays
    // 100.
    EXPECT_EQ(s.voice_count, c.stored);
  }
}

TEST(SynthConfig, SettersClamp) {
  struct VoiceCase {
    std::uint32_t in, stored;
  };
  // 4000000000 does not fit a signed 32-bit integer, so a limit computed in signed numbers could
  // take it for a negative count and store 1.
  for (const VoiceCase& c : std::vector<VoiceCase>{{0, 1}, {1, 1}, {32, 32}, {33, 32}, {4000000000u, 32}}) {
    SynthConfig s;
    s.set_voice_count(c.in);
    EXPECT_EQ(s.voice_count, c.stored) << c.in;
  }
  struct GlideCase {
    double in, stored;
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const GlideCase& c : std::vector<GlideCase>{{7.5, 5.0}, {-0.2, 0.0}, {2.5, 2.5}, {inf, 5.0}, {-inf, 0.0}}) {
    SynthConfig s;
    s.set_glide_s(c.in);
    EXPECT_EQ(s.glide_s, c.stored) << c.in;
  }
  // Not a number would be written as null and could not be read back: it stores 0.
  SynthConfig s;
  // Starting from 1.0 shows that the 0 checked below comes from the setter and not from the
  // default.
  s.glide_s = 1.0;
  s.set_glide_s(std::nan(""));
  EXPECT_EQ(s.glide_s, 0.0);
  EXPECT_EQ(factor(Oversample::Off), 1u);
  EXPECT_EQ(factor(Oversample::X2), 2u);
  EXPECT_EQ(factor(Oversample::X4), 4u);
}

TEST(SynthConfig, JsonForms) {
  const std::string defaults =
      R"({"mode":"poly","voice_count":8,"glide_s":0.0,"legato":false,"phase_mode":"continuous","oversample":"x2"})";
  expect_round_trip<SynthConfig>("{}", defaults);
  // An unknown key is skipped: voices is not a field, so voice_count keeps its default of 8.
  expect_round_trip<SynthConfig>(R"({"voices":4})", defaults);
  // Keys may come in any order and a variant may be a map with a null value. The count of 40
  // survives because reading does not clamp, and the integer 1 is written back as 1.0.
  expect_round_trip<SynthConfig>(
      R"({"oversample":{"x4":null},"voice_count":40,"glide_s":1,"mode":"mono","legato":true,"phase_mode":"retrigger"})",
      R"({"mode":"mono","voice_count":40,"glide_s":1.0,"legato":true,"phase_mode":"retrigger","oversample":"x4"})");
  // An array fills the fields by position, and those after its end take their defaults.
  expect_round_trip<SynthConfig>(R"(["mono",3])",
                                 R"({"mode":"mono","voice_count":3,"glide_s":0.0,"legato":false,"phase_mode":"continuous","oversample":"x2"})");
  // The reader keeps a negative glide, where set_glide_s would store 0.
  EXPECT_EQ(read_text<SynthConfig>(R"({"glide_s":-3.5})").glide_s, -3.5);
}

TEST(SynthConfig, ReaderMessages) {
  struct Case {
    std::string text, message;
  };
  // Variant names are case-sensitive. 2.5 is refused as a wrong type, but -1 as a wrong value,
  // since it is an integer out of range. The array has seven elements for six fields.
  const std::vector<Case> cases = {
      {R"({"mode":"Poly"})", "unknown variant `Poly`, expected `mono` or `poly`"},
      {R"({"oversample":"x3"})", "unknown variant `x3`, expected one of `off`, `x2`, `x4`"},
      {R"({"phase_mode":1})", "invalid type: integer `1`, expected string or map"},
      {R"({"voice_count":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"voice_count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"legato":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"glide_s":"1"})", "invalid type: string \"1\", expected f64"},
      {R"(["poly",8,0,false,"continuous","x2",1])", "invalid length 7, expected fewer elements in array"},
      {R"(true)", "invalid type: boolean `true`, expected struct SynthConfig"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_error<SynthConfig>(c.text), c.message) << c.text;
}

}  // namespace
}  // namespace tovix::spec
