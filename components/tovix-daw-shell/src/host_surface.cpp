/*
 * Hands the live spec's parameter names, visible list and modules to the info object and then
 * notifies the host, skipping both when the surface's signature matches the last one published.
 * One mutex guards the info, the context and that signature.
 */
#include "tovix/daw_shell/host_surface.hpp"

#include "tovix/plugin_framework_changes/surface.hpp"

namespace tovix::daw_shell {

namespace pfc = plugin_framework_changes;

void HostSurface::set_info(std::shared_ptr<pfc::DynamicParamInfo> info) {
  const std::lock_guard lock(mutex_);
  info_ = std::move(info);
  // Without this, publishing an unchanged surface would return false and leave the new info
  // unfilled.
  signature_.reset();
}

void HostSurface::set_context(std::shared_ptr<plugin::GuiContext> context) {
  const std::lock_guard lock(mutex_);
  context_ = std::move(context);
}

bool HostSurface::publish() {
  std::shared_ptr<plugin::GuiContext> tell;
  {
    const std::lock_guard lock(mutex_);
    if (!info_) return false;
    pfc::HostParamSurface surface;
    {
      const daw_shell_state::SpecGuard live = cell_.lock();
      surface = pfc::host_param_surface(*live);
    }
    const std::uint64_t signature = surface.signature();
    if (signature_ == signature) return false;
    signature_ = signature;
    info_->store_param_display_names(surface.names());
    info_->store_visible_params(surface.visible());
    info_->store_param_modules(surface.modules());
    tell = context_;
  }
  // Called on a copied pointer after the mutex is released, so a host calling back into this
  // object cannot deadlock on it.
  if (tell) tell->param_list_changed();
  return true;
}

}  // namespace tovix::daw_shell
