#include "tovix/daw_shell/variant.hpp"

#include "tovix/plugin_framework_changes/descriptor.hpp"
#include "tovix/spec/starter.hpp"

namespace tovix::daw_shell {

namespace {

spec::TovixSpec instrument_starter() { return spec::empty_synth_shell("New Synth"); }

plugin::PluginInfo instrument_info() {
  plugin::PluginInfo info;
  info.descriptor = plugin_framework_changes::instrument_descriptor();
  info.audio_layouts = {plugin::AudioIoLayout{0, 2, {2}, {}, ""}};
  info.note_input = true;
  info.sample_accurate_automation = true;
  return info;
}

}  // namespace

ShellVariant ShellVariant::instrument() {
  return ShellVariant{ShellKind::Instrument, "synth", daw_shell_state::PatchKind::Synth, &instrument_starter,
                      &instrument_info};
}

}  // namespace tovix::daw_shell
