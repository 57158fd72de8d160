/*
 * Builds synth presets as small node graphs and wraps each voice in a synth spec. In a voice, the
 * note's frequency drives the oscillator, whose sound runs through the low-pass filter into the
 * vca node, while the envelope drives that node's gain. The presets share this wiring and the same
 * play settings, and differ in waveform, envelope and filter values; the pad also has its
 * oscillator changed after the graph is built and before it is wrapped.
 */
#include "tovix/audio_probe/instruments.hpp"

#include <map>
#include <string>

#include "tovix/dsp_ir/osc_source.hpp"
#include "tovix/dsp_ir/struct_param.hpp"
#include "tovix/spec/starter.hpp"

namespace tovix::audio_probe::instruments {

namespace ng = node_graph;

namespace {

// Poly, 8 voices, no glide, no legato, continuous phase, x2 oversampling.
spec::SynthConfig common_config() {
  spec::SynthConfig c;
  c.mode = spec::SynthMode::Poly;
  c.voice_count = 8;
  c.glide_s = 0.0;
  c.legato = false;
  c.phase_mode = spec::PhaseMode::Continuous;
  c.oversample = spec::Oversample::X2;
  return c;
}

constexpr Envelope KEYS_ENVELOPE{{{"attack_s", 0.005}, {"decay_s", 0.25}, {"sustain", 0.55}, {"release_s", 0.25}}};
// With a sustain of 0 the sound dies away after the decay even while the key is held.
constexpr Envelope PLUCK_ENVELOPE{{{"attack_s", 0.002}, {"decay_s", 0.18}, {"sustain", 0.0}, {"release_s", 0.12}}};
constexpr Envelope PAD_ENVELOPE{{{"attack_s", 0.35}, {"decay_s", 0.3}, {"sustain", 0.8}, {"release_s", 0.6}}};

}  // namespace

ng::NodeGraph build_voice(dsp_ir::BuiltinCycle shape, const Envelope& envelope, double cutoff_hz, double q) {
  ng::NodeGraph g;
  const ng::NodeId note = g.add_node_full("note_hz", {}, {});
  const ng::NodeId osc = g.add_node_full("oscillator", {}, {});
  const ng::NodeId filter = g.add_node_full("lowpass_hz", {{"cutoff_hz", cutoff_hz}, {"q", q}}, {});
  std::map<std::string, double> env_args;
  for (const auto& [name, value] : envelope) env_args.emplace(std::string(name), value);
  const ng::NodeId env = g.add_node_full("adsr", env_args, {});
  const ng::NodeId vca = g.add_node_full("vca", {}, {});
  g.set_struct_param(osc, "source", dsp_ir::StructParam{dsp_ir::OscSource::analog(shape)});
  g.connect(ng::source_of(note), osc, ng::param_inlet("freq_hz"));
  g.connect(ng::source_of(osc), filter, ng::Inlet(ng::AudioInlet{}));
  g.connect(ng::source_of(filter), vca, ng::Inlet(ng::AudioInlet{}));
  g.connect(ng::source_of(env), vca, ng::param_inlet("gain"));
  g.output = vca;
  return g;
}

spec::TovixSpec pad(std::string_view display_name) {
  ng::NodeGraph voice = build_voice(dsp_ir::BuiltinCycle::Saw, PAD_ENVELOPE, 1400.0, 0.7);
  // Names the oscillator by its id, since build_voice adds it second, right after the note node.
  // Adding a node ahead of it there would make these settings land on the wrong node.
  const ng::NodeId osc{1};
  (void)voice.set_param(osc, "unison", 3.0);
  (void)voice.set_param(osc, "unison_detune", 14.0);
  (void)voice.set_param(osc, "unison_width", 0.6);
  return spec::synth_from_voice(display_name, std::move(voice), common_config());
}

// Names match exactly, in lower case. An unknown name gives nullopt, and the caller chooses the
// substitute, as synth_di does with the pluck.
std::optional<spec::TovixSpec> by_name(std::string_view name) {
  if (name == "pad") return pad("Pad");
  if (name == "keys")
    return spec::synth_from_voice("Keys", build_voice(dsp_ir::BuiltinCycle::Triangle, KEYS_ENVELOPE, 4000.0, 0.6),
                                  common_config());
  if (name == "pluck")
    return spec::synth_from_voice("Pluck", build_voice(dsp_ir::BuiltinCycle::Saw, PLUCK_ENVELOPE, 3000.0, 0.7),
                                  common_config());
  return std::nullopt;
}

}  // namespace tovix::audio_probe::instruments
