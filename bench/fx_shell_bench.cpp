// The effect plug-in's own cost per block: the starter effect ("New Tovix", one pass node) at
// 48 kHz, stereo, played through the CLAP entry of the built "Tovix FX" bundle, against the same
// engine rendered directly. Arg: block length in frames.
//
// - BM_FxEngineDirect: the starter compiled as the plug-in compiles it at activation (same rate,
//   block limit and side-chain feed), rendered sample-accurately through its live engine holder
//   with a callback that does nothing: the floor.
// - BM_FxShellProcess: one host `process` call of an activated, processing instance: the
//   framework's event and buffer handling (the copy of the input into the output), transport,
//   snapshot and overlay loads, the input gain, the render, the shell stage with its dry delay,
//   the width stage, meters, scope and telemetry. Goal at 64 frames: within 1.1× of
//   BM_FxEngineDirect. Counter "allocations": heap allocations of the audio thread over the timed
//   blocks (goal 0).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "tovix/clap_host/bundle.hpp"
#include "tovix/clap_host/instance.hpp"
#include "tovix/clap_host/processor.hpp"
#include "tovix/runtime_synth/synth_engine.hpp"
#include "tovix/spec/starter.hpp"
#include "tovix/testing/alloc_counter.hpp"

namespace {

using namespace tovix;

constexpr double RATE = 48000.0;

// Logs, bridge descriptor and telemetry of the bundle go to a folder of this run.
void private_home() {
  static const bool done = [] {
    const auto home = std::filesystem::temp_directory_path() / ("tovix-fx-shell-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    return true;
  }();
  (void)done;
}

// A 440 Hz sine of `frames` samples at half scale.
std::vector<float> sine(std::uint32_t frames) {
  std::vector<float> out(frames);
  for (std::uint32_t i = 0; i < frames; ++i)
    out[i] = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / static_cast<float>(RATE));
  return out;
}

float peak(std::span<const float> x) {
  float p = 0.0f;
  for (const float v : x) p = std::max(p, std::abs(v));
  return p;
}

void BM_FxEngineDirect(benchmark::State& state) {
  const auto block = static_cast<std::uint32_t>(state.range(0));
  runtime::CompileOptions options;
  options.external_buses.feeds.push_back(dsp_exec::ExternalFeed::new_shared());
  options.max_block = std::max<std::uint32_t>(block, 64);
  options.sample_rate = static_cast<float>(RATE);
  auto holder = runtime_synth::compile_swap_handle(spec::empty_shell("New Tovix"), options,
                                                   runtime::TransportClock::new_shared());
  if (!holder) {
    state.SkipWithError("the starter did not compile");
    return;
  }
  const std::vector<float> in = sine(block);
  std::vector<float> left(block), right(block);
  const auto nothing = [] {};
  for (int warm = 0; warm < 16; ++warm) (*holder)->process_stereo_sample_accurate(in, in, left, right, block, nothing);
  if (peak(left) < 0.4f) state.SkipWithError("the engine is silent");
  for (auto _ : state) {
    (*holder)->process_stereo_sample_accurate(in, in, left, right, block, nothing);
    benchmark::DoNotOptimize(left.data());
  }
  state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_FxEngineDirect)->Arg(64)->Arg(256);

void BM_FxShellProcess(benchmark::State& state) {
  private_home();
  const auto block = static_cast<std::uint32_t>(state.range(0));
  auto bundle = clap_host::Bundle::open(TOVIX_DAW_SHELL_BUNDLE);
  if (!bundle) {
    state.SkipWithError(bundle.error().message().c_str());
    return;
  }
  auto instance = clap_host::Instance::create(*bundle, "dev.tovix.ai_host");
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
  const std::vector<float> in = sine(block);
  for (std::uint32_t c = 0; c < 2; ++c) std::ranges::copy(in, p.audio().input(0, c).begin());
  for (int warm = 0; warm < 16; ++warm) p.process(block);
  (*instance)->run_main_thread();
  // Real work: the signal comes through.
  if (peak(p.audio().output(0, 0).first(block)) < 0.4f) state.SkipWithError("the effect is silent");

  const testing::ThreadAllocationScope allocations;
  for (auto _ : state) {
    p.process(block);
    benchmark::DoNotOptimize(p.audio().output(0, 0).data());
  }
  state.counters["allocations"] = static_cast<double>(allocations.allocations() + allocations.frees());
  state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_FxShellProcess)->Arg(64)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
