// The JSON Schema builder.
//
// Schemas are built from the same descriptors that read and write (json.hpp). Two settings:
//  - definitions (the document schema): a named type's schema is entered once under
//    "definitions" and every use is {"$ref": "#/definitions/Name"}; a name already taken by
//    another type in the same generation gets the first free number from 2 ("Name2", "Name3");
//  - inlined (tool input schemas): every use carries the full schema, no definitions.
// Optional values are the type's schema with "null" added to its "type", or, when the schema
// states no type, {"anyOf": [schema, {"type": "null"}]}. A "$ref" that gets other members beside it
// (a description, a default) is moved into "allOf": [{"$ref": ...}].
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "tovix/json/value.hpp"

namespace tovix::json {

inline constexpr std::string_view DRAFT_07_SCHEMA = "http://json-schema.org/draft-07/schema#";

struct SchemaSettings {
  bool inline_subschemas = false;
};

class SchemaGen {
 public:
  explicit SchemaGen(SchemaSettings settings = {}) : settings_(settings) {}

  [[nodiscard]] bool inlining() const noexcept { return settings_.inline_subschemas; }

  // The schema at one use of a type: in the definitions setting a reference to the type's
  // definition (made on first use by `make`), inline otherwise. An empty `name` always inlines.
  // A type met again while its own schema is being made (a recursive type) is referenced even in
  // the inlined setting, so generation always ends.
  [[nodiscard]] Json use(std::type_index type, std::string_view name,
                         const std::function<Json(SchemaGen&)>& make);

  // The definitions made so far, by name.
  [[nodiscard]] const Json& definitions() const noexcept { return definitions_; }

  // The name a type got (or gets) in this generation.
  [[nodiscard]] std::string definition_name(std::type_index type, std::string_view name);

 private:
  SchemaSettings settings_;
  Json definitions_ = Json::object();
  std::map<std::type_index, std::string> names_;
  std::map<std::string, std::type_index> owners_;
  std::vector<std::type_index> in_progress_;
  std::vector<std::type_index> wanted_;
};

// The schema of an optional value: "null" added to "type", or anyOf with {"type": "null"}.
[[nodiscard]] Json nullable(Json schema);
// Adds members (description, default, bounds) to a schema at a use; a lone "$ref" is first moved
// into "allOf". Members of `extra` replace those of `schema`.
[[nodiscard]] Json with_members(Json schema, const Json& extra);
// The root document: {"$schema": draft-07, "title": title, ...root members, "definitions": {...}}
// ("definitions" left out when there are none).
[[nodiscard]] Json root_document(std::string_view title, Json root, const SchemaGen& gen);
// A tool input schema: the inlined root without "$schema" and "title".
[[nodiscard]] Json tool_input_document(Json root, const SchemaGen& gen);

}  // namespace tovix::json
