// What tells the builds of the plug-in object apart: the instrument ("Tovix Synth") and the effect
// ("Tovix FX"). Both are the same object with the same host parameters, bridge, tools and engine;
// a build sets only its kind, starter, component label, preset kind and descriptor. Whether a spec
// is an instrument or an effect is the spec's own business (its `synth` section) everywhere else.
#pragma once

#include <cstdint>
#include <string_view>

#include "tovix/daw_shell_state/presets.hpp"
#include "tovix/plugin/plugin.hpp"
#include "tovix/plugin_framework_changes/descriptor.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::daw_shell {

enum class ShellKind : std::uint8_t { Instrument, Effect };

inline constexpr std::string_view EFFECT_ID = "dev.tovix.ai_host";
inline constexpr std::string_view EFFECT_NAME = "Tovix FX";
static_assert(EFFECT_ID.starts_with(plugin_framework_changes::TOVIX_ID_PREFIX));

struct ShellVariant {
  ShellKind kind = ShellKind::Instrument;
  // The component name of the process's log file and of the instance's log and telemetry kind.
  std::string_view component = "synth";
  // The kind of user presets the build lists and loads.
  daw_shell_state::PatchKind presets = daw_shell_state::PatchKind::Synth;
  // The spec an instance starts from.
  spec::TovixSpec (*starter)() = nullptr;
  // The descriptor and capabilities hosts read.
  plugin::PluginInfo (*info)() = nullptr;

  // "Tovix Synth": the starter instrument "New Synth", stereo output, one stereo auxiliary input,
  // note input, sample-accurate automation.
  [[nodiscard]] static ShellVariant instrument();
  // "Tovix FX": the starter effect "New Tovix" (one "pass" node), component "fx", effect presets;
  // two port configurations, stereo and mono main input and output, each with one stereo
  // auxiliary input; no note ports; sample-accurate automation.
  [[nodiscard]] static ShellVariant effect();
};

}  // namespace tovix::daw_shell
