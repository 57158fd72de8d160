// The exemplar catalogue: 22 curated patches built into the program, each a name, a product
// family, search tags, a `character` paragraph for the AI client and a JSON document in the shape
// of a saved session ({"schema_version", "tovix", "slot_values", "instance_id"}) whose `tovix`
// member is the patch's TovixSpec. Constant data: no files, no state; every call parses afresh.
//
// Failure texts:
//   "no exemplar named '{name}'. Available: {names joined by ", "}"
//   "exemplar '{name}' failed to parse: {reader's message}"
//   "exemplar '{name}' has no `tovix` spec"
//   "exemplar '{name}' TovixSpec decode failed: {reader's message}"
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "tovix/json/json.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::frontier_builder {

// Which product build an exemplar loads in. JSON "synth" or "fx".
enum class ExemplarFamily : std::uint8_t { Synth, Fx };

struct Exemplar {
  std::string_view name;                 // unique under ASCII case folding
  std::span<const std::string_view> tags;  // lower-case search words
  std::string_view character;            // one paragraph for the AI client
  std::string_view json;                 // the document
  ExemplarFamily family{ExemplarFamily::Synth};
};

inline constexpr std::size_t EXEMPLAR_COUNT = 22;

// The table in its fixed order (lookups take the first match, listings keep this order).
[[nodiscard]] std::span<const Exemplar, EXEMPLAR_COUNT> exemplars();

// The row whose name equals `name` with surrounding Unicode white space removed, comparing bytes
// with ASCII case folded; the failure names every row.
[[nodiscard]] std::expected<const Exemplar*, std::string> find_exemplar(std::string_view name);
// A copy of the document's `tovix` member, whatever its type.
[[nodiscard]] std::expected<json::Json, std::string> exemplar_spec_json(const Exemplar& exemplar);
// The same member decoded (members outside the spec model are dropped).
[[nodiscard]] std::expected<spec::TovixSpec, std::string> load_exemplar_from(const Exemplar& exemplar);

}  // namespace tovix::frontier_builder

namespace tovix::json {
template <>
struct Describe<frontier_builder::ExemplarFamily> {
  static const Descriptor<frontier_builder::ExemplarFamily>& get();
};
}  // namespace tovix::json
