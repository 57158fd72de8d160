/*
 * Derives the automation routes and two flags from a spec once, when its snapshot is built, so
 * that snapshot readers need not walk the spec.
 */
#include "tovix/daw_shell_state/params_surface.hpp"

#include <algorithm>

namespace tovix::daw_shell_state {

AudioSpecSnapshot build_audio_snapshot(const spec::TovixSpec& spec, std::shared_ptr<runtime::ControlBridge> bridge) {
  AudioSpecSnapshot snapshot;
  plugin_framework_changes::rebuild_automation_routes(snapshot.routes, spec, std::move(bridge));
  // A Mix binding without targets does not count.
  snapshot.mix_slot_bound = std::ranges::any_of(spec.controls.bindings, [](const spec::ControlBinding& b) {
    return b.slot == wire::HostSlot::Mix && !b.targets.empty();
  });
  snapshot.synth = spec.is_synth();
  return snapshot;
}

}  // namespace tovix::daw_shell_state
