// The backend's snapshot and tick, its feedback line and the factory editors call. The actions
// are dispatch.cpp.
#include "tovix/daw_shell/faceplate_tovix/backend.hpp"

#include <utility>

#include "tovix/control_surface/derive.hpp"
#include "tovix/daw_shell/faceplate_tovix/state_builder.hpp"
#include "tovix/daw_shell/param_surface.hpp"
#include "tovix/observability/log.hpp"
#include "tovix/observability/telemetry.hpp"
#include "tovix/plugin_framework_changes/automation.hpp"
#include "tovix/plugin_framework_changes/surface.hpp"

namespace tovix::daw_shell::faceplate_tovix {

namespace obs = observability;
namespace pfc = plugin_framework_changes;

namespace {

constexpr std::size_t SPECTRUM_BINS = 128;

// Gives nothing when the instance has no id, when diagnostics are switched off, or when telemetry
// holds no snapshot under that id. A snapshot without a latest measurement still yields a result:
// the xrun count, peak CPU and active flag are filled, while CPU, voices, peak and dc keep the
// defaults of DiagnosticsState.
std::optional<faceplate::DiagnosticsState> diagnostics_of(const std::optional<std::string>& id) {
  if (!id || !obs::diagnostics_enabled()) return std::nullopt;
  const std::optional<obs::telemetry::DiagnosticsSnapshot> snap = obs::telemetry::snapshot(*id);
  if (!snap) return std::nullopt;
  faceplate::DiagnosticsState d;
  d.recent_xruns = snap->recent_xruns;
  d.max_cpu_pct = snap->max_cpu_pct;
  d.active = snap->active;
  if (snap->latest) {
    d.cpu_pct = snap->latest->cpu_pct;
    d.voices = snap->latest->voices;
    d.peak = snap->latest->peak;
    d.dc = snap->latest->dc;
  }
  return d;
}

}  // namespace

TovixFaceplate::TovixFaceplate(const EditorHandles& handles, FaceplateKind kind, std::shared_ptr<plugin::GuiContext> gui)
    : handles_(handles), kind_(kind), gui_(std::move(gui)) {}

void TovixFaceplate::set_preset_feedback(bool is_error, std::string text) { feedback_.set(std::move(text), is_error); }

faceplate::FaceplateState TovixFaceplate::snapshot() {
  faceplate::FaceplateState s;
  const pfc::TovixParams& params = *handles_.targets.params;
  {
    // The guard lives for this block alone. Whatever comes from the spec is read under one lock,
    // so slots, curves, routes and name all describe the same spec, and the lock is free again
    // before the meters and the spectrum are read.
    const daw_shell_state::SpecGuard live = handles_.targets.cell.lock();
    s.slots = slots_for(*live, params);
    s.curves = curves_for(*live, params, *handles_.transport);
    s.surface = control_surface::derive(*live);
    // Works on the routes that derive has just put into the surface, so it has to follow that
    // line.
    show_bound_depths(*live, params, s.surface.mod_routes);
    s.name = live->identity.name;
    s.is_synth = live->is_synth();
    s.visual = live->visual;
  }
  // Relaxed is enough for a lone meter value, as nothing else here is ordered by it.
  s.output_peak = handles_.peak_meter->load(std::memory_order_relaxed);
  s.scope = handles_.scope->snapshot();
  s.spectrum = handles_.scope->spectrum(SPECTRUM_BINS);

  const runtime::TransportClock& clock = *handles_.transport;
  const std::uint32_t flags = clock.flags();
  // Beat position and tempo are copied only when their flag marks them valid; otherwise the state
  // keeps its defaults. The playing flag has no such condition.
  if ((flags & runtime::TRANSPORT_BEATS_VALID) != 0) s.transport.beat_position = clock.beat_position();
  if ((flags & runtime::TRANSPORT_TEMPO_VALID) != 0) s.transport.tempo_bpm = clock.tempo();
  s.transport.playing = (flags & runtime::TRANSPORT_PLAYING) != 0;

  s.instance_id = handles_.instance_id->get();
  s.diagnostics_enabled = obs::diagnostics_enabled();
  s.diagnostics = diagnostics_of(s.instance_id);
  s.preset_feedback = feedback_.get();
  s.external_levels = handles_.external.levels();
  // Switched on again at every snapshot, before the levels are read; the modulation motion below
  // is handled the same way.
  handles_.presence->set_enabled(true);
  s.presence = handles_.presence->levels();
  handles_.mod_motion->set_enabled(true);
  for (const auto& [key, value] : handles_.mod_motion->snapshot())
    s.mod_motion.push_back(faceplate::ModMotionValue::from_bus(key, value));
  s.preset_names = presets_.names(daw_shell_state::PresetLibrary::user(), kind_.presets);
  // Judges the slots, visual and surface filled in above, so it must stay after them.
  s.has_content = faceplate::has_content(s.slots, s.visual, s.surface);
  return s;
}

void TovixFaceplate::tick() {
  pfc::TovixParams& params = *handles_.targets.params;
  // Without a GUI context the values stay for the plug-in's own drain on the main thread.
  if (gui_) {
    handles_.targets.overlay->drain(
        [&](const daw_shell_state::SlotValueMap& entries) { pfc::apply_slot_values_with_setter(params, *gui_, entries); });
  }
  const pfc::HostParamSurface surface = form_param_surface(handles_.targets);
  const std::uint64_t signature = surface.signature();
  // The exchange compares and records in one step: an unchanged surface ends the tick here, and of
  // two ticks that meet the same new surface only the first goes on.
  if (surface_signature_.exchange(signature, std::memory_order_relaxed) == signature) return;
  if (!gui_ || !handles_.param_info) return;
  // Passing the GUI context as the announcer makes the host read the names, visible list and
  // modules again.
  publish_param_surface(*handles_.param_info, surface, gui_.get());
}

// The factory holds its own copy of the handles, so it can be called repeatedly; each call builds
// a separate backend around the GUI context it is given.
faceplate::BackendFactory backend_factory(EditorHandles handles, FaceplateKind kind) {
  return [handles = std::move(handles), kind](std::shared_ptr<plugin::GuiContext> gui) -> faceplate::BackendPtr {
    return std::make_shared<TovixFaceplate>(handles, kind, std::move(gui));
  };
}

}  // namespace tovix::daw_shell::faceplate_tovix
