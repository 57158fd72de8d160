// The schema step: the document's generated schema made strict (no undeclared members anywhere)
// and checked with a compiled JSON Schema validator that is built once per process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tovix/json/value.hpp"

namespace tovix::validate {

// Adds "additionalProperties": false to every object schema that lists "properties" and sets no
// "additionalProperties" of its own, at every depth.
void deny_additional_properties(json::Json& schema);

// The strict document schema (the generated schema after `deny_additional_properties`).
[[nodiscard]] const json::Json& strict_schema();

// The message of a number that is NaN or infinite (possible only in a value built in memory): it
// fails every number check of the schema, bounded or not.
inline constexpr std::string_view NOT_FINITE_MESSAGE = "number is not finite";

// Every schema error of `value`, in the validator's order: "{error} at {JSON Pointer}", or the
// error alone when it concerns the whole document; then one NOT_FINITE_MESSAGE "at {JSON Pointer}"
// per non-finite number, in document order. Empty when the value satisfies the schema.
[[nodiscard]] std::vector<std::string> structural_errors(const json::Json& value);

}  // namespace tovix::validate
