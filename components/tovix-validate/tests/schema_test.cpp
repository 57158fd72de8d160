/*
 * Tests the schema step on its own: the rewrite that closes schemas, the strict schema it yields,
 * and the messages structural_errors gives for broken values. Texts go through parse, and load
 * adds the reading of test data files on top of it. The schemas are themselves judged by
 * meta_errors, which runs the draft-07 meta-schema over them with the same validator library. The
 * error tests start from starter specs that pass, break one or a few members, and look for the
 * resulting pointer.
 */
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include "tovix/spec/starter.hpp"
#include "tovix/validate/schema.hpp"

namespace tovix::validate {
namespace {

using json::Json;

Json parse(std::string_view text) {
  auto v = json::parse_value(text);
  // EXPECT does not stop the test, so text that fails to parse yields a null value instead of a
  // read from an empty result.
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Json();
}

// A file that cannot be opened leaves the stream empty, so it surfaces as a parse failure that
// returns null rather than as an exception.
Json load(const std::string& name) {
  std::ifstream in(std::string(TOVIX_TEST_DATA_DIR) + "/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return parse(ss.str());
}

// Every error the draft-07 meta-schema finds in `schema`.
std::vector<std::string> meta_errors(const Json& schema) {
  // Read once per process, while the compiled form is rebuilt on each call.
  static const Json meta = load("draft-07-schema.json");
  valijson::Schema compiled;
  valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
  valijson::adapters::NlohmannJsonAdapter meta_adapter(meta);
  parser.populateSchema(meta_adapter, compiled);
  valijson::Validator validator;
  valijson::ValidationResults results;
  valijson::adapters::NlohmannJsonAdapter target(schema);
  std::vector<std::string> out;
  if (validator.validate(compiled, target, &results)) return out;
  valijson::ValidationResults::Error e;
  while (results.popError(e)) out.push_back(e.description);
  return out;
}

TEST(SchemaStep, GeneratedAndStrictSchemasAreValidDraft07) {
  ASSERT_TRUE(load("draft-07-schema.json").is_object());
  // Comparing with an empty list, rather than testing empty(), makes a failure print the
  // validator's messages.
  EXPECT_EQ(meta_errors(spec::spec_schema()), std::vector<std::string>{});
  EXPECT_EQ(meta_errors(strict_schema()), std::vector<std::string>{});
  // The meta-schema does catch a broken schema.
  EXPECT_FALSE(meta_errors(parse(R"({"type":"objekt","minLength":-1})")).empty());
}

TEST(SchemaStep, DenyAdditionalPropertiesRewrite) {
  struct Case {
    std::string in, out;
  };
  // The third row shows the descent: the outer object has no "properties" and stays as it is,
  // while its first oneOf branch and the nested "x" are each closed.
  const std::vector<Case> cases = {
      {R"({"type":"object","properties":{"a":{"type":"string"}}})",
       R"({"type":"object","properties":{"a":{"type":"string"}},"additionalProperties":false})"},
      {R"({"type":"object","additionalProperties":true,"properties":{}})",
       R"({"type":"object","additionalProperties":true,"properties":{}})"},
      {R"({"oneOf":[{"properties":{"x":{"properties":{}}}},{"type":"string"}]})",
       R"({"oneOf":[{"properties":{"x":{"properties":{},"additionalProperties":false}},"additionalProperties":false},{"type":"string"}]})"},
      {R"({"definitions":{"A":{"properties":{}}},"items":[{"properties":{}}]})",
       R"({"definitions":{"A":{"properties":{},"additionalProperties":false}},"items":[{"properties":{},"additionalProperties":false}]})"},
      {R"(true)", R"(true)"},
      {R"({"type":"object"})", R"({"type":"object"})"},
  };
  for (const Case& c : cases) {
    Json s = parse(c.in);
    deny_additional_properties(s);
    EXPECT_EQ(s, parse(c.out)) << c.in;
  }
  // Maps keep their own rule in the strict document schema.
  EXPECT_EQ(strict_schema()["definitions"]["NodeSpec"]["properties"]["params"]["additionalProperties"], true);
  EXPECT_EQ(strict_schema()["additionalProperties"], false);
  EXPECT_EQ(strict_schema()["definitions"]["TargetCurve"]["oneOf"][0]["additionalProperties"], false);
}

TEST(SchemaStep, ErrorsCarryJsonPointers) {
  EXPECT_TRUE(structural_errors(spec::spec_to_value(spec::empty_shell("New Tovix"))).empty());
  EXPECT_TRUE(structural_errors(spec::spec_to_value(spec::empty_synth_shell("New Synth"))).empty());

  auto has = [](const std::vector<std::string>& ms, const std::string& suffix) {
    for (const auto& m : ms)
      if (m.ends_with(suffix)) return true;
    return false;
  };
  Json v = spec::spec_to_value(spec::empty_shell("X"));
  v["graph"]["nodes"][0]["id"] = "";
  // The undeclared key is reported at the object that holds it, so it appears raw in the
  // description and the pointer stops at /identity.
  v["identity"]["a/b~c"] = 1;
  // An error at the root has only the root step in its context, so its pointer is empty and the
  // message ends without a location.
  v["params_at_top"] = 1;
  const auto ms = structural_errors(v);
  EXPECT_TRUE(has(ms, " at /graph/nodes/0/id")) << ms.front();
  EXPECT_TRUE(has(ms, "'a/b~c'. at /identity"));
  EXPECT_TRUE(has(ms, "'params_at_top'."));

  // A pointer token escapes "~" and "/".
  Json p = spec::spec_to_value(spec::empty_shell("X"));
  p["graph"]["nodes"][1]["params"]["a/b~c"] = 1;  // free keys are allowed here ...
  EXPECT_TRUE(structural_errors(p).empty());
  p["graph"]["nodes"][1]["dsp"]["a/b~c"] = json::Json::object();
  p["graph"]["nodes"][1]["dsp"]["nodes"] = json::Json::object({{"x/y~", 1}});  // ... but nodes must be an array
  EXPECT_TRUE(has(structural_errors(p), " at /graph/nodes/1/dsp/nodes"));
  Json q = spec::spec_to_value(spec::empty_shell("X"));
  q["controls"]["bindings"] = parse(R"([{"slot":"macro_01","targets":[{"node_id":"fx","param":"","min":0,"max":1}]}])");
  EXPECT_TRUE(has(structural_errors(q), " at /controls/bindings/0/targets/0/param"));

  // A value that is no object fails as a whole: no location.
  for (const Json& bad : {Json("text"), Json(nullptr), Json::array()}) {
    const auto es = structural_errors(bad);
    // Keeps the loop below from passing on an empty list.
    ASSERT_FALSE(es.empty());
    for (const auto& e : es) EXPECT_EQ(e.find(" at /"), std::string::npos) << e;
  }
}

}  // namespace
}  // namespace tovix::validate
