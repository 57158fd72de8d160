// The voice patch that the instrument benchmarks play, the same for every figure it is compared
// with: voice k plays 55 * 2^(k/12) Hz, its lfo runs at 0.5 Hz from start phase k/64 and moves
// the cutoff over 1200 +- 600 Hz; Q 2, attack 5 ms, decay 80 ms, sustain 0.7, gain 0.05.
#pragma once

#include <cmath>
#include <cstddef>

#include "tovix/dsp_ir/osc_source.hpp"
#include "tovix/node_graph/graph.hpp"
#include "tovix/spec/starter.hpp"
#include "tovix/spec/visual/dsp_bindings.hpp"

namespace tovix::bench_patch {

inline constexpr float LFO_HZ = 0.5f;
inline constexpr float CUTOFF_HZ = 1200.0f;
inline constexpr float CUTOFF_DEPTH_HZ = 600.0f;
inline constexpr float Q = 2.0f;
inline constexpr float ATTACK_S = 0.005f;
inline constexpr float DECAY_S = 0.080f;
inline constexpr float SUSTAIN = 0.7f;
inline constexpr float RELEASE_S = 0.3f;
inline constexpr float GAIN = 0.05f;

// The patch as the voice graph of voice k: note_hz -> saw oscillator -> lowpass_hz (Q 2, cutoff
// based at 600 Hz; an lfo from phase k/64 routed into it with a depth of 1200 Hz, so the unipolar
// lfo sweeps 1200 +- 600 Hz) -> vca (an adsr routed into its gain) -> gain_db.
inline node_graph::NodeGraph patch_graph(std::size_t k) {
  namespace ng = node_graph;
  ng::NodeGraph g;
  const ng::NodeId note = g.add_node_full("note_hz", {}, {});
  const ng::NodeId osc = g.add_node_full("oscillator", {}, {});
  g.set_struct_param(osc, "source", dsp_ir::StructParam{dsp_ir::OscSource::analog(dsp_ir::BuiltinCycle::Saw)});
  const ng::NodeId lfo =
      g.add_node_full("lfo", {{"rate_hz", LFO_HZ}, {"phase", 360.0 * static_cast<double>(k) / 64.0}}, {});
  const ng::NodeId lp = g.add_node_full("lowpass_hz", {{"cutoff_hz", CUTOFF_HZ - CUTOFF_DEPTH_HZ}, {"q", Q}}, {});
  const ng::NodeId env = g.add_node_full(
      "adsr", {{"attack_s", ATTACK_S}, {"decay_s", DECAY_S}, {"sustain", SUSTAIN}, {"release_s", RELEASE_S}}, {});
  const ng::NodeId vca = g.add_node_full("vca", {}, {});
  const ng::NodeId gain = g.add_node_full("gain_db", {{"gain_db", 20.0 * std::log10(GAIN)}}, {});
  // The depth of a route is a share of the parameter's range, 20 .. 20000 Hz for a cutoff.
  const double depth = 2.0 * CUTOFF_DEPTH_HZ / (20000.0 - 20.0);
  g.connect(ng::source_of(note), osc, ng::param_inlet("freq_hz"));
  g.connect(ng::source_of(osc), lp, ng::Inlet(ng::AudioInlet{}));
  g.connect_route(ng::source_of(lfo), lp, "cutoff_hz", dsp_ir::ModAmount::fixed(depth));
  g.connect(ng::source_of(lp), vca, ng::Inlet(ng::AudioInlet{}));
  g.connect(ng::source_of(env), vca, ng::param_inlet("gain"));
  g.connect(ng::source_of(vca), gain, ng::Inlet(ng::AudioInlet{}));
  g.output = gain;
  return g;
}

// The instrument document of voice k's patch.
inline spec::TovixSpec patch_spec(std::size_t k) {
  spec::SynthConfig config;
  config.oversample = spec::Oversample::Off;
  return spec::synth_from_voice("bench patch", patch_graph(k), config);
}

// The document as the plug-in's apply path leaves it: every unbound argument and modulation depth
// bound to a host slot.
inline spec::TovixSpec bound(spec::TovixSpec spec) {
  (void)spec::auto_bind_macros(spec);
  spec::auto_bind_depths(spec);
  return spec;
}

}  // namespace tovix::bench_patch
