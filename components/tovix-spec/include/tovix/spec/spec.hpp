// The TovixSpec document: everything that describes one plug-in.
//
// Index
//   TovixSpec                      the document record (sections in their own headers)
//   spec_from_text / _from_value   the two readers
//   spec_to_text / spec_to_value   the two writers
//   spec_schema                    the document's draft-07 JSON Schema
//
// JSON text written from a document lists the seven keys in field order; a JSON value keeps keys
// sorted by name. Both readers skip unknown keys (writing back drops them), accept the positional
// array form, and never stop the program on bad input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/json/json.hpp"
#include "tovix/spec/controls.hpp"
#include "tovix/spec/graph.hpp"
#include "tovix/spec/identity.hpp"
#include "tovix/spec/safety.hpp"
#include "tovix/spec/synth.hpp"
#include "tovix/spec/visual.hpp"

namespace tovix::spec {

struct TovixSpec {
  std::uint32_t schema_version{1};
  TovixIdentity identity;
  GraphSpec graph;
  ControlSpec controls;
  std::optional<VisualSpec> visual;  // absent until filled in
  SafetyMeta safety;
  std::optional<SynthConfig> synth;  // present: an instrument (graph is one voice); absent: an effect

  [[nodiscard]] bool is_synth() const noexcept { return synth.has_value(); }
  friend bool operator==(const TovixSpec&, const TovixSpec&) = default;
};

// Errors end with " at line {} column {}" (use `error().message_with_position()`).
[[nodiscard]] json::Result<TovixSpec> spec_from_text(std::string_view text);
[[nodiscard]] json::Result<TovixSpec> spec_from_value(const json::Json& value);
// Compact text, keys in field order.
[[nodiscard]] std::string spec_to_text(const TovixSpec& spec);
// Appends compact text to `out`.
void write_spec_text(const TovixSpec& spec, std::string& out);
[[nodiscard]] json::Json spec_to_value(const TovixSpec& spec);
// The root schema: "$schema", "title" "TovixSpec", the document's members and "definitions".
[[nodiscard]] json::Json spec_schema();

}  // namespace tovix::spec

namespace tovix::json {
template <>
struct Describe<spec::TovixSpec> {
  static const Descriptor<spec::TovixSpec>& get();
};
}  // namespace tovix::json
