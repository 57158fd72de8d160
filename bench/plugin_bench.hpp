// What the benchmarks of the built plug-in bundles share: a home folder of the run (for the logs,
// bridge descriptors and telemetry the bundles write), an instance of a bundle activated and
// processing behind a processor, a spec's engine compiled the way the plug-in compiles it at
// activation, and the timed loop of host `process` calls with the audio thread's allocations.
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/clap_host/bundle.hpp"
#include "tovix/clap_host/instance.hpp"
#include "tovix/clap_host/processor.hpp"
#include "tovix/runtime_synth/synth_engine.hpp"
#include "tovix/testing/alloc_counter.hpp"

namespace tovix::bench {

inline constexpr double RATE = 48000.0;

// Points HOME at a fresh folder of this run, once per process.
inline void private_home(std::string_view tag) {
  static const bool done = [tag] {
    const auto home =
        std::filesystem::temp_directory_path() / ("tovix-" + std::string(tag) + "-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    return true;
  }();
  (void)done;
}

// A bundle's instance, activated at RATE for blocks up to `block` frames and processing.
struct Running {
  std::shared_ptr<clap_host::Bundle> bundle;
  std::unique_ptr<clap_host::Instance> instance;
  std::unique_ptr<clap_host::Processor> processor;  // dropped first
};

// None (the benchmark skipped with the reason) when the bundle does not load or start.
// `before_activation`, when given, runs on the created instance before it is activated (a host
// loading the project's state) and stops the start when it returns false.
inline std::optional<Running> start_bundle(benchmark::State& state, const char* path, std::string_view id,
                                           std::uint32_t block,
                                           const std::function<bool(clap_host::Instance&)>& before_activation = {}) {
  Running r;
  auto bundle = clap_host::Bundle::open(path);
  if (!bundle) {
    state.SkipWithError(bundle.error().message().c_str());
    return std::nullopt;
  }
  r.bundle = *bundle;
  auto instance = clap_host::Instance::create(r.bundle, id);
  if (instance && before_activation && !before_activation(**instance)) {
    state.SkipWithError("the instance did not take its state");
    return std::nullopt;
  }
  if (!instance || !(*instance)->activate(RATE, 1, block) || !(*instance)->start_processing()) {
    state.SkipWithError("the instance did not start");
    return std::nullopt;
  }
  r.instance = std::move(*instance);
  auto processor = clap_host::Processor::create(*r.instance);
  if (!processor) {
    state.SkipWithError(processor.error().message().c_str());
    return std::nullopt;
  }
  r.processor = std::move(*processor);
  return r;
}

// The engine of `spec` as the plug-in compiles it at activation: same rate, block limit and
// side-chain feed. None (the benchmark skipped) when it does not compile.
inline std::shared_ptr<runtime::GraphSwapHandle> compile_direct(benchmark::State& state, const spec::TovixSpec& spec,
                                                                std::uint32_t block) {
  runtime::CompileOptions options;
  options.external_buses.feeds.push_back(dsp_exec::ExternalFeed::new_shared());
  options.max_block = std::max<std::uint32_t>(block, 64);
  options.sample_rate = static_cast<float>(RATE);
  auto holder = runtime_synth::compile_swap_handle(spec, options, runtime::TransportClock::new_shared());
  if (!holder) {
    state.SkipWithError("the spec did not compile");
    return nullptr;
  }
  return *holder;
}

// Calls of a timed block, printed by `report_timed_blocks` when TOVIX_BENCH_COUNT_BLOCKS is set
// (an instruction counter collecting only inside `timed_block` divides by it).
inline std::uint64_t g_timed_blocks = 0;

// One iteration's work, kept out of line so that an instruction counter can measure the timed
// blocks alone, without the warm-up and the set-up around them.
template <class Render>
[[gnu::noinline]] void timed_block(Render& render) {
  ++g_timed_blocks;
  render();
}

inline void report_timed_blocks() {
  if (std::getenv("TOVIX_BENCH_COUNT_BLOCKS") != nullptr)
    std::fprintf(stderr, "timed blocks: %llu\n", static_cast<unsigned long long>(g_timed_blocks));
}

// The main of a plug-in benchmark program: the benchmarks, then the count of timed blocks.
inline int run_plugin_benchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  report_timed_blocks();
  return 0;
}

// The timed loop: one host `process` of `block` frames per iteration. Sets the counter
// "allocations" (heap allocations and frees of the audio thread over the timed blocks) and the
// items processed; returns the mean wall time of one block in seconds.
inline double time_process(benchmark::State& state, clap_host::Processor& p, std::uint32_t block) {
  const testing::ThreadAllocationScope allocations;
  const auto started = std::chrono::steady_clock::now();
  const auto render = [&p, block] { p.process(block); };
  for (auto _ : state) {
    timed_block(render);
    benchmark::DoNotOptimize(p.audio().output(0, 0).data());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  state.counters["allocations"] = static_cast<double>(allocations.allocations() + allocations.frees());
  state.SetItemsProcessed(state.iterations() * block);
  return state.iterations() == 0 ? 0.0 : seconds / static_cast<double>(state.iterations());
}

}  // namespace tovix::bench
