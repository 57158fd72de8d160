#include "tovix/daw_shell_state/session_state.hpp"


namespace tovix::daw_shell_state {

std::vector<std::uint8_t> TovixSessionStateV1::to_json_bytes() const {
  std::string text;
  text.reserve(128);
  json::TextWriter writer(text, json::Style::Compact);
  json::write_text<TovixSessionStateV1>(*this, writer);
  return {text.begin(), text.end()};
}

json::Result<TovixSessionStateV1> TovixSessionStateV1::from_json_bytes(std::span<const std::uint8_t> bytes) {
  return from_json_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

json::Result<TovixSessionStateV1> TovixSessionStateV1::from_json_text(std::string_view text) {
  if (text.size() > MAX_SESSION_BYTES) return std::unexpected(json::Error(too_large_message(text.size())));
  return json::from_text<TovixSessionStateV1>(text);
}

std::string too_large_message(std::size_t bytes) {
  return "session record too large: " + std::to_string(bytes) + " bytes (limit " + std::to_string(MAX_SESSION_BYTES) + ")";
}

}  // namespace tovix::daw_shell_state

namespace tovix::json {

using daw_shell_state::TovixSessionStateV1;

const Descriptor<TovixSessionStateV1>& Describe<TovixSessionStateV1>::get() {
  static const auto d = Record<TovixSessionStateV1>(
      "TovixSessionStateV1",
      {
          field("schema_version", &TovixSessionStateV1::schema_version),
          field("tovix", &TovixSessionStateV1::tovix),
          field("slot_values", &TovixSessionStateV1::slot_values).defaulted(),
          field("instance_id", &TovixSessionStateV1::instance_id).defaulted(),
      });
  return d;
}

}  // namespace tovix::json
