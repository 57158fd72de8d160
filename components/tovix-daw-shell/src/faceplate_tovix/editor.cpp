// The plug-in's editor: the faceplate over a backend factory that holds handles to the instance's
// shared parts. Each window the host opens gets a backend of its own.
#include "tovix/daw_shell/faceplate_tovix/backend.hpp"
#include "tovix/daw_shell/faceplate_tovix/handles.hpp"
#include "tovix/gui_faceplate/editor.hpp"

namespace tovix::daw_shell {

namespace faceplate_tovix {

EditorHandles EditorHandles::of(const TovixAiHost& host) {
  return EditorHandles{host.swap_targets(),  host.transport_clock(), host.compile_options(),
                       host.peak_meter(),    host.scope(),           host.instance_id(),
                       host.external_feeds(), host.presence(),       host.mod_motion(),
                       host.param_info()};
}

// A build's "new" document is the spec its instances start from.
FaceplateKind FaceplateKind::instrument() { return of(ShellVariant::instrument()); }
FaceplateKind FaceplateKind::effect() { return of(ShellVariant::effect()); }
FaceplateKind FaceplateKind::of(const ShellVariant& variant) { return FaceplateKind{variant.presets, variant.starter}; }

}  // namespace faceplate_tovix

std::unique_ptr<plugin::Editor> TovixAiHost::editor() {
  using namespace faceplate_tovix;
  return gui_faceplate::tovix_gui_editor(backend_factory(EditorHandles::of(*this), FaceplateKind::of(variant_)));
}

}  // namespace tovix::daw_shell
