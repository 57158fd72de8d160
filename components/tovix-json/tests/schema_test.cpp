/*
 * Checks the JSON Schemas generated from type descriptors. document_schema gives a root with a
 * title and a definitions table that fields refer to, while input_schema writes subschemas in
 * place and falls back to a reference for recursion. The types in namespace other are described
 * here to provoke name clashes; the rest come from the shared sample types. Expected schemas are
 * written as JSON text and compared as values, so the order of object keys is free but the order
 * of arrays counts.
 */
#include "tovix/json/schema.hpp"

#include <gtest/gtest.h>

#include "test_types.hpp"
#include "tovix/json/json.hpp"

namespace json = tovix::json;

namespace {
// Uses EXPECT_TRUE because a gtest ASSERT cannot be used in a function that returns a value. On
// bad text it reports the text and returns a null value, which then fails the caller's comparison
// as well.
json::Json parsed(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Json();
}
}  // namespace

namespace other {
// A second type called "Mode", to clash with sample::Mode in one generation.
enum class Mode { On, Off };
// A third enum, described below under the name "Mode" too, so that the numbering has to go past 2.
enum class Third { A };
struct Holder {
  // first and again share one type on purpose: the second use must reuse the definition "Mode" and
  // not count as another clash.
  sample::Mode first = sample::Mode::Lowpass;
  other::Mode second = other::Mode::On;
  sample::Mode again = sample::Mode::Lowpass;
  Third third = Third::A;
  std::optional<sample::Point> anchor;
  std::optional<double> level;
  std::vector<sample::Point> points;
  sample::Point origin;
};
}  // namespace other

namespace tovix::json {
// A specialization has to be declared before anything would instantiate Describe for the same
// type, so these stand ahead of the tests.
template <>
struct Describe<other::Mode> {
  static const Descriptor<other::Mode>& get() {
    static const auto d = Enum<other::Mode>("Mode", {{other::Mode::On, "on"}, {other::Mode::Off, "off"}});
    return d;
  }
};
template <>
struct Describe<other::Third> {
  static const Descriptor<other::Third>& get() {
    // The described name differs from the C++ name Third. Clashes are decided by the described
    // name.
    static const auto d = Enum<other::Third>("Mode", {{other::Third::A, "a"}});
    return d;
  }
};
template <>
struct Describe<other::Holder> {
  static const Descriptor<other::Holder>& get() {
    // The fields cover the ways a field can change its schema: plain, documented, defaulted,
    // optional, omitted when default, and with extra members. The clash suffixes in the expected
    // document follow this order (first, second, third), so moving these fields can renumber them.
    static const auto d =
        Record<other::Holder>("Holder", {
                                            field("first", &other::Holder::first),
                                            field("second", &other::Holder::second).doc("The other mode."),
                                            field("again", &other::Holder::again).defaulted(),
                                            field("third", &other::Holder::third),
                                            field("anchor", &other::Holder::anchor),
                                            field("level", &other::Holder::level).omit_default(),
                                            field("points", &other::Holder::points).defaulted().schema_members({{"minItems", 1}}),
                                            field("origin", &other::Holder::origin).doc("Where it starts."),
                                        })
            .deny_unknown()
            .doc("Holds things.");
    return d;
  }
};
}  // namespace tovix::json

namespace {

// The expected schema of sample::Point, used both as an entry in the definitions and as an inlined
// copy. It returns a fresh value each time, so a test may edit its copy.
json::Json point_schema() {
  return parsed(R"({
  "type": "object",
  "description": "One breakpoint.",
  "properties": {
    "x": {"type": "number", "format": "double"},
    "y": {"type": "number", "format": "double"},
    "tension": {"type": "number", "format": "double", "default": 0.0, "minimum": -1.0, "maximum": 1.0,
                "description": "Bend of the next segment."}
  },
  "required": ["x", "y"]
})");
}

TEST(DocumentSchema, DefinitionsReferencesAndNameClashes) {
  const json::Json doc = json::document_schema<other::Holder>();
  // "required" is sorted by name, not by declaration, and leaves out again and points, which have
  // defaults, and anchor and level, which are optional. level states no default because it is
  // omitted when default. A reference that needs a description or default is wrapped in "allOf".
  const json::Json expected = parsed(R"({
    "$schema": "http://json-schema.org/draft-07/schema#",
    "title": "Holder",
    "description": "Holds things.",
    "type": "object",
    "additionalProperties": false,
    "required": ["first", "origin", "second", "third"],
    "properties": {
      "first": {"$ref": "#/definitions/Mode"},
      "second": {"allOf": [{"$ref": "#/definitions/Mode2"}], "description": "The other mode."},
      "again": {"allOf": [{"$ref": "#/definitions/Mode"}], "default": "lowpass"},
      "third": {"$ref": "#/definitions/Mode3"},
      "anchor": {"anyOf": [{"$ref": "#/definitions/Point"}, {"type": "null"}], "default": null},
      "level": {"type": ["number", "null"], "format": "double"},
      "points": {"type": "array", "items": {"$ref": "#/definitions/Point"}, "default": [], "minItems": 1},
      "origin": {"allOf": [{"$ref": "#/definitions/Point"}], "description": "Where it starts."}
    },
    "definitions": {
      "Mode": {"oneOf": [{"type": "string", "enum": ["lowpass", "highpass"]},
                         {"type": "string", "enum": ["bandpass"], "description": "Passes a band."}]},
      "Mode2": {"type": "string", "enum": ["on", "off"]},
      "Mode3": {"type": "string", "enum": ["a"]},
      "Point": )" + point_schema().dump() + R"(
    }
  })");
  EXPECT_EQ(doc, expected) << doc.dump(2);
}

TEST(InputSchema, EverythingInlinedWithoutRootKeys) {
  const json::Json schema = json::input_schema<other::Holder>();
  EXPECT_FALSE(schema.contains("$schema"));
  EXPECT_FALSE(schema.contains("title"));
  EXPECT_FALSE(schema.contains("definitions"));
  EXPECT_EQ(schema["additionalProperties"], false);
  EXPECT_EQ(schema["description"], "Holds things.");
  EXPECT_EQ(schema["properties"]["second"], parsed(R"({"type": "string", "enum": ["on", "off"],
                                                                    "description": "The other mode."})"));
  // A field's description replaces the description of its type.
  json::Json origin = point_schema();
  // Everything else in the inlined Point stays, so overwriting this one key gives the whole
  // expected schema.
  origin["description"] = "Where it starts.";
  EXPECT_EQ(schema["properties"]["origin"], origin);
  json::Json anchor = point_schema();
  // With the type written in place, null is added to its "type" list. In the document form the
  // same field needs "anyOf", because a reference has no "type" to extend.
  anchor["type"] = json::Json::array({"object", "null"});
  anchor["default"] = nullptr;
  EXPECT_EQ(schema["properties"]["anchor"], anchor);
  EXPECT_EQ(schema["properties"]["points"]["items"], point_schema());
}

TEST(UnionSchemas, ByTagging) {
  // One generator serves all three unions. Inlining is switched on so the results can be compared
  // without a definitions table.
  json::SchemaGen gen(json::SchemaSettings{.inline_subschemas = true});
  // With an internal tag each case is an object that requires "kind" and limits it to one value.
  // gain has a default and is therefore not required, and just the case that denies unknown keys
  // has additionalProperties false.
  EXPECT_EQ(json::schema_use<sample::Shape>(gen), parsed(R"({"oneOf": [
      {"type": "object", "properties": {"kind": {"type": "string", "enum": ["sine"]}}, "required": ["kind"]},
      {"type": "object", "properties": {"kind": {"type": "string", "enum": ["pulse"]},
                                         "width": {"type": "number", "format": "double"}},
       "required": ["kind", "width"]},
      {"type": "object", "additionalProperties": false, "description": "Sum of harmonics.",
       "properties": {"kind": {"type": "string", "enum": ["harmonic_stack"]},
                      "amps": {"type": "array", "items": {"type": "number", "format": "double"}},
                      "gain": {"type": "number", "format": "double", "default": 1.0}},
       "required": ["amps", "kind"]}]})"));
  const json::Json source = json::schema_use<sample::Source>(gen);
  // Must stop on a wrong size, as the lines below index up to element 2.
  ASSERT_EQ(source["oneOf"].size(), 3u);
  EXPECT_EQ(source["oneOf"][0], parsed(R"({"type": "string", "enum": ["off"]})"));
  // With an external tag the case name is the single key of an object, and a case without data is
  // just a string.
  EXPECT_EQ(source["oneOf"][2]["required"], json::Json::array({"analog"}));
  EXPECT_EQ(source["oneOf"][2]["additionalProperties"], false);
  const json::Json amount = json::schema_use<sample::Amount>(gen);
  // Without a tag the case name "fixed" appears nowhere; the number schema stands alone in
  // "anyOf".
  EXPECT_EQ(amount["anyOf"][0], parsed(R"({"type": "number", "format": "double"})"));
  EXPECT_EQ(amount["anyOf"][1]["required"], parsed(R"(["baked", "wire"])"));
}

TEST(SchemaHelpers, NullableAndMembersBesideReferences) {
  EXPECT_EQ(json::nullable(json::Json{{"type", "string"}}), parsed(R"({"type": ["string", "null"]})"));
  // null has to join the "enum" as well, or the list would still refuse the null that "type" now
  // allows.
  EXPECT_EQ(json::nullable(json::Json{{"type", "string"}, {"enum", {"a"}}}),
            parsed(R"({"type": ["string", "null"], "enum": ["a", null]})"));
  EXPECT_EQ(json::nullable(json::Json{{"$ref", "#/definitions/X"}}),
            parsed(R"({"anyOf": [{"$ref": "#/definitions/X"}, {"type": "null"}]})"));
  // The schema true already accepts everything, null included, so it comes back unchanged.
  EXPECT_EQ(json::nullable(json::Json(true)), json::Json(true));
  // Draft-07 ignores keys that stand beside "$ref", so the default would be lost without the
  // "allOf" wrapper.
  EXPECT_EQ(json::with_members(json::Json{{"$ref", "#/definitions/X"}}, json::Json{{"default", "u"}}),
            parsed(R"({"allOf": [{"$ref": "#/definitions/X"}], "default": "u"})"));
  // A reference alone stays a reference.
  EXPECT_EQ(json::with_members(json::Json{{"$ref", "#/definitions/X"}}, json::Json::object()),
            parsed(R"({"$ref": "#/definitions/X"})"));
}

TEST(SchemaGen, RecursiveTypesEndInAReference) {
  const json::Json doc = json::document_schema<sample::Tree>();
  EXPECT_EQ(doc["properties"]["children"]["items"], parsed(R"({"$ref": "#/definitions/Tree"})"));
  EXPECT_TRUE(doc["definitions"].contains("Tree"));
  const json::Json input = json::input_schema<sample::Tree>();
  // Inlining expands Tree once as the items of children; when Tree comes up again inside itself, a
  // reference ends the chain. This is why the input form then carries definitions after all.
  EXPECT_EQ(input["properties"]["children"]["items"]["properties"]["children"]["items"],
            parsed(R"({"$ref": "#/definitions/Tree"})"));
  EXPECT_TRUE(input["definitions"].contains("Tree"));
}

TEST(SchemaGen, EmptyRecordRefusingFields) {
  // With no fields, "properties" and "required" are left out altogether instead of being written
  // empty.
  EXPECT_EQ(json::input_schema<sample::Nothing>(),
            parsed(R"({"type": "object", "additionalProperties": false})"));
}

}  // namespace
