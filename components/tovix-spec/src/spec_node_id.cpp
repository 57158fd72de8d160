/*
 * Gives a node id its debug text and its JSON form, which is a bare string rather than an object
 * wrapping `value`.
 */
#include "tovix/spec/controls/spec_node_id.hpp"

#include "tovix/json/json.hpp"

namespace tovix::spec {

std::string debug_string(const SpecNodeId& id) {
  return "SpecNodeId(" + json::debug_quoted(id.value) + ")";
}

}  // namespace tovix::spec

namespace tovix::json {

using spec::SpecNodeId;

const Descriptor<SpecNodeId>& Describe<SpecNodeId>::get() {
  static const Custom<SpecNodeId> d(
      "SpecNodeId",
      [](View v, ReadContext ctx) -> Result<SpecNodeId> {
        // Reading as a plain string first means that a failed read passes on the string reader's
        // own error unchanged.
        auto r = read<std::string>(v, ctx);
        if (!r) return std::unexpected(std::move(r.error()));
        return SpecNodeId(std::move(*r));
      },
      [](const SpecNodeId& id) { return OrderedJson(id.value); },
      [](SchemaGen&) { return Json{{"type", "string"}, {"minLength", 1}}; });
  return d;
}

}  // namespace tovix::json
