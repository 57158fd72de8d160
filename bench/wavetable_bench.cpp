// Wavetable rendering speed: one moving table of 64 frames, the whole factory catalogue, and
// additive synthesis of one full 256-harmonic frame.
#include <benchmark/benchmark.h>

#include <string_view>

#include "tovix/wavetable/catalog.hpp"

namespace {

using tovix::wavetable::catalog;
using tovix::wavetable::catalog_entry;

// A 64-frame moving table (full saw series, comb, warp and fold on every frame).
void BM_MovingTable64(benchmark::State& state, std::string_view name) {
  const auto& recipe = catalog_entry(name)->recipe;
  for (auto _ : state) {
    auto frames = recipe.render_frames(64);
    benchmark::DoNotOptimize(frames);
  }
}
BENCHMARK_CAPTURE(BM_MovingTable64, throat_growl, "throat_growl")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MovingTable64, vowel_wow, "vowel_wow")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MovingTable64, saw_pwm, "saw_pwm")->Unit(benchmark::kMillisecond);

// Every factory table as the oscillator builds it: 32 frames when it moves, one cycle when not.
void BM_CatalogAsOscillator(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& row : catalog()) {
      if (row.recipe.is_moving()) {
        auto frames = row.recipe.render_frames(32);
        benchmark::DoNotOptimize(frames);
      } else {
        auto frame = row.recipe.render_frame(0.0);
        benchmark::DoNotOptimize(frame);
      }
    }
  }
}
BENCHMARK(BM_CatalogAsOscillator)->Unit(benchmark::kMillisecond);

// Every factory table at the largest table size, 64 frames each.
void BM_CatalogAll64(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& row : catalog()) {
      auto frames = row.recipe.render_frames(64);
      benchmark::DoNotOptimize(frames);
    }
  }
}
BENCHMARK(BM_CatalogAll64)->Unit(benchmark::kMillisecond);

void BM_SynthesizeFullSaw(benchmark::State& state) {
  const auto series = *tovix::wavetable::Base{tovix::wavetable::Base::Saw{}}.series();
  for (auto _ : state) {
    auto frame = tovix::wavetable::synthesize(series);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_SynthesizeFullSaw)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
