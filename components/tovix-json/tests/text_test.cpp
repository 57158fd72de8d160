/*
 * Exercises the JSON text reader, the copying of values and the text writer. parse_text yields a
 * TextNode tree that keeps member order, number kinds and positions; to_json turns such a tree
 * into a Json value, parse_value goes from text to that value, and print or TextWriter produce
 * text again. The tests compare exact messages and columns, or check results against a reference
 * such as std::from_chars or Json::parse. Much of the input is generated in loops, to move a
 * special byte or a length across many offsets.
 */
#include "tovix/json/text.hpp"
#include "tovix/json/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <charconv>
#include <bit>
#include <string>
#include <thread>
#include <vector>

namespace json = tovix::json;

namespace {

// Flattens a parse into one string, either "ok" or the message with its position, so that a table
// can hold both outcomes as plain text.
std::string parse_message(std::string_view text) {
  auto r = json::parse_text(text);
  return r ? std::string("ok") : r.error().message_with_position();
}

TEST(TextReader, SyntaxErrorsWithPositions) {
  struct Case {
    std::string_view text;
    const char* message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"@", "expected value at line 1 column 1"},
      {"\n\n  @", "expected value at line 3 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1,2:3})", "key must be a string at line 1 column 8"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"nulL", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e999", "number out of range at line 1 column 5"},
      {R"("a\x")", "invalid escape at line 1 column 4"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{\"a\":1}\n\n x", "trailing characters at line 3 column 2"},
      {" \t\r\n[ ] \n", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_message(c.text), c.message) << c.text;
}

TEST(TextReader, NestingLimitIs128) {
  const auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_EQ(parse_message(nested(128)), "ok");
  EXPECT_EQ(parse_message(nested(129)), "recursion limit exceeded at line 1 column 129");
  std::string objects;
  // Each opening takes five characters, so the 129th brace stands at 128 * 5 + 1 = 641. Objects
  // run into the limit at the same depth as arrays.
  for (int i = 0; i < 129; ++i) objects += R"({"a":)";
  objects += "1";
  objects += std::string(129, '}');
  EXPECT_EQ(parse_message(objects), "recursion limit exceeded at line 1 column 641");
  // Deeply nested input is refused, not a crash.
  EXPECT_EQ(parse_message(nested(1000000)), "recursion limit exceeded at line 1 column 129");
}

TEST(Values, CopiesAreWholeAndDeepOnesCopyWithoutRecursion) {
  // Mixes scalars with empty and nested containers. The largest unsigned integer is included
  // because a detour through double would change it.
  const auto v = json::parse_value(R"({"a":[1,-2,3.5,"x",null,true,{"b":{}},[]],"c":{"d":[{"e":18446744073709551615}]}})");
  ASSERT_TRUE(v.has_value());
  const json::Json copy = json::copy_value(*v);
  EXPECT_EQ(copy, *v);
  EXPECT_EQ(json::print(copy, json::Style::Compact), json::print(*v, json::Style::Compact));
  EXPECT_EQ(json::copy_value(json::Json(2.5)), json::Json(2.5));

  // Far deeper than any reader accepts: the copy is whole, and both free without recursion.
  constexpr std::size_t LEVELS = 300000;
  // cur points at the innermost array. Each pass gives it one object and moves on to the array
  // under that object's "k". An array gets a single element and is not grown after cur has left
  // it, so the pointers into it stay valid.
  json::Json deep = json::Json::array();
  json::Json* cur = &deep;
  for (std::size_t i = 1; i < LEVELS; ++i) {
    cur->push_back(json::Json::object());
    cur = &(*cur)[0];
    (*cur)["k"] = json::Json::array();
    cur = &(*cur)["k"];
  }
  // One leaf at the very bottom, to show that the copy reached the end of the chain.
  cur->push_back(7);
  const json::Json twin = json::copy_value(deep);
  const json::Json* a = &deep;
  const json::Json* b = &twin;
  std::size_t levels = 0;
  // Walks both chains in a loop, so the check itself needs no stack that grows with depth. Type
  // and size must match at each level, while the addresses must differ, which shows that the copy
  // has storage of its own.
  while (a->is_structured()) {
    ASSERT_EQ(a->type(), b->type()) << levels;
    ASSERT_EQ(a->size(), b->size()) << levels;
    ASSERT_NE(a, b);
    a = a->is_array() ? &a->front() : &(*a)["k"];
    b = b->is_array() ? &b->front() : &b->at("k");
    ++levels;
  }
  EXPECT_EQ(*b, json::Json(7));
  // The outer array is one level and each of the LEVELS - 1 passes added two, an object and an
  // array: 1 + 2 * 299999 = 599999.
  EXPECT_EQ(levels, 2 * LEVELS - 1);
}

TEST(TextReader, NumbersAndStrings) {
  auto v = json::parse_text(R"([-0, 18446744073709551615, 18446744073709551616, -9223372036854775808,
                                 -9223372036854775809, 1e-400, 2.5, "\ud83d\ude00\/\u00e9"])");
  ASSERT_TRUE(v);
  const auto& items = v->items();
  // An integer cannot hold a negative zero, so -0 is read as a float.
  EXPECT_EQ(items[0].kind, json::Kind::Float);
  // -0.0 == 0.0 is true, so a plain comparison would not notice a lost sign.
  EXPECT_TRUE(std::signbit(items[0].number));
  EXPECT_EQ(items[1].kind, json::Kind::Unsigned);
  EXPECT_EQ(items[1].unsigned_, 18446744073709551615ull);
  // One above the unsigned 64-bit range. Integers that do not fit become floats instead of errors,
  // as does the one below INT64_MIN at index 4.
  EXPECT_EQ(items[2].kind, json::Kind::Float);
  EXPECT_EQ(items[3].kind, json::Kind::Integer);
  EXPECT_EQ(items[3].integer, INT64_MIN);
  EXPECT_EQ(items[4].kind, json::Kind::Float);
  // Too small for a double: the result is zero, not an error.
  EXPECT_EQ(items[5].number, 0.0);
  EXPECT_EQ(items[6].number, 2.5);
  // The two escapes form a surrogate pair and join into U+1F600, written as four UTF-8 bytes. The
  // escaped slash becomes a plain one.
  EXPECT_EQ(items[7].text(), "\xF0\x9F\x98\x80/\xC3\xA9");
  // The indent inside the raw literal is part of the parsed text, so re-indenting its second line
  // would change this column.
  EXPECT_EQ(items[7].first(), (json::Position{2, 69}));
}

// Strings end, escape and fail at the right byte wherever that byte stands in them.
TEST(TextReader, StringBytesAtEveryOffset) {
  // Lengths 0 to 20 shift the special byte through a run of positions, which matters to a reader
  // that looks at several bytes at once.
  for (std::size_t k = 0; k <= 20; ++k) {
    const std::string a(k, 'a');
    const std::string b(12, 'b');
    // The opening quote is column 1 and the k letters fill columns 2 to k + 1, so the bad byte
    // stands at k + 2. Without a closing quote the last byte read is at k + 1.
    const std::string col = std::to_string(k + 2);
    EXPECT_EQ(parse_message("\"" + a + "\x01" + b + "\""),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + col);
    EXPECT_EQ(parse_message("\"" + a + "\xff" + b + "\""), "invalid unicode code point at line 1 column " + col);
    EXPECT_EQ(parse_message("\"" + a), "EOF while parsing a string at line 1 column " + std::to_string(k + 1));
    // A two-byte character and DEL may stand unescaped in a JSON string, unlike control bytes
    // below 0x20, and must come through unchanged.
    auto multi = json::parse_text("[\"" + a + "\xc3\xa9\x7f" + b + "\"]");
    ASSERT_TRUE(multi) << k;
    EXPECT_EQ(multi->items()[0].text(), a + "\xc3\xa9\x7f" + b);
    // Puts one escape in the key, after k letters, and one in the value, before k letters, so
    // decoding resumes with tails of different lengths.
    auto escaped = json::parse_text("{\"" + a + "\\n" + b + "\":\"" + b + "\\\"" + a + "\"}");
    ASSERT_TRUE(escaped) << k;
    EXPECT_EQ(escaped->members()[0].key, a + "\n" + b);
    EXPECT_EQ(escaped->members()[0].value.text(), b + "\"" + a);
    // last() is the closing quote of the value. Before it stand 2 + k + 2 + 12 characters up to
    // the end of the key's text, 3 for the quotes and colon, and 12 + 2 + k of value text, so the
    // quote is at 2k + 34.
    EXPECT_EQ(escaped->members()[0].value.last(), (json::Position{1, 2 * k + 2 * 12 + 10}));
  }
}

// Documents read on one thread may be freed on another, and threads that read and end leave
// nothing behind.
TEST(TextReader, DocumentsMoveBetweenThreads) {
  const std::string text = R"({"a":[1,2,{"b":"c"}],"d":"e\u00e9"})";
  json::TextNode from_other;
  std::thread reader([&] {
    // An ASSERT in here returns from the lambda, not from the test. After such a failure
    // from_other stays empty, and the size check after the join stops the main thread before it
    // indexes.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(json::parse_text(text));
    auto doc = json::parse_text(text);
    ASSERT_TRUE(doc);
    from_other = std::move(*doc);
  });
  // The join orders the write to from_other before the reads below; without it they would be a
  // data race.
  reader.join();
  ASSERT_EQ(from_other.members().size(), 2u);
  EXPECT_EQ(from_other.members()[1].value.text(), "e\xC3\xA9");
  auto here = json::parse_text(text);
  ASSERT_TRUE(here);
  // The lambda is mutable because it moves out of its own capture. The document then dies with the
  // local variable, on the new thread.
  std::thread freer([doc = std::move(*here)]() mutable { json::TextNode gone = std::move(doc); });
  freer.join();
  EXPECT_EQ(json::to_json(from_other), json::Json::parse(text));
}

// Every number reads as the correctly rounded value of its whole lexeme (what std::from_chars
// gives), with integers as integers while they fit: checked over lexemes of every length of
// integer part, fraction and exponent, around the edges of the shortcuts the reader takes.
TEST(TextReader, NumbersReadAsTheirWholeLexeme) {
  // The seed is fixed, so each run tests the same lexemes and a failure can be repeated. Digits
  // are taken from bit 33 upward because the low bits of such a generator repeat in short cycles.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next_digit = [&state]() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<char>('0' + (state >> 33) % 10);
  };
  // Hand-picked edges: 2^53 and 2^53 + 1, the ends of the signed and unsigned 64-bit ranges with
  // near neighbours, and 1e22, the largest power of ten that a double holds exactly, next to 1e23.
  std::vector<std::string> lexemes = {"0", "-0", "0.0", "-0.0", "9007199254740992.0", "9007199254740993.0",
                                      "-9223372036854775808", "-9223372036854775809", "9999999999999999999",
                                      "-9999999999999999999", "18446744073709551615", "0.1", "1e22", "1e23",
                                      "0.0000000000000000000000001", "123456789012345678.5", "4.35",
                                      "0.30000000000000004", "1.7976931348623157e308"};
  for (std::size_t int_len = 1; int_len <= 24; ++int_len) {
    // Fraction lengths are 0 to 4 and then 7, 10 and so on up to 25, which keeps the number of
    // cases down.
    for (std::size_t frac_len = 0; frac_len <= 25; frac_len += (frac_len < 4 ? 1 : 3)) {
      for (int k = 0; k < 3; ++k) {
        // k picks the form: 0 is plain, 1 is negative, 2 has the exponent -3.
        std::string lexeme = k == 1 ? "-" : "";
        char lead = next_digit();
        // JSON allows a leading zero just for a one-digit integer part, so in longer ones a
        // leading 0 is replaced by 7.
        lexeme += int_len == 1 ? lead : (lead == '0' ? '7' : lead);
        for (std::size_t i = 1; i < int_len; ++i) lexeme += next_digit();
        if (frac_len > 0) {
          lexeme += '.';
          for (std::size_t i = 0; i < frac_len; ++i) lexeme += next_digit();
        }
        if (k == 2) lexeme += "e-3";
        lexemes.push_back(lexeme);
        // The same integer digits again, without the sign, behind frac_len zeros: digits 42 with
        // frac_len 3 give 0.00042. This checks that leading zeros are not taken for significant
        // digits.
        lexemes.push_back("0." + std::string(frac_len, '0') + lexeme.substr(k == 1 ? 1 : 0, int_len));
      }
    }
  }
  for (const std::string& lexeme : lexemes) {
    auto r = json::parse_text(lexeme);
    ASSERT_TRUE(r) << lexeme;
    const bool is_float = lexeme.find_first_of(".e") != std::string::npos;
    const std::string_view digits = lexeme.front() == '-' ? std::string_view(lexeme).substr(1) : std::string_view(lexeme);
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // An integer fits if from_chars consumed all digits without overflow. A negative one may go
    // down to -2^63, and -0 is excluded because its sign would be lost, so it is expected as a
    // float.
    const bool fits = !is_float && ec == std::errc{} && end == digits.data() + digits.size() &&
                      (lexeme.front() != '-' || (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)));
    if (fits) {
      ASSERT_EQ(r->kind, lexeme.front() == '-' ? json::Kind::Integer : json::Kind::Unsigned) << lexeme;
      if (lexeme.front() == '-') {
        // 2^63 has no positive int64_t, and negating the converted value would overflow, so
        // INT64_MIN is named directly.
        EXPECT_EQ(r->integer, magnitude == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(magnitude)) << lexeme;
      } else {
        EXPECT_EQ(r->unsigned_, magnitude) << lexeme;
      }
      continue;
    }
    double expected = 0.0;
    std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), expected);
    ASSERT_EQ(r->kind, json::Kind::Float) << lexeme;
    // Comparing the bits also tells -0.0 from 0.0, which compare equal as doubles.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(r->number), std::bit_cast<std::uint64_t>(expected)) << lexeme;
  }
}

// Whether a number beyond the double range is too large or too small depends on its whole
// exponent, however many digits the mantissa and the exponent take.
TEST(TextReader, OutOfRangeNumbersWithLongMantissasAndExponents) {
  // The zeros move the decimal point by two million places, and the reader has to offset that
  // against the written exponent before it can judge the size.
  const std::string zeros(2'000'000, '0');
  const std::string huge = "0." + zeros + "1e10000000";       // 1e7999999
  const std::string tiny = "1" + zeros + "e-10000000";        // 1e-7999999
  // An exponent of twenty nines does not fit in 64 bits, so it must not wrap around while it is
  // being read.
  const std::string neg_tiny = "-1" + zeros + "e-99999999999999999999";
  auto h = json::parse_text(huge);
  ASSERT_FALSE(h);
  // The range error is placed at the last byte of the number, after the whole lexeme has been
  // taken in.
  EXPECT_EQ(h.error().message_with_position(), "number out of range at line 1 column " + std::to_string(huge.size()));
  auto t = json::parse_text(tiny);
  ASSERT_TRUE(t) << t.error().message_with_position();
  EXPECT_EQ(t->kind, json::Kind::Float);
  EXPECT_EQ(t->number, 0.0);
  auto n = json::parse_text(neg_tiny);
  ASSERT_TRUE(n) << n.error().message_with_position();
  // A value that underflows still keeps its sign.
  EXPECT_TRUE(std::signbit(n->number));
  EXPECT_EQ(n->number, 0.0);
}

TEST(TextReader, MembersInTextOrderAndTheValueKeepsTheLastRepeat) {
  auto node = json::parse_text(R"({"b": 1, "a": 2, "b": 3})");
  ASSERT_TRUE(node);
  ASSERT_EQ(node->members().size(), 3u);
  EXPECT_EQ(node->members()[0].key, "b");
  EXPECT_EQ(node->members()[1].key, "a");
  EXPECT_EQ(node->members()[2].key, "b");
  // key_last is the closing quote of the key: the third key opens at column 18 and closes at 20.
  EXPECT_EQ(node->members()[2].key_last, (json::Position{1, 20}));
  // The tree keeps both entries for "b", while the Json value keeps the last one and prints its
  // keys in sorted order.
  EXPECT_EQ(json::print(json::to_json(*node)), R"({"a":2,"b":3})");

  // With reject, a repeat is an error at any depth. It is reported at the closing quote of the
  // second "x", column 26.
  auto strict = json::parse_value(R"({"b": 1, "a": {"x": 1, "x": 2}})", {.duplicate_keys = json::DuplicateKeys::reject});
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message_with_position(), "duplicate field `x` at line 1 column 26");
}

// A parsed document lives in storage held by its root: a copy of any node inside it stands on
// its own once the document is gone, and a moved root keeps its storage.
TEST(TextReader, CopiesOfNodesOutliveTheirDocument) {
  json::TextNode copy;
  json::TextNode text_copy;
  {
    auto doc = json::parse_text(R"([1, {"k\u00e9y": ["a long string that will not fit inline", {"z": null}]}, "s"])");
    ASSERT_TRUE(doc);
    // A copy of an inner node. Both doc and moved are destroyed at the end of this block, so its
    // key, strings and children must not point into their storage.
    copy = doc->items()[1];
    json::TextNode moved = std::move(*doc);
    text_copy = moved.items()[2];
    EXPECT_EQ(moved.items()[0].unsigned_, 1u);
  }
  ASSERT_EQ(copy.kind, json::Kind::Object);
  ASSERT_EQ(copy.members().size(), 1u);
  EXPECT_EQ(copy.members()[0].key, "k\xC3\xA9y");
  // Positions count source characters: the escape takes six, so the key that opens at column 6
  // closes at 15, although its text is just four bytes long.
  EXPECT_EQ(copy.members()[0].key_last, (json::Position{1, 15}));
  EXPECT_EQ(json::print(json::to_json(copy)), R"({"kéy":["a long string that will not fit inline",{"z":null}]})");
  EXPECT_EQ(text_copy.text(), "s");
  // Copies a node that is itself a copy, which must keep the content and the recorded positions
  // alike.
  const json::TextNode again = copy;
  EXPECT_EQ(json::to_json(again), json::to_json(copy));
  EXPECT_EQ(again.first(), (json::Position{1, 5}));
}

// Documents of every length, read one after another (so that later ones take the storage of
// earlier ones), keep their content: strings of each length put the end of the storage at every
// offset before nodes that need aligned room.
TEST(TextReader, DocumentsOfEveryLengthKeepTheirContent) {
  std::vector<json::TextNode> kept;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t len = 0; len < 48; ++len) {
      std::string text = "[";
      for (int k = 0; k < 40; ++k) {
        if (k > 0) text += ",";
        // The key length also varies by 0 to 6 within one document, so the 40 entries do not all
        // start at the same alignment. For len 0 some keys and all the "s" strings are empty.
        text += "{\"" + std::string(len + k % 7, 'k') + "\":[\"" + std::string(len, 's') + "\",[1,{\"x\":null}]]}";
      }
      text += "]";
      auto doc = json::parse_text(text);
      ASSERT_TRUE(doc) << len;
      EXPECT_EQ(json::print(json::to_json(*doc)), json::print(json::Json::parse(text))) << len;
      // Lengths 0, 5 and so on up to 45 stay alive in both rounds, 20 documents in all. The others
      // are destroyed at once, which frees their storage for later reads.
      if (len % 5 == 0) kept.push_back(std::move(*doc));
    }
  }
  // Documents still alive are untouched by those read after them.
  for (const json::TextNode& doc : kept) {
    ASSERT_EQ(doc.items().size(), 40u);
    // The innermost object of the last entry, reached through every level of nesting.
    EXPECT_EQ(doc.items()[39].members()[0].value.items()[1].items()[1].members()[0].key, "x");
  }
}

// A byte that needs an escape is escaped wherever it stands in a string or key, and every other
// byte (multi-byte sequences and DEL included) is written as it is.
TEST(TextWriter, EscapesAtEveryOffset) {
  auto expected_literal = [](std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\x01': out += "\\u0001"; break;
        case '\x1f': out += "\\u001f"; break;
        default: out += c;
      }
    }
    return out + "\"";
  };
  for (const std::string_view special : {"\"", "\\", "\n", "\t", "\x01", "\x1f", "\x7f", "\xc3\xa9", " ", "~"}) {
    for (std::size_t at = 0; at <= 26; ++at) {
      // Long texts, and (from 21 on) short ones.
      const std::string text = at <= 20 ? std::string(at, 'a') + std::string(special) + std::string(20 - at, 'b')
                                        : std::string(at - 21, 'a') + std::string(special) + "b";
      const std::string literal = expected_literal(text);
      std::string out;
      // The writer puts its text into out as the calls are made in document order. The same text
      // goes in as key and as string, since both have to be escaped alike.
      json::TextWriter w(out, json::Style::Compact);
      w.begin_object();
      w.key(text);
      w.string(text);
      w.end_object();
      EXPECT_EQ(out, "{" + literal + ":" + literal + "}") << at;
    }
  }
}

TEST(TextWriter, CompactAndPretty) {
  auto value = json::parse_value(R"({"b": [1, 2.5, {}, -3, 1e16], "a": {"x": []}, "s": "q\"\n\u0001é/"})");
  ASSERT_TRUE(value);
  // Keys are sorted although the input starts with "b", and 2.5 and 1e16 keep the float form while
  // 1 and -3 stay integers. The slash and the é are written without escapes.
  EXPECT_EQ(json::print(*value), R"({"a":{"x":[]},"b":[1,2.5,{},-3,1e+16],"s":"q\"\n\u0001é/"})");
  // Pretty style indents by two spaces per level but keeps empty arrays and objects on one line,
  // and ends without a newline.
  EXPECT_EQ(json::print(*value, json::Style::Pretty),
            "{\n"
            "  \"a\": {\n"
            "    \"x\": []\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    2.5,\n"
            "    {},\n"
            "    -3,\n"
            "    1e+16\n"
            "  ],\n"
            "  \"s\": \"q\\\"\\n\\u0001é/\"\n"
            "}");
  json::OrderedJson ordered = json::OrderedJson::object();
  ordered["z"] = 1.0;
  ordered["a"] = std::nan("");
  // OrderedJson prints in the order of insertion, so "z" comes first until to_sorted orders the
  // keys. NaN has no JSON form and is written as null.
  EXPECT_EQ(json::print(ordered), R"({"z":1.0,"a":null})");
  EXPECT_EQ(json::print(json::to_sorted(ordered)), R"({"a":null,"z":1.0})");
}

}  // namespace
