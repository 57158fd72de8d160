/*
 * Forms the parameter surface from the live spec, then writes its names, visible list and modules
 * into the info object, with or without a context.
 */
#include "tovix/daw_shell/param_surface.hpp"

#include <string>
#include <vector>

namespace tovix::daw_shell {

namespace pfc = plugin_framework_changes;

pfc::HostParamSurface form_param_surface(const daw_shell_state::SwapTargets& targets) {
  const daw_shell_state::SpecGuard live = targets.cell.lock();
  // Formats and surface are taken under one guard, so both describe the same spec.
  targets.params->set_value_formats_from_spec(*live);
  return pfc::host_param_surface(*live);
}

void publish_param_surface(pfc::DynamicParamInfo& info, const pfc::HostParamSurface& surface,
                           plugin::GuiContext* announce) {
  const std::vector<std::string> visible = surface.visible();
  // A null context selects the plain stores, which have nothing to announce through.
  if (announce == nullptr) {
    info.store_param_display_names(surface.names());
    info.store_visible_params(visible);
    info.store_param_modules(surface.modules());
    return;
  }
  info.set_param_display_names(*announce, surface.names());
  info.set_visible_params(*announce, visible);
  info.set_param_modules(*announce, surface.modules());
}

}  // namespace tovix::daw_shell
