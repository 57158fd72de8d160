#include "tovix/json/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace json = tovix::json;

TEST(Unicode, DecodesAndReplacesMalformedBytes) {
  struct Case {
    std::string_view text;
    char32_t first;
    // Tells a replacement from a genuine U+FFFD, since both decode to 0xFFFD: the genuine one
    // moves three bytes, a malformed lead one. For E4 B8 the index stops at 1, so B8 is left for
    // the next call.
    std::size_t advance;
  };
  const Case cases[] = {
      {"a", U'a', 1},
      {"\u00e9", 0xE9, 2},
      {"\u4e2d", 0x4E2D, 3},
      {"\U0001F600", 0x1F600, 4},
      {"\xff", 0xFFFD, 1},                // not a lead byte
      {"\xc0\x80", 0xFFFD, 1},            // overlong NUL
      {"\xed\xa0\x80", 0xFFFD, 1},        // surrogate
      {"\xe4\xb8", 0xFFFD, 1},            // truncated
      {"\xef\xbf\xbd", 0xFFFD, 3},        // a real U+FFFD
  };
  for (const Case& c : cases) {
    std::size_t i = 0;
    EXPECT_EQ(json::next_code_point(c.text, i), c.first) << c.text;
    EXPECT_EQ(i, c.advance) << c.text;
  }
}

TEST(Unicode, PrintableClasses) {
  EXPECT_TRUE(json::is_printable(U'a'));
  EXPECT_TRUE(json::is_printable(0x4E2D));
  EXPECT_TRUE(json::is_printable(0xA0));      // a space separator prints
  EXPECT_FALSE(json::is_printable(0x0B));     // control
  EXPECT_FALSE(json::is_printable(0x301));    // combining mark
  EXPECT_FALSE(json::is_printable(0x200B));   // format
  EXPECT_FALSE(json::is_printable(0x1000C));  // unassigned
  // One past U+10FFFF, the last code point, so out-of-range values must give false.
  EXPECT_FALSE(json::is_printable(0x110000));
}

TEST(Unicode, TrimsEveryWhiteSpaceCharacterAndNothingElse) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {" macro_01\n", "macro_01"},
      {"\u00a0mix\u3000", "mix"},
      {"\u2028\u2029\u205f\u202f\u1680\u0085x\u2000\u200a", "x"},
      {"\u200bmix", "\u200bmix"},           // zero-width space is not white space
      {"mix\u200b", "mix\u200b"},
      {"a b", "a b"},
      {"   ", ""},
      {"", ""},
      {"\xa0x\xa0", "\xa0x\xa0"},           // stray continuation bytes are not trimmed
  };
  for (const Case& c : cases) EXPECT_EQ(json::trim_white_space(c.text), c.trimmed) << c.text;
  EXPECT_TRUE(json::is_blank(" \t\u3000"));
  EXPECT_FALSE(json::is_blank(" \u200b "));
}

TEST(Unicode, ValidUtf8) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  // F4 90 80 80 would decode to 0x110000, just above the Unicode range.
  const Case cases[] = {
      {"", true},          {"plain", true},         {"\u00e9\u4e2d\U0001f600", true}, {"\xEF\xBF\xBD", true},
      {"\xff", false},     {"a\xc3", false},        {"\xc0\xaf", false},              {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(json::is_valid_utf8(c.text), c.valid) << c.text.size();
}

TEST(Unicode, LossyUtf8ReplacesEachMaximalIllFormedPart) {
  struct Case {
    std::string_view text, lossy;
  };
  // E2 82 is a valid prefix and collapses into one replacement, but E0 cannot be followed by 80,
  // so E0 80 AF gives three. Literals such as "\xFF" "b" are split because a hex escape would
  // otherwise swallow the b as another digit.
  const Case cases[] = {
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // a sequence cut short: one replacement
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
      {"\xF0\x9F\x8E", "\xEF\xBF\xBD"},
      {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: no valid start beyond the lead
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF5", "\xEF\xBF\xBD"},
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::lossy_utf8(c.text), c.lossy) << c.text.size();
}
