/*
 * Flattens the control surface derived from a spec into the summary records frontier_builder
 * takes, and registers that conversion there as a callback.
 */
#include "tovix/daw_shell/surface_summary.hpp"

#include <mutex>
#include <variant>

#include "tovix/control_surface/derive.hpp"

namespace tovix::daw_shell {

frontier_builder::SurfaceSummary summarize_surface(const spec::TovixSpec& spec) {
  const control_surface::ControlSurface surface = control_surface::derive(spec);
  frontier_builder::SurfaceSummary out;
  out.controls.reserve(surface.controls.size());
  for (const control_surface::SurfaceControl& c : surface.controls) {
    // The last value is true only for a control rendered as a host slot knob.
    out.controls.push_back(frontier_builder::SurfaceControlRef{
        c.graph, c.node_id, c.module, std::holds_alternative<control_surface::HostSlotKnob>(c.render)});
  }
  out.mod_routes.reserve(surface.mod_routes.size());
  for (const control_surface::ModRouteControl& r : surface.mod_routes) {
    out.mod_routes.push_back(
        frontier_builder::SurfaceModRoute{r.graph, r.source_label, r.target_label, r.arg, r.amount, r.source, r.target});
  }
  // Without a voice on the surface, out.voice keeps its default.
  if (surface.voice) out.voice = frontier_builder::SurfaceVoice{surface.voice->voice_count, surface.voice->glide_s};
  return out;
}

void install_surface_summary() {
  // Repeated or concurrent calls install the deriver once; if installing throws, the flag stays
  // unset and the next call tries again.
  static std::once_flag once;
  std::call_once(once, [] { frontier_builder::install_surface_deriver(&summarize_surface); });
}

}  // namespace tovix::daw_shell
