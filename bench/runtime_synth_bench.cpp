// The instrument engine under load: held voices at 48 kHz in 64-frame blocks, one core. Figures
// are nanoseconds per voice-sample ("ns_per_voice_sample").
//
// - BM_HandChain: the voice patch (saw -> resonant lowpass, Q 2, cutoff swept by a per-voice
//   lfo -> adsr -> gain) chained by hand from the unit library, every voice run straight over
//   64-sample blocks and summed: the floor the engine is measured against.
// - BM_BankHandVoices: the same hand-built voices inside a voice bank (chunks, glide, declick and
//   quiet bookkeeping, mixing, DC blocker and limiter): what the bank itself costs.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "tovix/dsp_compile/bind.hpp"
#include "tovix/dsp_ir/osc_source.hpp"
#include "tovix/graph_compile/compile.hpp"
#include "tovix/kernels/envelope.hpp"
#include "tovix/node_graph/graph.hpp"
#include "tovix/runtime_synth/voice_bank.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/denormal.hpp"
#include "tovix/units/net.hpp"
#include "tovix/units/oscillator.hpp"
#include "tovix/units/svf.hpp"

namespace {

using namespace tovix;
using namespace tovix::units;
using runtime_synth::BankSettings;
using runtime_synth::NoteCells;
using runtime_synth::UnisonLeg;
using runtime_synth::Voice;
using runtime_synth::VoiceBank;

constexpr double RATE = 48000.0;
constexpr std::size_t BLOCK = 64;

// The patch's figures: lfo at 0.5 Hz sweeping the cutoff 1200 +- 900 Hz, Q 2, adsr 5 ms / 200 ms /
// 0.7 / 300 ms, output gain 0.25.
constexpr float LFO_HZ = 0.5f;
constexpr float CUTOFF_HZ = 1200.0f;
constexpr float SWEEP_HZ = 900.0f;
constexpr float Q = 2.0f;
constexpr float GAIN = 0.25f;

std::uint8_t voice_note(std::size_t v) { return static_cast<std::uint8_t>(36 + v % 48); }

struct Sweep {
  float operator()(float x) const noexcept { return CUTOFF_HZ + SWEEP_HZ * x; }
};

// The hand-built voice: its pitch and gate come from cells, as a compiled voice's do.
UnitBox hand_voice(const NoteCells& cells) {
  Net osc = Net(CellReader(cells.note_hz)) >> Net(saw(0.0));
  Net cutoff = Net(Constant(LFO_HZ)) >> Net(Sine(0.0)) >> Net(shaper(Sweep{}));
  Net filtered = (osc | cutoff | Net(Constant(Q))) >> Net(SvfControl(SvfMode::Lowpass));
  Net env = Net(CellReader(cells.gate)) >> Net(kernels::curved_adsr_live(0.005f, 0.0f, 0.2f, 0.0f, 0.7f, 0.3f, 0.0f));
  Net net = (filtered | env) >> Net(multiply()) >> Net(scale_by(GAIN));
  UnitBox u = std::move(net).into_unit().value();
  u->set_sample_rate(RATE);
  u->allocate();
  u->reset();
  return u;
}

void report(benchmark::State& state, std::size_t voices) {
  // Inverted rate of (voice-samples x 1e-9) per second: nanoseconds per voice-sample.
  state.counters["ns_per_voice_sample"] = benchmark::Counter(
      static_cast<double>(voices * BLOCK) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_HandChain(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<NoteCells> cells;
  std::vector<UnitBox> voices;
  for (std::size_t v = 0; v < count; ++v) {
    cells.push_back(NoteCells::make());
    cells.back().note_hz->set(runtime_synth::note_frequency(voice_note(v)));
    cells.back().gate->set(1.0f);
    voices.push_back(hand_voice(cells.back()));
  }
  BlockBuffer scratch(1);
  std::array<float, BLOCK> mix{};
  DenormalGuard guard;
  for (auto _ : state) {
    mix.fill(0.0f);
    for (auto& u : voices) {
      u->process(BLOCK, nullptr, scratch.outputs());
      const float* out = scratch.channel(0);
      for (std::size_t i = 0; i < BLOCK; ++i) mix[i] += out[i];
    }
    benchmark::DoNotOptimize(mix.data());
    benchmark::ClobberMemory();
  }
  report(state, count);
}
BENCHMARK(BM_HandChain)->Arg(8)->Arg(32)->Arg(64);

// Holds one note per voice and renders until every note is past its retrigger pulse.
void hold_notes(VoiceBank& bank, std::size_t count, std::vector<float>& l, std::vector<float>& r) {
  for (std::size_t v = 0; v < count; ++v) bank.note_on(voice_note(v), 1.0f);
  for (int i = 0; i < 4; ++i) bank.render(l.data(), r.data(), BLOCK);
}

void run_bank(benchmark::State& state, VoiceBank& bank, std::size_t count) {
  std::vector<float> l(BLOCK), r(BLOCK);
  hold_notes(bank, count, l, r);
  if (bank.active_count() != count) state.SkipWithError("not every voice is sounding");
  for (auto _ : state) {
    bank.render(l.data(), r.data(), BLOCK);
    benchmark::DoNotOptimize(l.data());
    benchmark::DoNotOptimize(r.data());
    benchmark::ClobberMemory();
  }
  report(state, count);
}

void BM_BankHandVoices(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<Voice> voices;
  for (std::size_t v = 0; v < count; ++v) {
    NoteCells cells = NoteCells::make();
    UnisonLeg leg;
    leg.unit = hand_voice(cells);
    leg.note_hz = cells.note_hz;
    leg.gate = cells.gate;
    leg.velocity = cells.velocity;
    leg.transport = {make_cell(0.0f), make_cell(1.0f), make_cell(120.0f)};
    std::vector<UnisonLeg> legs;
    legs.push_back(std::move(leg));
    voices.emplace_back(std::move(legs));
  }
  VoiceBank bank(std::move(voices), std::nullopt, BankSettings{.sample_rate = static_cast<float>(RATE)});
  run_bank(state, bank, count);
}
BENCHMARK(BM_BankHandVoices)->Arg(8)->Arg(32)->Arg(64);

// The same patch as a voice graph: note_hz -> saw oscillator -> lowpass_hz (cutoff 1200, Q 2;
// an lfo routed into the cutoff) -> vca (an adsr routed into its gain) -> gain_db.
node_graph::NodeGraph patch_graph() {
  namespace ng = node_graph;
  ng::NodeGraph g;
  const ng::NodeId note = g.add_node_full("note_hz", {}, {});
  const ng::NodeId osc = g.add_node_full("oscillator", {}, {});
  g.set_struct_param(osc, "source", dsp_ir::StructParam{dsp_ir::OscSource::analog(dsp_ir::BuiltinCycle::Saw)});
  const ng::NodeId lfo = g.add_node_full("lfo", {{"rate_hz", LFO_HZ}}, {});
  const ng::NodeId lp = g.add_node_full("lowpass_hz", {{"cutoff_hz", CUTOFF_HZ}, {"q", Q}}, {});
  const ng::NodeId env = g.add_node_full(
      "adsr", {{"attack_s", 0.005}, {"decay_s", 0.2}, {"sustain", 0.7}, {"release_s", 0.3}}, {});
  const ng::NodeId vca = g.add_node_full("vca", {}, {});
  const ng::NodeId gain = g.add_node_full("gain_db", {{"gain_db", 20.0 * std::log10(GAIN)}}, {});
  g.connect(ng::source_of(note), osc, ng::param_inlet("freq_hz"));
  g.connect(ng::source_of(osc), lp, ng::Inlet(ng::AudioInlet{}));
  g.connect_route(ng::source_of(lfo), lp, "cutoff_hz", dsp_ir::ModAmount::fixed(0.5));
  g.connect(ng::source_of(lp), vca, ng::Inlet(ng::AudioInlet{}));
  g.connect(ng::source_of(env), vca, ng::param_inlet("gain"));
  g.connect(ng::source_of(vca), gain, ng::Inlet(ng::AudioInlet{}));
  g.output = gain;
  return g;
}

void BM_BankCompiledVoices(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const node_graph::NodeGraph graph = patch_graph();
  std::vector<Voice> voices;
  for (std::size_t v = 0; v < count; ++v) {
    NoteCells cells = NoteCells::make();
    dsp_compile::StaticBindResolver resolver;
    resolver.set_note_sources(cells.note_hz, cells.gate, cells.velocity);
    auto unit = graph_compile::compile_graph_with(graph, resolver, {});
    if (!unit) {
      state.SkipWithError(unit.error().message().c_str());
      return;
    }
    (*unit)->set_sample_rate(RATE);
    (*unit)->allocate();
    (*unit)->reset();
    UnisonLeg leg;
    leg.unit = std::move(*unit);
    leg.note_hz = cells.note_hz;
    leg.gate = cells.gate;
    leg.velocity = cells.velocity;
    leg.transport = {make_cell(0.0f), make_cell(1.0f), make_cell(120.0f)};
    std::vector<UnisonLeg> legs;
    legs.push_back(std::move(leg));
    voices.emplace_back(std::move(legs));
  }
  VoiceBank bank(std::move(voices), std::nullopt, BankSettings{.sample_rate = static_cast<float>(RATE)});
  run_bank(state, bank, count);
}
BENCHMARK(BM_BankCompiledVoices)->Arg(8)->Arg(32)->Arg(64);

}  // namespace
BENCHMARK_MAIN();
