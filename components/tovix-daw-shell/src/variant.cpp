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
  // The side chain feeds the engine's external input, which copies what it reads.
  info.reads_aux_inputs_only = true;
  // The instrument path writes its outputs in full; a block that plays no instrument clears them.
  info.writes_unfed_outputs = true;
  return info;
}

spec::TovixSpec effect_starter() { return spec::empty_shell("New Tovix"); }

plugin::PluginInfo effect_info() {
  plugin::PluginInfo info;
  // The instrument's identity texts (vendor, url, version, description), under the effect's id,
  // name and features.
  info.descriptor = plugin_framework_changes::instrument_descriptor();
  info.descriptor.id = std::string(EFFECT_ID);
  info.descriptor.name = std::string(EFFECT_NAME);
  info.descriptor.features = {"audio-effect", "stereo", "mono"};
  // Configuration 0 stereo, 1 mono; the auxiliary input is the side chain.
  info.audio_layouts = {plugin::AudioIoLayout{2, 2, {2}, {}, ""}, plugin::AudioIoLayout{1, 1, {2}, {}, ""}};
  info.note_input = false;
  info.sample_accurate_automation = true;
  // The side chain feeds the engine's external input, which copies what it reads.
  info.reads_aux_inputs_only = true;
  return info;
}

}  // namespace

ShellVariant ShellVariant::instrument() {
  return ShellVariant{ShellKind::Instrument, "synth", daw_shell_state::PatchKind::Synth, &instrument_starter,
                      &instrument_info};
}

ShellVariant ShellVariant::effect() {
  return ShellVariant{ShellKind::Effect, "fx", daw_shell_state::PatchKind::Effect, &effect_starter, &effect_info};
}

}  // namespace tovix::daw_shell
