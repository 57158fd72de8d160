// The graph compiler: the diagnostic pass that tools run after every graph edit (a starter-sized
// voice and a 200-node graph); compile time of the starter voice and of a 32-node effect graph
// (validation included); and the render cost of a compiled voice against the same chain built by
// hand from leaves and modulator units.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../components/tovix-node-graph/compile/tests/voice_fixture.hpp"
#include "tovix/graph_compile/compile.hpp"
#include "tovix/graph_compile/validate.hpp"
#include "tovix/node_graph/graph.hpp"
#include "tovix/units/unit.hpp"

namespace {

using tovix::node_graph::AudioInlet;
using tovix::node_graph::GraphInput;
using tovix::node_graph::NodeGraph;
using tovix::node_graph::NodeId;
using tovix::node_graph::Source;
using tovix::node_graph::param_inlet;

// note pitch -> oscillator -> lowpass (cutoff swept by an lfo) -> vca (gain from an adsr).
NodeGraph starter() {
  NodeGraph g;
  const NodeId pitch = g.add_node_full("note_hz", {}, {});
  // The 220 Hz is the oscillator's stored parameter; the connection to "freq_hz" further down adds
  // the note's pitch as a source for the same argument.
  const NodeId osc = g.add_node_full("oscillator", {{"freq_hz", 220.0}}, {});
  const NodeId filter = g.add_node_full("lowpass_hz", {{"cutoff_hz", 1200.0}, {"q", 0.9}}, {});
  const NodeId lfo = g.add_node_full("lfo", {{"rate_hz", 0.5}}, {});
  const NodeId env = g.add_node_full(
      "adsr", {{"attack_s", 0.01}, {"decay_s", 0.2}, {"sustain", 0.7}, {"release_s", 0.3}}, {});
  const NodeId amp = g.add_node_full("vca", {}, {});
  g.connect(Source(pitch), osc, param_inlet("freq_hz"));
  g.connect(Source(osc), filter, AudioInlet{});
  g.connect(Source(lfo), filter, param_inlet("cutoff_hz"));
  g.connect(Source(filter), amp, AudioInlet{});
  g.connect(Source(env), amp, param_inlet("gain"));
  g.output = amp;
  return g;
}

// Stages of filter -> saturate -> delay, each filter swept by its own lfo: four nodes a stage.
NodeGraph stages(int count) {
  // Four nodes are added per stage, so stages(50) holds 200 nodes and stages(8) holds 32.
  NodeGraph g;
  // prev is whatever feeds the next filter: the graph's own input for stage 0, then the delay of
  // the stage before.
  Source prev{GraphInput{}};
  for (int i = 0; i < count; ++i) {
    const NodeId filter = g.add_node_full("lowpass_hz", {{"cutoff_hz", 800.0}, {"q", 0.7}}, {});
    // The rate rises by 0.01 Hz a stage, from 0.25 in stage 0 to 0.32 in stage 7 and 0.74 in stage
    // 49, so no two lfos are equal.
    const NodeId lfo = g.add_node_full("lfo", {{"rate_hz", 0.25 + i * 0.01}}, {});
    const NodeId sat = g.add_node_full("saturate", {{"drive", 1.5}}, {});
    const NodeId delay = g.add_node_full("delay", {{"time_s", 0.001}}, {});
    g.connect(prev, filter, AudioInlet{});
    g.connect(Source(lfo), filter, param_inlet("cutoff_hz"));
    g.connect(Source(filter), sat, AudioInlet{});
    g.connect(Source(sat), delay, AudioInlet{});
    prev = Source(delay);
  }
  // count must be at least 1: without a stage, prev still holds the GraphInput and
  // std::get<NodeId> throws std::bad_variant_access.
  g.output = std::get<NodeId>(prev);
  return g;
}

// Times the diagnostic pass over a graph that stays unchanged between iterations. The returned
// errors die inside the loop, so freeing them is part of the time.
void collect(benchmark::State& state, const NodeGraph& graph) {
  for (auto _ : state) {
    auto errors = tovix::graph_compile::collect_diagnostics(graph);
    benchmark::DoNotOptimize(errors);
  }
  // Reports the graph's size next to its time: 6 for starter(), 200 for stages(50).
  state.counters["nodes"] = static_cast<double>(graph.nodes.size());
}

void BM_CollectDiagnosticsStarter(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count; the
  // static graph is built on the first call and shared by the later ones.
  static const NodeGraph graph = starter();
  collect(state, graph);
}
BENCHMARK(BM_CollectDiagnosticsStarter);

void BM_CollectDiagnostics200Nodes(benchmark::State& state) {
  static const NodeGraph graph = stages(50);
  collect(state, graph);
}
BENCHMARK(BM_CollectDiagnostics200Nodes);

using tovix::dsp_compile::StaticBindResolver;
using tovix::graph_compile::GraphCompileOptions;
using tovix::graph_compile::compile_graph_with;
namespace voice = tovix::graph_compile::voice;

// Times a full compile with default options. The unit is destroyed at the end of the iteration, so
// the time covers its teardown as well as its construction.
void compile_graph(benchmark::State& state, const NodeGraph& graph,
                   const StaticBindResolver& resolver) {
  for (auto _ : state) {
    auto unit = compile_graph_with(graph, resolver, GraphCompileOptions{});
    // SkipWithError marks the case as failed but does not leave the loop; the line after it takes
    // the result as a whole and never dereferences it, so it also works for an error.
    if (!unit) state.SkipWithError(unit.error().message().c_str());
    benchmark::DoNotOptimize(unit);
  }
}

void BM_CompileStarterVoice(benchmark::State& state) {
  const voice::Note note;
  // The temporary graph lives until the end of this full expression, that is, through the whole
  // timed loop.
  compile_graph(state, starter(), note.resolver);
}
BENCHMARK(BM_CompileStarterVoice)->Unit(benchmark::kMicrosecond);

void BM_CompileVoiceGraph(benchmark::State& state) {
  const voice::Note note;
  compile_graph(state, voice::graph(), note.resolver);
}
BENCHMARK(BM_CompileVoiceGraph)->Unit(benchmark::kMicrosecond);

void BM_Compile32NodeEffect(benchmark::State& state) {
  // stages() has no note_hz node and takes its signal from the graph input, so a default-built
  // resolver is passed instead of a note's.
  const StaticBindResolver none;
  compile_graph(state, stages(8), none);
}
BENCHMARK(BM_Compile32NodeEffect)->Unit(benchmark::kMicrosecond);

// 64-sample blocks of a held note; items are samples.
void render_voice(benchmark::State& state, tovix::units::Unit& unit, voice::Note& note) {
  // One buffer of MAX_BLOCK samples is reused for all blocks, so the loop itself allocates nothing
  // here. The input pointer is null because the voice makes its own sound.
  std::vector<float> out(tovix::units::MAX_BLOCK);
  float* outputs[1] = {out.data()};
  unit.process(out.size(), nullptr, outputs);
  // The gate goes to 1 once, after one untimed block, and is never lowered, so the timed blocks do
  // not include a release.
  note.gate->set(1.0f);
  for (auto _ : state) {
    unit.process(out.size(), nullptr, outputs);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}

void BM_RenderCompiledVoice(benchmark::State& state) {
  // The note is declared before the unit built from its resolver, so it is destroyed after it.
  voice::Note note;
  auto unit = compile_graph_with(voice::graph(), note.resolver, GraphCompileOptions{});
  if (!unit) {
    state.SkipWithError(unit.error().message().c_str());
    return;
  }
  // The first star takes the value out of the result, the second the unit it points to; the check
  // above must come before both.
  render_voice(state, **unit, note);
}
BENCHMARK(BM_RenderCompiledVoice);

// The hand-made plan of the tests (the same shape as the compiled one).
void BM_RenderHandBuiltVoicePlan(benchmark::State& state) {
  voice::Note note;
  auto unit = voice::by_hand(note.resolver);
  render_voice(state, *unit, note);
}
BENCHMARK(BM_RenderHandBuiltVoicePlan);

// The plainest hand-made form: the four leaves piped, each modulator a scaled source plus its base.
void BM_RenderHandBuiltVoicePipe(benchmark::State& state) {
  using tovix::json::Json;
  using tovix::units::Net;
  voice::Note note;
  const auto& r = note.resolver;
  const Json pass = Json{{"op", "pass"}};
  // Modulators maps an argument's name to the unit that drives it. The argument itself is given as
  // a "pass" op in the leaf's JSON, under the same name.
  tovix::dsp_compile::Modulators cutoff;
  // The base is 1200 Hz and the scale a tenth of the span from 20 to 20000 Hz: 0.1 × 19980 = 1998.
  cutoff.arg_units.emplace(
      "cutoff_hz", voice::modulator(voice::leaf_of(Json{{"op", "lfo"}, {"rate_hz", 3.0}}, r),
                                    1200.0f, 0.1f * 19980.0f, 20.0f, 20000.0f));
  tovix::dsp_compile::Modulators amp;
  // With a base of 0 and a scale of 1 the envelope alone sets the gain.
  amp.arg_units.emplace("gain", voice::modulator(voice::leaf_of(Json{{"op", "adsr"},
                                                                     {"attack_s", 0.01},
                                                                     {"decay_s", 0.1},
                                                                     {"sustain", 0.7},
                                                                     {"release_s", 0.2}},
                                                                    r),
                                                 0.0f, 1.0f, 0.0f, 1.0f));
  // The audio runs left to right: oscillator, lowpass, fixed gain of -6 dB, vca. The two
  // Modulators are moved into their leaves and must not be used afterwards.
  Net net = Net(voice::leaf_of(Json{{"op", "oscillator"},
                                    {"freq_hz", 220.0},
                                    {"source", voice::saw_source()}},
                               r)) >>
            Net(voice::leaf_of(Json{{"op", "lowpass_hz"}, {"cutoff_hz", pass}, {"q", 0.7}}, r,
                               std::move(cutoff))) >>
            Net(voice::leaf_of(Json{{"op", "gain_db"}, {"gain_db", -6.0}}, r)) >>
            Net(voice::leaf_of(Json{{"op", "vca"}, {"gain", pass}}, r, std::move(amp)));
  // into_unit consumes the net, hence the move; building happens before the timed loop.
  auto unit = std::move(net).into_unit().value();
  render_voice(state, *unit, note);
}
BENCHMARK(BM_RenderHandBuiltVoicePipe);

}  // namespace

BENCHMARK_MAIN();
