/*
 * Tests the text form of a slot and target pair: parsing, the typed errors with their messages,
 * writing, use as a hash key, and JSON. The parsing tests come first and fix the rules; the JSON
 * tests then check that the same rules and messages come through the JSON reader, with a position
 * added for text input. A small record type with its own JSON description stands in for an
 * enclosing type, to show where an error is placed and how the schema is referred to or written
 * out in place.
 */
#include "tovix/wire/slot_wire.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "tovix/json/json.hpp"

namespace tovix::wire {
namespace {

// A record of the shape other components declare: a slot, an optional slot and a wire.
struct Binding {
  // The braces give the field a defined starting value when a Binding is created without one.
  HostSlot slot{};
  std::optional<HostSlot> plan_slot;
  SlotWire param{};
};

}  // namespace
}  // namespace tovix::wire

// The specialization belongs to tovix::json, so the test namespaces are closed above and opened
// again below. It has to come before the first JSON call on Binding, which would otherwise use the
// general template.
template <>
struct tovix::json::Describe<tovix::wire::Binding> {
  // Returns a reference to a static, so the one description is built on first use and lives until
  // the program ends.
  static const Descriptor<tovix::wire::Binding>& get() {
    using tovix::wire::Binding;
    // The strings are the keys used in JSON; the tests below read and look up these exact names.
    static const auto d = Record<Binding>("Binding", {
                                                         field("slot", &Binding::slot),
                                                         field("plan_slot", &Binding::plan_slot),
                                                         field("param", &Binding::param),
                                                     });
    return d;
  }
};

namespace tovix::wire {
namespace {

TEST(SlotWireParse, AcceptedTexts) {
  // Here text is the input and key the normal form, which may differ from it.
  struct Case {
    std::string text;
    HostSlot slot;
    unsigned target;
    std::string key;  // the text form written back
  };
  // Spaces around the slot name are accepted because the slot lookup trims its part; the target
  // part gets no trimming. A plus sign and leading zeros are read but not written back, so `__t+7`
  // and `__t007` both become `__t7`. The length of the digits is not limited, only their value:
  // `0255` runs through 0, 2, 25 and 255 and passes.
  const Case cases[] = {
      {"macro_01__t0", HostSlot::Macro01, 0, "macro_01__t0"},
      {"depth_12__t3", HostSlot::Depth12, 3, "depth_12__t3"},
      {"input_gain_db__t255", HostSlot::InputGainDb, 255, "input_gain_db__t255"},
      {"macro_128__t10", HostSlot::Macro128, 10, "macro_128__t10"},
      {"  macro_01 __t7", HostSlot::Macro01, 7, "macro_01__t7"},
      {"\u00A0macro_01\u3000__t1", HostSlot::Macro01, 1, "macro_01__t1"},
      {"\nmix\n__t2", HostSlot::Mix, 2, "mix__t2"},
      {"macro_01__t+7", HostSlot::Macro01, 7, "macro_01__t7"},
      {"macro_01__t007", HostSlot::Macro01, 7, "macro_01__t7"},
      {"width__t00", HostSlot::Width, 0, "width__t0"},
      {"toggle_08__t0255", HostSlot::Toggle08, 255, "toggle_08__t255"},
      {"selector_02__t+000", HostSlot::Selector02, 0, "selector_02__t0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto wire = SlotWire::parse(c.text);
    ASSERT_TRUE(wire.has_value()) << wire.error().message();
    EXPECT_EQ(wire->slot, c.slot);
    EXPECT_EQ(wire->target, c.target);
    // Written from the parsed fields, not from the input, so the variants above end in one form.
    EXPECT_EQ(wire->to_key(), c.key);
  }
}

TEST(SlotWireParse, RejectedTextsKeepTheirPieces) {
  using Missing = BadSlotWire::MissingTarget;
  using Unknown = BadSlotWire::UnknownSlot;
  using NonNumeric = BadSlotWire::NonNumericTarget;
  // The expected error holds both the kind of failure and the pieces of text it must carry.
  struct Case {
    std::string text;
    BadSlotWire expected;
  };
  // The split is at the last `__t`: in `macro_01___t0` the third underscore belongs to the
  // separator, which leaves `macro_01_` as an unknown slot. `256` and the twenty nines both fail
  // at their third digit, when the value first passes 255, so long input cannot wrap round to a
  // valid target. An empty slot part is an unknown slot, and an empty target part is a non-numeric
  // target.
  const Case cases[] = {
      {"macro_01", {Missing{"macro_01"}}},
      {"", {Missing{""}}},
      {"macro_01_t0", {Missing{"macro_01_t0"}}},
      {"macro_01__T0", {Missing{"macro_01__T0"}}},
      {"__t0", {Unknown{"__t0", ""}}},
      {"bogus__tx", {Unknown{"bogus__tx", "bogus"}}},  // the slot is looked up first
      {"Macro_01__t0", {Unknown{"Macro_01__t0", "Macro_01"}}},
      {"macro_01__t1__t2", {Unknown{"macro_01__t1__t2", "macro_01__t1"}}},
      {"macro_01___t0", {Unknown{"macro_01___t0", "macro_01_"}}},
      {"\u200Bmacro_01__t0", {Unknown{"\u200Bmacro_01__t0", "\u200Bmacro_01"}}},
      {" bogus __t0", {Unknown{" bogus __t0", " bogus "}}},  // reported untrimmed
      {"macro_01__t", {NonNumeric{"macro_01__t", ""}}},
      {"macro_01__t 7", {NonNumeric{"macro_01__t 7", " 7"}}},
      {"macro_01__t7 ", {NonNumeric{"macro_01__t7 ", "7 "}}},
      {"macro_01__t\u00A07", {NonNumeric{"macro_01__t\u00A07", "\u00A07"}}},
      {"macro_01__t+", {NonNumeric{"macro_01__t+", "+"}}},
      {"macro_01__t-", {NonNumeric{"macro_01__t-", "-"}}},
      {"macro_01__t-0", {NonNumeric{"macro_01__t-0", "-0"}}},
      {"macro_01__t++7", {NonNumeric{"macro_01__t++7", "++7"}}},
      {"macro_01__t256", {NonNumeric{"macro_01__t256", "256"}}},
      {"macro_01__t1000", {NonNumeric{"macro_01__t1000", "1000"}}},
      {"macro_01__t99999999999999999999",
       {NonNumeric{"macro_01__t99999999999999999999", "99999999999999999999"}}},
      {"macro_01__t0x1", {NonNumeric{"macro_01__t0x1", "0x1"}}},
      {"macro_01__t1.0", {NonNumeric{"macro_01__t1.0", "1.0"}}},
      {"macro_01__t\uFF17", {NonNumeric{"macro_01__t\uFF17", "\uFF17"}}},  // fullwidth seven
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto wire = SlotWire::parse(c.text);
    // to_key runs only if the assertion fails, which is exactly when a wire is there to print.
    ASSERT_FALSE(wire.has_value()) << wire->to_key();
    // Equality covers the kind of error as well as its pieces, so the right text under the wrong
    // kind still fails.
    EXPECT_EQ(wire.error(), c.expected) << wire.error().message();
    // wire() gives back the full input whichever kind of error it is.
    EXPECT_EQ(wire.error().wire(), c.text);
  }
}

TEST(SlotWireParse, ErrorMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The last text is built with an explicit length of 8, six characters of `mix__t` plus a
  // carriage return and a zero byte, because a plain C string would end before the zero. Its
  // target part is those two control characters, shown as escapes in the message.
  const Case cases[] = {
      {"macro_01", "slot wire \"macro_01\" is missing a `__t<n>` target suffix"},
      {"", "slot wire \"\" is missing a `__t<n>` target suffix"},
      {"bogus__tx", "slot wire \"bogus__tx\" has unknown host slot \"bogus\""},
      {"__t0", "slot wire \"__t0\" has unknown host slot \"\""},
      {"macro_01__t256", "slot wire \"macro_01__t256\" has non-numeric target \"256\""},
      {"macro_01__t", "slot wire \"macro_01__t\" has non-numeric target \"\""},
      // Fields are written in debug quotes.
      {"a\"b\\c", "slot wire \"a\\\"b\\\\c\" is missing a `__t<n>` target suffix"},
      {"\tx\n__t0", "slot wire \"\\tx\\n__t0\" has unknown host slot \"\\tx\\n\""},
      {std::string("mix__t\r\0", 8),
       "slot wire \"mix__t\\r\\0\" has non-numeric target \"\\r\\0\""},
  };
  for (const Case& c : cases) {
    // Traces the message rather than the text, since one of the texts contains a zero byte.
    SCOPED_TRACE(c.message);
    const auto wire = SlotWire::parse(c.text);
    ASSERT_FALSE(wire.has_value());
    EXPECT_EQ(wire.error().message(), c.message);
    // to_string and the stream operator must give the same words as message().
    EXPECT_EQ(to_string(wire.error()), c.message);
    std::ostringstream shown;
    shown << wire.error();
    EXPECT_EQ(shown.str(), c.message);
  }
}

// Writing then reading gives the same wire for every slot, at the digit-count borders.
TEST(SlotWireText, RoundTripsEverySlot) {
  // Each pair of neighbours stands on a border: 9 and 10, 99 and 100 change the number of digits,
  // and 255 is the largest target. With 213 slots this makes 1704 wires.
  const unsigned targets[] = {0, 1, 9, 10, 99, 100, 254, 255};
  for (unsigned v = 0; v < HOST_SLOT_COUNT; ++v) {
    for (unsigned t : targets) {
      // The casts are needed because brace initialization rejects narrowing from an unsigned
      // variable.
      const SlotWire wire{static_cast<HostSlot>(v), static_cast<std::uint8_t>(t)};
      const std::string key = wire.to_key();
      // The expected key is put together here without to_key, so an error shared by writing and
      // reading cannot cancel itself out.
      EXPECT_EQ(key, std::string(slot_spec(wire.slot).name) + "__t" + std::to_string(t));
      const auto back = SlotWire::parse(key);
      ASSERT_TRUE(back.has_value()) << key;
      EXPECT_EQ(*back, wire) << key;
    }
  }
}

TEST(SlotWireText, DisplayWritesTheTextForm) {
  // A target other than 0 shows that it is written as a number, not as the character with that
  // code.
  const SlotWire wire{HostSlot::OutputGainDb, 42};
  EXPECT_EQ(to_string(wire), "output_gain_db__t42");
  std::ostringstream shown;
  shown << wire;
  EXPECT_EQ(shown.str(), "output_gain_db__t42");
}

// Equal wires written differently land on one key; wires that differ in either field do not.
TEST(SlotWireHash, ServesAsMapKey) {
  std::unordered_map<SlotWire, int> cells;
  // The results are dereferenced without a check, so the texts in this test must be valid ones.
  cells[*SlotWire::parse("macro_01__t7")] = 1;
  // Adds to the cell made on the previous line, giving 1 + 10 = 11; if the two texts gave
  // different keys, there would be four cells and the first would still hold 1.
  cells[*SlotWire::parse(" macro_01__t007")] += 10;
  cells[*SlotWire::parse("macro_01__t8")] = 2;
  cells[*SlotWire::parse("macro_02__t7")] = 3;
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells.at(SlotWire{HostSlot::Macro01, 7}), 11);

  // Every possible wire goes in once, 213 * 256 = 54528 in all. A set tells its members apart by
  // equality, so hash collisions alone would not change the size.
  std::unordered_set<SlotWire> all;
  for (unsigned v = 0; v < HOST_SLOT_COUNT; ++v) {
    for (unsigned t = 0; t < 256; ++t) {
      all.insert(SlotWire{static_cast<HostSlot>(v), static_cast<std::uint8_t>(t)});
    }
  }
  EXPECT_EQ(all.size(), HOST_SLOT_COUNT * 256);
}

// ---- JSON form ------------------------------------------------------------------------------

namespace json = tovix::json;

TEST(SlotWireJson, WritesTheTextForm) {
  const SlotWire wire{HostSlot::Depth12, 3};
  EXPECT_EQ(json::to_text(wire), "\"depth_12__t3\"");
  EXPECT_EQ(json::to_value(wire), json::Json("depth_12__t3"));
  // Compares the result object with the wire directly; a failed read would be unequal and fail the
  // check.
  EXPECT_EQ(json::from_text<SlotWire>(json::to_text(wire)), wire);
}

// The same rules hold for parsed values, for buffered content and for text.
TEST(SlotWireJson, ReadsOnlyStringsThroughTheParser) {
  // An empty wire marks a rejected value; for accepted ones the message is not used.
  struct Case {
    json::Json value;
    std::optional<SlotWire> wire;  // empty: rejected with `message`
    std::string message;
  };
  // Unlike a slot, a wire has no object form: a map with the wire as its key is a type error, as
  // are arrays and numbers. A string of any content reaches the parser, and the parser's message
  // is passed on unchanged.
  const Case cases[] = {
      {"macro_01__t0", SlotWire{HostSlot::Macro01, 0}, ""},
      {" macro_01 __t007", SlotWire{HostSlot::Macro01, 7}, ""},  // the parser's own trimming only
      {"", std::nullopt, "slot wire \"\" is missing a `__t<n>` target suffix"},
      {"bogus__tx", std::nullopt, "slot wire \"bogus__tx\" has unknown host slot \"bogus\""},
      {"macro_01__t 1", std::nullopt, "slot wire \"macro_01__t 1\" has non-numeric target \" 1\""},
      {"macro_01__t256", std::nullopt,
       "slot wire \"macro_01__t256\" has non-numeric target \"256\""},
      {5, std::nullopt, "invalid type: integer `5`, expected a string"},
      {-1, std::nullopt, "invalid type: integer `-1`, expected a string"},
      {0.5, std::nullopt, "invalid type: floating point `0.5`, expected a string"},
      {true, std::nullopt, "invalid type: boolean `true`, expected a string"},
      {nullptr, std::nullopt, "invalid type: null, expected a string"},
      {json::Json::array({"macro_01__t0"}), std::nullopt,
       "invalid type: sequence, expected a string"},
      {json::Json{{"macro_01__t0", nullptr}}, std::nullopt, "invalid type: map, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    // Each case is read four times: as a parsed value and as text, in direct and in buffered mode.
    // The text comes from dumping the same value, so the outcomes can be compared.
    for (const bool buffered : {false, true}) {
      const auto from_value = json::from_value<SlotWire>(c.value, json::ReadOptions{.mode = buffered ? json::ReadMode::buffered : json::ReadMode::direct});
      const auto from_text = json::from_text<SlotWire>(c.value.dump(), json::ReadOptions{.mode = buffered ? json::ReadMode::buffered : json::ReadMode::direct});
      if (c.wire) {
        ASSERT_TRUE(from_value.has_value()) << from_value.error().message_with_position();
        ASSERT_TRUE(from_text.has_value()) << from_text.error().message_with_position();
        EXPECT_EQ(*from_value, *c.wire);
        EXPECT_EQ(*from_text, *c.wire);
      } else {
        ASSERT_FALSE(from_value.has_value());
        ASSERT_FALSE(from_text.has_value());
        EXPECT_EQ(from_value.error().message_with_position(), c.message);
        // The text error has a position as well, so the comparison leaves it out and the next line
        // checks that it exists.
        EXPECT_EQ(from_text.error().bare_message(), c.message);
        EXPECT_TRUE(from_text.error().position().has_value());
      }
    }
  }
}

TEST(SlotWireJson, TextErrorsCarryTheirPosition) {
  struct Case {
    std::string text;
    std::string message;
  };
  // An error from the parser is placed at the closing quote, once the whole string has been read:
  // column 2 for an empty string. In the second case the space and the opening quote take columns
  // 1 and 2 and the nine characters run to 11, so the quote is at 12. The last case counts the
  // escape as the two characters it takes in the source, which puts the quote at 15.
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"\"\"", "slot wire \"\" is missing a `__t<n>` target suffix at line 1 column 2"},
      {"\n \"bogus__tx\"",
       "slot wire \"bogus__tx\" has unknown host slot \"bogus\" at line 2 column 12"},
      // Escapes are decoded before the parser sees the text; the message shows the decoded text.
      {"\"macro_01__t\\t\"",
       "slot wire \"macro_01__t\\t\" has non-numeric target \"\\t\" at line 1 column 15"},
  };
  for (const Case& c : cases) {
    const auto wire = json::from_text<SlotWire>(c.text);
    ASSERT_FALSE(wire.has_value()) << c.text;
    EXPECT_EQ(wire.error().message_with_position(), c.message);
  }
  EXPECT_EQ(json::from_text<SlotWire>("\"macro\\u005f01\\u005f_t3\""),
            (SlotWire{HostSlot::Macro01, 3}));
}

// A bad wire inside a record rejects the whole record, with the parser's message placed at the
// wire's value.
TEST(SlotWireJson, BadWireRejectsTheEnclosingRecord) {
  // The optional slot uses the object form on purpose, to show that both ways of writing a slot
  // work inside a record.
  const auto ok = json::from_text<Binding>(
      R"({"slot": "macro_02", "plan_slot": {"toggle_01": null}, "param": "macro_02__t4"})");
  ASSERT_TRUE(ok.has_value()) << ok.error().message_with_position();
  EXPECT_EQ(ok->slot, HostSlot::Macro02);
  EXPECT_EQ(ok->plan_slot, HostSlot::Toggle01);
  EXPECT_EQ(ok->param, (SlotWire{HostSlot::Macro02, 4}));

  // Column 35 is the closing quote of the param value: its opening quote is at 26 and its eight
  // characters fill 27 to 34.
  const auto bad = json::from_text<Binding>(R"({"slot": "mix", "param": "mix__t-1"})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message_with_position(),
            "slot wire \"mix__t-1\" has non-numeric target \"-1\" at line 1 column 35");

  // The same kind of failure from a parsed value has no source text behind it, so the message ends
  // without a position.
  const auto bad_value =
      json::from_value<Binding>(json::Json{{"slot", "mix"}, {"param", "mix__t"}});
  ASSERT_FALSE(bad_value.has_value());
  EXPECT_EQ(bad_value.error().message_with_position(), "slot wire \"mix__t\" has non-numeric target \"\"");
}

TEST(SlotWireJson, SchemaAndItsPlacement) {
  // The schema is looser than the parser: it rules out the empty string, but a text such as
  // `macro_01` satisfies it and is rejected only on reading.
  const json::Json wire_schema{{"type", "string"}, {"minLength", 1}};
  EXPECT_EQ(json::input_schema<SlotWire>(), wire_schema);

  // The document schema names each type once; every use refers to it, an optional slot is the
  // slot's schema or null.
  const json::Json doc = json::document_schema<Binding>();
  // A reference into doc, as is plan below, so both depend on doc staying alive and unchanged.
  const json::Json& props = doc.at("properties");
  EXPECT_EQ(props.at("slot"), (json::Json{{"$ref", "#/definitions/HostSlot"}}));
  EXPECT_EQ(props.at("param"), (json::Json{{"$ref", "#/definitions/SlotWire"}}));
  const json::Json& plan = props.at("plan_slot");
  // Stops here with the schema printed if the shape is different, before the lookups below rely on
  // it.
  ASSERT_TRUE(plan.contains("anyOf")) << plan.dump();
  EXPECT_EQ(plan.at("anyOf").at(0), (json::Json{{"$ref", "#/definitions/HostSlot"}}));
  EXPECT_EQ(plan.at("anyOf").at(1), (json::Json{{"type", "null"}}));
  // The shared definitions must equal the stand-alone schemas, so a reference means the same as
  // the schema written out.
  EXPECT_EQ(doc.at("definitions").at("SlotWire"), wire_schema);
  EXPECT_EQ(doc.at("definitions").at("HostSlot"), json::input_schema<HostSlot>());

  // Inlined, every use carries the full schema.
  const json::Json tool = json::input_schema<Binding>();
  // With nothing referred to there is nothing to define, so the section must be absent and not
  // just empty.
  EXPECT_FALSE(tool.contains("definitions"));
  EXPECT_EQ(tool.at("properties").at("param"), wire_schema);
  EXPECT_EQ(tool.at("properties").at("slot"), json::input_schema<HostSlot>());
  EXPECT_EQ(tool.at("properties").at("plan_slot").at("anyOf").at(0),
            json::input_schema<HostSlot>());
}

}  // namespace
}  // namespace tovix::wire
