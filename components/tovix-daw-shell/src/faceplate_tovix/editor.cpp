// The plug-in's editor: the faceplate over a backend factory that holds handles to the instance's
// shared parts. Each window the host opens gets a backend of its own.
#include "tovix/daw_shell/faceplate_tovix/backend.hpp"
#include "tovix/daw_shell/faceplate_tovix/handles.hpp"
#include "tovix/gui_faceplate/editor.hpp"
#include "tovix/spec/starter.hpp"

namespace tovix::daw_shell {

namespace faceplate_tovix {

namespace {

spec::TovixSpec new_instrument() { return spec::empty_synth_shell("New Synth"); }
spec::TovixSpec new_effect() { return spec::empty_shell("New Tovix"); }

}  // namespace

EditorHandles EditorHandles::of(const TovixAiHost& host) {
  return EditorHandles{host.swap_targets(),  host.transport_clock(), host.compile_options(),
                       host.peak_meter(),    host.scope(),           host.instance_id(),
                       host.external_feeds(), host.presence(),       host.mod_motion(),
                       host.param_info()};
}

FaceplateKind FaceplateKind::instrument() { return FaceplateKind{daw_shell_state::PatchKind::Synth, &new_instrument}; }
FaceplateKind FaceplateKind::effect() { return FaceplateKind{daw_shell_state::PatchKind::Effect, &new_effect}; }
FaceplateKind FaceplateKind::of(const ShellVariant& variant) {
  return variant.kind == ShellKind::Effect ? effect() : instrument();
}

}  // namespace faceplate_tovix

std::unique_ptr<plugin::Editor> TovixAiHost::editor() {
  using namespace faceplate_tovix;
  return gui_faceplate::tovix_gui_editor(backend_factory(EditorHandles::of(*this), FaceplateKind::of(variant_)));
}

}  // namespace tovix::daw_shell
