// The tool contract: argument reading and its messages, input schemas, the registry.
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include "fixtures.hpp"
#include "tovix/frontier_builder/registry.hpp"

namespace tovix::frontier_builder {
namespace {

using namespace testing;

// Follows a tool call from its JSON arguments to its reply, and checks the schemas that describe
// those arguments. parse_input turns JSON into a typed record or an error text; execute_typed
// hands that record to a callable and turns the result into a ToolOutcome; a ToolRegistry then
// keeps tools under the name their description reports. The schema tests compare generated schemas
// with literals and put those of the full registry through the draft-07 meta-schema, which is read
// from the path in TOVIX_DRAFT07_SCHEMA.
TEST(ParseInput, RecordMessages) {
  struct Case {
    const char* arguments;
    // Both expectations leave out the leading "<tool>: invalid input — ", which the loop below
    // adds.
    std::string spec_id_input;  // "" = reads
    std::string no_input;
  };
  // A record reads from an object or from an array of its fields in order, so `[]` suits NoInput
  // and `["spec_01"]` suits SpecIdInput, each failing for the other. Where several members are
  // unknown only one is reported: NoInput names `spec_id` in the sixth case and stays silent about
  // `x`.
  const Case cases[] = {
      {"{}", "missing field `spec_id`", ""},
      {"[]", "invalid length 0, expected struct SpecIdInput with 1 element", ""},
      {R"(["spec_01"])", "", "invalid length 1, expected fewer elements in array"},
      {R"(["a","b"])", "invalid length 2, expected fewer elements in array",
       "invalid length 2, expected fewer elements in array"},
      {R"({"spec_id":1})", "invalid type: integer `1`, expected a string",
       "unknown field `spec_id`, there are no fields"},
      {R"({"spec_id":"a","x":1})", "unknown field `x`, expected `spec_id`",
       "unknown field `spec_id`, there are no fields"},
      {"null", "invalid type: null, expected struct SpecIdInput",
       "invalid type: null, expected struct NoInput"},
      {"7", "invalid type: integer `7`, expected struct SpecIdInput",
       "invalid type: integer `7`, expected struct NoInput"},
  };
  for (const Case& c : cases) {
    auto a = parse_input<SpecIdInput>(parse(c.arguments), "validate_spec");
    // Success is mapped to "" on both sides, so one comparison also catches an input that reads
    // when it should fail, and the reverse.
    EXPECT_EQ(a ? "" : a.error(),
              c.spec_id_input.empty() ? "" : "validate_spec: invalid input — " + c.spec_id_input)
        << c.arguments;
    auto b = parse_input<NoInput>(parse(c.arguments), "list_dsp_ops");
    EXPECT_EQ(b ? "" : b.error(),
              c.no_input.empty() ? "" : "list_dsp_ops: invalid input — " + c.no_input)
        << c.arguments;
  }
  // The loop compares messages only; this checks the value that the array form yields.
  EXPECT_EQ(parse_input<SpecIdInput>(parse(R"(["spec_07"])"), "t").value(), SpecIdInput{"spec_07"});
}

TEST(ExecuteTyped, NullArgumentsFollowTheRule) {
  // Returns its input unchanged, so the reply text shows exactly what was parsed.
  auto echo = [](SpecIdInput in) -> std::expected<SpecIdInput, std::string> { return in; };
  // AsEmptyObject makes null behave like `{}`, hence a missing field; AsGiven lets the null reach
  // the parser, hence a wrong type.
  EXPECT_EQ(execute_typed<SpecIdInput>("t", Json(), NullArguments::AsEmptyObject, echo).message(),
            "t: invalid input — missing field `spec_id`");
  EXPECT_EQ(execute_typed<SpecIdInput>("t", Json(), NullArguments::AsGiven, echo).message(),
            "t: invalid input — invalid type: null, expected struct SpecIdInput");
  const ToolOutcome ok =
      execute_typed<SpecIdInput>("t", parse(R"({"spec_id":"x"})"), NullArguments::AsGiven, echo);
  EXPECT_TRUE(ok.is_text());
  EXPECT_EQ(ok.message(), R"({"spec_id":"x"})");
  // An error from the callable is passed on as it is, without the "t: " prefix that parse errors
  // carry. Getting "nope" also proves that the array `["x"]` was read, since a parse failure would
  // have ended the call with another message.
  auto refuse = [](SpecIdInput) -> std::expected<NoOutput, std::string> {
    return std::unexpected("nope");
  };
  EXPECT_EQ(
      error_of(execute_typed<SpecIdInput>("t", parse(R"(["x"])"), NullArguments::AsGiven, refuse)),
      "nope");
}

// A tool whose name and destruction the test controls.
class NamedTool final : public ToolExecutor {
 public:
  NamedTool(std::string name, std::function<void()> on_destroy = {})
      : name_(std::move(name)), on_destroy_(std::move(on_destroy)) {}
  ~NamedTool() override {
    // The callback is optional, and calling an empty std::function throws, which in a destructor
    // would end the program.
    if (on_destroy_) on_destroy_();
  }
  ToolDescription description() const override { return {name_, "d", Json::object()}; }
  ToolOutcome execute(const Json&) const override { return ToolOutcome::text(name_); }

 private:
  std::string name_;
  std::function<void()> on_destroy_;
};

TEST(ToolRegistry, LastOfOneNameWinsAndListsSortByBytes) {
  ToolRegistry r;
  bool first_gone = false;
  r.register_tool(std::make_unique<NamedTool>("abc", [&] { first_gone = true; }));
  // Checked before the second registration, so that the flag can only have been set by the
  // replacement.
  EXPECT_FALSE(first_gone);
  r.register_tool(std::make_unique<NamedTool>("abc"));
  EXPECT_TRUE(first_gone);  // destroyed when replaced
  EXPECT_EQ(r.size(), 1u);
  // Added out of order, with one name a prefix of another and one differing only in case. Byte
  // order puts "Abc" first, since 'A' (0x41) is below 'a' (0x61), and a prefix before the longer
  // name.
  r.emplace<NamedTool>("abcd");
  r.emplace<NamedTool>("Abc");
  r.emplace<NamedTool>("ab");
  std::vector<std::string> names;
  for (const auto& d : r.descriptions()) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Abc", "ab", "abc", "abcd"}));
  // Lookup is case-sensitive: "abc" and "Abc" are both registered, yet "ABC" finds nothing and
  // gives a null pointer.
  EXPECT_EQ(r.get("ABC"), nullptr);
  ASSERT_NE(r.get("abc"), nullptr);
  // NamedTool does not override family(), so this is the default of the base class.
  EXPECT_EQ(r.get("abc")->family(), ToolFamily::Any);
}

// If the file cannot be opened, the text handed to parse is empty; InputSchemas therefore asserts
// that the result is an object before it relies on it.
Json load_meta_schema() {
  std::ifstream in(TOVIX_DRAFT07_SCHEMA);
  std::stringstream ss;
  ss << in.rdbuf();
  return parse(ss.str());
}

// Every error the draft-07 meta-schema finds in `schema`.
std::vector<std::string> meta_errors(const Json& schema) {
  // Read and parsed on the first call only, as this runs once per registered tool; the compiled
  // schema is rebuilt each time.
  static const Json meta = load_meta_schema();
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

TEST(InputSchemas, InlinedDraft07WithoutSchemaOrTitle) {
  ASSERT_TRUE(load_meta_schema().is_object());
  EXPECT_FALSE(meta_errors(parse(R"({"type":"objekt"})")).empty());  // the check can fail

  // The description is compared too, so rewording it is enough to fail this test.
  EXPECT_EQ(
      input_schema_for<SpecIdInput>(),
      parse(
          R"({"additionalProperties":false,"description":"Input for the many tools that take a single )"
          R"(registered `spec_id` and nothing else (`validate_spec`, `compile_check`, `propose_spec`, )"
          R"(`graph_inspect`, `graph_validate`). One struct → one schema → one parser, so the `{spec_id}` )"
          R"(contract is declared once.","properties":{"spec_id":{"type":"string"}},"required":["spec_id"],)"
          R"("type":"object"})"));
  EXPECT_EQ(
      input_schema_for<NoInput>(),
      parse(
          R"({"additionalProperties":false,"description":"Input for tools that take nothing (`list_dsp_ops`, )"
          R"(`list_wavetables`). Deserializes only from an empty object, so a stray argument errors loudly.",)"
          R"("type":"object"})"));

  const ToolRegistry registry = synth_registry_full(new_spec_store(), AudioProbeWiring{});
  // Without this an empty registry would pass, because the loop would check nothing.
  ASSERT_GT(registry.size(), 0u);
  for (const ToolDescription& d : registry.descriptions()) {
    ASSERT_NE(registry.get(d.name), nullptr) << d.name << " is registered under another name";
    const std::string text = json::print(d.input_schema);
    // Compared with an empty list instead of tested with empty(), so that a failure prints the
    // errors found.
    EXPECT_EQ(meta_errors(d.input_schema), std::vector<std::string>{}) << d.name;
    EXPECT_EQ(d.input_schema.value("type", ""), "object") << d.name;
    // The reference tools ignore members they do not know; every other tool refuses them.
    const bool open = d.name == "load_reference" || d.name == "analyze_reference" ||
                      d.name == "delete_reference" || d.name == "compare_to_reference";
    // JSON Schema allows extra members when the keyword is absent, so a missing
    // `additionalProperties` counts as true, which is open.
    EXPECT_EQ(d.input_schema.value("additionalProperties", true), open) << d.name;
    EXPECT_FALSE(d.input_schema.contains("title")) << d.name;  // a property may be called "title"
    // Searching the printed text finds a key at any depth, and the quotes in the pattern keep it
    // from matching part of a longer word.
    for (const char* key : {"\"$schema\"", "\"$ref\"", "\"definitions\""}) {
      EXPECT_EQ(text.find(key), std::string::npos) << d.name << " has " << key;
    }
  }
}

TEST(InputSchemas, OptionalFieldsAreNullableWithADefaultOfNull) {
  const ToolRegistry registry = synth_registry_full(new_spec_store(), AudioProbeWiring{});
  const Json schema = registry.get("set_synth_config")->description().input_schema;
  // The optional fields are left out of `required`, as a caller may omit them.
  EXPECT_EQ(schema["required"], parse(R"(["spec_id"])"));
  // Bounds are written as reals, as the generator writes the unsigned minimum 0.
  EXPECT_EQ(
      json::print(schema["properties"]["voice_count"]),
      R"({"default":null,"description":"Poly voices (1–16).","format":"uint32","maximum":16.0,"minimum":1.0,)"
      R"("type":["integer","null"]})");
  // Compared as printed text, because parsed numbers 5 and 5.0 are equal and the comparison would
  // miss a change in how the bounds are written.
  EXPECT_EQ(json::print(schema["properties"]["glide_s"]),
            R"({"default":null,"description":"Portamento time in seconds (0 = off).","format":"double",)"
            R"("maximum":5.0,"minimum":0.0,"type":["number","null"]})");
  EXPECT_EQ(schema["properties"]["glide_s"]["type"], parse(R"(["number","null"])"));
  EXPECT_EQ(schema["properties"]["legato"], parse(R"({"default":null,"type":["boolean","null"]})"));
  // An enumeration schema has no single type: nullable through anyOf.
  const Json& mode = schema["properties"]["mode"];
  // The enumeration itself comes first, the null alternative second.
  EXPECT_EQ(mode["anyOf"].size(), 2u);
  EXPECT_EQ(mode["anyOf"][1], parse(R"({"type":"null"})"));
  EXPECT_EQ(mode["default"], Json());
}

}  // namespace
}  // namespace tovix::frontier_builder
