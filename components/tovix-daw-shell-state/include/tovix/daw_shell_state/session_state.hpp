// The session record of one plug-in instance: the spec it runs, the values its bound host slots
// had, and the id the instance bridge gave it. The same record is the value of the persisted field
// "tovix_session_v1" in the host's project and the content of a user preset file (with an empty
// instance id).
//
// Bytes: compact JSON, keys in the order schema_version, tovix, slot_values, instance_id, every
// key always written; slot_values lists its members in ascending key order:
//   {"schema_version":1,"tovix":{...},"slot_values":{"macro_01":0.5},"instance_id":"1a2b3c4d"}
// Reading: an object (unknown keys skipped, any key given twice refused, unknown ones included;
// schema_version and tovix required, slot_values and instance_id default to empty) or the
// positional array [schema_version, tovix, slot_values?, instance_id?]; nothing but white space
// may follow.
//
// The bytes come from host projects and preset files, so they are outside input: at most
// MAX_SESSION_BYTES are read, and arrays and objects nest fewer than 128 levels deep, the
// record's own object being level 1 (127 levels read, 128 are refused).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/json/json.hpp"
#include "tovix/plugin_framework_changes/overlay.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::daw_shell_state {

using plugin_framework_changes::SlotValueMap;

// The largest session record read: a quarter of the framework's state limit, since the persisted
// field writes each byte as up to four characters.
inline constexpr std::size_t MAX_SESSION_BYTES = std::size_t{64} << 20;

struct TovixSessionStateV1 {
  std::uint32_t schema_version{1};
  spec::TovixSpec tovix;
  SlotValueMap slot_values;  // slot stable id -> value (0..1, or null)
  std::string instance_id;   // empty when none is known; always empty in presets

  // The record's bytes (the spec's own writer; nothing here fails).
  [[nodiscard]] std::vector<std::uint8_t> to_json_bytes() const;
  // The record read from bytes; the error's `message_with_position()` is the text to show.
  [[nodiscard]] static json::Result<TovixSessionStateV1> from_json_bytes(std::span<const std::uint8_t> bytes);
  [[nodiscard]] static json::Result<TovixSessionStateV1> from_json_text(std::string_view text);

  friend bool operator==(const TovixSessionStateV1&, const TovixSessionStateV1&) = default;
};

// "session record too large: {} bytes (limit 67108864)"
[[nodiscard]] std::string too_large_message(std::size_t bytes);

}  // namespace tovix::daw_shell_state

namespace tovix::json {
template <>
struct Describe<daw_shell_state::TovixSessionStateV1> {
  static const Descriptor<daw_shell_state::TovixSessionStateV1>& get();
};
}  // namespace tovix::json
