// What the audio thread needs of the live document, computed once per document change: the
// automation routes (with the control bridge they index), whether a binding drives the "mix" slot,
// and whether the document is an instrument.
#pragma once

#include <memory>

#include "tovix/plugin_framework_changes/automation.hpp"
#include "tovix/runtime/control_bridge.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::daw_shell_state {

struct AudioSpecSnapshot {
  plugin_framework_changes::AutomationRouteSet routes;
  // Some binding on the slot "mix" has at least one target: the spec mixes dry and wet itself.
  bool mix_slot_bound = false;
  // The spec has a synth section: notes are forwarded and no host input is mixed.
  bool synth = false;
};

// The snapshot of `spec` against the bridge of the engine compiled from it. A binding target the
// bridge does not know gets no route (reported on standard error by the route builder).
[[nodiscard]] AudioSpecSnapshot build_audio_snapshot(const spec::TovixSpec& spec,
                                                     std::shared_ptr<runtime::ControlBridge> bridge);

}  // namespace tovix::daw_shell_state
