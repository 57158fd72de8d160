#include "tovix/frontier_builder/registry.hpp"

#include "tovix/frontier_builder/tools/audition.hpp"
#include "tovix/frontier_builder/tools/discovery.hpp"
#include "tovix/frontier_builder/tools/exemplar_tools.hpp"
#include "tovix/frontier_builder/tools/faceplate.hpp"
#include "tovix/frontier_builder/tools/graph_frame.hpp"
#include "tovix/frontier_builder/tools/inspect.hpp"
#include "tovix/frontier_builder/tools/macros.hpp"
#include "tovix/frontier_builder/tools/reference.hpp"
#include "tovix/frontier_builder/tools/synth_config.hpp"
#include "tovix/frontier_builder/tools/tune.hpp"
#include "tovix/frontier_builder/tools/verify.hpp"

namespace tovix::frontier_builder {

ToolRegistry standard_registry_full(SpecStoreHandle store, AudioProbeWiring wiring) {
  ToolRegistry r;
  // The catalogues: leaf ops, wavetables, the template and the exemplar patches.
  r.emplace<ListDspOps>();
  r.emplace<DescribeDspOp>();
  r.emplace<ListWavetables>();
  r.emplace<InspectWavetable>();
  r.emplace<GetTovixSpecTemplate>();
  r.emplace<ListExemplars>();
  r.emplace<GetExemplar>();
  r.emplace<OpenExemplar>(store);
  // Tools over the stored specs.
  r.emplace<InspectSpec>(store);
  r.emplace<ListTunableArgs>(store);
  r.emplace<BindMacro>(store);
  r.emplace<UnbindMacro>(store);
  r.emplace<SetFaceplate>(store);
  // Checks of a stored spec.
  r.emplace<ValidateSpec>(store);
  r.emplace<CompileCheck>(store);
  // Listening: the live output, offline renders, and the instance's live health under the id its
  // telemetry is registered with.
  r.emplace<ReadAudioOutput>(wiring);
  r.emplace<RenderTestSignal>(wiring, store);
  // The graph tools: node by node, wire by wire, rack by rack.
  register_graph_tools(r, store);
  r.emplace<ReadDiagnostics>(wiring.instance_id);
  // The reference library and the comparison against it.
  register_reference_tools(r, wiring, store);
  // The final result of an authoring loop.
  r.emplace<ProposeSpec>(std::move(store));
  return r;
}

ToolRegistry synth_registry_full(SpecStoreHandle store, AudioProbeWiring wiring) {
  ToolRegistry r = standard_registry_full(store, wiring);
  r.emplace<SetSynthConfig>(store);
  r.emplace<RenderTestNotes>(std::move(wiring), std::move(store));
  return r;
}

AudioProbeWiring monitor_wiring(std::shared_ptr<AudioTap> tap) {
  auto cell = std::make_shared<SpecCell>();
  cell->spec = empty_tovix_spec_template();
  return AudioProbeWiring{std::nullopt, std::move(tap), live_spec_from_mutex(std::move(cell))};
}

ToolRegistry monitor_only_registry(std::shared_ptr<AudioTap> tap) {
  ToolRegistry r;
  r.emplace<ReadAudioOutput>(monitor_wiring(std::move(tap)));
  return r;
}

}  // namespace tovix::frontier_builder
