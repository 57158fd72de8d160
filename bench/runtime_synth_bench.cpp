// The instrument engine under load: held voices at 48 kHz in 64-frame blocks, one core. Figures
// are nanoseconds per voice-sample ("ns_per_voice_sample").
//
// The voice patch is the one every figure is compared with (the units benchmark plays it too):
// voice k plays 55 * 2^(k/12) Hz through a band-limited saw into a resonant lowpass (Q 2) whose
// cutoff a 0.5 Hz lfo, starting at phase k/64, moves over 1200 +- 600 Hz; an adsr (attack 5 ms,
// decay 80 ms, sustain 0.7) drives the amplitude, and the voice gain is 0.05.
//
// - BM_HandChain: the voice patch chained by hand from the unit library, every voice run
//   straight over 64-sample blocks and summed: the floor the engine is measured against.
// - BM_HandChainChunked: the hand-built chain run in 32-sample calls, as the bank runs voices.
// - BM_HandChainBlockRateCutoff: the same with the cutoff set once per block from an lfo ticked
//   at block rate into a fixed-coefficient lowpass: the cheapest hand-built form.
// - BM_BankHandVoices: the same hand-built voices inside a voice bank (chunks, glide, declick and
//   quiet bookkeeping, mixing, DC blocker and limiter): what the bank itself costs.
// - BM_BankOwnPasses: a bank whose voices each only read their velocity cell, run in lanes: what
//   the bank's own passes cost per voice-sample (cells, the lanes' mix, the DC blocker, the
//   limiter's look, the right's copy). Arg 1: 0 a mono render, 1 a stereo one (the plug-in's).
// - BM_CompiledPatch: the patch as an instrument document's voice graph, compiled through the
//   instrument engine build (graph compiler, leaf builders, voice bank).
// - BM_StarterInstrument: the starter instrument document (a three-voice unison saw through a vca
//   with an adsr), compiled the same way.
// - BM_CompiledPatchBound, BM_StarterBound: the same documents as the plug-in plays them once
//   they are applied: every unbound argument and modulation depth bound to a host slot, each slot
//   holding the value its argument had. Arg 2: 0 while the slots rest, 1 while every slot moves
//   (its target swung by a few percent once a block, the bridge smoothing each frame).
// An instrument holds at most 32 voices, so 64 voices are two banks of 32 rendered one after the
// other. Banks render mono, like the hand-built chain.
//
// Every case renders a few blocks first and stops with an error when their output is silent, so a
// figure always times real work. The timed work of one iteration is `timed_block`, which the
// instruction counter (bench/callgrind_voices.sh) measures on its own.
#include <benchmark/benchmark.h>

#include "voice_patch.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovix/kernels/envelope.hpp"
#include "tovix/runtime/control_bridge.hpp"
#include "tovix/runtime/transport_clock.hpp"
#include "tovix/runtime_synth/synth_engine.hpp"
#include "tovix/runtime_synth/voice_bank.hpp"
#include "tovix/spec/starter.hpp"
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

using namespace tovix::bench_patch;

// Voice k plays MIDI note 33 + k: 55 * 2^(k/12) Hz.
std::uint8_t voice_note(std::size_t k) { return static_cast<std::uint8_t>(33 + k); }
double lfo_start_phase(std::size_t k) { return static_cast<double>(k) / 64.0; }

struct Sweep {
  float operator()(float x) const noexcept { return CUTOFF_HZ + CUTOFF_DEPTH_HZ * x; }
};

Net amp_envelope(const NoteCells& cells) {
  return Net(CellReader(cells.gate)) >>
         Net(kernels::curved_adsr_live(ATTACK_S, 0.0f, DECAY_S, 0.0f, SUSTAIN, RELEASE_S, 0.0f));
}

// The hand-built voice: its pitch and gate come from cells, as a compiled voice's do.
UnitBox hand_voice(const NoteCells& cells, std::size_t k) {
  Net osc = Net(CellReader(cells.note_hz)) >> Net(saw(0.0));
  Net cutoff = Net(Constant(LFO_HZ)) >> Net(Sine(lfo_start_phase(k))) >> Net(shaper(Sweep{}));
  Net filtered = (osc | cutoff | Net(Constant(Q))) >> Net(SvfControl(SvfMode::Lowpass));
  Net net = (filtered | amp_envelope(cells)) >> Net(multiply()) >> Net(scale_by(GAIN));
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

// Blocks rendered before the silence check: past the 5 ms attack at 48 kHz.
constexpr int WARM_UP_BLOCKS = 8;
// Root-mean-square level below which a rendered block counts as silent.
constexpr double SILENCE_RMS = 1e-3;

double rms(const float* x, std::size_t n) {
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(n));
}

// Calls of timed_block, printed at the end when TOVIX_BENCH_COUNT_BLOCKS is set (the instruction
// counter divides by it).
std::uint64_t g_timed_blocks = 0;

// One iteration's work, kept out of line so that an instruction counter can measure it alone.
template <class Render>
[[gnu::noinline]] void timed_block(Render& render) {
  ++g_timed_blocks;
  render();
}

// Renders the warm-up blocks, checks that the last one is not silent, then times `render` (one
// block into `out`, BLOCK samples) for the benchmark's iterations.
template <class Render>
void time_blocks(benchmark::State& state, std::size_t voices, const float* out, Render render) {
  for (int i = 0; i < WARM_UP_BLOCKS; ++i) render();
  if (const double level = rms(out, BLOCK); !(level > SILENCE_RMS)) {
    const std::string why = "silent output (rms " + std::to_string(level) + ")";
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) {
    timed_block(render);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  report(state, voices);
}

// Runs the hand-built voices over each 64-sample block in calls of `call` samples.
void run_hand_chain(benchmark::State& state, std::size_t call) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<NoteCells> cells;
  std::vector<UnitBox> voices;
  for (std::size_t v = 0; v < count; ++v) {
    cells.push_back(NoteCells::make());
    cells.back().note_hz->set(runtime_synth::note_frequency(voice_note(v)));
    voices.push_back(hand_voice(cells.back(), v));
  }
  BlockBuffer scratch(1);
  std::array<float, BLOCK> mix{};
  DenormalGuard guard;
  // The envelope starts on a rising gate: one sample with the gate low, then the notes start.
  for (auto& u : voices) u->process(1, nullptr, scratch.outputs());
  for (auto& c : cells) c.gate->set(1.0f);
  time_blocks(state, count, mix.data(), [&] {
    mix.fill(0.0f);
    for (auto& u : voices) {
      for (std::size_t o = 0; o < BLOCK; o += call) {
        u->process(call, nullptr, scratch.outputs());
        const float* out = scratch.channel(0);
        for (std::size_t i = 0; i < call; ++i) mix[o + i] += out[i];
      }
    }
  });
}

void BM_HandChain(benchmark::State& state) { run_hand_chain(state, BLOCK); }
BENCHMARK(BM_HandChain)->Arg(8)->Arg(32)->Arg(64);

// The same chain in calls of 32 samples, the bank's chunk: what the chunking alone costs.
void BM_HandChainChunked(benchmark::State& state) { run_hand_chain(state, VoiceBank::CHUNK); }
BENCHMARK(BM_HandChainChunked)->Arg(8)->Arg(32)->Arg(64);

// The cheapest hand-built form: the lfo ticked once per block sets a fixed-coefficient lowpass's
// cutoff, the rest as above.
void BM_HandChainBlockRateCutoff(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  struct HandVoice {
    NoteCells cells = NoteCells::make();
    UnitBox unit;
    Sine lfo{0.0};
  };
  std::vector<HandVoice> voices(count);
  for (std::size_t v = 0; v < count; ++v) {
    HandVoice& h = voices[v];
    h.cells.note_hz->set(runtime_synth::note_frequency(voice_note(v)));
    Net osc = Net(CellReader(h.cells.note_hz)) >> Net(saw(0.0)) >> Net(Svf<float>(SvfMode::Lowpass, CUTOFF_HZ, Q));
    h.unit = std::move((osc | amp_envelope(h.cells)) >> Net(multiply()) >> Net(scale_by(GAIN))).into_unit().value();
    h.unit->set_sample_rate(RATE);
    h.unit->allocate();
    h.unit->reset();
    h.lfo.set_sample_rate(RATE / BLOCK);
    h.lfo.set_start_phase(lfo_start_phase(v));
    h.lfo.reset();
  }
  BlockBuffer scratch(1);
  std::array<float, BLOCK> mix{};
  DenormalGuard guard;
  // The envelope starts on a rising gate: one sample with the gate low, then the notes start.
  for (auto& h : voices) h.unit->process(1, nullptr, scratch.outputs());
  for (auto& h : voices) h.cells.gate->set(1.0f);
  time_blocks(state, count, mix.data(), [&] {
    mix.fill(0.0f);
    for (auto& h : voices) {
      const float rate = LFO_HZ;
      float x = 0.0f;
      h.lfo.tick(&rate, &x);
      h.unit->set(Setting::cutoff(Sweep{}(x)));  // reaches the lowpass; the other members ignore it
      h.unit->process(BLOCK, nullptr, scratch.outputs());
      const float* out = scratch.channel(0);
      for (std::size_t i = 0; i < BLOCK; ++i) mix[i] += out[i];
    }
  });
}
BENCHMARK(BM_HandChainBlockRateCutoff)->Arg(8)->Arg(32)->Arg(64);

// Holds one note per voice and renders until every note is past its retrigger pulse.
void hold_notes(std::vector<VoiceBank*>& banks, std::size_t count, std::vector<float>& out) {
  std::size_t v = 0;
  for (auto* bank : banks) {
    for (std::size_t i = 0; i < bank->voices().size() && v < count; ++i, ++v) bank->note_on(voice_note(v), 1.0f);
  }
  for (int i = 0; i < 4; ++i) {
    for (auto* bank : banks) bank->render(out.data(), nullptr, BLOCK);
  }
}

// Banks render one after the other; the figure checked for silence is the last bank's block.
// With `moving`, every slot of each bank's bridge swings by a few percent of its value around it
// once a block and the bridge smooths every frame, as the plug-in's automation does.
void run_banks(benchmark::State& state, std::vector<VoiceBank*> banks, std::size_t count, bool moving = false) {
  std::vector<float> out(BLOCK);
  hold_notes(banks, count, out);
  std::size_t sounding = 0;
  for (auto* bank : banks) sounding += bank->active_count();
  if (sounding != count) {
    state.SkipWithError("not every voice is sounding");
    return;
  }
  if (!moving) {
    time_blocks(state, count, out.data(), [&] {
      for (auto* bank : banks) bank->render(out.data(), nullptr, BLOCK);
    });
    return;
  }
  std::vector<std::vector<float>> rest;
  for (auto* bank : banks) {
    rest.emplace_back();
    for (std::size_t i = 0; i < bank->bridge()->slot_count(); ++i) rest.back().push_back(bank->bridge()->value(i));
  }
  std::uint64_t block = 0;
  time_blocks(state, count, out.data(), [&] {
    const float swing = 1.0f + 0.03f * static_cast<float>(std::sin(0.05 * static_cast<double>(block++)));
    for (std::size_t b = 0; b < banks.size(); ++b) {
      runtime::ControlBridge& bridge = *banks[b]->bridge();
      for (std::size_t i = 0; i < rest[b].size(); ++i) bridge.set_target(i, rest[b][i] * swing);
      const auto frame = [&bridge] { bridge.advance_smoothers(); };
      const auto frames = [&bridge](std::size_t n) { bridge.advance_smoothers(n); };
      banks[b]->render(out.data(), nullptr, BLOCK, runtime::FrameHook(frame, frames));
    }
  });
}

void BM_BankHandVoices(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<Voice> voices;
  for (std::size_t v = 0; v < count; ++v) {
    NoteCells cells = NoteCells::make();
    UnitBox unit = hand_voice(cells, v);
    voices.push_back(Voice::single(UnisonLeg::over(std::move(unit), cells, runtime::TransportCells::fresh())));
  }
  VoiceBank bank(std::move(voices), std::nullopt, BankSettings{.sample_rate = static_cast<float>(RATE)},
                 runtime::ControlBridge::from_tovix_spec_with_sample_rate(spec::TovixSpec{}, RATE),
                 runtime::TransportClock::new_shared());
  run_banks(state, {&bank}, count);
}
BENCHMARK(BM_BankHandVoices)->Arg(8)->Arg(32)->Arg(64);

void BM_BankOwnPasses(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const bool stereo = state.range(1) != 0;
  std::vector<Voice> voices;
  for (std::size_t v = 0; v < count; ++v) {
    NoteCells cells = NoteCells::make();
    UnitBox unit = std::make_unique<CellReader>(cells.velocity);
    voices.push_back(Voice::single(UnisonLeg::over(std::move(unit), cells, runtime::TransportCells::fresh())));
  }
  VoiceBank bank(std::move(voices), std::nullopt, BankSettings{.sample_rate = static_cast<float>(RATE)},
                 runtime::ControlBridge::from_tovix_spec_with_sample_rate(spec::TovixSpec{}, RATE),
                 runtime::TransportClock::new_shared());
  if (bank.lane_voices() != count) {
    state.SkipWithError("the voices do not run in lanes");
    return;
  }
  for (std::size_t v = 0; v < count; ++v) bank.note_on(voice_note(v), 0.05f);
  std::vector<float> left(BLOCK);
  std::vector<float> right(BLOCK);
  time_blocks(state, count, left.data(), [&] { bank.render(left.data(), stereo ? right.data() : nullptr, BLOCK); });
}
BENCHMARK(BM_BankOwnPasses)->ArgsProduct({{8, 32}, {0, 1}});

// The patch's document (voice_patch.hpp) and the document as the plug-in plays it.
using bench_patch::bound;
using bench_patch::patch_spec;

// Compiles ceil(count / 32) banks of up to 32 voices and renders them. `spec_of(k)` is the
// document of voice k; when the voices differ, each bank is built from its first voice's document
// and every further voice is built as a one-voice engine of its own and moved into the bank.
template <class SpecOf>
void run_compiled(benchmark::State& state, SpecOf spec_of, bool voices_differ, bool moving = false) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<runtime::EngineBox> engines;
  std::vector<VoiceBank*> banks;
  runtime::CompileOptions options;
  options.sample_rate = static_cast<float>(RATE);
  const auto build = [&](std::size_t k, std::size_t voices) -> VoiceBank* {
    spec::TovixSpec spec = spec_of(k);
    spec.synth->set_voice_count(static_cast<std::uint32_t>(voices));
    auto built = runtime_synth::build_synth_engine(spec, options, runtime::TransportClock::new_shared());
    if (!built) {
      state.SkipWithError(built.error().message().c_str());
      return nullptr;
    }
    engines.push_back(std::move(built->engine));
    return static_cast<VoiceBank*>(engines.back().get());
  };
  for (std::size_t first = 0; first < count; first += spec::MAX_VOICES) {
    const std::size_t voices = std::min<std::size_t>(count - first, spec::MAX_VOICES);
    VoiceBank* bank = build(first, voices);
    if (bank == nullptr) return;
    for (std::size_t i = 1; voices_differ && i < voices; ++i) {
      VoiceBank* donor = build(first + i, 1);
      if (donor == nullptr) return;
      std::swap(bank->voices()[i], donor->voices()[0]);
    }
    if (bank->lane_voices() != voices) {
      state.SkipWithError("the voices do not run in lanes");
      return;
    }
    banks.push_back(bank);
  }
  state.counters["bound_slots"] = static_cast<double>(banks.front()->bridge()->slot_count());
  run_banks(state, banks, count, moving);
}

void BM_CompiledPatch(benchmark::State& state) { run_compiled(state, patch_spec, true); }
BENCHMARK(BM_CompiledPatch)->Arg(8)->Arg(32)->Arg(64);

void BM_StarterInstrument(benchmark::State& state) {
  run_compiled(state, [](std::size_t) { return spec::empty_synth_shell("starter"); }, false);
}
BENCHMARK(BM_StarterInstrument)->Arg(8)->Arg(32)->Arg(64);

void BM_CompiledPatchBound(benchmark::State& state) {
  run_compiled(state, [](std::size_t k) { return bound(patch_spec(k)); }, true, state.range(1) != 0);
}
BENCHMARK(BM_CompiledPatchBound)->ArgsProduct({{8, 32, 64}, {0, 1}});

void BM_StarterBound(benchmark::State& state) {
  run_compiled(state, [](std::size_t) { return bound(spec::empty_synth_shell("starter")); }, false,
               state.range(1) != 0);
}
BENCHMARK(BM_StarterBound)->ArgsProduct({{8, 32, 64}, {0, 1}});

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (std::getenv("TOVIX_BENCH_COUNT_BLOCKS") != nullptr) {
    std::fprintf(stderr, "timed blocks: %llu\n", static_cast<unsigned long long>(g_timed_blocks));
  }
  return 0;
}
