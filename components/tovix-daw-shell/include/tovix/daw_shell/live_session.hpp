// What the instance bridge reaches of a plug-in instance: its live spec, its one apply path and
// the user preset library, over the instance's swap targets.
#pragma once

#include "tovix/daw_shell_state/session.hpp"
#include "tovix/mcp_bridge/plugin_session.hpp"

namespace tovix::daw_shell {

class LiveSession final : public mcp_bridge::PluginSession {
 public:
  // `applied`: run after every successful apply (on the bridge's thread).
  explicit LiveSession(daw_shell_state::SwapTargets targets, std::function<void()> applied = {})
      : targets_(std::move(targets)), applied_(std::move(applied)) {}

  // Under the live spec cell's lock (the bridge calls it with its registry locked: registry, then
  // cell).
  void with_live_spec(const std::function<void(const spec::TovixSpec&)>& read) const override;
  [[nodiscard]] spec::TovixSpec clone_spec() const override { return targets_.cell.clone_spec(); }
  // The apply path, then `applied`; the compile error's text on failure.
  [[nodiscard]] std::expected<void, std::string> apply_spec(spec::TovixSpec spec) override;
  // The current user's preset library; the preset error's text on failure.
  [[nodiscard]] std::expected<mcp_bridge::SavedPreset, std::string> save_preset(std::string_view name) override;

 private:
  daw_shell_state::SwapTargets targets_;
  std::function<void()> applied_;
};

}  // namespace tovix::daw_shell
