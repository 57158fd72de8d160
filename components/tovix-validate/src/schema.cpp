#include "tovix/validate/schema.hpp"

#include <cmath>
#include <exception>
#include <memory>

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include "tovix/numeric/invariant.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::validate {

namespace {

struct Structural {
  json::Json schema;
  valijson::Schema compiled;
};

// Built on first use (concurrent first callers wait), then shared read-only.
const Structural& structural_validator() {
  static const std::unique_ptr<Structural> s = [] {
    auto out = std::make_unique<Structural>();
    out->schema = spec::spec_schema();
    if (!out->schema.is_object()) numeric::broken_invariant("schema serializes");
    deny_additional_properties(out->schema);
    try {
      valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
      valijson::adapters::NlohmannJsonAdapter adapter(out->schema);
      parser.populateSchema(adapter, out->compiled);
    } catch (const std::exception&) {
      numeric::broken_invariant("generated schema must compile");
    }
    return out;
  }();
  return *s;
}

// One JSON Pointer reference token (RFC 6901): "~" as "~0", "/" as "~1".
void append_token(std::string& pointer, std::string_view token) {
  pointer += '/';
  for (char c : token) {
    if (c == '~') {
      pointer += "~0";
    } else if (c == '/') {
      pointer += "~1";
    } else {
      pointer += c;
    }
  }
}

// The validator names each step of its path "[key]" or "[index]" after a first "<root>".
std::string json_pointer(const std::vector<std::string>& context) {
  std::string pointer;
  for (std::size_t i = 1; i < context.size(); ++i) {
    std::string_view step = context[i];
    if (step.size() >= 2 && step.front() == '[' && step.back() == ']') step = step.substr(1, step.size() - 2);
    append_token(pointer, step);
  }
  return pointer;
}

// One open array or object of a walk, and the element of it that the walk is at.
struct Level {
  const json::Json* node;
  json::Json::const_iterator at;
  std::size_t index;
};

// The JSON Pointer of the element the innermost level is at.
std::string pointer_of(const std::vector<Level>& path) {
  std::string pointer;
  for (const Level& level : path) {
    append_token(pointer, level.node->is_object() ? std::string_view(level.at.key()) : std::to_string(level.index));
  }
  return pointer;
}

std::string not_finite_message(const std::string& pointer) {
  return pointer.empty() ? std::string(NOT_FINITE_MESSAGE) : std::string(NOT_FINITE_MESSAGE) + " at " + pointer;
}

// Numbers that JSON text cannot hold (NaN, infinities) can only come from a value built in
// memory; the schema validator lets them through its type and bound checks, so they are looked
// for here, in document order. The walk keeps its own stack: values may nest however deep.
void find_non_finite(const json::Json& value, std::vector<std::string>& out) {
  if (!value.is_structured()) {
    if (value.is_number_float() && !std::isfinite(value.get<double>())) out.push_back(not_finite_message(""));
    return;
  }
  std::vector<Level> path{{&value, value.cbegin(), 0}};
  while (!path.empty()) {
    Level& top = path.back();
    if (top.at == top.node->cend()) {
      path.pop_back();
      if (!path.empty()) {
        ++path.back().at;
        ++path.back().index;
      }
      continue;
    }
    const json::Json& item = *top.at;
    if (item.is_structured()) {
      path.push_back(Level{&item, item.cbegin(), 0});
      continue;
    }
    if (item.is_number_float() && !std::isfinite(item.get<double>())) out.push_back(not_finite_message(pointer_of(path)));
    ++top.at;
    ++top.index;
  }
}

}  // namespace

void deny_additional_properties(json::Json& schema) {
  if (schema.is_array()) {
    for (auto& item : schema) deny_additional_properties(item);
    return;
  }
  if (!schema.is_object()) return;
  if (schema.contains("properties") && !schema.contains("additionalProperties")) schema["additionalProperties"] = false;
  for (auto it = schema.begin(); it != schema.end(); ++it) deny_additional_properties(it.value());
}

const json::Json& strict_schema() { return structural_validator().schema; }

std::vector<std::string> structural_errors(const json::Json& value) {
  const Structural& s = structural_validator();
  valijson::Validator validator;
  valijson::ValidationResults results;
  valijson::adapters::NlohmannJsonAdapter target(value);
  std::vector<std::string> out;
  try {
    if (!validator.validate(s.compiled, target, &results)) {
      valijson::ValidationResults::Error error;
      while (results.popError(error)) {
        const std::string pointer = json_pointer(error.context);
        out.push_back(pointer.empty() ? error.description : error.description + " at " + pointer);
      }
    }
  } catch (const std::exception& e) {
    out.emplace_back(e.what());
  }
  find_non_finite(value, out);
  return out;
}

}  // namespace tovix::validate
