/*
 * Builds JSON Schema documents from per-type callbacks. A generator either inlines each named
 * type's schema or files it under definitions and returns a $ref, using a stack of types in
 * progress to stop recursion. The free functions then adjust single schemas or wrap a finished
 * root. They copy the generator's definitions as they stand, so the root must be built first.
 */
#include "tovix/json/schema.hpp"

#include <algorithm>
#include <string>

namespace tovix::json {

std::string SchemaGen::definition_name(std::type_index type, std::string_view name) {
  if (auto it = names_.find(type); it != names_.end()) return it->second;
  std::string candidate(name);
  // Two types that share the name Item get Item and Item2; a type seen before keeps its first
  // name, so its references stay valid.
  for (int n = 2; owners_.contains(candidate); ++n) candidate = std::string(name) + std::to_string(n);
  names_.emplace(type, candidate);
  owners_.emplace(candidate, type);
  return candidate;
}

Json SchemaGen::use(std::type_index type, std::string_view name, const std::function<Json(SchemaGen&)>& make) {
  if (name.empty()) return make(*this);
  const bool recursive = std::find(in_progress_.begin(), in_progress_.end(), type) != in_progress_.end();
  if (settings_.inline_subschemas && !recursive) {
    in_progress_.push_back(type);
    Json s = make(*this);
    in_progress_.pop_back();
    // A recursive type referred to itself while inlined: its schema also goes under definitions.
    if (auto it = std::find(wanted_.begin(), wanted_.end(), type); it != wanted_.end()) {
      wanted_.erase(it);
      definitions_[definition_name(type, name)] = s;
    }
    return s;
  }
  const std::string def = definition_name(type, name);
  Json ref{{"$ref", "#/definitions/" + def}};
  if (recursive) {
    // Tells the outer call for this type, still running, to file its schema so that this $ref
    // resolves. One entry is enough, since that call erases only one.
    if (settings_.inline_subschemas && std::find(wanted_.begin(), wanted_.end(), type) == wanted_.end())
      wanted_.push_back(type);
    return ref;
  }
  if (definitions_.contains(def)) return ref;
  in_progress_.push_back(type);
  Json s = make(*this);
  in_progress_.pop_back();
  definitions_[def] = std::move(s);
  return ref;
}

Json nullable(Json schema) {
  // True already accepts null; false accepts nothing, so only null remains.
  if (schema.is_boolean()) return schema.get<bool>() ? schema : Json{{"type", "null"}};
  if (schema.is_object() && schema.contains("type")) {
    Json& t = schema["type"];
    if (t.is_string()) {
      if (t.get<std::string>() != "null") t = Json::array({t, "null"});
    } else if (t.is_array()) {
      if (std::find(t.begin(), t.end(), Json("null")) == t.end()) t.push_back("null");
    }
    // A value must pass both type and enum, so null has to be in each.
    if (schema.contains("enum") && schema["enum"].is_array()) {
      Json& e = schema["enum"];
      if (std::find(e.begin(), e.end(), Json(nullptr)) == e.end()) e.push_back(nullptr);
    }
    return schema;
  }
  return Json{{"anyOf", Json::array({std::move(schema), Json{{"type", "null"}}})}};
}

Json with_members(Json schema, const Json& extra) {
  if (schema.is_boolean()) schema = schema.get<bool>() ? Json::object() : Json{{"not", Json::object()}};
  // Draft 7 ignores keywords beside $ref, so the reference moves into allOf, where the extra
  // members still count.
  if (schema.is_object() && schema.contains("$ref") && extra.is_object() && !extra.empty()) {
    Json ref{{"$ref", schema["$ref"]}};
    schema.erase("$ref");
    schema["allOf"] = Json::array({std::move(ref)});
  }
  if (extra.is_object()) {
    for (auto it = extra.begin(); it != extra.end(); ++it) schema[it.key()] = it.value();
  }
  return schema;
}

Json root_document(std::string_view title, Json root, const SchemaGen& gen) {
  Json out = Json::object();
  out["$schema"] = DRAFT_07_SCHEMA;
  if (!title.empty()) out["title"] = title;
  if (root.is_object()) {
    // Written after the title, so a title in the root wins.
    for (auto it = root.begin(); it != root.end(); ++it) out[it.key()] = it.value();
  } else if (root.is_boolean() && !root.get<bool>()) {
    out["not"] = Json::object();
  }
  if (!gen.definitions().empty()) out["definitions"] = gen.definitions();
  return out;
}

Json tool_input_document(Json root, const SchemaGen& gen) {
  // A root that is not an object, even true, becomes an object schema that allows no properties.
  if (!root.is_object()) root = Json{{"type", "object"}, {"additionalProperties", false}};
  root.erase("$schema");
  root.erase("title");
  if (!gen.definitions().empty()) root["definitions"] = gen.definitions();
  return root;
}

}  // namespace tovix::json
