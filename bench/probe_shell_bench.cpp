// The probe's cost per block: one host `process` call of an activated "Tovix Probe" (the built
// bundle, through its CLAP entry) passing a stereo block through, against the time budget of the
// block. Arg: block length in frames.
//
// Counter "budget_pct": the mean time per block as a percentage of the block's real-time budget at
// 48 kHz (64 frames: 1333 µs). Goal at 64 frames: below 1. Counter "allocations": heap allocations
// of the audio thread over the timed blocks (goal 0).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "tovix/clap_host/bundle.hpp"
#include "tovix/clap_host/instance.hpp"
#include "tovix/clap_host/processor.hpp"
#include "tovix/testing/alloc_counter.hpp"

namespace {

using namespace tovix;

constexpr double RATE = 48000.0;

void BM_ProbePassThrough(benchmark::State& state) {
  static const bool home = [] {
    const auto dir = std::filesystem::temp_directory_path() / ("tovix-probe-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("HOME", dir.c_str(), 1);
    return true;
  }();
  (void)home;
  const auto block = static_cast<std::uint32_t>(state.range(0));
  auto bundle = clap_host::Bundle::open(TOVIX_PROBE_BUNDLE);
  if (!bundle) {
    state.SkipWithError(bundle.error().message().c_str());
    return;
  }
  auto instance = clap_host::Instance::create(*bundle, "dev.tovix.probe");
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
  for (std::uint32_t c = 0; c < 2; ++c) {
    const std::span<float> in = p.audio().input(0, c);
    for (std::uint32_t i = 0; i < block; ++i) in[i] = 0.5f * std::sin(0.05f * static_cast<float>(i + c));
  }
  p.process(block);
  // Real work: the block passes through.
  if (p.audio().output(0, 1)[block - 1] != p.audio().input(0, 1)[block - 1]) state.SkipWithError("no pass-through");

  const testing::ThreadAllocationScope allocations;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    p.process(block);
    benchmark::DoNotOptimize(p.audio().output(0, 0).data());
  }
  const double per_block = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() /
                           static_cast<double>(state.iterations());
  const double counted = static_cast<double>(allocations.allocations() + allocations.frees());
  state.counters["allocations"] = counted;
  state.counters["budget_pct"] = 100.0 * per_block / (static_cast<double>(block) / RATE);
  state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_ProbePassThrough)->Arg(64)->Arg(512);

}  // namespace

BENCHMARK_MAIN();
