/*
 * Builds complete starting specs: a pass-through effect, a small polyphonic synth, and an
 * instrument made from a voice graph the caller supplies. They share one assembly step that wraps
 * the DSP graph as a single node between a graph input and a graph output. The synth paths then
 * fill in `synth`, whose presence is what marks a spec as an instrument.
 */
#include "tovix/spec/starter.hpp"

#include <map>
#include <string>
#include <utility>

#include "tovix/dsp_ir/osc_source.hpp"

namespace tovix::spec {

namespace ng = node_graph;

ConnectionSpec conn(std::string_view from, std::string_view to) {
  return ConnectionSpec{SpecNodeId(from), 0, SpecNodeId(to), 0};
}

// The graph is taken by value and moved into the "fx" node, so callers hand theirs over with
// std::move. Controls and visual are left as TovixSpec initialises them.
TovixSpec assemble(std::string_view name, TovixFamily family, ng::NodeGraph graph) {
  TovixSpec spec;
  spec.schema_version = 1;
  spec.identity = TovixIdentity{std::string(name), std::string(), family};
  NodeSpec in{SpecNodeId("in_node"), NodeType::GraphInput, SynthRole::Voice, {}, std::nullopt};
  NodeSpec fx{SpecNodeId("fx"), NodeType::DspGraph, SynthRole::Voice, {}, std::move(graph)};
  NodeSpec out{SpecNodeId("out_node"), NodeType::GraphOutput, SynthRole::Voice, {}, std::nullopt};
  spec.graph.nodes.push_back(std::move(in));
  spec.graph.nodes.push_back(std::move(fx));
  spec.graph.nodes.push_back(std::move(out));
  // Connections refer to nodes by id text, so these strings must match the three ids given above.
  spec.graph.connections.push_back(conn("in_node", "fx"));
  spec.graph.connections.push_back(conn("fx", "out_node"));
  spec.safety = SafetyMeta{};
  return spec;
}

TovixSpec empty_shell(std::string_view name) {
  ng::NodeGraph g;
  const ng::NodeId pass = g.add_node_full("pass", {}, {});
  // The output has to name a node, and the graph input is a source rather than a node, so a "pass"
  // node links the two.
  g.connect(ng::Source(ng::GraphInput{}), pass, ng::Inlet(ng::AudioInlet{}));
  g.output = pass;
  return assemble(name, TovixFamily::Utility, std::move(g));
}

TovixSpec empty_synth_shell(std::string_view name) {
  ng::NodeGraph g;
  const ng::NodeId note = g.add_node_full("note_hz", {}, {});
  const ng::NodeId osc =
      g.add_node_full("oscillator", {{"unison", 3.0}, {"unison_detune", 12.0}, {"unison_width", 0.2}}, {});
  g.set_struct_param(osc, "source", dsp_ir::StructParam{dsp_ir::OscSource::analog(dsp_ir::BuiltinCycle::Saw)});
  const ng::NodeId env =
      g.add_node_full("adsr", {{"attack_s", 0.005}, {"decay_s", 0.1}, {"sustain", 0.8}, {"release_s", 0.1}}, {});
  const ng::NodeId vca = g.add_node_full("vca", {}, {});
  g.connect(ng::source_of(note), osc, ng::param_inlet("freq_hz"));
  g.connect(ng::source_of(osc), vca, ng::Inlet(ng::AudioInlet{}));
  // The envelope feeds the gain parameter, not the audio inlet, so it shapes the oscillator's
  // level instead of being mixed into the sound.
  g.connect(ng::source_of(env), vca, ng::param_inlet("gain"));
  g.output = vca;

  SynthConfig config;
  config.mode = SynthMode::Poly;
  config.voice_count = 8;
  config.glide_s = 0.0;
  // Ignored while the mode is Poly; it takes effect once the mode is changed to Mono.
  config.legato = true;
  config.phase_mode = PhaseMode::Continuous;
  config.oversample = Oversample::Off;
  return synth_from_voice(name, std::move(g), config);
}

TovixSpec synth_from_voice(std::string_view name, ng::NodeGraph voice, SynthConfig config) {
  TovixSpec spec = assemble(name, TovixFamily::Synth, std::move(voice));
  spec.synth = config;
  return spec;
}

}  // namespace tovix::spec
