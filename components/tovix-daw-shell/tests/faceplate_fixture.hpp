// What the faceplate backend tests share: a plug-in object with a backend over its shared parts
// and a GUI context that records the gestures and rescans reaching the host, and small instruments whose nodes the
// faceplate edits (a filter swept by an LFO, a drawable curve, a sampler, an auto-tune).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fake_gui_context.hpp"
#include "fixture.hpp"
#include "tovix/daw_shell/faceplate_tovix/backend.hpp"
#include "tovix/daw_shell/host.hpp"
#include "tovix/daw_shell_state/session.hpp"
#include "tovix/dsp_ir/struct_param.hpp"
#include "tovix/node_graph/graph.hpp"
#include "tovix/plugin_framework_changes/host_params.hpp"

namespace tovix::daw_shell::test {

namespace fpt = faceplate_tovix;
namespace dss = daw_shell_state;
namespace ng = node_graph;
using Action = faceplate::FaceplateAction;

using RecordingGui = pfc::test::FakeGuiContext;

// A plug-in object (constructed, not activated) with one backend.
struct Face {
  std::unique_ptr<TovixAiHost> host = std::make_unique<TovixAiHost>();
  std::shared_ptr<RecordingGui> gui;
  std::shared_ptr<fpt::TovixFaceplate> backend;

  explicit Face(fpt::FaceplateKind kind = fpt::FaceplateKind::instrument()) { attach(kind); }
  // A plug-in object of `variant` with the backend its editor gets.
  explicit Face(const ShellVariant& variant) : host(std::make_unique<TovixAiHost>(variant)) {
    attach(fpt::FaceplateKind::of(variant));
  }
  void attach(fpt::FaceplateKind kind) {
    (void)host->param_info_view(plugin::HostInfo{});
    gui = std::make_shared<RecordingGui>();
    gui->params = host->swap_targets().params.get();
    backend = std::make_shared<fpt::TovixFaceplate>(fpt::EditorHandles::of(*host), kind, gui);
  }

  [[nodiscard]] const dss::SwapTargets& targets() const { return host->swap_targets(); }
  [[nodiscard]] spec::TovixSpec live() const { return targets().cell.clone_spec(); }
  [[nodiscard]] std::size_t undo_steps() const { return targets().history->sizes().first; }
  // Makes `s` live through the apply path and hands its slot seeds to the host parameters.
  void apply(spec::TovixSpec s) {
    ASSERT_TRUE(dss::apply_spec(std::move(s), targets()));
    host->drain_overlay();
  }
  // Puts `s` in the live spec cell without compiling it.
  void install(spec::TovixSpec s) const { targets().cell.set(std::move(s), targets().engine->control_bridge()); }
  void dispatch(Action a) const { backend->dispatch(std::move(a)); }
  // The gestures and rescan requests the host got since the last call.
  [[nodiscard]] std::vector<std::string> gestures() const { return std::exchange(gui->gestures, {}); }
  [[nodiscard]] std::vector<std::uint32_t> rescans() const { return std::exchange(gui->rescans, {}); }
  // The changes of the host parameter list the framework was told of since the last call.
  [[nodiscard]] int list_changes() const { return std::exchange(gui->list_changes, 0); }
  [[nodiscard]] std::optional<faceplate::PresetFeedback> feedback() const { return backend->snapshot().preset_feedback; }
  // The graph node `id` of the voice graph "fx" of the live spec.
  [[nodiscard]] ng::Node node(std::uint32_t id) const {
    const spec::TovixSpec s = live();
    const ng::Node* n = s.graph.node(spec::SpecNodeId("fx"))->dsp->node(ng::NodeId(id));
    if (n == nullptr) ADD_FAILURE() << "no node " << id;
    return n != nullptr ? *n : ng::Node(ng::NodeId(id), *dsp_ir::Op::from_name("pass"));
  }
};

// Runs `f` and returns what it wrote to standard error.
template <class F>
std::string stderr_of(F&& f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

inline fs::path preset_dir() { return dss::PresetLibrary::user().dir(); }

// Writes a preset file holding `s` into the user library.
inline void write_preset(const std::string& file, const spec::TovixSpec& s) {
  fs::create_directories(preset_dir());
  TovixSessionStateV1 record;
  record.tovix = s;
  const std::vector<std::uint8_t> bytes = record.to_json_bytes();
  std::ofstream(preset_dir() / file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                               static_cast<std::streamsize>(bytes.size()));
}

// Graph node ids of `filter_synth`.
enum FilterSynthNode : std::uint32_t { NOTE = 0, OSC = 1, ADSR = 2, VCA = 3, LFO = 4, FILTER = 5, SHAPE = 6 };

// note_hz -> oscillator -> lowpass_hz -> vca, adsr on the vca's gain, an lfo sweeping the cutoff
// (depth 0.5), and a curve_shaper reading the lfo.
inline spec::TovixSpec filter_synth(std::string_view name = "Filter Synth") {
  ng::NodeGraph g;
  const ng::NodeId note = g.add_node_full("note_hz", {}, {});
  const ng::NodeId osc = g.add_node_full("oscillator", {}, {});
  const ng::NodeId env =
      g.add_node_full("adsr", {{"attack_s", 0.01}, {"decay_s", 0.1}, {"sustain", 0.7}, {"release_s", 0.2}}, {});
  const ng::NodeId vca = g.add_node_full("vca", {}, {});
  const ng::NodeId lfo = g.add_node_full("lfo", {{"rate_hz", 2.0}}, {});
  const ng::NodeId filter = g.add_node_full("lowpass_hz", {{"cutoff_hz", 1200.0}, {"q", 0.707}}, {});
  const ng::NodeId shape = g.add_node_full("curve_shape", {}, {{"points", json::Json::parse(R"([{"x":0,"y":0},{"x":1,"y":1}])")}});
  g.connect(ng::source_of(note), osc, ng::param_inlet("freq_hz"));
  g.connect(ng::source_of(osc), filter, ng::Inlet(ng::AudioInlet{}));
  g.connect(ng::source_of(filter), vca, ng::Inlet(ng::AudioInlet{}));
  g.connect(ng::source_of(env), vca, ng::param_inlet("gain"));
  g.connect_route(ng::source_of(lfo), filter, "cutoff_hz", ng::ModAmount::fixed(0.5));
  g.connect(ng::source_of(lfo), shape, ng::Inlet(ng::AudioInlet{}));
  g.output = vca;
  spec::SynthConfig config;
  config.oversample = spec::Oversample::Off;
  return spec::synth_from_voice(name, std::move(g), config);
}

// A sampler voice holding `frames` frames of a sine at 48 kHz, node 0.
inline spec::TovixSpec sampler_synth(std::size_t frames = 1000) {
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) samples[i] = 0.5f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
  ng::NodeGraph g;
  const ng::NodeId smp = g.push_node(*dsp_ir::Op::from_name("sample"), {}, {});
  g.set_struct_param(smp, "sample", dsp_ir::StructParam{dsp_ir::SampleBuffer::from_samples(samples, 48000.0)});
  const ng::NodeId env =
      g.add_node_full("adsr", {{"attack_s", 0.01}, {"decay_s", 0.1}, {"sustain", 0.7}, {"release_s", 0.2}}, {});
  const ng::NodeId vca = g.add_node_full("vca", {}, {});
  g.connect(ng::source_of(smp), vca, ng::Inlet(ng::AudioInlet{}));
  g.connect(ng::source_of(env), vca, ng::param_inlet("gain"));
  g.output = vca;
  spec::SynthConfig config;
  config.oversample = spec::Oversample::Off;
  return spec::synth_from_voice("Sampler", std::move(g), config);
}

// The live spec's binding target driven by the wire node `id`'s `arg` is bound to.
inline std::optional<wire::SlotWire> wire_of(const Face& f, std::uint32_t id, std::string_view arg) {
  return f.node(id).bind(arg);
}

}  // namespace tovix::daw_shell::test
