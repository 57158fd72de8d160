// The instrument plug-in's own cost per block: the starter instrument with 8 held notes at
// 48 kHz, stereo, played through the CLAP entry of the built "Tovix Synth" bundle, against the
// same engine rendered directly. Arg: block length in frames.
//
// - BM_EngineDirect: the starter compiled as the plug-in compiles it at activation (same rate,
//   block limit and side-chain feed), rendered sample-accurately through its live engine holder
//   with a callback that does nothing: the floor.
// - BM_ShellProcess: one host `process` call of an activated, processing instance: the
//   framework's event and buffer handling, transport, snapshot and overlay loads, the per-sample
//   automation callback, the shell slots, meters, scope and telemetry around the same render.
//   Goal: within 1.1× of BM_EngineDirect. Counter "allocations": heap allocations of the audio
//   thread over the timed blocks (goal 0; the overlay is empty).
#include <algorithm>
#include <cmath>
#include <vector>

#include "plugin_bench.hpp"
#include "tovix/plugin_framework_changes/descriptor.hpp"
#include "tovix/spec/starter.hpp"

namespace {

using namespace tovix;

constexpr std::int16_t FIRST_NOTE = 60;
constexpr int VOICES = 8;

void BM_EngineDirect(benchmark::State& state) {
  const auto block = static_cast<std::uint32_t>(state.range(0));
  const auto holder = bench::compile_direct(state, spec::empty_synth_shell("New Synth"), block);
  if (!holder) return;
  for (int k = 0; k < VOICES; ++k) holder->note_on(static_cast<std::uint8_t>(FIRST_NOTE + k), 0.7f);
  std::vector<float> in(block, 0.0f), left(block), right(block);
  const auto nothing = [] {};
  for (int warm = 0; warm < 16; ++warm) holder->process_stereo_sample_accurate(in, in, left, right, block, nothing);
  for (auto _ : state) {
    holder->process_stereo_sample_accurate(in, in, left, right, block, nothing);
    benchmark::DoNotOptimize(left.data());
  }
  state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_EngineDirect)->Arg(64)->Arg(256);

void BM_ShellProcess(benchmark::State& state) {
  bench::private_home("daw-shell");
  const auto block = static_cast<std::uint32_t>(state.range(0));
  std::optional<bench::Running> synth =
      bench::start_bundle(state, TOVIX_AI_SYNTH_BUNDLE, plugin_framework_changes::INSTRUMENT_ID, block);
  if (!synth) return;
  clap_host::Processor& p = *synth->processor;
  for (int k = 0; k < VOICES; ++k) p.input_events().note_on(0, static_cast<std::int16_t>(FIRST_NOTE + k), 0.7);
  for (int warm = 0; warm < 16; ++warm) p.process(block);
  synth->instance->run_main_thread();
  // Real work: the held notes sound.
  float peak = 0.0f;
  for (const float v : p.audio().output(0, 0).first(block)) peak = std::max(peak, std::abs(v));
  if (peak < 0.01f) state.SkipWithError("the held notes are silent");
  (void)bench::time_process(state, p, block);
}
BENCHMARK(BM_ShellProcess)->Arg(64)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
