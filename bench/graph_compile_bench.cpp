// The diagnostic pass that tools run after every graph edit: a starter-sized voice and a
// 200-node graph.
#include <benchmark/benchmark.h>

#include <string>

#include "tovix/graph_compile/validate.hpp"
#include "tovix/node_graph/graph.hpp"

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

// 50 stages of filter -> saturate -> delay, each filter swept by its own lfo: 200 nodes.
NodeGraph large() {
  NodeGraph g;
  Source prev{GraphInput{}};
  for (int i = 0; i < 50; ++i) {
    const NodeId filter = g.add_node_full("lowpass_hz", {{"cutoff_hz", 800.0}, {"q", 0.7}}, {});
    const NodeId lfo = g.add_node_full("lfo", {{"rate_hz", 0.25 + i * 0.01}}, {});
    const NodeId sat = g.add_node_full("saturate", {{"drive", 1.5}}, {});
    const NodeId delay = g.add_node_full("delay", {{"time_s", 0.001}}, {});
    g.connect(prev, filter, AudioInlet{});
    g.connect(Source(lfo), filter, param_inlet("cutoff_hz"));
    g.connect(Source(filter), sat, AudioInlet{});
    g.connect(Source(sat), delay, AudioInlet{});
    prev = Source(delay);
  }
  g.output = std::get<NodeId>(prev);
  return g;
}

void collect(benchmark::State& state, const NodeGraph& graph) {
  for (auto _ : state) {
    auto errors = tovix::graph_compile::collect_diagnostics(graph);
    benchmark::DoNotOptimize(errors);
  }
  state.counters["nodes"] = static_cast<double>(graph.nodes.size());
}

void BM_CollectDiagnosticsStarter(benchmark::State& state) {
  static const NodeGraph graph = starter();
  collect(state, graph);
}
BENCHMARK(BM_CollectDiagnosticsStarter);

void BM_CollectDiagnostics200Nodes(benchmark::State& state) {
  static const NodeGraph graph = large();
  collect(state, graph);
}
BENCHMARK(BM_CollectDiagnostics200Nodes);

}  // namespace

BENCHMARK_MAIN();
