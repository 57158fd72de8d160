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
//
// Wall times on a shared machine move by +-20%: bench/callgrind_fx_shell.sh counts the
// instructions of the two cases' timed blocks instead.
#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "plugin_bench.hpp"
#include "tovix/spec/starter.hpp"

namespace {

using namespace tovix;
using bench::RATE;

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
  const auto holder = bench::compile_direct(state, spec::empty_shell("New Tovix"), block);
  if (!holder) return;
  const std::vector<float> in = sine(block);
  std::vector<float> left(block), right(block);
  const auto nothing = [] {};
  for (int warm = 0; warm < 16; ++warm) holder->process_stereo_sample_accurate(in, in, left, right, block, nothing);
  if (peak(left) < 0.4f) state.SkipWithError("the engine is silent");
  const auto render = [&] { holder->process_stereo_sample_accurate(in, in, left, right, block, nothing); };
  for (auto _ : state) {
    bench::timed_block(render);
    benchmark::DoNotOptimize(left.data());
  }
  state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_FxEngineDirect)->Arg(64)->Arg(256);

void BM_FxShellProcess(benchmark::State& state) {
  bench::private_home("fx-shell");
  const auto block = static_cast<std::uint32_t>(state.range(0));
  std::optional<bench::Running> fx = bench::start_bundle(state, TOVIX_DAW_SHELL_BUNDLE, "dev.tovix.ai_host", block);
  if (!fx) return;
  clap_host::Processor& p = *fx->processor;
  const std::vector<float> in = sine(block);
  for (std::uint32_t c = 0; c < 2; ++c) std::ranges::copy(in, p.audio().input(0, c).begin());
  for (int warm = 0; warm < 16; ++warm) p.process(block);
  fx->instance->run_main_thread();
  // Real work: the signal comes through.
  if (peak(p.audio().output(0, 0).first(block)) < 0.4f) state.SkipWithError("the effect is silent");
  (void)bench::time_process(state, p, block);
}
BENCHMARK(BM_FxShellProcess)->Arg(64)->Arg(256);

}  // namespace

int main(int argc, char** argv) { return tovix::bench::run_plugin_benchmarks(argc, argv); }
