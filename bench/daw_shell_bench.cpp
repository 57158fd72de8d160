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
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "tovix/clap_host/bundle.hpp"
#include "tovix/clap_host/instance.hpp"
#include "tovix/clap_host/processor.hpp"
#include "tovix/plugin_framework_changes/descriptor.hpp"
#include "tovix/runtime_synth/synth_engine.hpp"
#include "tovix/spec/starter.hpp"
#include "tovix/testing/alloc_counter.hpp"

namespace {

using namespace tovix;

constexpr double RATE = 48000.0;
constexpr std::int16_t FIRST_NOTE = 60;
constexpr int VOICES = 8;

// Logs, bridge descriptor and telemetry of the bundle go to a folder of this run.
void private_home() {
  static const bool done = [] {
    const auto home = std::filesystem::temp_directory_path() / ("tovix-daw-shell-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    return true;
  }();
  (void)done;
}

void BM_EngineDirect(benchmark::State& state) {
  const auto block = static_cast<std::uint32_t>(state.range(0));
  runtime::CompileOptions options;
  options.external_buses.feeds.push_back(dsp_exec::ExternalFeed::new_shared());
  options.max_block = std::max<std::uint32_t>(block, 64);
  options.sample_rate = static_cast<float>(RATE);
  auto holder = runtime_synth::compile_swap_handle(spec::empty_synth_shell("New Synth"), options,
                                                   runtime::TransportClock::new_shared());
  if (!holder) {
    state.SkipWithError("the starter did not compile");
    return;
  }
  for (int k = 0; k < VOICES; ++k) (*holder)->note_on(static_cast<std::uint8_t>(FIRST_NOTE + k), 0.7f);
  std::vector<float> in(block, 0.0f), left(block), right(block);
  const auto nothing = [] {};
  for (int warm = 0; warm < 16; ++warm) (*holder)->process_stereo_sample_accurate(in, in, left, right, block, nothing);
  for (auto _ : state) {
    (*holder)->process_stereo_sample_accurate(in, in, left, right, block, nothing);
    benchmark::DoNotOptimize(left.data());
  }
  state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_EngineDirect)->Arg(64)->Arg(256);

void BM_ShellProcess(benchmark::State& state) {
  private_home();
  const auto block = static_cast<std::uint32_t>(state.range(0));
  auto bundle = clap_host::Bundle::open(TOVIX_AI_SYNTH_BUNDLE);
  if (!bundle) {
    state.SkipWithError(bundle.error().message().c_str());
    return;
  }
  auto instance = clap_host::Instance::create(*bundle, plugin_framework_changes::INSTRUMENT_ID);
  if (!instance || !(*instance)->activate(RATE, 1, block) || !(*instance)->start_processing()) {
    state.SkipWithError("the instance did not start");
    return;
  }
  auto processor = clap_host::Processor::create(**instance);
  if (!processor) {
    state.SkipWithError(processor.error().message().c_str());
    return;
  }
  clap_host::Processor& p = **processor;
  for (int k = 0; k < VOICES; ++k) p.input_events().note_on(0, static_cast<std::int16_t>(FIRST_NOTE + k), 0.7);
  for (int warm = 0; warm < 16; ++warm) p.process(block);
  (*instance)->run_main_thread();
  // Real work: the held notes sound.
  float peak = 0.0f;
  for (const float v : p.audio().output(0, 0).first(block)) peak = std::max(peak, std::abs(v));
  if (peak < 0.01f) state.SkipWithError("the held notes are silent");

  const testing::ThreadAllocationScope allocations;
  for (auto _ : state) {
    p.process(block);
    benchmark::DoNotOptimize(p.audio().output(0, 0).data());
  }
  state.counters["allocations"] = static_cast<double>(allocations.allocations() + allocations.frees());
  state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_ShellProcess)->Arg(64)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
