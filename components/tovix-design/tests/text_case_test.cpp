/*
 * Checks upper and lower casing of UTF-8 text, plus the rule that bytes which are not valid UTF-8
 * limit the change to ASCII letters.
 */
#include <gtest/gtest.h>

#include <string>

#include "tovix/design/text_case.hpp"

namespace d = tovix::design;

TEST(TextCase, FullUnicodeMappingsAndAsciiOnlyForBrokenText) {
  struct Case {
    std::string text;
    std::string upper;
    std::string lower;
  };
  // The broken strings are split after \xff because a hex escape swallows the hex digits that
  // follow it, and C and d are such digits.
  const Case cases[] = {
      {"Filter Ärger", "FILTER ÄRGER", "filter ärger"},
      {"straße фильтр", "STRASSE ФИЛЬТР", "straße фильтр"},  // one letter may become two
      {"Ωμέγα ǅ", "ΩΜΈΓΑ Ǆ", "ωμέγα ǆ"},
      {"", "", ""},
      {"ab\xff"
       "Cd",
       "AB\xff"
       "CD",
       "ab\xff"
       "cd"},  // not UTF-8: only ASCII letters change
  };
  for (const Case& c : cases) {
    EXPECT_EQ(d::to_upper(c.text), c.upper) << c.text;
    EXPECT_EQ(d::to_lower(c.text), c.lower) << c.text;
  }
}
