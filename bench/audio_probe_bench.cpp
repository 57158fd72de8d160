// The audio probe's hot paths, one core at 48 kHz:
// - BM_StarterRender5s: a 5 s render of the starter instrument (a 4.5 s note and its 0.5 s
//   release) with the tools' block size of 32, idle-peak engine included. Goal: at least 50× real
//   time ("x_realtime").
// - BM_CaptureSummary5s: the summary (64-bin spectrum and scalar features) of 5 s of audio.
//   Goal: under 20 ms.
// - BM_CaptureSummary12s: the same of the longest reference, 12 s, whose transform takes 2^20
//   points. Goal: under 60 ms.
// - BM_SpectrogramPng5s: the 512 × 256 mel spectrogram of 5 s of audio as Base64 PNG.
//   Goal: under 30 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <vector>

#include "tovix/audio_probe/capture.hpp"
#include "tovix/audio_probe/render.hpp"
#include "tovix/spec/starter.hpp"
#include "tovix/spectrogram/spectrogram.hpp"

namespace {

namespace ap = tovix::audio_probe;

constexpr float RATE = 48000.0f;

// `seconds` of a chord of three saw-like tones with a decaying envelope: something real to measure.
std::vector<float> chord(double seconds) {
  std::vector<float> v(static_cast<std::size_t>(seconds * RATE));
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double t = static_cast<double>(i) / RATE;
    double x = 0.0;
    for (double hz : {220.0, 277.18, 329.63}) x += std::fmod(hz * t, 1.0) - 0.5;
    v[i] = static_cast<float>(0.3 * x * std::exp(-0.4 * t));
  }
  return v;
}

std::vector<float> five_seconds() { return chord(5.0); }

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark does no real work: %s\n", what);
    std::abort();
  }
}

void BM_StarterRender5s(benchmark::State& state) {
  const tovix::spec::TovixSpec spec = tovix::spec::empty_synth_shell("Starter");
  const ap::MidiStimulus note{ap::midi::SingleNote{57, 100, 4500, 500}};
  const ap::SynthRenderer renderer{32};
  {
    const auto r = renderer.render(spec, note, RATE);
    require(r && r->samples.size() == 240000, "the render failed or has the wrong length");
    float peak = 0.0f;
    for (float x : r->samples) peak = std::max(peak, std::fabs(x));
    require(peak > 0.01f, "the render is silent");
  }
  for (auto _ : state) {
    auto r = renderer.render(spec, note, RATE);
    benchmark::DoNotOptimize(r);
  }
  state.counters["x_realtime"] = benchmark::Counter(5.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StarterRender5s)->Unit(benchmark::kMillisecond);

void BM_CaptureSummary5s(benchmark::State& state) {
  const std::vector<float> audio = five_seconds();
  const ap::AudioCaptureSummary once = ap::from_samples(audio, RATE, "bench", 64, ap::IncludePcm::No);
  require(once.scalars.rms > 0.01f && once.scalars.spectral_centroid_hz > 100.0f, "the summary measured nothing");
  for (auto _ : state) {
    auto s = ap::from_samples(audio, RATE, "bench", 64, ap::IncludePcm::No);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_CaptureSummary5s)->Unit(benchmark::kMillisecond);

void BM_CaptureSummary12s(benchmark::State& state) {
  const std::vector<float> audio = chord(12.0);
  const ap::AudioCaptureSummary once = ap::from_samples(audio, RATE, "bench", 64, ap::IncludePcm::No);
  require(once.scalars.rms > 0.01f && once.spectrum.bin_hz.size() == 64, "the summary measured nothing");
  for (auto _ : state) {
    auto s = ap::from_samples(audio, RATE, "bench", 64, ap::IncludePcm::No);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_CaptureSummary12s)->Unit(benchmark::kMillisecond);

void BM_SpectrogramPng5s(benchmark::State& state) {
  const std::vector<float> audio = five_seconds();
  const tovix::spectrogram::SpectrogramOptions options;
  require(tovix::spectrogram::render_png_base64(audio, options, RATE).size() > 1000, "no picture");
  for (auto _ : state) {
    auto png = tovix::spectrogram::render_png_base64(audio, options, RATE);
    benchmark::DoNotOptimize(png);
  }
}
BENCHMARK(BM_SpectrogramPng5s)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
