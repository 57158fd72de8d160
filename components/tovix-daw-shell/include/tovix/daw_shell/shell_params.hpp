// The parameter set the plug-in hands to the framework: the host parameters of `TovixParams`,
// with two hooks on the host's state.
//
// - Saving: the session record is first rewritten with the current slot values (when it holds the
//   live spec and persisting is not held), so a project reopens with the knob positions it was
//   saved with. Beside "tovix_session_v1", unreadable session bytes the instance keeps travel as
//   the field KEPT_SESSION_FIELD_KEY, so they are never lost.
// - Loading: a session field whose text is not even a list of bytes is kept as bytes (and so found
//   unreadable, and kept, at the next initialisation) instead of being dropped; the kept field of
//   the state replaces the instance's kept copy.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/daw_shell_state/session.hpp"
#include "tovix/plugin/param.hpp"

namespace tovix::daw_shell {

inline constexpr std::string_view KEPT_SESSION_FIELD_KEY = "tovix_session_v1_unreadable";

class ShellParams final : public plugin::ParamSet {
 public:
  explicit ShellParams(daw_shell_state::SwapTargets targets) : targets_(std::move(targets)) {}

  [[nodiscard]] std::vector<plugin::ParamEntry> param_list() override { return targets_.params->param_list(); }
  [[nodiscard]] std::map<std::string, std::string> save_fields() override;
  void load_fields(const std::map<std::string, std::string>& fields) override;

 private:
  daw_shell_state::SwapTargets targets_;
};

}  // namespace tovix::daw_shell
