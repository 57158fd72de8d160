// The effect runtime's two hot paths: compiling a starter effect document and installing it in a
// live holder (goal < 5 ms), and the holder's per-block cost outside a swap (lock, guard), set
// against the same small effect rendered directly (goal < 2% of the render).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "tovix/runtime/compiler.hpp"
#include "tovix/runtime/swap.hpp"
#include "tovix/spec/starter.hpp"

namespace {

using namespace tovix;

// Buffers sizes its vectors by this and each process call below passes it as the frame count, so
// the three render benchmarks stay comparable block for block.
constexpr std::size_t BLOCK = 256;

// A small effect: input -> lowpass -> saturate -> gain, in one dsp_graph node.
spec::TovixSpec small_effect() {
  // Each call builds a new graph with the same values, so the direct and the holder benchmark
  // compile equal documents.
  node_graph::NodeGraph g;
  const auto filter = g.add_node_full("lowpass_hz", {{"cutoff_hz", 2000.0}, {"q", 0.7}}, {});
  const auto drive = g.add_node_full("saturate", {{"drive", 2.0}}, {});
  const auto gain = g.add_node_full("gain_db", {{"gain_db", -3.0}}, {});
  g.connect(node_graph::GraphInput{}, filter, node_graph::AudioInlet{});
  g.connect(node_graph::source_of(filter), drive, node_graph::AudioInlet{});
  g.connect(node_graph::source_of(drive), gain, node_graph::AudioInlet{});
  g.output = gain;
  return spec::assemble("bench", spec::TovixFamily::Unknown, std::move(g));
}

void BM_CompileAndInstallStarter(benchmark::State& state) {
  const spec::TovixSpec starter = spec::empty_shell("starter");
  auto holder = runtime::GraphSwapHandle::from_spec_with_options_and_clock(
      starter, runtime::CompileOptions{}, runtime::TransportClock::new_shared());
  if (!holder) {
    state.SkipWithError("starter does not compile");
    return;
  }
  // The holder is made once before the loop, so its first compile is not timed; an iteration pays
  // for replace_with_spec and for destroying its result.
  for (auto _ : state) {
    auto done = (*holder)->replace_with_spec(starter);
    benchmark::DoNotOptimize(done);
  }
}
// On this scale the 5 ms goal reads as 5000.
BENCHMARK(BM_CompileAndInstallStarter)->Unit(benchmark::kMicrosecond);

struct Buffers {
  // The parentheses matter: with braces, BLOCK and 0.25f would become the two elements of a vector
  // of length 2.
  std::vector<float> in = std::vector<float>(BLOCK, 0.25f);
  std::vector<float> left = std::vector<float>(BLOCK);
  std::vector<float> right = std::vector<float>(BLOCK);
};

// The baseline for BM_SmallEffectThroughHolder: the compiled engine is called with no holder
// around it.
void BM_SmallEffectDirect(benchmark::State& state) {
  auto built = runtime::build_effect_engine(small_effect(), runtime::CompileOptions{},
                                            runtime::TransportClock::new_shared());
  if (!built) {
    state.SkipWithError("effect does not compile");
    return;
  }
  Buffers b;
  for (auto _ : state) {
    built->engine->process_stereo_sample_accurate(b.in, b.in, b.left, b.right, BLOCK,
                                                  runtime::FrameHook::none());
    benchmark::DoNotOptimize(b.left.data());
  }
  // An item is one frame, so 1000 iterations count 256,000 items and the reported rate is frames
  // per second.
  state.SetItemsProcessed(state.iterations() * BLOCK);
}
BENCHMARK(BM_SmallEffectDirect);

// Document, options, input and block length match BM_SmallEffectDirect, so the difference in time
// per iteration is what the holder adds. If the direct render took 10 µs, the 2% goal would allow
// 10.2 µs here.
void BM_SmallEffectThroughHolder(benchmark::State& state) {
  auto holder = runtime::GraphSwapHandle::from_spec_with_options_and_clock(
      small_effect(), runtime::CompileOptions{}, runtime::TransportClock::new_shared());
  if (!holder) {
    state.SkipWithError("effect does not compile");
    return;
  }
  Buffers b;
  for (auto _ : state) {
    (*holder)->process_stereo_sample_accurate(b.in, b.in, b.left, b.right, BLOCK,
                                              runtime::FrameHook::none());
    benchmark::DoNotOptimize(b.left.data());
  }
  state.SetItemsProcessed(state.iterations() * BLOCK);
}
BENCHMARK(BM_SmallEffectThroughHolder);

// The holder's own work on a block: the lock and the guard around an engine that does nothing.
class SilentEngine final : public runtime::AudioEngine {
 public:
  // None of the four overrides touches its output spans, so rendering adds nothing to the time
  // beyond the call itself.
  void process(std::span<const float>, std::span<float>, std::size_t) noexcept override {}
  void process_stereo(std::span<const float>, std::span<const float>, std::span<float>,
                      std::span<float>, std::size_t) noexcept override {}
  void process_sample_accurate(std::span<const float>, std::span<float>, std::size_t,
                               runtime::FrameHook) noexcept override {}
  void process_stereo_sample_accurate(std::span<const float>, std::span<const float>,
                                      std::span<float>, std::span<float>, std::size_t,
                                      runtime::FrameHook) noexcept override {}
};

// Measures the holder's cost by itself, which is steadier than subtracting two nearly equal render
// times; divide it by the time of BM_SmallEffectDirect to get the share the goal speaks of.
void BM_HolderOverheadOnly(benchmark::State& state) {
  auto holder = runtime::GraphSwapHandle::from_engine(
      std::make_unique<SilentEngine>(),
      runtime::ControlBridge::from_tovix_spec_with_sample_rate({}, 48000.0f),
      runtime::CompileOptions{}, runtime::TransportClock::new_shared());
  Buffers b;
  for (auto _ : state) {
    // from_engine yields the handle directly, hence one dereference here where the spec-built
    // holders above need two.
    holder->process_stereo_sample_accurate(b.in, b.in, b.left, b.right, BLOCK,
                                           runtime::FrameHook::none());
    benchmark::DoNotOptimize(b.left.data());
  }
  // Counts the frames handed over, though none are rendered, so the rate can be set beside the
  // other two.
  state.SetItemsProcessed(state.iterations() * BLOCK);
}
BENCHMARK(BM_HolderOverheadOnly);

}  // namespace

// Expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
