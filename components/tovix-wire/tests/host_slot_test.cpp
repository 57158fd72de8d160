/*
 * Tests the host slot table, the lookup of a slot by name and the JSON form of a slot. The table
 * tests fix the rule the others lean on: a slot's numeric value is its row index in SLOTS, running
 * from 0 to 212 without gaps. The name lookup trims Unicode white space around a name, while the
 * JSON reader takes the exact name only, so the two sets of cases differ on purpose. The JSON
 * tests build their expected messages and schemas from SLOTS, so a changed row changes those
 * expectations too, whereas the table tests state names and values on their own.
 */
#include "tovix/wire/host_slot.hpp"

#include <gtest/gtest.h>

#include "tovix/json/json.hpp"

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tovix::wire {
namespace {

// A few rows written out in full, chosen at the family borders and where the name and label
// formats change (two-digit padding, three-digit numbers, lower-case gain labels).
TEST(HostSlotTable, SelectedRows) {
  // One expected row; value is written as a plain number so that the test notices when an
  // enumerator moves.
  struct Case {
    unsigned value;
    HostSlot slot;
    const char* name;
    const char* label;
    float default_value;
    VisualControlKind kind;
    SlotGroup group;
  };
  const Case cases[] = {
      {0, HostSlot::Bypass, "bypass", "Bypass", 0.0f, VisualControlKind::Knob, SlotGroup::Shell},
      {1, HostSlot::InputGainDb, "input_gain_db", "Input gain", 0.5f, VisualControlKind::Fader,
       SlotGroup::Shell},
      {2, HostSlot::OutputGainDb, "output_gain_db", "Output gain", 0.5f, VisualControlKind::Fader,
       SlotGroup::Shell},
      {3, HostSlot::Mix, "mix", "Mix", 1.0f, VisualControlKind::Fader, SlotGroup::Shell},
      {4, HostSlot::Width, "width", "Width", 0.5f, VisualControlKind::Fader, SlotGroup::Shell},
      {5, HostSlot::Macro01, "macro_01", "Macro 1", 0.5f, VisualControlKind::Knob,
       SlotGroup::Macro},
      {13, HostSlot::Macro09, "macro_09", "Macro 9", 0.5f, VisualControlKind::Knob,
       SlotGroup::Macro},
      {14, HostSlot::Macro10, "macro_10", "Macro 10", 0.5f, VisualControlKind::Knob,
       SlotGroup::Macro},
      {104, HostSlot::Macro100, "macro_100", "Macro 100", 0.5f, VisualControlKind::Knob,
       SlotGroup::Macro},
      {132, HostSlot::Macro128, "macro_128", "Macro 128", 0.5f, VisualControlKind::Knob,
       SlotGroup::Macro},
      {133, HostSlot::Toggle01, "toggle_01", "Toggle 1", 0.0f, VisualControlKind::Toggle,
       SlotGroup::Toggle},
      {140, HostSlot::Toggle08, "toggle_08", "Toggle 8", 0.0f, VisualControlKind::Toggle,
       SlotGroup::Toggle},
      {141, HostSlot::Selector01, "selector_01", "Selector 1", 0.0f, VisualControlKind::Selector,
       SlotGroup::Selector},
      {148, HostSlot::Selector08, "selector_08", "Selector 8", 0.0f, VisualControlKind::Selector,
       SlotGroup::Selector},
      {149, HostSlot::Depth01, "depth_01", "Depth 1", 0.5f, VisualControlKind::Knob,
       SlotGroup::Depth},
      {160, HostSlot::Depth12, "depth_12", "Depth 12", 0.5f, VisualControlKind::Knob,
       SlotGroup::Depth},
      {212, HostSlot::Depth64, "depth_64", "Depth 64", 0.5f, VisualControlKind::Knob,
       SlotGroup::Depth},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The numeric value doubles as the index on the next line, so a wrong value here would also
    // make the row checks compare against another slot's row.
    EXPECT_EQ(static_cast<unsigned>(c.slot), c.value);
    const SlotSpec& row = SLOTS[c.value];
    EXPECT_EQ(row.slot, c.slot);
    EXPECT_EQ(row.name, c.name);
    EXPECT_EQ(row.label, c.label);
    // Exact comparison is fine for these floats, since 0, 0.5 and 1 have exact binary forms.
    EXPECT_EQ(row.default_value, c.default_value);
    EXPECT_EQ(row.kind, c.kind);
    EXPECT_EQ(row.group, c.group);
    // Compares addresses, not contents: slot_spec must hand out the table's own row, not a copy of
    // it.
    EXPECT_EQ(&slot_spec(c.slot), &row);
    EXPECT_EQ(host_slot_from_wire(c.name), std::optional<HostSlot>(c.slot));
  }
}

// Every row against the family rules, derived here independently of the table's text.
TEST(HostSlotTable, EveryRowFollowsItsFamilyRule) {
  // A run of consecutive slots that differ only in their number; first is the value of member 1,
  // and count is how many members follow from there.
  struct Family {
    const char* prefix;
    const char* word;
    unsigned first;
    unsigned count;
    float default_value;
    VisualControlKind kind;
    SlotGroup group;
  };
  // The runs must join without gaps: macro covers 5 to 132, toggle 133 to 140, selector 141 to 148
  // and depth 149 to 212.
  const Family families[] = {
      {"macro", "Macro", 5, 128, 0.5f, VisualControlKind::Knob, SlotGroup::Macro},
      {"toggle", "Toggle", 133, 8, 0.0f, VisualControlKind::Toggle, SlotGroup::Toggle},
      {"selector", "Selector", 141, 8, 0.0f, VisualControlKind::Selector, SlotGroup::Selector},
      {"depth", "Depth", 149, 64, 0.5f, VisualControlKind::Knob, SlotGroup::Depth},
  };
  // Stops the test early on a wrong size, because the loops below index rows up to 212.
  ASSERT_EQ(SLOTS.size(), 213u);
  unsigned covered = 5;  // the five shell rows are checked in SelectedRows
  for (const Family& f : families) {
    for (unsigned k = 1; k <= f.count; ++k) {
      char name[32];
      char label[32];
      // The name pads to at least two digits and the label does not pad: 1 gives `macro_01` and
      // `Macro 1`, while 100 gives `macro_100` and `Macro 100`.
      std::snprintf(name, sizeof name, "%s_%02u", f.prefix, k);
      std::snprintf(label, sizeof label, "%s %u", f.word, k);
      // Members count from 1, hence the minus one: depth 64 is 149 + 64 - 1 = 212, the last row.
      const unsigned value = f.first + k - 1;
      SCOPED_TRACE(name);
      const SlotSpec& row = SLOTS.at(value);
      EXPECT_EQ(static_cast<unsigned>(row.slot), value);
      EXPECT_EQ(row.name, name);
      EXPECT_EQ(row.label, label);
      EXPECT_EQ(row.default_value, f.default_value);
      EXPECT_EQ(row.kind, f.kind);
      EXPECT_EQ(row.group, f.group);
      ++covered;
    }
  }
  // 5 + 128 + 8 + 8 + 64 = 213, so a row added outside the listed families makes this fail.
  EXPECT_EQ(covered, SLOTS.size());

  // A repeated name would collapse in the set and make it smaller than the table; with two rows of
  // one name, a lookup by name could return only one of the slots.
  std::set<std::string_view> names;
  for (const SlotSpec& row : SLOTS) names.insert(row.name);
  EXPECT_EQ(names.size(), SLOTS.size());
  // Led exists as a control kind, but no host slot may use it.
  for (const SlotSpec& row : SLOTS) EXPECT_NE(row.kind, VisualControlKind::Led) << row.name;
}

TEST(HostSlotTable, SlotSpecAndNameLookupInvertEachOther) {
  // Goes by number rather than by row, so it also shows that each value below HOST_SLOT_COUNT has
  // a row and that the row names the same slot.
  for (unsigned v = 0; v < HOST_SLOT_COUNT; ++v) {
    const auto slot = static_cast<HostSlot>(v);
    const SlotSpec& row = slot_spec(slot);
    EXPECT_EQ(row.slot, slot);
    EXPECT_EQ(host_slot_from_wire(row.name), std::optional<HostSlot>(slot)) << row.name;
  }
}

TEST(HostSlotTableDeathTest, ValueWithoutRowStops) {
  // 213 is the first value past the last row, 212. The call runs in a child process, which must
  // die and print the quoted text; the cast to void only discards the result.
  EXPECT_DEATH((void)slot_spec(static_cast<HostSlot>(213)), "every HostSlot has a SLOTS row");
}

TEST(HostSlotFromWire, TrimsWhiteSpaceOnlyAndComparesExactly) {
  // An empty expected value means that the lookup must find no slot.
  struct Case {
    std::string text;
    std::optional<HostSlot> expected;
  };
  // Only the ends are trimmed, so a space inside a name still fails. U+00A0 is the two bytes C2 A0
  // in UTF-8, which is why a lone A0 in front or a lone C2 behind counts as broken text and stays.
  // The hex escapes end where they should because the next letter, `m`, is not a hex digit; a name
  // starting with a to f would be swallowed into the escape.
  const Case cases[] = {
      {"macro_01", HostSlot::Macro01},
      {" macro_01\n", HostSlot::Macro01},
      {"\t\r\n\v\f macro_01 \t", HostSlot::Macro01},
      {" mix", HostSlot::Mix},
      {"\u00A0macro_01", HostSlot::Macro01},  // no-break space
      {"macro_01\u00A0", HostSlot::Macro01},
      {"\u3000mix\u2029", HostSlot::Mix},  // ideographic space, paragraph separator
      {"\u0085\u1680\u2000width\u200A\u202F\u205F", HostSlot::Width},
      {"macro_128", HostSlot::Macro128},
      {"depth_64", HostSlot::Depth64},
      // Not white space: zero-width space, word joiner, byte order mark, Mongolian vowel
      // separator, ASCII file separator.
      {"\u200Bmacro_01", std::nullopt},
      {"macro_01\u200B", std::nullopt},
      {"\u2060macro_01", std::nullopt},
      {"\uFEFFmacro_01", std::nullopt},
      {"\u180Emacro_01", std::nullopt},
      {"\x1Cmacro_01", std::nullopt},
      // Broken UTF-8 next to a name is not trimmed.
      {"\xA0macro_01", std::nullopt},
      {"macro_01\xC2", std::nullopt},
      {"macro_01\xE2\x80", std::nullopt},
      // Exact, case-sensitive, no padding rules of its own.
      {"MACRO_01", std::nullopt},
      {"Macro_01", std::nullopt},
      {"macro_1", std::nullopt},
      {"macro_001", std::nullopt},
      {"macro_129", std::nullopt},
      {"macro_1280", std::nullopt},
      {"toggle_09", std::nullopt},
      {"depth_65", std::nullopt},
      {"macro _01", std::nullopt},
      {"mix\u00A0\u200Bmix", std::nullopt},
      {"", std::nullopt},
      {" \u00A0\n", std::nullopt},
  };
  for (const Case& c : cases) {
    // The quotes in the failure text show where the input starts and ends, as many of these
    // characters are invisible.
    EXPECT_EQ(host_slot_from_wire(c.text), c.expected) << '"' << c.text << '"';
  }
}

// Every White_Space code point, alone and on both sides.
TEST(HostSlotFromWire, EveryWhiteSpaceCodePointIsTrimmed) {
  // These 25 entries include the two-byte and three-byte UTF-8 forms, so trimming has to work by
  // code point and not by byte.
  const std::vector<std::string> white_space = {
      "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
      "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
      "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
  };
  for (std::size_t i = 0; i < white_space.size(); ++i) {
    const std::string& ws = white_space[i];
    // Traces the index, since the character itself would print as blank space.
    SCOPED_TRACE(i);
    EXPECT_EQ(host_slot_from_wire(ws + "selector_03" + ws), HostSlot::Selector03);
    // Two in a row show that trimming repeats until a different character comes, instead of
    // removing just one.
    EXPECT_EQ(host_slot_from_wire(ws + ws + "toggle_02"), HostSlot::Toggle02);
  }
}

// ---- JSON form ------------------------------------------------------------------------------

namespace json = tovix::json;

// The unknown-variant message, spelled out here from the table: every name in table order.
std::string unknown_slot_message(const std::string& name) {
  // The name goes in exactly as given, without trimming or escaping. For `MIX` the text starts:
  // unknown variant `MIX`, expected one of `bypass`, `input_gain_db`.
  std::string message = "unknown variant `" + name + "`, expected one of ";
  for (std::size_t i = 0; i < SLOTS.size(); ++i) {
    if (i > 0) message += ", ";
    message += "`" + std::string(SLOTS[i].name) + "`";
  }
  return message;
}

TEST(HostSlotJson, WritesTheNameAndReadsItBack) {
  for (const SlotSpec& row : SLOTS) {
    // Plain quotes are enough to make valid JSON here, because slot names hold only lower-case
    // letters, digits and underscores and need no escapes.
    const std::string quoted = "\"" + std::string(row.name) + "\"";
    EXPECT_EQ(json::to_text(row.slot), quoted);
    EXPECT_EQ(json::to_value(row.slot), json::Json(row.name));
    // Comparing the result directly with a slot is sound even on failure: a result that holds an
    // error is unequal to any slot, so the check fails without reading a missing value.
    EXPECT_EQ(json::from_text<HostSlot>(quoted), row.slot) << row.name;
    EXPECT_EQ(json::from_value<HostSlot>(json::Json(row.name)), row.slot) << row.name;
    // A slot may also be written as an object with the name as its single key and null as the
    // value; writing always uses the plain string.
    const json::Json unit_object{{std::string(row.name), nullptr}};
    EXPECT_EQ(json::from_value<HostSlot>(unit_object), row.slot) << row.name;
  }
}

TEST(HostSlotJson, ReadsParsedValues) {
  // Either slot is set and message stays unused, or slot is empty and message must match in full.
  struct Case {
    json::Json value;
    std::optional<HostSlot> slot;  // empty: rejected with `message`
    std::string message;
  };
  // An object is checked in steps: it must have exactly one key, the key must be a slot name, and
  // the value must be null. So `{}` and a two-key object fail on the count, `bogus` on the name,
  // and `{"width": 0}` on the value, each with its own message. The text " mix" is rejected here
  // although host_slot_from_wire accepts it.
  const Case cases[] = {
      {"width", HostSlot::Width, ""},
      {json::Json{{"width", nullptr}}, HostSlot::Width, ""},
      {json::Json{{"mix", nullptr}}, HostSlot::Mix, ""},
      // No trimming, case folding, aliases or numbers.
      {" mix", std::nullopt, unknown_slot_message(" mix")},
      {"MIX", std::nullopt, unknown_slot_message("MIX")},
      {"macro_1", std::nullopt, unknown_slot_message("macro_1")},
      {"", std::nullopt, unknown_slot_message("")},
      {json::Json{{"bogus", nullptr}}, std::nullopt, unknown_slot_message("bogus")},
      {5, std::nullopt, "invalid type: integer `5`, expected string or map"},
      {-3, std::nullopt, "invalid type: integer `-3`, expected string or map"},
      {1.5, std::nullopt, "invalid type: floating point `1.5`, expected string or map"},
      {true, std::nullopt, "invalid type: boolean `true`, expected string or map"},
      {nullptr, std::nullopt, "invalid type: null, expected string or map"},
      {json::Json::array({"mix"}), std::nullopt, "invalid type: sequence, expected string or map"},
      {json::Json::object(), std::nullopt, "invalid value: map, expected map with a single key"},
      {json::Json{{"mix", nullptr}, {"width", nullptr}}, std::nullopt,
       "invalid value: map, expected map with a single key"},
      {json::Json{{"width", 0}}, std::nullopt, "invalid type: integer `0`, expected unit"},
      {json::Json{{"width", "x"}}, std::nullopt, "invalid type: string \"x\", expected unit"},
      {json::Json{{"width", json::Json::array()}}, std::nullopt,
       "invalid type: sequence, expected unit"},
      {json::Json{{"width", false}}, std::nullopt, "invalid type: boolean `false`, expected unit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    const auto slot = json::from_value<HostSlot>(c.value);
    if (c.slot) {
      // The streamed part is evaluated only when the assertion fails, so error() is read only when
      // there is an error.
      ASSERT_TRUE(slot.has_value()) << slot.error().message_with_position();
      EXPECT_EQ(*slot, *c.slot);
    } else {
      ASSERT_FALSE(slot.has_value());
      EXPECT_EQ(slot.error().message_with_position(), c.message);  // no position for a parsed value
    }
  }
}

TEST(HostSlotJson, ReadsText) {
  // Like the case type for parsed values, but the input is raw JSON text, so syntax errors can be
  // covered as well.
  struct Case {
    std::string text;
    std::optional<HostSlot> slot;  // empty: rejected with `message`
    std::string message;           // without the position
  };
  // Reading text reports some inputs differently from reading a parsed value: `5`, `null`, an
  // array, `{}` and a two-key object all give "expected value" here instead of an invalid type or
  // an invalid value. A wrong value under a known name, as in `{"width": 0}`, gives the same
  // message both ways. Input that ends early has a message of its own, depending on whether a
  // value or the rest of the object was due.
  const Case cases[] = {
      {" \t\"width\"\r\n", HostSlot::Width, ""},
      {"{ \"width\" : null }", HostSlot::Width, ""},
      {"\"\\u006dix\"", HostSlot::Mix, ""},  // escapes are decoded first
      {"\" mix\"", std::nullopt, unknown_slot_message(" mix")},
      {"{\"bogus\": null}", std::nullopt, unknown_slot_message("bogus")},
      {"{\"width\": 0}", std::nullopt, "invalid type: integer `0`, expected unit"},
      {"{\"width\": {}}", std::nullopt, "invalid type: map, expected unit"},
      {"5", std::nullopt, "expected value"},
      {"null", std::nullopt, "expected value"},
      {"[\"mix\"]", std::nullopt, "expected value"},
      {"{}", std::nullopt, "expected value"},
      {"{\"mix\": null, \"width\": null}", std::nullopt, "expected value"},
      {"{1: null}", std::nullopt, "key must be a string"},
      {"{\"mix\" null}", std::nullopt, "expected `:`"},
      {"{\"mix\": nul}", std::nullopt, "expected ident"},
      {"{\"mix\": nil}", std::nullopt, "expected ident"},
      {"", std::nullopt, "EOF while parsing a value"},
      {"{\"mix\":", std::nullopt, "EOF while parsing a value"},
      {"{\"mix\"", std::nullopt, "EOF while parsing an object"},
      {"{\"mix\": null", std::nullopt, "EOF while parsing an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto slot = json::from_text<HostSlot>(c.text);
    if (c.slot) {
      ASSERT_TRUE(slot.has_value()) << slot.error().message_with_position();
      EXPECT_EQ(*slot, *c.slot);
    } else {
      ASSERT_FALSE(slot.has_value());
      // The bare message leaves the position out; the next line requires that one is present, and
      // TextErrorsCarryTheirPosition checks its numbers.
      EXPECT_EQ(slot.error().bare_message(), c.message);
      EXPECT_TRUE(slot.error().position().has_value());
    }
  }
}

TEST(HostSlotJson, TextErrorsCarryTheirPosition) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"5", "expected value at line 1 column 1"},
      {"\n\n  {\"width\": 0}", "invalid type: integer `0`, expected unit at line 3 column 13"},
      {"{\"mix\" null}", "expected `:` at line 1 column 8"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    const auto slot = json::from_text<HostSlot>(c.text);
    ASSERT_FALSE(slot.has_value()) << c.text;
    EXPECT_EQ(slot.error().message_with_position(), c.message);
  }
}

// The exact schema: the names other than "width" in one string enumeration, "width" apart with
// its own description; together exactly the 213 names.
TEST(HostSlotJson, Schema) {
  // Filled in table order, because array comparison depends on order; a reordered table changes
  // the expected schema along with it.
  json::Json names = json::Json::array();
  for (const SlotSpec& row : SLOTS) {
    if (row.slot != HostSlot::Width) names.push_back(row.name);
  }
  // 213 rows less `width`; this guards the expected value itself before it is compared.
  ASSERT_EQ(names.size(), 212u);
  // The descriptions are compared character by character, so rewording them where the schema is
  // made means rewording them here.
  const json::Json expected{
      {"description",
       "A host automation parameter slot (macro / bypass / mix / \u2026). Serialises as a "
       "snake_case string; the `SLOTS` table below is the source of truth."},
      {"oneOf", json::Json::array({
                    json::Json{{"type", "string"}, {"enum", names}},
                    json::Json{{"description",
                                "Effect output-stage stereo width (1.0 = neutral, 0 = mono, >1 = "
                                "wider)."},
                               {"type", "string"},
                               {"enum", json::Json::array({"width"})}},
                })},
  };
  // This form stands alone, with the schema written out in place.
  EXPECT_EQ(json::input_schema<HostSlot>(), expected);

  // The second form is for use inside a larger schema: asking for the slot's use records the full
  // schema in gen and returns only a reference to it.
  json::SchemaGen gen;
  const json::Json use = json::schema_use<HostSlot>(gen);
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(use, (json::Json{{"$ref", "#/definitions/HostSlot"}}));
  EXPECT_EQ(gen.definitions().at("HostSlot"), expected);
}

}  // namespace
}  // namespace tovix::wire
