#include "tovix/validate/validate.hpp"

#include "tovix/validate/dsp_ir_checks.hpp"
#include "tovix/validate/graph_checks.hpp"
#include "tovix/validate/safety_checks.hpp"
#include "tovix/validate/schema.hpp"

namespace tovix::validate {

namespace {

void append(std::vector<std::string>& out, std::vector<std::string> more) {
  for (auto& m : more) out.push_back(std::move(m));
}

}  // namespace

std::expected<spec::TovixSpec, ValidateError> validate_tovix_value(const json::Json& value) {
  return validate_for_gate(value, FULL_GATE);
}

std::expected<spec::TovixSpec, ValidateError> validate_for_gate(const json::Json& value, std::uint8_t gate) {
  // Nothing here changes the value, so the whole gate reads the caller's value as it stands; the
  // other gates read a copy without "visual". Values built in memory may nest however deep: the
  // copy, the schema step and the reader all work without recursion on the value's depth.
  const json::Json* subject = &value;
  json::Json trimmed;
  if (gate != FULL_GATE && value.is_object() && value.contains("visual")) {
    trimmed = json::copy_value(value);
    trimmed.erase("visual");
    subject = &trimmed;
  }

  std::vector<std::string> schema_errors = structural_errors(*subject);
  if (!schema_errors.empty()) return std::unexpected(ValidateError::invalid(std::move(schema_errors)));

  auto spec = spec::spec_from_value(*subject);
  if (!spec) return std::unexpected(ValidateError::invalid({std::string(MODEL_MISMATCH_PREFIX) + spec.error().message_with_position()}));

  const auto& nodes = spec->graph.nodes;
  const auto& connections = spec->graph.connections;
  std::vector<std::string> messages;
  append(messages, validate_io_footprint(nodes));
  append(messages, validate_has_effect_nodes(nodes));
  append(messages, validate_connections(nodes, connections));
  append(messages, validate_output_wiring(nodes, connections));
  append(messages, validate_audio_input_completeness(nodes, connections));
  append(messages, validate_acyclic(connections));
  append(messages, validate_dsp_ir_in_spec(*spec));
  append(messages, validate_safety(*spec));
  if (!messages.empty()) return std::unexpected(ValidateError::invalid(std::move(messages)));
  return std::move(*spec);
}

}  // namespace tovix::validate
