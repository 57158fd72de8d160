// The probe's cost per block: one host `process` call of an activated "Tovix Probe" (the built
// bundle, through its CLAP entry) passing a stereo block through, against the time budget of the
// block. Arg: block length in frames.
//
// Counter "budget_pct": the mean time per block as a percentage of the block's real-time budget at
// 48 kHz (64 frames: 1333 µs). Goal at 64 frames: below 1. Counter "allocations": heap allocations
// of the audio thread over the timed blocks (goal 0).
#include <cmath>
#include <span>

#include "plugin_bench.hpp"

namespace {

using namespace tovix;

void BM_ProbePassThrough(benchmark::State& state) {
  bench::private_home("probe");
  const auto block = static_cast<std::uint32_t>(state.range(0));
  std::optional<bench::Running> probe = bench::start_bundle(state, TOVIX_PROBE_BUNDLE, "dev.tovix.probe", block);
  if (!probe) return;
  clap_host::Processor& p = *probe->processor;
  for (std::uint32_t c = 0; c < 2; ++c) {
    const std::span<float> in = p.audio().input(0, c);
    for (std::uint32_t i = 0; i < block; ++i) in[i] = 0.5f * std::sin(0.05f * static_cast<float>(i + c));
  }
  p.process(block);
  // Real work: the block passes through.
  if (p.audio().output(0, 1)[block - 1] != p.audio().input(0, 1)[block - 1]) state.SkipWithError("no pass-through");
  const double per_block = bench::time_process(state, p, block);
  state.counters["budget_pct"] = 100.0 * per_block / (static_cast<double>(block) / bench::RATE);
}
BENCHMARK(BM_ProbePassThrough)->Arg(64)->Arg(512);

}  // namespace

BENCHMARK_MAIN();
