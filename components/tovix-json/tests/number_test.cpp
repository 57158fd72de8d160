/*
 * Checks how floating point numbers are written as JSON text: the shortest digits that read back
 * as the same value, in plain or exponent form, with null for NaN and infinity. A last test sends
 * the text through the reader and expects the identical double.
 */
#include "tovix/json/number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tovix/json/text.hpp"

namespace json = tovix::json;

namespace {

TEST(NumberForm, DoubleTable) {
  struct Case {
    double value;
    const char* text;
  };
  // In these rows plain decimals are used down to 0.00001 and up to 9007199254740992.0, while
  // 0.000001 and 1e16 switch to an exponent. 9007199254740993.0 is 2^53 + 1, which no double
  // holds, so the literal is already rounded to the even neighbour before it is written.
  const Case cases[] = {
      {1.0, "1.0"},
      {0.5, "0.5"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e16, "1e+16"},
      {0.00000015, "1.5e-7"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e15, "1000000000000000.0"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {-2.5, "-2.5"},
      {100.0, "100.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1234.5678, "1234.5678"},
      {9007199254740993.0, "9007199254740992.0"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-1e-7, "-1e-7"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      // Around the edges of the short-decimal shortcut (15 significant digits or fewer).
      {0.501, "0.501"},
      {1200.0, "1200.0"},
      {999999999999999.0, "999999999999999.0"},
      {99999999999999.9, "99999999999999.9"},
      {123456789012345.6, "123456789012345.6"},
      {0.123456789012345, "0.123456789012345"},
      {0.1234567890123456, "0.1234567890123456"},
      {0.00001234, "0.00001234"},
      {0.000001234, "1.234e-6"},
      {std::nextafter(0.3, 1.0), "0.30000000000000004"},
      {std::nextafter(1000.0, 0.0), "999.9999999999999"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::number_text(c.value), c.text) << c.value;
}

TEST(NumberForm, FloatUsesItsOwnShortestText) {
  // Widened to double first, 0.1f would be written as 0.10000000149011612, so the float overload
  // has to find its own digits.
  EXPECT_EQ(json::number_text(0.1f), "0.1");
  EXPECT_EQ(json::number_text(1.0f), "1.0");
  EXPECT_EQ(json::number_text(16777216.0f), "16777216.0");
  EXPECT_EQ(json::number_text(3e-7f), "3e-7");
  EXPECT_EQ(json::number_text(std::numeric_limits<float>::quiet_NaN()), "null");
}

TEST(NumberForm, RoundTripsThroughTheTextReader) {
  for (double v : {0.1, 1e-300, 2.2250738585072014e-308, 1e21, 123.456e10, -7.0, 6.02214076e23}) {
    auto parsed = json::parse_value(json::number_text(v));
    // A failed parse holds no value, so the test must stop here before it is dereferenced.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->get<double>(), v);
  }
}

}  // namespace
