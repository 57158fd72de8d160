/*
 * Pins the JSON forms of OscSource and of the WavetableContent it can hold, in both directions,
 * and then how contents behave when rendered. Both types are tagged unions: a single-key object
 * names the variant and holds its payload, and a variant without payload may be a bare string.
 * Reads go through must_read, refusals through tables of input and expected message, and writes
 * are compared as exact text. The later tests follow a content through cycle_source into
 * render_bipolar_cycle, and check position dependence and the sharing of sample storage.
 */
#include "tovix/dsp_ir/osc_source.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "json_reading.hpp"
#include "tovix/json/json.hpp"

namespace tovix::dsp_ir {
namespace {

namespace json = tovix::json;
using testing::Case;

// These lists appear verbatim in the refusal messages, so the order of the names matters as much
// as their spelling.
constexpr std::string_view SOURCES = "one of `analog`, `wavetable`, `loaded`";
constexpr std::string_view CONTENTS = "one of `default`, `points`, `formula`, `recipe`, `table`";
constexpr std::string_view CYCLES = "one of `sine`, `saw`, `square`, `pulse`, `triangle`, `soft_saw`";

// Builds the message for an unlisted tag: "Saw" with CYCLES gives "unknown variant `Saw`, expected
// one of `sine`, `saw`, ..." and so on to the end of the list.
std::string unknown(std::string_view name, std::string_view list) {
  return "unknown variant `" + std::string(name) + "`, expected " + std::string(list);
}

TEST(OscSourceJson, ReadsEachVariant) {
  EXPECT_EQ(testing::must_read<OscSource>(R"({"analog": {"shape": "saw"}})"), OscSource::analog(BuiltinCycle::Saw));
  const OscSource soft = testing::must_read<OscSource>(R"({"analog": {"shape": "soft_saw"}})");
  // Pins the numeric value as well as the name: 5 is the place of soft_saw in CYCLES when counting
  // from 0.
  EXPECT_EQ(static_cast<int>(std::get<OscSource::Analog>(soft.data).shape), 5);
  // Unknown keys inside the record are skipped.
  EXPECT_EQ(testing::must_read<OscSource>(R"({"analog": {"shape": "pulse", "width": 0.3}})"),
            OscSource::analog(BuiltinCycle::Pulse));
  // A variant without payload can also be spelled as a single-key object holding null, here one
  // level down, in the shape field.
  EXPECT_EQ(testing::must_read<OscSource>(R"({"analog": {"shape": {"triangle": null}}})"),
            OscSource::analog(BuiltinCycle::Triangle));
  EXPECT_EQ(testing::must_read<OscSource>(R"({"wavetable": "default"})"),
            OscSource::wavetable(WavetableContent::default_content()));
  EXPECT_EQ(testing::must_read<OscSource>(R"({"wavetable": {"default": null}})"),
            OscSource::wavetable(WavetableContent::default_content()));
  // A point may be a two-number array. The third member, tension, then becomes 0.0.
  EXPECT_EQ(testing::must_read<OscSource>(R"({"wavetable": {"points": [[0, 0], [1, 1]]}})"),
            OscSource::wavetable(WavetableContent::points({{0.0, 0.0, 0.0}, {1.0, 1.0, 0.0}})));

  // The extra key "note" is skipped here too, beside the sample rather than inside it. The integer
  // rate reads as the floating-point 48000.0.
  const OscSource loaded = testing::must_read<OscSource>(R"({"loaded": {"sample": {"rate": 48000, "pcm16": ""}, "note": 1}})");
  const auto& sample = std::get<OscSource::Loaded>(loaded.data).sample;
  EXPECT_EQ(sample.size(), 0u);
  EXPECT_EQ(sample.rate(), 48000.0);
}

TEST(OscSourceJson, Refusals) {
  const std::string capital_saw = unknown("Saw", CYCLES);
  const std::string sine = unknown("sine", SOURCES);
  // A bare string passes the tag check first, so "analog" fails for its missing payload while
  // "sine", a cycle name and not a source name, fails as an unknown variant. An object needs
  // exactly one key: none and two give the same message, and with two the bad "loaded" payload is
  // not what gets reported.
  const Case cases[] = {
      {"\"analog\"", "invalid type: unit variant, expected struct variant"},
      {"\"loaded\"", "invalid type: unit variant, expected struct variant"},
      {"\"wavetable\"", "invalid type: unit variant, expected newtype variant"},
      {R"({"analog": {}})", "missing field `shape`"},
      {R"({"analog": null})", "invalid type: null, expected struct variant"},
      {R"({"analog": "saw"})", "invalid type: string \"saw\", expected struct variant"},
      {R"({"analog": {"shape": "Saw"}})", capital_saw},
      {R"({"analog": ["saw"]})", "invalid type: sequence, expected struct variant", ""},
      {R"({"analog": []})", "invalid type: sequence, expected struct variant",
       "invalid length 0, expected struct variant OscSource::Analog with 1 element"},
      {R"({"analog": ["saw", "sine"]})", "invalid type: sequence, expected struct variant",
       "invalid length 2, expected 1 element in sequence"},
      {R"({"loaded": []})", "invalid type: sequence, expected struct variant",
       "invalid length 0, expected struct variant OscSource::Loaded with 1 element"},
      {R"({"loaded": {}})", "missing field `sample`"},
      {R"({"loaded": {"sample": {"rate": 48000}}})", "missing field `pcm16`"},
      {R"({"wavetable": {"default": {}}})", "invalid type: map, expected unit", ""},
      {R"({"analog": {"shape": "sine"}, "loaded": {}})", "invalid value: map, expected map with a single key"},
      {R"({"analog": {"shape": "sine"}, "wavetable": "default"})", "invalid value: map, expected map with a single key"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"sine": {}})", sine},
      {"\"sine\"", sine},
      {"42", "invalid type: integer `42`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
  };
  testing::expect_outcomes<OscSource>(cases);
}

TEST(OscSourceJson, WritesTheTaggedForm) {
  EXPECT_EQ(json::to_text(OscSource::analog(BuiltinCycle::Triangle)), R"({"analog":{"shape":"triangle"}})");
  EXPECT_EQ(json::to_text(OscSource::wavetable(WavetableContent::default_content())), R"({"wavetable":"default"})");
  // The raw string needs the delimiter j because the formula's closing parenthesis is followed by
  // a quote, which would end a plain raw string early.
  EXPECT_EQ(json::to_text(OscSource::wavetable(WavetableContent::formula("sin(tau*phase)"))),
            R"j({"wavetable":{"formula":"sin(tau*phase)"}})j");
  const SampleBuffer sample = SampleBuffer::from_samples(std::vector<float>{0.5f}, 48000.0);
  // A whole-number rate is still written with a decimal point, 48000.0. No loop_region key
  // appears, since this buffer has no loop.
  EXPECT_EQ(json::to_text(OscSource::loaded(sample)), R"({"loaded":{"sample":{"pcm16":"AEA=","rate":48000.0}}})");
  // Samples and recipes are built as JSON values: their keys come sorted, also inside a source.
  // Drawn points are not: they keep the point's own order "x", "y", "tension".
  EXPECT_EQ(json::to_text(OscSource::wavetable(WavetableContent::points({{1.0, 0.5, 0.25}}))),
            R"({"wavetable":{"points":[{"x":1.0,"y":0.5,"tension":0.25}]}})");
  // Setting a loop adds the loop_region key. Sorting puts "end" before "start", although
  // SampleLoop{0, 1} gives the start first.
  EXPECT_EQ(json::to_text(OscSource::loaded(sample.with_loop(SampleLoop{0, 1}))),
            R"({"loaded":{"sample":{"loop_region":{"end":1,"start":0},"pcm16":"AEA=","rate":48000.0}}})");
  // The middle list is empty and leaves no key in the output, while the shape list has one entry
  // and is written. Sorting also puts "drive" ahead of "kind".
  const wavetable::Recipe recipe{wavetable::Base::Pulse{0.25}, {}, {wavetable::ShapeMod{wavetable::ShapeMod::Fold{0.5}}}};
  EXPECT_EQ(json::to_text(OscSource::wavetable(WavetableContent::recipe(recipe))),
            R"({"wavetable":{"recipe":{"base":{"kind":"pulse","width":0.25},"shape":[{"drive":0.5,"kind":"fold"}]}}})");
  // Every written form reads back.
  const OscSource all[] = {
      OscSource::analog(BuiltinCycle::SoftSaw),
      OscSource::wavetable(WavetableContent::points({{0.0, 0.2, 0.5}, {1.0, 0.8, 0.0}})),
      OscSource::wavetable(WavetableContent::table(*wavetable::TableRef::from_name("analog_saw"))),
      OscSource::loaded(sample),
  };
  // On failure the written JSON is printed, which shows which source did not survive the round
  // trip.
  for (const OscSource& s : all) EXPECT_EQ(testing::must_read<OscSource>(json::to_text(s)), s) << json::to_text(s);
}

TEST(WavetableContentJson, ReadsEachVariant) {
  EXPECT_EQ(testing::must_read<WavetableContent>("\"default\""), WavetableContent::default_content());
  EXPECT_EQ(testing::must_read<WavetableContent>(R"({"default": null})"), WavetableContent::default_content());
  // An empty list is a valid drawn cycle at this stage. What it sounds like is settled only at
  // rendering, where the fallback takes over.
  EXPECT_EQ(testing::must_read<WavetableContent>(R"({"points": []})"), WavetableContent::points({}));
  // A formula is kept as written, even one that does not parse.
  EXPECT_EQ(testing::must_read<WavetableContent>(R"({"formula": "sin(phase"})"), WavetableContent::formula("sin(phase"));
  EXPECT_EQ(testing::must_read<WavetableContent>(R"({"formula": ""})"), WavetableContent::formula(""));
  const WavetableContent table = testing::must_read<WavetableContent>(R"({"table": "analog_saw"})");
  EXPECT_EQ(std::get<wavetable::TableRef>(table.data).name(), "analog_saw");
  // Only the base is required in a recipe. Writing it back yields the base alone, so the omitted
  // lists stay omitted and are not filled in as empty arrays.
  const WavetableContent recipe = testing::must_read<WavetableContent>(R"({"recipe": {"base": {"kind": "square"}}})");
  ASSERT_TRUE(std::holds_alternative<wavetable::Recipe>(recipe.data));
  EXPECT_EQ(json::to_text(recipe), R"({"recipe":{"base":{"kind":"square"}}})");
}

TEST(WavetableContentJson, Refusals) {
  const std::string capital_default = unknown("Default", CONTENTS);
  // The payload of "default" can only be null, so even an empty object is refused. A table name is
  // resolved while reading, so an unknown one fails here, whereas a formula is stored without
  // being parsed. Errors from inside a payload come through unchanged, as with the point that has
  // x but no y.
  const Case cases[] = {
      {"\"points\"", "invalid type: unit variant, expected newtype variant"},
      {"\"formula\"", "invalid type: unit variant, expected newtype variant"},
      {"\"recipe\"", "invalid type: unit variant, expected newtype variant"},
      {"\"table\"", "invalid type: unit variant, expected newtype variant"},
      {R"({"default": 1})", "invalid type: integer `1`, expected unit"},
      {R"({"default": {}})", "invalid type: map, expected unit", ""},
      {R"({"points": {}})", "invalid type: map, expected a sequence"},
      {R"({"points": [{"x": 1}]})", "missing field `y`"},
      {R"({"formula": 3})", "invalid type: integer `3`, expected a string"},
      {R"({"table": 3})", "invalid type: integer `3`, expected a string"},
      {R"({"table": "no_such_table"})", "unknown factory table \"no_such_table\" — see list_wavetables for the catalog"},
      {R"({"recipe": 1})", "invalid type: integer `1`, expected struct Recipe"},
      // The single-key rule comes before either payload is looked at.
      {R"({"recipe": 1, "table": "no_such_table"})", "invalid value: map, expected map with a single key"},
      {R"({"Default": null})", capital_default},
      {"[]", "invalid type: sequence, expected string or map"},
  };
  testing::expect_outcomes<WavetableContent>(cases);
}

TEST(WavetableContentJson, WritesTheTaggedForm) {
  EXPECT_EQ(json::to_text(WavetableContent::default_content()), "\"default\"");
  EXPECT_EQ(json::to_text(WavetableContent::points({{1.0, 0.5, 0.0}})), R"({"points":[{"x":1.0,"y":0.5,"tension":0.0}]})");
  // The pretty style indents by two spaces per level and keeps the point order x, y, tension, just
  // as the compact style does.
  EXPECT_EQ(json::to_text(WavetableContent::points({{0.0, 1.0, 0.0}, {1.0, 0.0, -0.5}}), json::Style::Pretty),
            "{\n  \"points\": [\n    {\n      \"x\": 0.0,\n      \"y\": 1.0,\n      \"tension\": 0.0\n    },\n"
            "    {\n      \"x\": 1.0,\n      \"y\": 0.0,\n      \"tension\": -0.5\n    }\n  ]\n}");
  // A recipe inside a content is built as a JSON value and keeps its keys sorted.
  const wavetable::Recipe recipe{wavetable::Base::Pulse{0.25}, {}, {}};
  EXPECT_EQ(json::to_text(WavetableContent::recipe(recipe)), R"({"recipe":{"base":{"kind":"pulse","width":0.25}}})");
  EXPECT_EQ(json::to_text(WavetableContent::formula("phase")), R"({"formula":"phase"})");
  const auto table = wavetable::TableRef::from_name("analog_saw");
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(json::to_text(WavetableContent::table(*table)), R"({"table":"analog_saw"})");
  EXPECT_EQ(testing::read_direct<WavetableContent>(json::to_text(WavetableContent::table(*table))),
            WavetableContent::table(*table));
}

TEST(WavetableContent, CycleSourceNamesOnePart) {
  const std::vector<CurvePoint> pts{{0.0, 0.0, 0.0}, {1.0, 1.0, 0.0}};
  const auto table = *wavetable::TableRef::from_name("analog_saw");
  // The order matters: the checks after the loop pick contents by index, and the default content
  // must be the variant's alternative 0, with points as alternative 1.
  const WavetableContent contents[] = {
      WavetableContent::default_content(), WavetableContent::points(pts), WavetableContent::formula("phase"),
      WavetableContent::recipe(table.recipe()), WavetableContent::table(table)};
  for (const WavetableContent& c : contents) {
    // The result points into c instead of copying it, so c has to outlive s. The loop therefore
    // takes contents by reference, and s ends with each pass.
    const CycleSource s = c.cycle_source();
    EXPECT_EQ(s.fallback, BuiltinCycle::Sine);
    // Counts the parts that are set by adding up booleans. The default content sets none and
    // leaves the choice to the fallback; the other four set exactly one, so there is never a
    // question of which part wins.
    const int parts = (s.recipe != nullptr) + (s.table != nullptr) + s.formula.has_value() + s.points.has_value();
    EXPECT_EQ(parts, c.data.index() == 0 ? 0 : 1);
  }
  EXPECT_EQ(contents[1].cycle_source().points->data(), std::get<1>(contents[1].data).data());  // borrowed
  EXPECT_EQ(*contents[2].cycle_source().formula, "phase");
  // Equal addresses show that the recipe is borrowed from the content's variant, not copied.
  EXPECT_EQ(contents[3].cycle_source().recipe, &std::get<wavetable::Recipe>(contents[3].data));
  EXPECT_EQ(contents[4].cycle_source().table->name(), "analog_saw");

  // An empty drawn cycle renders the fallback sine.
  auto empty = render_bipolar_cycle(WavetableContent::points({}).cycle_source(), 8, 0.0);
  // Having no points is not a render error. The value must exist before the next line dereferences
  // it, hence the fatal assertion.
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, builtin_bipolar_cycle(BuiltinCycle::Sine, 8));
  // So does a formula that does not parse.
  auto unclosed = render_bipolar_cycle(WavetableContent::formula("sin(phase").cycle_source(), 8, 0.0);
  ASSERT_TRUE(unclosed.has_value());
  EXPECT_EQ(*unclosed, builtin_bipolar_cycle(BuiltinCycle::Sine, 8));
}

TEST(WavetableContent, PositionDependence) {
  // Reads a recipe from JSON text. A bad text records a failure and yields an empty recipe,
  // because a fatal gtest assertion cannot be used in a function that returns a value.
  auto recipe = [](std::string_view text) {
    auto r = json::from_value<wavetable::Recipe>(testing::parsed(text));
    EXPECT_TRUE(r.has_value()) << text;
    return r ? *r : wavetable::Recipe{};
  };
  struct Row {
    const char* what;
    WavetableContent content;
    bool expected;
  };
  // A content depends on position when its result can change with it: a formula that uses pos, or
  // a recipe with a from/to range such as the tilt going from 0 to -6. The broken formula mentions
  // pos yet counts as static, which fits its rendering as the fallback sine.
  const Row rows[] = {
      {"default", WavetableContent::default_content(), false},
      {"points", WavetableContent::points({{0.0, 0.0, 0.0}, {1.0, 1.0, 0.0}}), false},
      {"formula using pos", WavetableContent::formula("sin(tau*phase*(1+pos))"), true},
      {"formula using only phase", WavetableContent::formula("sin(tau*phase)"), false},
      {"formula that does not parse", WavetableContent::formula("sin(pos"), false},
      {"static recipe", WavetableContent::recipe(recipe(R"({"base": {"kind": "saw"}})")), false},
      {"moving recipe",
       WavetableContent::recipe(recipe(
           R"({"base": {"kind": "saw"}, "spectral": [{"kind": "tilt", "db_per_octave": {"from": 0, "to": -6}}]})")),
       true},
      {"static table", WavetableContent::table(*wavetable::TableRef::from_name("analog_saw")), false},
      {"moving table", WavetableContent::table(*wavetable::TableRef::from_name("pwm_sweep")), true},
  };
  for (const Row& r : rows) EXPECT_EQ(r.content.is_position_dependent(), r.expected) << r.what;
}

TEST(OscSource, CopiesShareLoadedSamples) {
  const OscSource a = OscSource::loaded(SampleBuffer::from_samples(std::vector<float>(64, 0.5f), 44100.0));
  const OscSource b = a;  // NOLINT(performance-unnecessary-copy-initialization)
  // Copying a source copies only a handle to the samples, so both sources refer to one block of 64
  // samples.
  EXPECT_TRUE(std::get<OscSource::Loaded>(b.data).sample.shares_samples_with(std::get<OscSource::Loaded>(a.data).sample));
}

}  // namespace
}  // namespace tovix::dsp_ir
