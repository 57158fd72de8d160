/*
 * Pins the exact text that table analyses are written as. One test compares a hand-filled analysis
 * with the complete expected string, covering key order, number format and special values; the
 * other sends a real recipe through analysis and looks for fragments.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tovix/wavetable/analysis.hpp"

namespace tovix::wavetable {
namespace {

TEST(AnalysisJson, KeysInFieldOrderNumbersInShortestForm) {
  FrameAnalysis first;
  first.position = 1.0 / 3.0;
  // Negative zero must keep its sign in the text, while the second record's default dc is written
  // as plain 0.0.
  first.dc = -0.0f;
  first.peak = 1.0f;
  first.rms = 0.7071f;
  first.wrap_step = 0.0031f;
  first.harmonics = {1.0f, 0.1667f, 0.0f};
  first.centroid = 2.51f;
  first.fundamental_share = 0.6195f;
  first.odd_even_balance = 0.5f;
  first.rolloff_db_per_octave = -6.0f;
  FrameAnalysis second;
  second.position = 1.0;
  // JSON has no NaN, so null is expected. The fields left unset here check that defaults,
  // including an empty harmonics list, are written out and not dropped.
  second.peak = std::numeric_limits<float>::quiet_NaN();
  TableAnalysis analysis;
  analysis.frames = {first, second};
  analysis.movement = MovementSummary{0.0f, 2.51f, 0.0001f, 0.0f, 0.7071f, true};

  const std::string expected =
      "{\"frames\":["
      "{\"position\":0.3333333333333333,\"dc\":-0.0,\"peak\":1.0,\"rms\":0.7071,"
      "\"wrap_step\":0.0031,\"harmonics\":[1.0,0.1667,0.0],\"centroid\":2.51,"
      "\"fundamental_share\":0.6195,\"odd_even_balance\":0.5,\"rolloff_db_per_octave\":-6.0},"
      "{\"position\":1.0,\"dc\":0.0,\"peak\":null,\"rms\":0.0,\"wrap_step\":0.0,\"harmonics\":[],"
      "\"centroid\":0.0,\"fundamental_share\":0.0,\"odd_even_balance\":0.0,"
      "\"rolloff_db_per_octave\":0.0}],"
      "\"movement\":{\"centroid_min\":0.0,\"centroid_max\":2.51,\"spectral_flux\":0.0001,"
      "\"rms_min\":0.0,\"rms_max\":0.7071,\"moving\":true}}";
  EXPECT_EQ(analysis_to_json(analysis), expected);
}

TEST(AnalysisJson, StaticRecipeWritesFalse) {
  Recipe recipe;
  recipe.base = Base::Sine{};
  const auto result = analyze_with_cycles(recipe, 2);
  ASSERT_TRUE(result);
  const std::string text = analysis_to_json(result->analysis);
  EXPECT_NE(text.find("\"position\":0.0,"), std::string::npos);
  EXPECT_NE(text.find("\"harmonics\":[1.0,0.0,"), std::string::npos);
  // The two closing braces tie the match to the last field of the movement object.
  EXPECT_NE(text.find("\"moving\":false}}"), std::string::npos);
  EXPECT_EQ(text.find(' '), std::string::npos);
}

}  // namespace
}  // namespace tovix::wavetable
