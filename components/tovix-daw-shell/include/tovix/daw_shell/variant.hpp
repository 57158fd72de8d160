// What tells the builds of the plug-in object apart: the instrument ("Tovix Synth") today; the
// effect build is another variant of the same object (its kind, starter, component label "fx",
// preset kind and descriptor).
#pragma once

#include <cstdint>
#include <string_view>

#include "tovix/daw_shell_state/presets.hpp"
#include "tovix/plugin/plugin.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::daw_shell {

enum class ShellKind : std::uint8_t { Instrument, Effect };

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
};

}  // namespace tovix::daw_shell
