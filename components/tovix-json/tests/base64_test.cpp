/*
 * Pins the base64 encoder and decoder to exact output and exact error texts. Fixed tables cover
 * known encodings and each kind of refusal, and a last test sends byte strings of growing length
 * through both directions.
 */
#include "tovix/json/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace json = tovix::json;

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Base64, EncodesWithPadding) {
  EXPECT_EQ(json::base64_encode(Bytes{}), "");
  EXPECT_EQ(json::base64_encode(Bytes{0x00, 0x00, 0xFF, 0x7F}), "AAD/fw==");
  EXPECT_EQ(json::base64_encode(Bytes{0x00, 0x80, 0xFF, 0x7F}), "AID/fw==");
  EXPECT_EQ(json::base64_encode(Bytes{0x00, 0x00, 0x00, 0x40, 0x00, 0xC0}), "AAAAQADA");
  // 0xFB 0xFF splits into 62, 63 and 60, which covers both symbols outside letters and digits.
  EXPECT_EQ(json::base64_encode(Bytes{0xFB, 0xFF}), "+/8=");
}

TEST(Base64, DecodesCanonicalText) {
  struct Case {
    const char* text;
    Bytes bytes;
  };
  const Case cases[] = {
      {"", {}},
      {"AID/fw==", {0x00, 0x80, 0xFF, 0x7F}},
      {"AIAB", {0x00, 0x80, 0x01}},
      {"AAAAQADA", {0x00, 0x00, 0x00, 0x40, 0x00, 0xC0}},
      {"+/8=", {0xFB, 0xFF}},
      {"AA==", {0x00}},
  };
  // ASSERT stops before a failed result is dereferenced, and the text is printed to tell the rows
  // apart.
  for (const Case& c : cases) {
    auto r = json::base64_decode(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.bytes) << c.text;
  }
}

TEST(Base64, RefusesWithTheFourMessages) {
  struct Case {
    const char* text;
    const char* message;
  };
  // In `AB==` the B stands for 1, whose low four bits belong to no byte; such leftover bits must
  // be zero. Padding in the wrong place is reported as symbol 61, the code of `=`.
  const Case cases[] = {
      {"AID/fw", "Invalid padding"},
      {"AID/f", "Invalid input length: 5"},
      {"A", "Invalid input length: 1"},
      {"AID /fw==", "Invalid symbol 32, offset 3."},
      {"!!!!", "Invalid symbol 33, offset 0."},
      {"AA-_", "Invalid symbol 45, offset 2."},
      {"AA\nA", "Invalid symbol 10, offset 2."},
      {"AA=A", "Invalid symbol 61, offset 2."},
      {"A===", "Invalid symbol 61, offset 1."},
      {"AAAA=", "Invalid symbol 61, offset 4."},
      {"AA===", "Invalid symbol 61, offset 4."},
      {"AA==AAAA", "Invalid symbol 61, offset 2."},
      {"=", "Invalid symbol 61, offset 0."},
      {"AA=", "Invalid padding"},
      {"AAA", "Invalid padding"},
      {"AB==", "Invalid last symbol 66, offset 1."},
      {"AAB=", "Invalid last symbol 66, offset 2."},
      // The symbol scan runs first, then the length, then the padding, then the last bits.
      {"A!", "Invalid symbol 33, offset 1."},
      {"AAAAB", "Invalid input length: 5"},
  };
  for (const Case& c : cases) {
    auto r = json::base64_decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

// Checks before it appends, so lengths 0 to 39 are covered, with each remainder modulo 3 and thus
// each padding form.
TEST(Base64, RoundTripsEveryLength) {
  Bytes bytes;
  for (int n = 0; n < 40; ++n) {
    auto back = json::base64_decode(json::base64_encode(bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, bytes);
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

}  // namespace
