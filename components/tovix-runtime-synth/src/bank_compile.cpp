// Compiling an instrument spec: one copy of the voice graph per voice, the master section once.
#include <algorithm>
#include <string>

#include "tovix/graph_compile/compile.hpp"
#include "tovix/runtime/compiler.hpp"
#include "tovix/runtime_synth/fx_section.hpp"
#include "tovix/runtime_synth/voice_bank.hpp"

namespace tovix::runtime_synth {

namespace {

// Both arguments are taken by value and moved into the DspIr alternative of the error, so callers
// can pass a copy of a node's id or a temporary message. The result converts to the expected type
// of compile.
std::unexpected<runtime::CompileError> dsp_failure(spec::SpecNodeId node, std::string detail) {
  return std::unexpected(runtime::CompileError{runtime::CompileError::DspIr{std::move(node), std::move(detail)}});
}

// Compares two booleans: with `fx` true only a MasterFx node matches, with `fx` false a DspGraph
// node of any other role does. The first match in graph order wins and later ones are ignored;
// null means none.
const spec::NodeSpec* first_dsp_node(const spec::TovixSpec& spec, bool fx) {
  for (const auto& node : spec.graph.nodes) {
    if (node.type != spec::NodeType::DspGraph) continue;
    if ((node.synth_role == spec::SynthRole::MasterFx) == fx) return &node;
  }
  return nullptr;
}

}  // namespace

std::expected<std::unique_ptr<VoiceBank>, runtime::CompileError> VoiceBank::compile(
    const spec::TovixSpec& spec, const runtime::CompileOptions& options,
    std::shared_ptr<runtime::ControlBridge> bridge, std::shared_ptr<runtime::TransportClock> transport) {
  // Stands in as the node id for failures that belong to the spec as a whole, where there is no
  // voice node to name.
  const spec::SpecNodeId synth_id("<synth>");
  if (!spec.synth) return dsp_failure(synth_id, "VoiceBank::compile called on a non-synth spec");
  const spec::SynthConfig& config = *spec.synth;
  const std::uint32_t oversample = spec::factor(config.oversample);
  // The bank needs at least one voice, so a configured count of 0 still builds 1, while 8 stays 8.
  const std::size_t voice_count = std::max<std::uint32_t>(1, config.effective_voices());
  const spec::NodeSpec* voice_node = first_dsp_node(spec, false);
  if (voice_node == nullptr) return dsp_failure(synth_id, "synth spec has no dsp_graph voice node");
  if (!voice_node->dsp) return dsp_failure(voice_node->id, "synth voice node missing `dsp` graph");

  // Compiles register their meters and motion on staging buses, listed on the live buses only
  // when the whole bank has compiled: a failed compile leaves the running engine's readings alone.
  runtime::StagedBuses buses(options);
  const runtime::CompileOptions staged = buses.staging_options(options);

  // Taken once, since every voice compiles the same graph; the bindings made from these slots are
  // collected afresh for each voice.
  const auto slots = graph_compile::graph_bind_slots(*voice_node->dsp);
  std::vector<Voice> voices;
  voices.reserve(voice_count);
  std::vector<LegCells> leg_cells = LegCells::make_many(voice_count);
  for (std::size_t v = 0; v < voice_count; ++v) {
    // The resolver must receive these cells before they move into the leg below: the compiled
    // graph then reads the same cells the bank later writes for this voice.
    NoteCells cells = std::move(leg_cells[v].note);
    auto bindings = runtime::collect_bindings_for_slots(slots, voice_node->id.view(), *bridge);
    bindings.resolver.set_note_sources(cells.note_hz, cells.gate, cells.velocity);
    bindings.transport = std::move(leg_cells[v].transport);
    bindings.resolver.set_transport_beats(bindings.transport.beats);
    bindings.resolver.set_transport_playing(bindings.transport.playing);
    bindings.resolver.set_transport_bpm(bindings.transport.bpm);
    if (!options.external_buses.feeds.empty()) bindings.resolver.set_external_buses(options.external_buses.feeds);
    graph_compile::GraphCompileOptions graph_options;
    graph_options.presence.emplace(voice_node->id.value, staged.presence);
    graph_options.mod_motion.emplace(voice_node->id.value, staged.mod_motion);
    // Only the graph compile gets the oversampling factor; the rate set on the unit below is the
    // plain output rate.
    graph_options.oversample = oversample;
    auto unit = graph_compile::compile_graph_with(*voice_node->dsp, bindings.resolver, std::move(graph_options));
    if (!unit) return dsp_failure(voice_node->id, unit.error().message());
    units::Unit& u = **unit;
    // The bank's constructor expects units already prepared, so each gets its rate, then its
    // buffers, then a reset before it joins a voice.
    u.set_sample_rate(static_cast<double>(options.sample_rate));
    u.allocate();
    u.reset();
    voices.push_back(Voice::single(UnisonLeg::over(std::move(*unit), std::move(cells),
                                                   std::move(bindings.transport), std::move(bindings.bound))));
  }

  std::optional<FxSection> fx;
  if (const spec::NodeSpec* fx_node = first_dsp_node(spec, true)) {
    // The bridge is passed on here without a move because the bank still takes it at the end.
    auto section = compile_fx_section(*fx_node, bridge, options.external_buses.feeds, staged.presence,
                                      options.sample_rate, staged.mod_motion);
    if (!section) return std::unexpected(std::move(section.error()));
    fx.emplace(std::move(*section));
  }

  // Must stay after the last failing return; what follows only fills the settings and builds the
  // bank.
  buses.publish();
  BankSettings settings;
  settings.sample_rate = options.sample_rate;
  settings.glide_s = config.glide_s;
  settings.mono = config.mode == spec::SynthMode::Mono;
  settings.legato = config.legato;
  settings.retrigger = config.phase_mode == spec::PhaseMode::Retrigger;
  return std::make_unique<VoiceBank>(std::move(voices), std::move(fx), settings, std::move(bridge),
                                     std::move(transport));
}

}  // namespace tovix::runtime_synth
