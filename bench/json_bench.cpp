// The JSON kit on node graphs, beside nlohmann's bare parse and dump of the same text (the kit's
// Json and OrderedJson are nlohmann's types).
//
// Two graphs are built through the node-graph API: a large one (309 nodes cycling through the
// catalogue with every numeric argument set, a chain of audio edges, modulation routes and slot
// bindings) and a starter patch (a voice of six nodes). For each: reading (`graph_from_text`),
// writing (`graph_to_text`), and nlohmann's parse and dump of the same text. Counters:
// "bytes" (the text's size), "allocs" (heap allocations per call) and, on the reads,
// "graph_allocs" (the allocations a copy of the finished graph makes: what the result needs).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <string_view>

#include "tovix/dsp_ir/mod_route.hpp"
#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/json/json.hpp"
#include "tovix/node_graph/graph.hpp"
#include "tovix/testing/alloc_counter.hpp"
#include "tovix/wire/slot_wire.hpp"

namespace {

namespace ng = tovix::node_graph;
namespace dsp_ir = tovix::dsp_ir;

constexpr std::size_t LARGE_NODES = 309;

double arg_value(const dsp_ir::LeafArgDef& def, std::size_t salt) {
  const double base = def.default_value.value_or(0.5);
  // Vary the digits so that the text holds numbers of every length.
  return base + 0.001 * static_cast<double>(salt % 997);
}

ng::NodeGraph large_graph() {
  ng::NodeGraph g;
  std::size_t salt = 0;
  ng::NodeId previous{};
  for (std::size_t i = 0; i < LARGE_NODES; ++i) {
    const dsp_ir::LeafOpDef& row = dsp_ir::LEAF_OPS[i % dsp_ir::LEAF_OPS.size()];
    std::map<std::string, double> values;
    for (const dsp_ir::LeafArgDef& def : row.args) values.emplace(std::string(def.name), arg_value(def, ++salt));
    const ng::NodeId id = g.add_node_full(row.name, values, {});
    if (i > 0) g.connect(ng::source_of(previous), id, ng::AudioInlet{});
    // Every seventh node takes a modulation route from the node two places back into its first
    // argument, and every eleventh binds its first argument to a macro slot.
    if (i >= 2 && i % 7 == 0 && !row.args.empty()) {
      g.connect_route(ng::source_of(ng::NodeId(id.value - 2)), id, row.args.front().name, dsp_ir::ModAmount::fixed(0.25));
    }
    if (i % 11 == 0 && !row.args.empty()) {
      const auto wire = tovix::wire::SlotWire::parse("macro_0" + std::to_string(1 + i % 9) + "__t0");
      (void)g.bind_param(id, row.args.front().name, *wire);
    }
    previous = id;
  }
  g.output = previous;
  return g;
}

ng::NodeGraph starter_graph() {
  ng::NodeGraph g;
  const ng::NodeId osc = g.add_node_full("oscillator", {{"freq_hz", 110.0}},
                                         {{"source", tovix::json::Json::parse(R"({"analog": {"shape": "saw"}})")}});
  const ng::NodeId filter = g.add_node_full("lowpass_hz", {{"cutoff_hz", 1200.0}, {"q", 0.7}}, {});
  const ng::NodeId env = g.add_node_full("adsr", {{"attack_s", 0.005}, {"decay_s", 0.08}, {"sustain", 0.7}, {"release_s", 0.3}}, {});
  const ng::NodeId lfo = g.add_node_full("lfo", {{"rate_hz", 0.5}}, {});
  const ng::NodeId amp = g.add_node_full("vca", {{"gain", 0.5}}, {});
  g.connect(ng::source_of(osc), filter, ng::AudioInlet{});
  g.connect(ng::source_of(filter), amp, ng::AudioInlet{});
  g.connect_route(ng::source_of(lfo), filter, "cutoff_hz", dsp_ir::ModAmount::fixed(0.3));
  g.connect_route(ng::source_of(env), amp, "gain", dsp_ir::ModAmount::fixed(1.0));
  (void)g.bind_param(filter, "cutoff_hz", *tovix::wire::SlotWire::parse("macro_01__t0"));
  g.output = amp;
  return g;
}

const ng::NodeGraph& graph_for(const benchmark::State& state) {
  static const ng::NodeGraph large = large_graph();
  static const ng::NodeGraph starter = starter_graph();
  return state.range(0) == 0 ? large : starter;
}

const std::string& text_for(const benchmark::State& state) {
  static const std::string large = ng::graph_to_text(large_graph());
  static const std::string starter = ng::graph_to_text(starter_graph());
  return state.range(0) == 0 ? large : starter;
}

// Allocations of one call of `f`, measured once outside the timing loop.
template <class F>
double allocations_of(F&& f) {
  tovix::testing::AllocationScope scope;
  f();
  return static_cast<double>(scope.allocations());
}

void label(benchmark::State& state, const std::string& text) {
  state.SetLabel(state.range(0) == 0 ? "large" : "starter");
  state.counters["bytes"] = static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_GraphFromText(benchmark::State& state) {
  const std::string& text = text_for(state);
  for (auto _ : state) {
    auto g = ng::graph_from_text(text);
    benchmark::DoNotOptimize(g);
  }
  state.counters["allocs"] = allocations_of([&] { benchmark::DoNotOptimize(ng::graph_from_text(text)); });
  const ng::NodeGraph& g = graph_for(state);
  state.counters["graph_allocs"] = allocations_of([&] {
    ng::NodeGraph copy = g;
    benchmark::DoNotOptimize(copy);
  });
  label(state, text);
}
BENCHMARK(BM_GraphFromText)->Arg(0)->Arg(1);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = text_for(state);
  for (auto _ : state) {
    auto j = tovix::json::Json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.counters["allocs"] = allocations_of([&] { benchmark::DoNotOptimize(tovix::json::Json::parse(text)); });
  label(state, text);
}
BENCHMARK(BM_NlohmannParse)->Arg(0)->Arg(1);

void BM_GraphToText(benchmark::State& state) {
  const ng::NodeGraph& g = graph_for(state);
  for (auto _ : state) {
    std::string text = ng::graph_to_text(g);
    benchmark::DoNotOptimize(text);
  }
  state.counters["allocs"] = allocations_of([&] { benchmark::DoNotOptimize(ng::graph_to_text(g)); });
  label(state, text_for(state));
}
BENCHMARK(BM_GraphToText)->Arg(0)->Arg(1);

// nlohmann's dump of the same content (an ordered value, so that the text is the same).
void BM_NlohmannDump(benchmark::State& state) {
  const tovix::json::OrderedJson value = tovix::json::OrderedJson::parse(text_for(state));
  for (auto _ : state) {
    std::string text = value.dump();
    benchmark::DoNotOptimize(text);
  }
  state.counters["allocs"] = allocations_of([&] { benchmark::DoNotOptimize(value.dump()); });
  label(state, text_for(state));
}
BENCHMARK(BM_NlohmannDump)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
