// What an editor of the plug-in reaches: `EditorHandles`, new shared handles to the parts of the
// plug-in object that the faceplate backend reads and edits, and `FaceplateKind`, the few things
// in which the backends of the instrument and the effect builds differ.
//
// The handles outlive any editor: closing a window drops the backend's copies, the parts stay
// with the plug-in object.
#pragma once

#include <atomic>
#include <memory>

#include "tovix/daw_shell/host.hpp"
#include "tovix/daw_shell_state/presets.hpp"
#include "tovix/daw_shell_state/scope.hpp"
#include "tovix/daw_shell_state/session.hpp"
#include "tovix/dsp_exec/external.hpp"
#include "tovix/dsp_exec/mod_motion.hpp"
#include "tovix/dsp_exec/presence.hpp"
#include "tovix/plugin_framework_changes/param_info.hpp"
#include "tovix/runtime/transport_clock.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::daw_shell::faceplate_tovix {

struct EditorHandles {
  // The host parameters, the engine holder, the live spec cell, the slot-value overlay, the spec
  // history and the apply lock: what every spec edit hands to the apply path.
  daw_shell_state::SwapTargets targets;
  std::shared_ptr<runtime::TransportClock> transport;
  std::shared_ptr<SharedCompileOptions> compile_options;
  std::shared_ptr<std::atomic<float>> peak_meter;
  std::shared_ptr<daw_shell_state::OutputScope> scope;
  std::shared_ptr<InstanceIdCell> instance_id;
  dsp_exec::ExternalBuses external;  // new handles to the same feeds
  std::shared_ptr<dsp_exec::PresenceBus> presence;
  std::shared_ptr<dsp_exec::ModMotionBus> mod_motion;
  // The parameter information hosts read (names, visibility, groups); none until the framework
  // asked for it.
  std::shared_ptr<plugin_framework_changes::DynamicParamInfo> param_info;

  // Handles to the parts of `host`.
  [[nodiscard]] static EditorHandles of(const TovixAiHost& host);
};

// Where the builds differ: the kind of user presets the faceplate lists and loads, and the
// document the "new" action starts from.
struct FaceplateKind {
  daw_shell_state::PatchKind presets = daw_shell_state::PatchKind::Synth;
  spec::TovixSpec (*new_document)() = nullptr;

  // The instrument: "synth" presets (".txs") and the empty instrument "New Synth".
  [[nodiscard]] static FaceplateKind instrument();
  // The effect: "effect" presets (".txf") and the empty effect "New Tovix".
  [[nodiscard]] static FaceplateKind effect();
  // The kind of a build of the plug-in object.
  [[nodiscard]] static FaceplateKind of(const ShellVariant& variant);
};

}  // namespace tovix::daw_shell::faceplate_tovix
