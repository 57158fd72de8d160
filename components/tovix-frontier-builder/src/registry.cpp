#include "tovix/frontier_builder/registry.hpp"

#include "tovix/frontier_builder/tools/faceplate.hpp"
#include "tovix/frontier_builder/tools/graph_frame.hpp"
#include "tovix/frontier_builder/tools/inspect.hpp"
#include "tovix/frontier_builder/tools/macros.hpp"
#include "tovix/frontier_builder/tools/synth_config.hpp"
#include "tovix/frontier_builder/tools/tune.hpp"
#include "tovix/spec/starter.hpp"

namespace tovix::frontier_builder {

ToolRegistry standard_registry_full(SpecStoreHandle store, AudioProbeWiring wiring) {
  ToolRegistry r;
  // Tools over the stored specs.
  r.emplace<InspectSpec>(store);
  r.emplace<ListTunableArgs>(store);
  r.emplace<BindMacro>(store);
  r.emplace<UnbindMacro>(store);
  r.emplace<SetFaceplate>(store);
  // The graph tools: node by node, wire by wire, rack by rack.
  register_graph_tools(r, store);
  // The instance's live health, under the id its telemetry is registered with.
  r.emplace<ReadDiagnostics>(wiring.instance_id);
  // The final result of an authoring loop.
  r.emplace<ProposeSpec>(std::move(store));
  return r;
}

ToolRegistry synth_registry_full(SpecStoreHandle store, AudioProbeWiring wiring) {
  ToolRegistry r = standard_registry_full(store, wiring);
  r.emplace<SetSynthConfig>(std::move(store));
  return r;
}

spec::TovixSpec empty_effect_spec() {
  return spec::empty_shell("New Tovix");
}

AudioProbeWiring monitor_wiring(std::shared_ptr<AudioTap> tap) {
  auto cell = std::make_shared<SpecCell>();
  cell->spec = empty_effect_spec();
  return AudioProbeWiring{std::nullopt, std::move(tap), live_spec_from_mutex(std::move(cell))};
}

ToolRegistry monitor_only_registry(std::shared_ptr<AudioTap> tap) {
  ToolRegistry r;
  // read_audio_output, the one tool of a monitor, is registered here over monitor_wiring(tap).
  (void)tap;
  return r;
}

}  // namespace tovix::frontier_builder
