// The tool registries of a plug-in instance, built afresh for every request and dropped after it.
//
//   standard_registry_full   the tools that work on any spec
//   synth_registry_full      those, plus the instrument tools (set_synth_config, ...)
//   monitor_only_registry    the tool of a monitor instance: read_audio_output over its tap
//
// The tools hold copies of the shared handles they are given (the instance's spec store, its
// audio-probe wiring); the shared objects outlive every registry. Builders take no lock.
//
// Each builder registers its tools in one fixed order, which is also where the tools of further
// areas go (the registry itself lists by name): catalogue and exemplar tools; inspect_spec,
// list_tunable_args, bind_macro, unbind_macro, set_faceplate; the verification tools; the graph
// tools; the audio probe and render tools with read_diagnostics among them; the reference tools;
// propose_spec last. The instrument registry then adds set_synth_config and the note renderer.
#pragma once

#include <memory>

#include "tovix/frontier_builder/audio_wiring.hpp"
#include "tovix/frontier_builder/spec_store.hpp"
#include "tovix/frontier_builder/tools.hpp"

namespace tovix::frontier_builder {

[[nodiscard]] ToolRegistry standard_registry_full(SpecStoreHandle store, AudioProbeWiring wiring);
[[nodiscard]] ToolRegistry synth_registry_full(SpecStoreHandle store, AudioProbeWiring wiring);
[[nodiscard]] ToolRegistry monitor_only_registry(std::shared_ptr<AudioTap> tap);

// The wiring of a monitor instance: no id, the tap, and a live-spec source over a private spec
// holding the empty effect template (a monitor has no spec of its own).
[[nodiscard]] AudioProbeWiring monitor_wiring(std::shared_ptr<AudioTap> tap);

}  // namespace tovix::frontier_builder
