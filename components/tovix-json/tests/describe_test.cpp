/*
 * Checks how described C++ types are read from and written to JSON, mostly by comparing whole
 * messages and whole texts. Reading takes two routes: parsing into a value first, where keys are
 * sorted and positions are lost, or reading straight from text, where order, duplicates and
 * positions count. Writing is checked by comparing streamed text with the printed form of the
 * value built from the same object. Types declared here get their `Describe` specialization before
 * the tests that use them, and the helpers turn a read into either "ok" or its message so that
 * tables of cases can drive it.
 */
#include "tovix/json/describe.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "test_types.hpp"
#include "tovix/json/json.hpp"

namespace json = tovix::json;

// Records built as JSON values (sorted keys) among records written in declaration order.
namespace built {
// The fields stand in reverse alphabetical order, so that declaration order and sorted order give
// different text.
struct Inner {
  double zeta = 0;
  double alpha = 0;
};
struct Value {
  std::string name;
  Inner inner;
  std::vector<Inner> list;
};
struct Tagged {
  double zeta = 0;
};
// Holds no data; what is written for it comes entirely from the lambda in its descriptor.
struct Opaque {};
// Not sorted itself, but mixes a plain record with members whose descriptors ask for sorted keys,
// to show how far that setting reaches.
struct Outer {
  double zz = 0;
  Value value;
  Inner plain;
  std::variant<Tagged> tagged;
  Opaque opaque;
};
}  // namespace built

template <>
struct json::Describe<built::Inner> {
  static const Descriptor<built::Inner>& get() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid; the other `get` functions here work the same way.
    static const auto d = Record<built::Inner>("Inner", {field("zeta", &built::Inner::zeta),
                                                         field("alpha", &built::Inner::alpha)});
    return d;
  }
};
template <>
struct json::Describe<built::Value> {
  static const Descriptor<built::Value>& get() {
    // Declared as name, inner, list, while sorting yields inner, list, name. `Inner` does not ask
    // for sorting, yet it is sorted when written inside this record.
    static const auto d = Record<built::Value>("Value", {field("name", &built::Value::name),
                                                         field("inner", &built::Value::inner),
                                                         field("list", &built::Value::list)})
                              .sorted_keys();
    return d;
  }
};
template <>
struct json::Describe<std::variant<built::Tagged>> {
  static const Descriptor<std::variant<built::Tagged>>& get() {
    static const auto d = internally_tagged<std::variant<built::Tagged>>(
                              "Tagged", "type", struct_case("tagged", field("zeta", &built::Tagged::zeta)))
                              .sorted_keys();
    return d;
  }
};
template <>
struct json::Describe<built::Opaque> {
  static const Descriptor<built::Opaque>& get() {
    // The reader ignores its input. The writer returns b before a and d before c, so that sorting
    // has to act on both levels to give the expected text.
    static const auto d = Custom<built::Opaque>(
                              "Opaque", [](View, ReadContext) -> Result<built::Opaque> { return built::Opaque{}; },
                              [](const built::Opaque&) { return OrderedJson{{"b", 1}, {"a", OrderedJson{{"d", 2}, {"c", 3}}}}; })
                              .sorted_keys();
    return d;
  }
};
template <>
struct json::Describe<built::Outer> {
  static const Descriptor<built::Outer>& get() {
    static const auto d = Record<built::Outer>("Outer", {field("zz", &built::Outer::zz),
                                                         field("value", &built::Outer::value),
                                                         field("plain", &built::Outer::plain),
                                                         field("tagged", &built::Outer::tagged),
                                                         field("opaque", &built::Outer::opaque)});
    return d;
  }
};

using sample::Amount;
using sample::Clip;
using sample::Mode;
using sample::Point;
using sample::Shape;
using sample::Source;

namespace {

// Selects the read mode in the helpers. The same input can pass in one mode and fail in the other,
// or fail with other words.
enum class Setting { Direct, Buffered };

// The message of reading `text` (parsed into a value first) as T, or "ok".
template <class T>
std::string value_message(std::string_view text, Setting setting = Setting::Direct) {
  // Going through a value drops positions and sorts the keys, so the messages in these tables
  // carry no line or column.
  auto value = json::parse_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  // The expectation above does not stop the function, so this return keeps an empty result from
  // being dereferenced.
  if (!value) return "unparsable";
  auto r = json::from_value<T>(*value, {.mode = setting == Setting::Buffered ? json::ReadMode::buffered : json::ReadMode::direct});
  return r ? std::string("ok") : r.error().message_with_position();
}

// The full text (message and position) of reading JSON text as T, or "ok".
template <class T>
std::string text_message(std::string_view text) {
  // No value is built first, so fields are met in the order of the text and errors carry line and
  // column.
  auto r = json::from_text<T>(text);
  return r ? std::string("ok") : r.error().message_with_position();
}

json::Json parsed(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v) << text;
  // A parse failure has been recorded by now; the null value just lets the calling test go on.
  return v ? *v : json::Json();
}

struct Case {
  const char* input;
  const char* message;
};

template <class T>
void check_value_cases(const std::vector<Case>& cases, Setting setting = Setting::Direct) {
  // Prints the input with a mismatch, since a whole table runs through this one line.
  for (const Case& c : cases) EXPECT_EQ(value_message<T>(c.input, setting), c.message) << "input: " << c.input;
}

TEST(RecordRead, MessagesOnValues) {
  // `Point` skips keys it does not know, such as `zz`, and treats `tension` as optional. Its array
  // form is held to the field order, so `[1]` fails for want of `y` and reports the length found,
  // 1.
  check_value_cases<Point>({
      {"5", "invalid type: integer `5`, expected struct Point"},
      {"-5", "invalid type: integer `-5`, expected struct Point"},
      {"1.5", "invalid type: floating point `1.5`, expected struct Point"},
      {"1e16", "invalid type: floating point `1e+16`, expected struct Point"},
      {"null", "invalid type: null, expected struct Point"},
      {"true", "invalid type: boolean `true`, expected struct Point"},
      {R"("a\"b\\c")", R"(invalid type: string "a\"b\\c", expected struct Point)"},
      {"{}", "missing field `x`"},
      {R"({"x": 1})", "missing field `y`"},
      {R"({"y": 1})", "missing field `x`"},
      // Present keys are read first, in byte order, so a bad value beats a missing field.
      {R"({"y": "a", "tension": null})", "invalid type: null, expected f64"},
      {R"({"y": "a", "x": null})", "invalid type: null, expected f64"},
      {R"({"x": "0", "y": 1})", R"(invalid type: string "0", expected f64)"},
      {R"({"zz": [1, {}], "x": 1})", "missing field `y`"},
      {"[]", "invalid length 0, expected struct Point with 3 elements"},
      {"[1]", "invalid length 1, expected struct Point with 3 elements"},
      {"[1, 2, 3, 4]", "invalid length 4, expected fewer elements in array"},
      {"[1, null]", "invalid type: null, expected f64"},
  });
  // Buffered reading words the overlong array differently, while the array that is too short keeps
  // its message.
  check_value_cases<Point>({
      {"[1, 2, 3, 4]", "invalid length 4, expected 3 elements in sequence"},
      {"[]", "invalid length 0, expected struct Point with 3 elements"},
  }, Setting::Buffered);
}

TEST(RecordRead, UnknownKeysAliasesAndDuplicates) {
  // `gain` is a second name for `factor`: giving both is a duplicate, reported under the main
  // name. Unknown keys are refused when their turn comes, so `a` is reported before the bad
  // `factor`, but `z` comes after it.
  check_value_cases<sample::Scale>({
      {R"({"a": 1, "factor": "x"})", "unknown field `a`, expected one of `factor`, `gain`, `offset`"},
      {R"({"factor": "x", "z": 1})", R"(invalid type: string "x", expected f64)"},
      {R"({"factor": 1, "gain": 2})", "duplicate field `factor`"},
      {R"({"gain": 2})", "ok"},
      {"{}", "missing field `factor`"},
  });
  // A record without fields still accepts both empty forms, and has its own wording for an unknown
  // key.
  check_value_cases<sample::Nothing>({
      {R"({"a": 1})", "unknown field `a`, there are no fields"},
      {"[1]", "invalid length 1, expected fewer elements in array"},
      {"{}", "ok"},
      {"[]", "ok"},
  });
  auto s = json::from_value<sample::Scale>(*json::parse_value(R"({"gain": 2})"));
  ASSERT_TRUE(s);
  // The alias fills `factor`, and the absent `offset` becomes 0.
  EXPECT_EQ(*s, (sample::Scale{2, 0}));
}

TEST(RecordRead, IntegersAndOptionalFields) {
  // `2048.0` is refused for an integer field although its value is whole. 4294967296 is one above
  // the largest u32. Just `rate` and `data` are required, yet the array message counts all five
  // fields.
  check_value_cases<Clip>({
      {R"({"rate": 1, "data": "", "frame": 2048.0})", "invalid type: floating point `2048.0`, expected u32"},
      {R"({"rate": 1, "data": "", "frame": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"rate": 1, "data": "", "frame": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"rate": true, "data": ""})", "invalid type: boolean `true`, expected f64"},
      {R"({"rate": 1, "data": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"rate": 1, "data": "", "anchor": 3})", "invalid type: integer `3`, expected struct Point"},
      {R"({"rate": 1})", "missing field `data`"},
      {"[1]", "invalid length 1, expected struct Clip with 5 elements"},
      {"[1, \"\", 7, null, null, 0]", "invalid length 6, expected fewer elements in array"},
  });

  auto c = json::from_value<Clip>(*json::parse_value(R"({"rate": 48000, "data": "x", "root": null})"));
  ASSERT_TRUE(c);
  // An absent `frame` takes its default of 2048, and a null `root` is the same as no `root`.
  EXPECT_EQ(*c, (Clip{48000.0, "x", 2048, std::nullopt, std::nullopt}));

  auto a = json::from_value<Clip>(*json::parse_value(R"([44100, "y", 7, [1, 2], 440])"));
  ASSERT_TRUE(a);
  // Array elements fill the fields in declaration order, and the inner `[1, 2]` is read as a
  // `Point` whose missing `tension` becomes 0.
  EXPECT_EQ(*a, (Clip{44100.0, "y", 7, Point{1, 2, 0}, 440.0}));
}

TEST(RecordRead, IntegerAcceptedAsFloatNullNever) {
  // -9007199254740993 lies halfway between two doubles and goes to the one with the even last bit.
  auto p = json::from_value<Point>(*json::parse_value(R"({"x": 1, "y": -9007199254740993})"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->x, 1.0);
  EXPECT_EQ(p->y, -9007199254740992.0);  // nearest double
  EXPECT_EQ(value_message<double>("null"), "invalid type: null, expected f64");
  EXPECT_EQ(value_message<float>("null"), "invalid type: null, expected f32");
  // 256 is one above the u8 range, and the i32 case below is one under its minimum; both are
  // refused, not wrapped.
  EXPECT_EQ(value_message<std::uint8_t>("256"), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(value_message<std::int32_t>("-2147483649"), "invalid value: integer `-2147483649`, expected i32");
  EXPECT_EQ(value_message<bool>("0"), "invalid type: integer `0`, expected a boolean");
  EXPECT_EQ(value_message<std::vector<double>>("{}"), "invalid type: map, expected a sequence");
  EXPECT_EQ((value_message<std::map<std::string, double>>("[]")), "invalid type: sequence, expected a map");
}

// A 32-bit float field takes any number that rounds to a finite float and refuses the rest, so
// that whatever a writer writes for one reads back as the same float.
TEST(RecordRead, AnF32BeyondTheFloatRangeIsRefusedAndEveryWrittenF32ReadsBack) {
  constexpr float max = std::numeric_limits<float>::max();
  // Rounding decides, not a plain comparison with the maximum. 3.4028236e38 lies past the
  // midpoint, about 3.40282357e38, between the largest float and the next step, so it would round
  // to infinity.
  check_value_cases<float>({
      {"1e39", "invalid value: floating point `1e+39`, expected f32"},
      {"-1e39", "invalid value: floating point `-1e+39`, expected f32"},
      {"3.4028236e38", "invalid value: floating point `3.4028236e+38`, expected f32"},
  });
  // In a record, read from text: the field's position comes with it.
  std::string record = json::to_text(sample::Patch{});
  const std::size_t at = record.find(R"("gain":1.0)");
  // Stops the test here, as a failed search would give `replace` a position outside the string.
  ASSERT_NE(at, std::string::npos) << record;
  // The ten characters replaced are exactly `"gain":1.0`, so the rest of the record stays valid.
  record.replace(at, 10, R"("gain":1e39)");
  EXPECT_TRUE(text_message<sample::Patch>(record).starts_with(
      "invalid value: floating point `1e+39`, expected f32 at line 1"))
      << text_message<sample::Patch>(record);
  // FLT_MAX's own shortest text lies a little above it and still names it.
  auto edge = json::from_value<float>(*json::parse_value("3.4028235e38"));
  // 3.4028235e38 is above the largest float but below that midpoint, so it rounds down to the
  // maximum.
  ASSERT_TRUE(edge);
  EXPECT_EQ(*edge, max);
  // An integer is accepted too: 2^64 - 1 rounds to 2^64, well inside the float range.
  EXPECT_EQ(*json::from_value<float>(*json::parse_value("18446744073709551615")), 18446744073709551615.0f);

  // Takes both ends of the range, the smallest normal and the smallest subnormal float, and values
  // that have no exact short decimal form.
  for (const float gain : {max, -max, std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
                           0.1f, -3.4e38f}) {
    sample::Patch p;
    p.gain = gain;
    // The two texts can differ: streaming writes the float's own short digits, the printed value
    // those of the equal double. Both have to lead back to the same float.
    for (const std::string& text : {json::to_text(p), json::print(json::write(p))}) {
      auto back = json::from_text<sample::Patch>(text);
      ASSERT_TRUE(back) << text << ": " << back.error().message_with_position();
      EXPECT_EQ(back->gain, gain) << text;
    }
  }
}

TEST(InternallyTagged, MessagesOnValues) {
  // In array form the first element is the tag and is left out of the lengths, so `["pulse"]` has
  // length 0. `sine` ignores extra members of an object but not extra elements of an array, while
  // `harmonic_stack` refuses unknown keys.
  check_value_cases<Shape>({
      {"5", "invalid type: integer `5`, expected internally tagged enum Shape"},
      {R"("sine")", R"(invalid type: string "sine", expected internally tagged enum Shape)"},
      {"{}", "missing field `kind`"},
      {"[]", "missing field `kind`"},
      {R"({"width": 1})", "missing field `kind`"},
      {R"({"kind": "saw"})", "unknown variant `saw`, expected one of `sine`, `pulse`, `harmonic_stack`"},
      {R"({"kind": "Sine"})", "unknown variant `Sine`, expected one of `sine`, `pulse`, `harmonic_stack`"},
      {R"({"kind": 0})", "invalid type: integer `0`, expected variant identifier"},
      {R"({"kind": null})", "invalid type: null, expected variant identifier"},
      {R"({"kind": "pulse"})", "missing field `width`"},
      {R"({"kind": "pulse", "width": null})", "invalid type: null, expected f64"},
      {R"(["pulse"])", "invalid length 0, expected struct variant Shape::Pulse with 1 element"},
      {R"(["pulse", 0.3, 1])", "invalid length 2, expected 1 element in sequence"},
      {R"(["sine", 1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["harmonic_stack"])", "invalid length 0, expected struct variant Shape::HarmonicStack with 2 elements"},
      {R"(["harmonic_stack", [1], 2, 3])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind": "harmonic_stack", "amps": [1], "x": 1})", "unknown field `x`, expected `amps` or `gain`"},
      // The tag is matched before any other member is read.
      {R"({"amps": "x", "kind": "nope"})", "unknown variant `nope`, expected one of `sine`, `pulse`, `harmonic_stack`"},
      // Several bad members: the first in byte order decides.
      {R"({"kind": "harmonic_stack", "a": 1, "amps": "x"})", "unknown field `a`, expected `amps` or `gain`"},
      {R"({"kind": "sine", "anything": [1, 2]})", "ok"},
      {R"(["sine"])", "ok"},
  });
  // Buffered reading also takes the position of a case as its tag: 0 is `sine`, 2 is
  // `harmonic_stack`, and 3 is past the end. A negative number is refused as a wrong type, not as
  // an index out of range.
  check_value_cases<Shape>({
      {R"({"kind": 0})", "ok"},
      {R"({"kind": 1, "width": 0.2})", "ok"},
      {R"({"kind": 3})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"kind": -1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"([2, [1]])", "ok"},
  }, Setting::Buffered);
}

TEST(InternallyTagged, ReadsBothFormsAndWritesTagFirst) {
  auto a = json::from_value<Shape>(*json::parse_value(R"(["harmonic_stack", [1, 2]])"));
  ASSERT_TRUE(a);
  // The absent second element leaves `gain` at its default of 1.
  EXPECT_EQ(*a, Shape(sample::Stack{{1, 2}, 1}));
  // The tag may stand anywhere in an object, since it is looked up before the other members are
  // read.
  auto o = json::from_value<Shape>(*json::parse_value(R"({"width": 0.25, "kind": "pulse"})"));
  ASSERT_TRUE(o);
  EXPECT_EQ(*o, Shape(sample::Pulse{0.25}));
  EXPECT_EQ(json::to_text(Shape(sample::Pulse{0.25})), R"({"kind":"pulse","width":0.25})");
  EXPECT_EQ(json::to_text(Shape(sample::Sine{})), R"({"kind":"sine"})");
  // The value form sorts its keys, so `kind` ends up last here, whereas streamed text puts it
  // first.
  EXPECT_EQ(json::print(json::to_value(Shape(sample::Stack{{1}, 2}))), R"({"amps":[1.0],"gain":2.0,"kind":"harmonic_stack"})");
}

TEST(ExternallyTagged, MessagesOnValues) {
  // A case is written as its name alone or as an object with that name as its single key. The bare
  // name suits just the case without content, `off`; the other two fail with the kind of content
  // they lack.
  check_value_cases<Source>({
      {"42", "invalid type: integer `42`, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"off": null, "points": []})", "invalid value: map, expected map with a single key"},
      {R"("bogus")", "unknown variant `bogus`, expected one of `off`, `points`, `analog`"},
      {R"({"bogus": null})", "unknown variant `bogus`, expected one of `off`, `points`, `analog`"},
      {R"("points")", "invalid type: unit variant, expected newtype variant"},
      {R"("analog")", "invalid type: unit variant, expected struct variant"},
      {R"({"off": 0.5})", "invalid type: floating point `0.5`, expected unit"},
      {R"({"off": {}})", "invalid type: map, expected unit"},
      {R"({"analog": null})", "invalid type: null, expected struct variant"},
      {R"({"analog": ["highpass"]})", "invalid type: sequence, expected struct variant"},
      {R"({"analog": {}})", "missing field `mode`"},
      {R"({"analog": {"mode": "Lowpass"}})", "unknown variant `Lowpass`, expected one of `lowpass`, `highpass`, `bandpass`"},
      {R"({"points": 3})", "invalid type: integer `3`, expected a sequence"},
      {R"("off")", "ok"},
      {R"({"off": null})", "ok"},
      {R"({"analog": {"mode": "highpass", "extra": [1]}})", "ok"},
  });
  // Buffered reading is looser in two places: an empty object passes for no content, and `analog`
  // takes its fields as an array. An object with members is still refused for `off`.
  check_value_cases<Source>({
      {R"({"off": {}})", "ok"},
      {R"({"analog": ["highpass"]})", "ok"},
      {R"({"analog": []})", "invalid length 0, expected struct variant Source::Analog with 1 element"},
      {R"({"analog": ["lowpass", 1]})", "invalid length 2, expected 1 element in sequence"},
      {R"({"off": {"a": 1}})", "invalid type: map, expected unit"},
      {"42", "invalid type: integer `42`, expected string or map"},
  }, Setting::Buffered);
}

TEST(ExternallyTagged, ReadsAndWrites) {
  auto p = json::from_value<Source>(*json::parse_value(R"({"points": [{"x": 1, "y": 2}, [3, 4, 0.5]]})"));
  ASSERT_TRUE(p);
  // The two points are given in different forms, one as an object and one as an array, and both
  // forms may stand in the same list.
  EXPECT_EQ(*p, Source(std::vector<Point>{{1, 2, 0}, {3, 4, 0.5}}));
  // A case without content is written as a bare string, the others as an object with a single key.
  EXPECT_EQ(json::to_text(Source(sample::Off{})), R"("off")");
  EXPECT_EQ(json::to_text(Source(sample::Analog{Mode::Bandpass})), R"({"analog":{"mode":"bandpass"}})");
  EXPECT_EQ(json::to_text(Source(std::vector<Point>{})), R"({"points":[]})");
}

TEST(PlainEnum, Messages) {
  // Names are compared exactly, so a capital letter or a leading space makes them unknown. The
  // object form is accepted too, provided that its content is null.
  check_value_cases<Mode>({
      {R"("Lowpass")", "unknown variant `Lowpass`, expected one of `lowpass`, `highpass`, `bandpass`"},
      {R"(" lowpass")", "unknown variant ` lowpass`, expected one of `lowpass`, `highpass`, `bandpass`"},
      {R"({"lowpass": 1})", "invalid type: integer `1`, expected unit"},
      {R"({"lowpass": {}})", "invalid type: map, expected unit"},
      {"3", "invalid type: integer `3`, expected string or map"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"lowpass": null, "highpass": null})", "invalid value: map, expected map with a single key"},
      {R"({"highpass": null})", "ok"},
  });
  // Unlike the tag of an internally tagged type, a number does not select a case here, even in
  // buffered mode.
  check_value_cases<Mode>({{R"({"lowpass": {}})", "ok"}, {"0", "invalid type: integer `0`, expected string or map"}},
                          Setting::Buffered);
  // With two names the message joins them with "or"; three or more are listed after "one of".
  EXPECT_EQ(value_message<sample::Way>(R"("x")"), "unknown variant `x`, expected `forward` or `reverse`");
  EXPECT_EQ(json::to_text(Mode::Highpass), R"("highpass")");
}

TEST(Untagged, TriesCasesInOrderAndReportsOneMessage) {
  const char* mismatch = "data did not match any variant of untagged enum Amount";
  // Whatever made the cases fail, the same message comes out and the inner reason is dropped. An
  // object needs both `wire` and `baked`, and an extra key such as `other` does no harm.
  check_value_cases<Amount>({
      {R"("0.5")", mismatch},
      {"true", mismatch},
      {"null", mismatch},
      {"[0.5]", mismatch},
      {"{}", mismatch},
      {R"({"wire": "w"})", mismatch},
      {R"({"wire": 1, "baked": 1})", mismatch},
      {"2", "ok"},
      {R"({"wire": "w", "baked": 0.5, "other": 1})", "ok"},
  });
  auto b = json::from_value<Amount>(*json::parse_value(R"({"baked": 0.25, "wire": "m"})"));
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, Amount(sample::Bound{"m", 0.25}));
  // Nothing in the output names the case; the shape of the content alone has to tell a number from
  // a record.
  EXPECT_EQ(json::to_text(Amount(2.0)), "2.0");
  EXPECT_EQ(json::to_text(Amount(sample::Bound{"m", 0.25})), R"({"wire":"m","baked":0.25})");
  // Cases are read as buffered content: a repeated key in text makes the record case fail.
  EXPECT_EQ(text_message<Amount>(R"({"wire": "w", "baked": 1, "wire": "v"})"),
            std::string(mismatch) + " at line 1 column 38");
}

TEST(CustomText, OwnErrorTextWordForWord) {
  EXPECT_EQ(value_message<sample::Tag>("5"), "invalid type: integer `5`, expected a string");
  // The type's own error text is used as it stands, without an "invalid value" prefix.
  EXPECT_EQ(value_message<sample::Tag>(R"("bad")"), R"(tag "bad" is not ok)");
  EXPECT_EQ(value_message<sample::Tag>(R"("ok_1")"), "ok");
  const std::string text = R"({"name": "p", "shapes": [], "source": "off", "amount": 1, "tag": "bad"})";
  // `find` gives the offset of the opening quote counted from 0. Adding the five characters of
  // `"bad"` gives the column of the closing quote counted from 1.
  const std::size_t column = text.find("\"bad\"") + 5;
  EXPECT_EQ(text_message<sample::Patch>(text), R"(tag "bad" is not ok at line 1 column )" + std::to_string(column));
}

TEST(TextReading, TextOrderDuplicatesAndPositions) {
  // A duplicate is reported at the closing quote of the second key, before its value is read. A
  // missing field is reported at the closing brace, because only there is it known to be missing.
  // With `y` first in the text, its error wins over that of `x`.
  const std::vector<Case> cases = {
      {R"({"x":1,"x":2,"y":1})", "duplicate field `x` at line 1 column 10"},
      {R"({"y": "a", "x": null})", R"(invalid type: string "a", expected f64 at line 1 column 9)"},
      {R"({"x": 1})", "missing field `y` at line 1 column 8"},
      {"{\n  \"x\": 1,\n  \"y\": true\n}", "invalid type: boolean `true`, expected f64 at line 3 column 11"},
      {"[1]", "invalid length 1, expected struct Point with 3 elements at line 1 column 3"},
      {"[1, 2, 3, 4]", "invalid length 4, expected fewer elements in array at line 1 column 12"},
      {"7", "invalid type: integer `7`, expected struct Point at line 1 column 1"},
      {R"({"x": 1, "y": 2} x)", "trailing characters at line 1 column 18"},
      {R"({"x": 1, "y": })", "expected value at line 1 column 15"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_message<Point>(c.input), c.message) << c.input;

  // The same repeated key read from a value: the later one wins.
  auto p = json::from_value<Point>(*json::parse_value(R"({"x":1,"x":2,"y":1})"));
  ASSERT_TRUE(p);
  // Parsing into a value has already merged the two keys, so the record reader sees one `x` and
  // has no duplicate to refuse.
  EXPECT_EQ(p->x, 2.0);
  // Maps keep the later entry in text too.
  auto m = json::from_text<std::map<std::string, double>>(R"({"a": 1, "a": 2})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at("a"), 2.0);
  // ...unless the caller asks for duplicate keys to be refused.
  auto strict = json::from_text<std::map<std::string, double>>(R"({"a": 1, "a": 2})", {.duplicate_keys = json::DuplicateKeys::reject});
  ASSERT_FALSE(strict);
  // Column 12 is the closing quote of the second `"a"`.
  EXPECT_EQ(strict.error().message_with_position(), "duplicate field `a` at line 1 column 12");
}

TEST(TextReading, MalformedExternalFormsAreSyntaxErrors) {
  // From text, a wrong outer shape is a syntax error, where the same input read from a value gives
  // "expected string or map". With a second key, the position is still the end of the first
  // content: column 12 is the last letter of `null`.
  const std::vector<Case> cases = {
      {"5", "expected value at line 1 column 1"},
      {"  [\"off\"]", "expected value at line 1 column 3"},
      {"{}", "expected value at line 1 column 2"},
      {R"({"off": null, "points": []})", "expected value at line 1 column 12"},
      {R"({"bogus": null})", "unknown variant `bogus`, expected one of `off`, `points`, `analog` at line 1 column 8"},
      {R"({"off": {}})", "invalid type: map, expected unit at line 1 column 10"},
      {R"({"off": nul})", "expected ident at line 1 column 12"},
      {R"({"off" null})", "expected `:` at line 1 column 8"},
      {R"({off: null})", "key must be a string at line 1 column 2"},
      {R"({"off": )", "EOF while parsing a value at line 1 column 8"},
      {R"({"off": null)", "EOF while parsing an object at line 1 column 12"},
      {R"("off")", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_message<Source>(c.input), c.message) << c.input;
  // Plain enums share this behaviour: a number is a syntax error in text.
  EXPECT_EQ(text_message<Mode>("3"), "expected value at line 1 column 1");
  EXPECT_EQ(text_message<Mode>(R"({"lowpass": null})"), "ok");
  // Buffered text reads like a buffered value, with positions.
  auto b = json::from_text<Source>("{}", {.mode = json::ReadMode::buffered});
  ASSERT_FALSE(b);
  // The message is the one for values, but the position of the closing brace is kept.
  EXPECT_EQ(b.error().message_with_position(), "invalid value: map, expected map with a single key at line 1 column 2");
}

// Builds {"children": [{"children": [ ... ]}]} nested `levels` records deep without recursion.
json::Json deep_tree(std::size_t levels) {
  json::Json root = json::Json::object();
  json::Json* cur = &root;
  // Starts at 1 because the root already is a level: `levels` of 1 gives an empty object, 3 gives
  // three objects joined by two arrays.
  for (std::size_t i = 1; i < levels; ++i) {
    json::Json& kids = (*cur)["children"];
    kids = json::Json::array();
    kids.push_back(json::Json::object());
    // The pointer stays good because the array gets no further element and the levels above are
    // not changed again.
    cur = &kids.back();
  }
  return root;
}

TEST(NestingLimit, GuardsTypedReadersOverDeepValues) {
  // Each tree level is an object holding an array: two levels of nesting.
  EXPECT_TRUE(json::from_value<sample::Tree>(deep_tree(64)));
  // 65 levels are 65 objects and 64 arrays, 129 deep, since the innermost object holds no array;
  // 64 levels make 127 and pass.
  auto too_deep = json::from_value<sample::Tree>(deep_tree(65));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message_with_position(), "recursion limit exceeded");
  // Far deeper than any stack would take: refused, not a crash.
  auto huge = json::from_value<sample::Tree>(deep_tree(200000));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message_with_position(), "recursion limit exceeded");
  // Reading into `Json` itself keeps to the same limit, although no described type is involved.
  auto raw = json::from_value<json::Json>(deep_tree(200000));
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().message_with_position(), "recursion limit exceeded");
  EXPECT_TRUE(json::from_value<json::Json>(deep_tree(64)));
}

TEST(RoundTrip, PatchThroughTextAndValue) {
  // Gives each kind of description a value that needs care: a quote to escape, all three shapes, a
  // struct case, a record in an untagged type and a float without an exact decimal form.
  sample::Patch p;
  p.name = "lead \"one\"";
  p.shapes = {sample::Sine{}, sample::Pulse{0.1}, sample::Stack{{1, 0.5}, 2}};
  p.source = sample::Analog{Mode::Highpass};
  p.amount = sample::Bound{"m", -0.5};
  p.tag = sample::Tag{"ok_x"};
  // Listed b first, but the map orders its keys, so the expected text has `a` before `b`.
  p.levels = {{"b", 2}, {"a", 1}};
  p.gain = 0.1f;
  p.way = sample::Way::Reverse;
  const std::string text = json::to_text(p);
  EXPECT_EQ(text,
            R"({"name":"lead \"one\"","shapes":[{"kind":"sine"},{"kind":"pulse","width":0.1},)"
            R"({"kind":"harmonic_stack","amps":[1.0,0.5],"gain":2.0}],"source":{"analog":{"mode":"highpass"}},)"
            R"("amount":{"wire":"m","baked":-0.5},"tag":"ok_x","levels":{"a":1.0,"b":2.0},"gain":0.1,"way":"reverse"})");
  auto back = json::from_text<sample::Patch>(text);
  ASSERT_TRUE(back) << back.error().message_with_position();
  // Compares texts rather than objects, which also shows that writing what was read gives the same
  // bytes again.
  EXPECT_EQ(json::to_text(*back), text);
  auto from_value = json::from_value<sample::Patch>(json::to_value(p));
  ASSERT_TRUE(from_value) << from_value.error().message_with_position();
  EXPECT_EQ(json::to_text(*from_value), text);
  // The value holds the double equal to 0.1f, and narrowing that double gives the same float back.
  EXPECT_EQ(from_value->gain, 0.1f);
  // The value form prints its keys sorted.
  EXPECT_EQ(json::print(json::to_value(sample::Point{1, 2, 0})), R"({"tension":0.0,"x":1.0,"y":2.0})");
}

// The text writers stream what the value writers build: the same text in both layouts, except
// that a 32-bit float is written as its own shortest text while the value holds the double of the
// same value.
TEST(Writing, StreamedTextEqualsThePrintedWrittenValue) {
  sample::Patch p;
  // Mixes a character with a short escape, a control character without one and a two-byte UTF-8
  // letter.
  p.name = "tab\there \u0001 \xC3\xA9";
  // The NaN has no JSON form and is written as null. This object is written but not read back.
  p.shapes = {sample::Sine{}, sample::Pulse{std::numeric_limits<double>::quiet_NaN()}, sample::Stack{{}, 1e300}};
  p.source = std::vector<Point>{{1, 2, 0}, {-0.0, 1e-7, 3}};
  p.amount = 0.25;
  p.levels = {{"z", 1}, {"A", -1}};
  p.gain = 3.4e38f;
  const std::string text = json::to_text(p);
  const std::string printed = json::print(json::write(p));
  EXPECT_NE(text.find(R"("gain":3.4e+38,)"), std::string::npos) << text;
  // These are the digits of the double that equals 3.4e38f, so here the two outputs have to
  // differ.
  EXPECT_NE(printed.find(R"("gain":3.3999999521443642e+38,)"), std::string::npos) << printed;
  // Without an exact value here, the comparisons in the loop below would fail on the digits of
  // `gain` alone.
  p.gain = 0.5f;  // exact in both widths
  const built::Outer outer{1.0, built::Value{"n", {2.0, 3.0}, {{4.0, 5.0}, {6.0, 7.0}}}, {}, built::Tagged{}, {}};
  for (const json::Style style : {json::Style::Compact, json::Style::Pretty}) {
    EXPECT_EQ(json::to_text(p, style), json::print(json::write(p), style));
    EXPECT_EQ(json::to_text(sample::Patch{}, style), json::print(json::write(sample::Patch{}), style));
    EXPECT_EQ(json::to_text(outer, style), json::print(json::write(outer), style));
    // Empty containers stay on one line in the pretty layout as well.
    EXPECT_EQ(json::to_text(std::vector<Shape>{}, style), "[]");
    EXPECT_EQ(json::to_text(std::map<std::string, double>{}, style), "{}");
  }
  // Streamed as a value, the text is that of the sorted value, 32-bit floats as their doubles.
  p.gain = 0.1f;
  for (const json::Style style : {json::Style::Compact, json::Style::Pretty}) {
    // 0.1f has longer digits as a double than as a float, so this fails if the writer keeps to the
    // float's own short text.
    for (const sample::Patch& patch : {p, sample::Patch{}}) {
      std::string as_value;
      // The writer appends to the string it was given, so the result is read from `as_value`.
      json::TextWriter w(as_value, style);
      {
        // Its lifetime is the inner block: it has to end before the check that the writer no
        // longer sorts.
        const json::TextWriter::ValueScope scope(w);
        json::write_text(patch, w);
      }
      EXPECT_EQ(as_value, json::print(json::to_value(patch), style));
      EXPECT_FALSE(w.sorted());
    }
  }
}

TEST(Writing, OmittedFieldsAndNonFiniteNumbers) {
  // `frame` equals its default and is left out, as is the empty `anchor`, while the empty `root`
  // is written as null.
  Clip c{48000.0, "", 2048, std::nullopt, std::nullopt};
  EXPECT_EQ(json::to_text(c), R"({"rate":48000.0,"data":"","root":null})");
  // Differs from the default of 2048, so the field now appears.
  c.frame = 1024;
  c.anchor = Point{0, 1, 0};
  // A NaN gives the same null as an empty `root`, so the two cannot be told apart in the output.
  c.root = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(json::to_text(c), R"({"rate":48000.0,"data":"","frame":1024,"anchor":{"x":0.0,"y":1.0,"tension":0.0},"root":null})");
  c.rate = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(json::to_value(c)["rate"].is_null());
  // null written for a non-finite number is refused where a number is required.
  EXPECT_EQ(value_message<Clip>(json::to_text(c)), "invalid type: null, expected f64");
}

TEST(Writing, MembersFlattenedIntoAnObjectOfTheCaller) {
  const Clip c{48000.0, "x", 1024, std::nullopt, 0.5};
  std::string text;
  json::TextWriter out(text, json::Style::Compact);
  out.begin_object();
  out.key("first");
  out.boolean(true);
  // Writes the record's members without braces, between the caller's own `begin_object` and
  // `end_object`. The fields follow the same rules as in a whole record: `anchor` is empty and
  // left out.
  json::write_members_text(c, out);
  out.key("last");
  out.number(0.1f);
  out.end_object();
  EXPECT_EQ(text, R"({"first":true,"rate":48000.0,"data":"x","frame":1024,"root":0.5,"last":0.1})");
  // Only records have members to flatten.
  std::string other;
  json::TextWriter w(other, json::Style::Compact);
  // An enum is written as a string and has no members, so the call throws instead of writing
  // something that would break the open object.
  EXPECT_THROW(json::write_members_text(Mode::Highpass, w), std::bad_cast);
}

}  // namespace

namespace {

// A value kept in memory as a count, carried in JSON as a Point-like record.
struct Ratio {
  double value = 0;
};

}  // namespace

template <>
struct tovix::json::Describe<Ratio> {
  static const Descriptor<Ratio>& get() {
    // Reads a `Point` and converts it, and writes by converting back. The pair is not preserved: x
    // 1 and y 4 are read as 0.25 and written as x 0.25 and y 1.
    static const auto d = via<Ratio, sample::Point>(
        "Ratio",
        [](sample::Point p) -> std::expected<Ratio, std::string> {
          // Checked before the division, so a zero `y` becomes an error and not an infinite ratio.
          if (p.y == 0) return std::unexpected(std::string("ratio with a zero denominator"));
          return Ratio{p.x / p.y};
        },
        [](const Ratio& r) { return sample::Point{r.value, 1, 0}; });
    return d;
  }
};

namespace {

TEST(Writing, RecordsBuiltAsValuesListKeysSortedEverywhere) {
  const built::Outer outer{1.0, built::Value{"n", {2.0, 3.0}, {{4.0, 5.0}}}, {6.0, 7.0}, built::Tagged{8.0}, {}};
  // Shared by the three expectations below, because this part is sorted whether it is written as
  // text, alone or within a value.
  const std::string value_part = R"({"inner":{"alpha":3.0,"zeta":2.0},"list":[{"alpha":5.0,"zeta":4.0}],"name":"n"})";
  // Text: the outer record and the plain inner one keep declaration order; everything written
  // inside a sorted record, its plain records included, comes sorted.
  EXPECT_EQ(json::to_text(outer), R"({"zz":1.0,"value":)" + value_part +
                                      R"(,"plain":{"zeta":6.0,"alpha":7.0},"tagged":{"type":"tagged","zeta":8.0},)"
                                      R"("opaque":{"a":{"c":3,"d":2},"b":1}})");
  // The setting belongs to the type's own descriptor, so it holds without an enclosing record too.
  EXPECT_EQ(json::to_text(outer.value), value_part);
  // Value: sorted throughout, as every value is.
  EXPECT_EQ(json::print(json::to_value(outer)),
            R"({"opaque":{"a":{"c":3,"d":2},"b":1},"plain":{"alpha":7.0,"zeta":6.0},"tagged":{"type":"tagged","zeta":8.0},)"
            R"("value":)" + value_part + R"(,"zz":1.0})");
  // Written on its own, `Inner` keeps its declaration order; the same type turns up sorted inside
  // `Value` below.
  EXPECT_EQ(json::to_text(built::Inner{1.0, 2.0}, json::Style::Pretty), "{\n  \"zeta\": 1.0,\n  \"alpha\": 2.0\n}");
  EXPECT_EQ(json::to_text(built::Value{"n", {1.0, 2.0}, {}}, json::Style::Pretty),
            "{\n  \"inner\": {\n    \"alpha\": 2.0,\n    \"zeta\": 1.0\n  },\n  \"list\": [],\n  \"name\": \"n\"\n}");
}

TEST(Via, ConvertsThroughAWireRecordAndPositionsItsError) {
  auto r = json::from_text<Ratio>(R"({"x": 1, "y": 4})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, 0.25);
  // The converter returns a plain string; the position added to it is that of the record's closing
  // brace, column 16.
  EXPECT_EQ(text_message<Ratio>(R"({"x": 1, "y": 0})"), "ratio with a zero denominator at line 1 column 16");
  // An error in the `Point` itself passes through unchanged, and the converter does not run.
  EXPECT_EQ(text_message<Ratio>(R"({"x": 1})"), "missing field `y` at line 1 column 8");
  EXPECT_EQ(json::to_text(Ratio{0.5}), R"({"x":0.5,"y":1.0,"tension":0.0})");
  const json::Json doc = json::document_schema<std::vector<Ratio>>();
  // The schema lists the type under its own name, while its description is taken over from the
  // `Point` it is read through.
  EXPECT_EQ(doc["items"], parsed(R"({"$ref": "#/definitions/Ratio"})"));
  EXPECT_EQ(doc["definitions"]["Ratio"]["description"], "One breakpoint.");
}

}  // namespace

namespace {

struct Named {
  std::string label;
};
using Tagged = std::variant<sample::Sine, Named>;

}  // namespace

template <>
struct tovix::json::Describe<Named> {
  static const Descriptor<Named>& get() {
    // Refusing unknown keys matters here: it would show if the tag were passed on to this record.
    static const auto d = Record<Named>("Named", {field("label", &Named::label)}).deny_unknown();
    return d;
  }
};

template <>
struct tovix::json::Describe<Tagged> {
  static const Descriptor<Tagged>& get() {
    // In the second case the fields of `Named` stand beside the tag in the same object, not under
    // a key of their own.
    static const auto d = internally_tagged<Tagged>("Tagged", "type", unit_case("none"), newtype_case("named"));
    return d;
  }
};

namespace {

TEST(InternallyTagged, NewtypeCaseReadsTheOtherMembers) {
  auto r = json::from_value<Tagged>(*json::parse_value(R"({"type": "named", "label": "a"})"));
  ASSERT_TRUE(r) << r.error().message_with_position();
  // `Named` refuses unknown keys and yet accepts this object, so its reader does not get to see
  // `type`.
  EXPECT_EQ(std::get<Named>(*r).label, "a");
  // Column 35 is the closing quote of `"x"`, so the position of a key survives the detour through
  // the tagged type.
  EXPECT_EQ(text_message<Tagged>(R"({"type": "named", "label": "a", "x": 1})"),
            "unknown field `x`, expected `label` at line 1 column 35");
  EXPECT_EQ(json::to_text(Tagged(Named{"b"})), R"({"type":"named","label":"b"})");
}

}  // namespace

namespace {

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
};
struct Stride {
  std::optional<std::uint16_t> step;
};
struct Options {
  bool loud = false;
};

}  // namespace

template <>
struct tovix::json::Describe<Span> {
  static const Descriptor<Span>& get() {
    // `as_index` makes the messages speak of usize and the schema of an unsigned integer.
    static const auto d = Record<Span>("Span", {field("start", &Span::start).as_index(), field("end", &Span::end).as_index()});
    return d;
  }
};

template <>
struct tovix::json::Describe<Stride> {
  static const Descriptor<Stride>& get() {
    // The member is 16 bits wide and optional, so the reader has to check the narrower range and
    // also allow null.
    static const auto d = Record<Stride>("Stride", {field("step", &Stride::step).as_index()});
    return d;
  }
};

template <>
struct tovix::json::Describe<Options> {
  static const Descriptor<Options>& get() {
    // Null in place of the whole record means its defaults, and the array form is refused. That
    // does not reach the field: `loud` may be absent but not null.
    static const auto d = Record<Options>("Options", {field("loud", &Options::loud).defaulted()}).accept_null().objects_only();
    return d;
  }
};

namespace {

TEST(RecordRead, IndexFieldsAndRecordOptions) {
  // The last row is 2^64 - 1, the largest 64-bit index, and must not be refused or wrapped.
  check_value_cases<Span>({
      {R"({"start": true, "end": 1})", "invalid type: boolean `true`, expected usize"},
      {R"({"start": -1, "end": 1})", "invalid value: integer `-1`, expected usize"},
      {R"({"start": 1.5, "end": 1})", "invalid type: floating point `1.5`, expected usize"},
      {R"({"start": 0})", "missing field `end`"},
      {"[3]", "invalid length 1, expected struct Span with 2 elements"},
      {"[3, 18446744073709551615]", "ok"},
  });
  EXPECT_EQ(json::input_schema<Span>()["properties"]["start"],
            parsed(R"({"type": "integer", "format": "uint", "minimum": 0.0})"));
  // An optional index: absent or null is none, otherwise a usize that fits the member.
  check_value_cases<Stride>({
      {"{}", "ok"},
      {R"({"step": null})", "ok"},
      {R"({"step": 65535})", "ok"},
      {R"({"step": 65536})", "invalid value: integer `65536`, expected usize"},
      {R"({"step": -2})", "invalid value: integer `-2`, expected usize"},
      {R"({"step": 0.5})", "invalid type: floating point `0.5`, expected usize"},
  });
  EXPECT_EQ(json::from_value<Stride>(parsed(R"({"step": 7})"))->step, std::uint16_t{7});
  // The optional member adds "null" to the allowed types and a null default, where the plain index
  // above has neither.
  EXPECT_EQ(json::input_schema<Stride>()["properties"]["step"],
            parsed(R"({"type": ["integer", "null"], "format": "uint", "minimum": 0.0, "default": null})"));
  check_value_cases<Options>({
      {"null", "ok"},
      {"{}", "ok"},
      {"[]", "invalid type: sequence, expected struct Options"},
      {R"({"loud": null})", "invalid type: null, expected a boolean"},
  });
}

}  // namespace

namespace {

struct Level {
  double db = 0;
};

}  // namespace

template <>
struct tovix::json::Describe<Level> {
  static const Descriptor<Level>& get() {
    // Reader and writer are given as functions, with the schema as the last argument, since it
    // cannot be derived from them.
    static const auto d = custom<Level>(
        "Level",
        [](json::View v) -> std::expected<Level, std::string> {
          // True for signed, unsigned and floating point numbers alike, so `-3` needs no case of
          // its own.
          if (v.is_number()) return Level{v.as_double()};
          if (v.is_string() && v.as_string() == "unity") return Level{0};
          // `describe` words the value as the built-in messages do, for example `string "loud"`.
          return std::unexpected("bad level " + v.describe());
        },
        [](const Level& l) { return json::write<double>(l.db); }, Json{{"type", "number"}});
    return d;
  }
};

namespace {

TEST(Custom, ValueReaderWithOwnMessage) {
  EXPECT_EQ(value_message<Level>(R"("unity")"), "ok");
  EXPECT_EQ(value_message<Level>("-3"), "ok");
  // The reader's text has no position; reading from text adds the end of the offending element,
  // column 10.
  EXPECT_EQ(text_message<std::vector<Level>>(R"([1, "loud"])"), R"(bad level string "loud" at line 1 column 10)");
  EXPECT_EQ(json::to_text(std::vector<Level>{{-3}}), "[-3.0]");
  const json::Json doc = json::document_schema<Tagged>();
  // Index 1 is the `named` case. It refers to the definition of `Named` and itself requires just
  // the tag.
  EXPECT_EQ(doc["oneOf"][1]["allOf"][0], parsed(R"({"$ref": "#/definitions/Named"})"));
  EXPECT_EQ(doc["oneOf"][1]["required"], parsed(R"(["type"])"));
}

}  // namespace

// A record whose positional text form stops at its last field.
namespace stops {
struct Pair {
  double a = 0;
  double b = 0;
  friend bool operator==(const Pair&, const Pair&) = default;
};
}  // namespace stops

template <>
struct json::Describe<stops::Pair> {
  static const Descriptor<stops::Pair>& get() {
    // Changes the array form in text alone: after `b` the reader is done, so a third element
    // counts as trailing text. `b` has a default, which is why `[1]` is accepted.
    static const auto d = positional_stops_at_end(
        Record<stops::Pair>("Pair", {field("a", &stops::Pair::a), field("b", &stops::Pair::b).defaulted()}));
    return d;
  }
};

namespace {

TEST(PositionalStopsAtEnd, OverLongArrayIsTrailingTextButInvalidLengthAsValue) {
  // Holds the expected result of both routes for one input, as they differ for an array that is
  // too long.
  struct Lengths {
    const char* input;
    const char* text;
    const char* value;
    bool in_list = false;  // a list of pairs
  };
  // The trailing position is where the extra element starts, not the comma before it: column 8 in
  // the first row, and one further within a list.
  const Lengths cases[] = {
      {"[1, 2, 3]", "trailing characters at line 1 column 8", "invalid length 3, expected fewer elements in array"},
      {"[[1, 2, 3]]", "trailing characters at line 1 column 9", "invalid length 3, expected fewer elements in array",
       true},
      {"[1,\n 2,\n  [4]]", "trailing characters at line 3 column 3", "invalid length 3, expected fewer elements in array"},
      // The fields are read first: their errors come before the extra element.
      {R"([1, "x", 3])", R"(invalid type: string "x", expected f64 at line 1 column 7)",
       R"(invalid type: string "x", expected f64)"},
      {"[]", "invalid length 0, expected struct Pair with 2 elements at line 1 column 2",
       "invalid length 0, expected struct Pair with 2 elements"},
      {"[1]", "ok", "ok"},
      {"[1, 2]", "ok", "ok"},
      {R"({"a": 1, "b": 2, "c": 3})", "ok", "ok"},
      {"7", "invalid type: integer `7`, expected struct Pair at line 1 column 1",
       "invalid type: integer `7`, expected struct Pair"},
  };
  for (const Lengths& c : cases) {
    // The element type of the read is fixed at compile time, so the list cases need calls of their
    // own.
    if (c.in_list) {
      EXPECT_EQ(text_message<std::vector<stops::Pair>>(c.input), c.text) << c.input;
      EXPECT_EQ(value_message<std::vector<stops::Pair>>(c.input), c.value) << c.input;
    } else {
      EXPECT_EQ(text_message<stops::Pair>(c.input), c.text) << c.input;
      EXPECT_EQ(value_message<stops::Pair>(c.input), c.value) << c.input;
    }
  }
  // In the buffered setting the array is read as a value would be.
  EXPECT_EQ(value_message<stops::Pair>("[1, 2, 3]", Setting::Buffered), "invalid length 3, expected 2 elements in sequence");
  // Writers and schema are the record's.
  EXPECT_EQ(json::to_text(stops::Pair{1, 2}), R"({"a":1.0,"b":2.0})");
  EXPECT_EQ(*json::from_text<stops::Pair>("[1, 2]"), (stops::Pair{1, 2}));
  // `b` is absent from the required keys because it has a default.
  EXPECT_EQ(json::document_schema<stops::Pair>()["required"], parsed(R"(["a"])"));
}

}  // namespace
