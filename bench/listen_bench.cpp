// Transcoding one clip for the hosted listen service: a 10 s 48 kHz stereo FLAC decoded and
// written as the 16-bit WAV image (1,920,044 bytes, under the 2,304,000-byte cap).
#include <benchmark/benchmark.h>

#include "../components/tovix-listen/testing/encode_audio.hpp"
#include "tovix/listen/transcode.hpp"

namespace {

void BM_TranscodeFlac10sStereo48k(benchmark::State& state) {
  const int rate = 48000;
  const auto flac = tovix::listen::testing::encode_audio("flac", AV_CODEC_ID_FLAC, rate, 2, 10 * rate,
                                                         tovix::listen::testing::sine(440, rate));
  auto once = tovix::listen::transcode::to_wav("bench", flac);
  if (!once || once->size() != 44u + 10 * rate * 2 * 2) {
    state.SkipWithError("transcoding did not give the expected WAV");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(tovix::listen::transcode::to_wav("bench", flac));
  state.counters["flac_bytes"] = static_cast<double>(flac.size());
}
BENCHMARK(BM_TranscodeFlac10sStereo48k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
