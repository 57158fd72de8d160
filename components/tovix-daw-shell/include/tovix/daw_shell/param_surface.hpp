// The host parameter surface of an instance: the one place where the display names, the visible
// list and the modules the host reads are formed from the live spec and handed to the framework's
// parameter information. The plug-in object publishes it when the framework first asks for the
// parameter information and at every activation, without asking the host to read it again (the
// host reads it then anyway); the faceplate backend publishes it, and asks the host to read it
// again, whenever it changed since the backend last published it.
#pragma once

#include "tovix/daw_shell_state/session.hpp"
#include "tovix/plugin/gui.hpp"
#include "tovix/plugin_framework_changes/param_info.hpp"
#include "tovix/plugin_framework_changes/surface.hpp"

namespace tovix::daw_shell {

// The surface of the live spec, under the cell's lock; the host parameters' value formats are
// rebuilt from the same spec.
[[nodiscard]] plugin_framework_changes::HostParamSurface form_param_surface(const daw_shell_state::SwapTargets& targets);

// Stores the surface's names, visible list and modules in `info`, in that order. With `announce`
// the host is asked to read each of them again (the framework's rescans); without, it is not.
void publish_param_surface(plugin_framework_changes::DynamicParamInfo& info,
                           const plugin_framework_changes::HostParamSurface& surface, plugin::GuiContext* announce);

}  // namespace tovix::daw_shell
