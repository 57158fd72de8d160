// The host parameter surface as the faceplate's backend forms it: the display names, the visible
// list and the modules the host reads, formed from the live spec and handed to the framework's
// parameter information. The backend publishes it through its GUI context whenever it changed
// since it last published it; the plug-in object publishes its own through host_surface.hpp.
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
