// The control surface as the authoring tools report it: the derivation of the faceplate, reduced
// to what the tools name (controls with their headings, modulation routes, voice settings).
// The plug-in installs it as the tool host's derivation once per process, at start-up.
#pragma once

#include "tovix/frontier_builder/surface.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::daw_shell {

[[nodiscard]] frontier_builder::SurfaceSummary summarize_surface(const spec::TovixSpec& spec);

// Installs `summarize_surface` with the tool host (the first call of the process; later calls do
// nothing).
void install_surface_summary();

}  // namespace tovix::daw_shell
