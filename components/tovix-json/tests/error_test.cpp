/*
 * Pins the exact wording of the library's error texts: the sentences for missing, unknown and
 * mistyped data, the phrases that describe a found value, the position suffix, and the escaped
 * quoting of strings. The tests call the text functions and json::Error with fixed input and
 * compare whole strings, so a changed space or backtick is a failure. They share no state and can
 * run in any order.
 */
#include "tovix/json/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace json = tovix::json;

namespace {

TEST(Messages, Templates) {
  const std::vector<std::string_view> three = {"a", "b", "c"};
  // One list holds std::string and the others string_view, so the name functions have to accept
  // both element types.
  const std::vector<std::string> two = {"x", "y"};
  // An empty list gets its own sentence, as there is no name to put after "expected".
  const std::vector<std::string_view> none;
  EXPECT_EQ(json::missing_field("op"), "missing field `op`");
  EXPECT_EQ(json::duplicate_field("kind"), "duplicate field `kind`");
  EXPECT_EQ(json::unknown_field("q", three), "unknown field `q`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(json::unknown_field("q", none), "unknown field `q`, there are no fields");
  EXPECT_EQ(json::unknown_variant("z", two), "unknown variant `z`, expected `x` or `y`");
  EXPECT_EQ(json::unknown_variant("z", none), "unknown variant `z`, there are no variants");
  EXPECT_EQ(json::invalid_type("null", "f64"), "invalid type: null, expected f64");
  EXPECT_EQ(json::invalid_value("integer `-1`", "u32"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(json::invalid_length(6, "fewer elements in array"), "invalid length 6, expected fewer elements in array");
  EXPECT_EQ(json::untagged_mismatch("Sweep"), "data did not match any variant of untagged enum Sweep");
  // The count is the exclusive end of the range: with 67 variants the valid indexes are 0 to 66.
  EXPECT_EQ(json::variant_index_expectation(67), "variant index 0 <= i < 67");
}

TEST(Messages, AcceptedNameLists) {
  struct Case {
    std::vector<std::string_view> names;
    const char* text;
  };
  // The joining depends on the count: one name stands alone, two are joined by "or", three or more
  // follow "one of" with commas.
  const Case cases[] = {
      {{"spec_id"}, "`spec_id`"},
      {{"audio", "param"}, "`audio` or `param`"},
      {{"factor", "gain", "offset"}, "one of `factor`, `gain`, `offset`"},
      {{"a", "b", "c", "d"}, "one of `a`, `b`, `c`, `d`"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::accepted_names(c.names), c.text);
}

TEST(Messages, CountedExpectations) {
  EXPECT_EQ(json::with_elements("struct Edge", 4), "struct Edge with 4 elements");
  EXPECT_EQ(json::with_elements("struct variant Base::Pulse", 1), "struct variant Base::Pulse with 1 element");
  // Zero takes the plural, just like 4; the singular is for a count of exactly 1.
  EXPECT_EQ(json::with_elements("struct X", 0), "struct X with 0 elements");
  EXPECT_EQ(json::elements_in_sequence(0), "0 elements in sequence");
  EXPECT_EQ(json::elements_in_sequence(1), "1 element in sequence");
  EXPECT_EQ(json::elements_in_sequence(3), "3 elements in sequence");
}

TEST(Messages, ValueDescriptions) {
  EXPECT_EQ(json::describe_bool(true), "boolean `true`");
  EXPECT_EQ(json::describe_bool(false), "boolean `false`");
  EXPECT_EQ(json::describe_integer(-5), "integer `-5`");
  // The largest 64-bit unsigned value. Passed through a signed type it would come out as -1.
  EXPECT_EQ(json::describe_unsigned(18446744073709551615ull), "integer `18446744073709551615`");
  EXPECT_EQ(json::describe_float(1.5), "floating point `1.5`");
  // A whole float keeps its ".0", which tells it apart from the integer 2048.
  EXPECT_EQ(json::describe_float(2048.0), "floating point `2048.0`");
  EXPECT_EQ(json::describe_float(1e16), "floating point `1e+16`");
  EXPECT_EQ(json::describe_string("a\"b\n"), R"(string "a\"b\n")");
}

TEST(Messages, PositionIsAppendedOnlyWhenKnown) {
  EXPECT_EQ(json::Error("expected value").message_with_position(), "expected value");
  EXPECT_EQ(json::Error("expected value", json::Position{3, 14}).message_with_position(), "expected value at line 3 column 14");
  json::Error e("x", json::Position{1, 2});
  e.locate(json::Position{9, 9});
  EXPECT_EQ(e.message_with_position(), "x at line 1 column 2");  // the first (innermost) position stays
}

TEST(QuotedText, DebugForm) {
  struct Case {
    std::string_view text;
    const char* quoted;
  };
  const Case cases[] = {
      {"macro_01", R"("macro_01")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\t\r\n", R"("\t\r\n")"},
      {std::string_view("\0x", 2), R"("\0x")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"\u00a0mix", R"("\u{a0}mix")"},        // no-break space does not print
      {"\u200bmix", R"("\u{200b}mix")"},      // zero-width space
      {"\u3000", R"("\u{3000}")"},            // ideographic space
      {"\ufeff", R"("\u{feff}")"},            // byte order mark, a format character
      {"\U000F0000", R"("\u{f0000}")"},       // private use
      {"e\u0301", R"("e\u{301}")"},            // a combining mark does not print
      {"\u2028", R"("\u{2028}")"},
      {"caf\u00e9 \u4e2d", "\"caf\u00e9 \u4e2d\""},  // printable text stays
      {"\xff", R"("\u{fffd}")"},              // invalid UTF-8
      {" a ", R"(" a ")"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::debug_quoted(c.text), c.quoted);
}

}  // namespace
