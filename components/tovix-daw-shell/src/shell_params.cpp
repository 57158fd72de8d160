/*
 * Saves and loads the host parameters' fields together with the session, adding a separate field
 * for kept session bytes only when there are some.
 */
#include "tovix/daw_shell/shell_params.hpp"

#include <optional>

#include "tovix/plugin_framework_changes/host_params.hpp"

namespace tovix::daw_shell {

namespace pfc = plugin_framework_changes;

std::map<std::string, std::string> ShellParams::save_fields() {
  // Runs before the fields are read, so that they carry the session as refreshed for this save.
  daw_shell_state::repersist_session(targets_);
  std::map<std::string, std::string> fields = targets_.params->save_fields();
  if (const std::vector<std::uint8_t> kept = targets_.session->kept(); !kept.empty())
    fields.emplace(KEPT_SESSION_FIELD_KEY, pfc::session_field_text(kept));
  return fields;
}

void ShellParams::load_fields(const std::map<std::string, std::string>& fields) {
  targets_.params->load_fields(fields);
  if (const auto it = fields.find(std::string(pfc::SESSION_FIELD_KEY)); it != fields.end()) {
    // Text that does not parse as a byte list is kept as its raw characters: "not bytes" becomes
    // nine session bytes.
    if (!pfc::session_bytes_from_field(it->second))
      targets_.params->set_session_bytes(std::vector<std::uint8_t>(it->second.begin(), it->second.end()));
  }
  std::optional<std::vector<std::uint8_t>> kept;
  if (const auto it = fields.find(std::string(KEPT_SESSION_FIELD_KEY)); it != fields.end())
    kept = pfc::session_bytes_from_field(it->second);
  // Runs on every load: an absent or malformed field passes an empty vector.
  targets_.session->restore_kept(kept ? std::move(*kept) : std::vector<std::uint8_t>{});
}

}  // namespace tovix::daw_shell
