/*
 * Lets callers read the live spec, apply a new one and save presets, all through the same swap
 * targets. Failures come back as message strings.
 */
#include "tovix/daw_shell/live_session.hpp"

#include "tovix/daw_shell_state/presets.hpp"

namespace tovix::daw_shell {

void LiveSession::with_live_spec(const std::function<void(const spec::TovixSpec&)>& read) const {
  const daw_shell_state::SpecGuard live = targets_.cell.lock();
  // The guard is held while the callback runs, so the reference must not be kept beyond it.
  read(*live);
}

std::expected<void, std::string> LiveSession::apply_spec(spec::TovixSpec spec) {
  if (auto applied = daw_shell_state::apply_spec(std::move(spec), targets_); !applied)
    return std::unexpected(applied.error().message());
  // Reached only after a successful apply; an unset callback is skipped.
  if (applied_) applied_();
  return {};
}

std::expected<mcp_bridge::SavedPreset, std::string> LiveSession::save_preset(std::string_view name) {
  auto saved = daw_shell_state::PresetLibrary::user().save(targets_, name);
  if (!saved) return std::unexpected(saved.error().message());
  return mcp_bridge::SavedPreset{std::move(saved->path), std::move(saved->name),
                                 saved->kind == daw_shell_state::PatchKind::Synth, saved->replaced};
}

}  // namespace tovix::daw_shell
