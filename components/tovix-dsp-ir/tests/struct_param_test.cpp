/*
 * Exercises StructParam, which holds one argument value of any of several kinds. from_json uses
 * the given StructKind to choose how the JSON is read, and returns either the parameter or an
 * error naming that kind. A parameter is turned back into JSON through to_leaf_value, or streamed
 * through write_leaf_text, and both must give the same text. That stored form must read back under
 * the same kind to an equal parameter. The remaining tests cover options taken from an op's
 * definition, sharing between copies, equality, and error positions.
 */
#include "tovix/dsp_ir/struct_param.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "json_reading.hpp"
#include "tovix/dsp_ir/op.hpp"
#include "tovix/json/json.hpp"

namespace tovix::dsp_ir {
namespace {

namespace json = tovix::json;
using testing::parsed;

// The options allowed for the Enum rows. The tables pass them for the other kinds too, whose
// results do not depend on them.
constexpr std::array<std::string_view, 2> KEYS{"c", "c_sharp"};

// Parses the text and reads it as the given kind. Options matter for Enum, where the empty default
// refuses any name.
std::expected<StructParam, StructParamError> read(StructKind kind, std::string_view text,
                                                  std::span<const std::string_view> options = {}) {
  return StructParam::from_json(kind, options, parsed(text));
}

TEST(StructParam, RefusalsNameTheKind) {
  struct Row {
    StructKind kind;
    const char* json;
    std::string_view text;
  };
  // Each message is `not a valid`, the kind's name, a colon and the detail from that kind's own
  // reader. Enum names are compared exactly, with no trimming or case folding, so both `C` and `
  // c` are refused. A number given for an Enum fails on its type before the options are consulted.
  const Row rows[] = {
      {StructKind::Bool, "\"true\"", "not a valid bool: invalid type: string \"true\", expected a boolean"},
      {StructKind::Enum, "\"C\"", "not a valid enum: `C` is not one of [\"c\", \"c_sharp\"]"},
      {StructKind::Enum, "3", "not a valid enum: invalid type: integer `3`, expected a string"},
      {StructKind::Enum, "\" c\"", "not a valid enum: ` c` is not one of [\"c\", \"c_sharp\"]"},
      {StructKind::Formula, "3", "not a valid formula: invalid type: integer `3`, expected a string"},
      {StructKind::Points, R"({"x": 0, "y": 0})", "not a valid points: invalid type: map, expected a sequence"},
      {StructKind::Points, R"([{"x": 1}])", "not a valid points: missing field `y`"},
      {StructKind::Table, "\"nope\"",
       "not a valid table: unknown factory table \"nope\" — see list_wavetables for the catalog"},
      {StructKind::Table, "7", "not a valid table: invalid type: integer `7`, expected a string"},
      {StructKind::Recipe, "7", "not a valid recipe: invalid type: integer `7`, expected struct Recipe"},
      {StructKind::Direction, "\"sideways\"",
       "not a valid direction: unknown variant `sideways`, expected one of `forward`, `reverse`, `ping_pong`"},
      {StructKind::Source, "\"loaded\"", "not a valid source: invalid type: unit variant, expected struct variant"},
      {StructKind::Content, "{}", "not a valid content: invalid value: map, expected map with a single key"},
      {StructKind::Sample, R"({"rate": 44100, "pcm16": "!!!!"})", "not a valid sample: Invalid symbol 33, offset 0."},
      {StructKind::SpectralMode, R"({"type": "gate"})", "not a valid spectral_mode: missing field `threshold`"},
      {StructKind::SyncMode, "\"free\"",
       "not a valid sync_mode: invalid type: string \"free\", expected internally tagged enum SyncMode"},
  };
  for (const Row& r : rows) {
    auto p = read(r.kind, r.json, KEYS);
    ASSERT_FALSE(p.has_value()) << r.json;
    EXPECT_EQ(p.error().kind_name, name_of(r.kind));
    EXPECT_EQ(p.error().text(), r.text);
  }
  // An enum argument without options takes no text at all.
  auto none = read(StructKind::Enum, "\"c\"");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "not a valid enum: `c` is not one of []");
}

TEST(StructParam, LeafValuesAreTheStoredForms) {
  struct Row {
    StructKind kind;
    const char* json;
    const char* leaf;  // printed leaf value
  };
  // The leaf is a normal form, not an echo of the input. Points given as arrays become objects
  // with tension 0.0, `{"reverse": null}` becomes the plain name, unknown members such as `t`
  // vanish, and a root_hz of 0 is dropped. Formula text is kept unchecked, so an empty string and
  // the unclosed `sin(phase` both pass. In the loaded source, `AEA=` is the single sample 0.5, for
  // which a loop of 0..1 fits exactly.
  const Row rows[] = {
      {StructKind::Bool, "true", "true"},
      {StructKind::Bool, "false", "false"},
      {StructKind::Enum, "\"c_sharp\"", "\"c_sharp\""},
      {StructKind::Formula, "\"\"", "\"\""},
      {StructKind::Formula, "\"sin(phase\"", "\"sin(phase\""},
      {StructKind::Points, "[]", "[]"},
      {StructKind::Points, "[[0, 1], {\"x\": 1, \"y\": 0, \"t\": 9}]",
       R"([{"tension":0.0,"x":0.0,"y":1.0},{"tension":0.0,"x":1.0,"y":0.0}])"},
      {StructKind::Table, "\"analog_saw\"", "\"analog_saw\""},
      {StructKind::Recipe, R"({"base": {"kind": "saw"}})", R"({"base":{"kind":"saw"}})"},
      {StructKind::Direction, "\"ping_pong\"", "\"ping_pong\""},
      {StructKind::Direction, R"({"reverse": null})", "\"reverse\""},
      {StructKind::Content, "\"default\"", "\"default\""},
      {StructKind::Content, R"({"table": "analog_saw"})", R"({"table":"analog_saw"})"},
      {StructKind::Source, R"({"analog": {"shape": "saw", "width": 2}})", R"({"analog":{"shape":"saw"}})"},
      {StructKind::Sample, R"({"rate": 44100, "pcm16": "AID/fw==", "root_hz": 0})",
       R"({"pcm16":"AID/fw==","rate":44100.0})"},
      {StructKind::SpectralMode, R"(["gate", -30])", R"({"threshold":-30.0,"type":"gate"})"},
      {StructKind::SyncMode, R"(["locked", "quarter"])", R"({"division":"quarter","mode":"locked"})"},
      {StructKind::Points, R"([{"x": 0.1, "y": 1e300, "tension": -0.5}, [0.25, 1e-7]])",
       R"([{"tension":-0.5,"x":0.1,"y":1e+300},{"tension":0.0,"x":0.25,"y":1e-7}])"},
      {StructKind::Recipe, R"({"spectral": [], "base": {"kind": "saw"}})", nullptr},
      {StructKind::Source, R"({"loaded": {"sample": {"rate": 48000, "pcm16": "AEA=", "loop_region": {"start": 0, "end": 1}}, "note": 1}})",
       nullptr},
      {StructKind::Content, R"({"recipe": {"base": {"kind": "square"}}})", R"({"recipe":{"base":{"kind":"square"}}})"},
      {StructKind::Source, R"({"wavetable": {"points": [[0, 0], [1, 1]]}})", nullptr},
  };
  for (const Row& r : rows) {
    auto p = read(r.kind, r.json, KEYS);
    // The streamed text is evaluated only when the assertion fails, which matters because error()
    // may be called only when there is no value.
    ASSERT_TRUE(p.has_value()) << r.json << ": " << p.error().text();
    EXPECT_EQ(p->kind(), r.kind) << r.json;
    const json::Json leaf = p->to_leaf_value();
    // A null leaf skips just the comparison with fixed text; streaming and reading back are still
    // checked for that row.
    if (r.leaf != nullptr) {
      EXPECT_EQ(json::print(leaf), r.leaf) << r.json;
    }
    // Streamed, in either layout, it is the text of that value.
    for (const json::Style style : {json::Style::Compact, json::Style::Pretty}) {
      // A fresh string for each style, so the compact text does not run into the pretty one.
      std::string streamed;
      json::TextWriter writer(streamed, style);
      p->write_leaf_text(writer);
      // The writer is still alive and has not been flushed, so its output must be in the string as
      // soon as write_leaf_text returns.
      EXPECT_EQ(streamed, json::print(leaf, style)) << r.json;
    }
    // The leaf value reads back, under the same kind, to an equal parameter.
    auto back = StructParam::from_json(r.kind, KEYS, leaf);
    ASSERT_TRUE(back.has_value()) << r.leaf;
    EXPECT_EQ(*back, *p) << r.leaf;
  }
}

TEST(StructParam, ReadsWithTheCatalogueDefinition) {
  const auto autotune = Op::from_name("autotune");
  ASSERT_TRUE(autotune.has_value());
  const StructArgDef* scale = autotune->struct_arg("scale");
  ASSERT_NE(scale, nullptr);
  // This overload takes the kind and the allowed names from the catalogue's definition instead of
  // separate arguments.
  auto ok = StructParam::from_json(*scale, parsed("\"natural_minor\""));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(std::get<StructParam::EnumChoice>(ok->data).name, "natural_minor");
  // A name must match an option in full, so `minor` is not taken for `natural_minor`.
  auto bad = StructParam::from_json(*scale, parsed("\"minor\""));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "not a valid enum: `minor` is not one of [\"chromatic\", \"major\", \"natural_minor\"]");
}

TEST(StructParam, CopiesShareSamplesAndNothingElse) {
  auto sample = read(StructKind::Sample, R"({"rate": 44100, "pcm16": "AID/fw=="})");
  ASSERT_TRUE(sample.has_value());
  const StructParam sample_copy = *sample;
  EXPECT_TRUE(std::get<SampleBuffer>(sample_copy.data).shares_samples_with(std::get<SampleBuffer>(sample->data)));

  auto source = read(StructKind::Source, R"({"loaded": {"sample": {"rate": 44100, "pcm16": "AID/fw=="}}})");
  ASSERT_TRUE(source.has_value());
  const StructParam source_copy = *source;
  // The sample sits two variants down, inside the Loaded alternative of an OscSource, and a copy
  // of the whole parameter must still share it.
  const auto& a = std::get<OscSource::Loaded>(std::get<OscSource>(source->data).data).sample;
  const auto& b = std::get<OscSource::Loaded>(std::get<OscSource>(source_copy.data).data).sample;
  EXPECT_TRUE(a.shares_samples_with(b));

  auto points = read(StructKind::Points, "[[0, 0], [1, 1]]");
  ASSERT_TRUE(points.has_value());
  StructParam edited = *points;
  // Replacing the list in the copy must leave the two points of the original alone, because point
  // lists are copied by value.
  std::get<std::vector<CurvePoint>>(edited.data) = {{0.0, 1.0, 0.0}};
  EXPECT_EQ(std::get<std::vector<CurvePoint>>(points->data).size(), 2u);
  EXPECT_NE(edited, *points);
}

TEST(StructParam, PointListsWithNaNNeverCompareEqual) {
  const StructParam p{std::vector<CurvePoint>{{std::nan(""), 0.0, 0.0}}};
  // Points are compared as floating-point numbers, and NaN is unequal even to itself. Equality
  // must therefore not take a shortcut when both sides are the same object.
  EXPECT_FALSE(p == p);
  const StructParam zero{std::vector<CurvePoint>{{0.0, 0.0, 0.0}}};
  const StructParam negative_zero{std::vector<CurvePoint>{{-0.0, 0.0, 0.0}}};
  // The two zeros differ in their sign bit but compare equal as numbers, so a bytewise comparison
  // would fail here.
  EXPECT_EQ(zero, negative_zero);
}

TEST(StructParam, TextErrorsCarryTheirPosition) {
  auto node = json::parse_text("{\"type\": \"gate\"}");
  ASSERT_TRUE(node.has_value());
  // Viewing the node from parse_text keeps text positions, which the messages in the tables above
  // do not have.
  auto p = StructParam::from_json(StructKind::SpectralMode, {}, json::View(*node));
  ASSERT_FALSE(p.has_value());
  // The missing field is noticed when the object ends: its closing brace is the 16th character of
  // the text.
  EXPECT_EQ(p.error().text(), "not a valid spectral_mode: missing field `threshold` at line 1 column 16");
}

}  // namespace
}  // namespace tovix::dsp_ir
