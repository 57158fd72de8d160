// The studio's audio callback at 48 kHz in 256-frame stereo blocks, with the built-in synth (the
// starter instrument, 8 voices). "budget_pct" is the share of a block's real-time budget
// (256 / 48000 s) one callback takes; the goal is below 10.
//
// - BM_CallbackDemoSong: the studio's demo song looping (a scale over a held low note).
// - BM_CallbackEightVoices: an eight-note chord held, every voice of the bank sounding.
// - BM_CallbackHostedDemoSong: the demo song through a hosted CLAP instrument (the host library's
//   test instrument, whose own work is slight): what the hosting adds to a block, the events
//   handed over and the process call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "tovix/midi/document.hpp"
#include "tovix/midi_studio/startup.hpp"
#include "tovix/studio_audio/clap_instrument.hpp"
#include "tovix/studio_audio/render.hpp"
#include "tovix/studio_audio/sequencer.hpp"

namespace {

using namespace tovix;

constexpr float RATE = 48000.0f;
constexpr std::size_t BLOCK = 256;

midi::Song demo_song() {
  const midi::DocSetHandle docs = midi::new_docs("midi_0");
  midi_studio::seed_demo(docs);
  std::lock_guard lock(docs->mutex);
  std::lock_guard song_lock(docs->set.documents[0].song->mutex);
  return docs->set.documents[0].song->song;
}

midi::Song chord_song() {
  midi::Song song;
  song.tracks.push_back({"chord", {}, 0});
  for (std::uint8_t k = 0; k < 8; ++k) song.tracks[0].notes.push_back({0, 1u << 30, static_cast<std::uint8_t>(48 + 3 * k), 100});
  return song;
}

// Voices sounding in the slot, when it can tell.
using VoiceCount = std::function<std::size_t()>;

void run_callback(benchmark::State& state, const midi::Song& song, studio_audio::SlotBox slot, const VoiceCount& voices) {
  auto transport = std::make_shared<studio_audio::Transport>();
  auto events = std::make_shared<studio_audio::EventCell>();
  studio_audio::RenderState callback(std::move(slot), transport, events, std::make_shared<studio_audio::LiveChannel>(), 2);
  transport->set_len(studio_audio::length_samples(song, RATE));
  events->publish(studio_audio::build_events(song, RATE));
  transport->toggle();
  std::vector<float> out(2 * BLOCK);

  // Real work, once: the song sounds and voices are busy.
  double energy = 0.0;
  std::size_t most_voices = 0;
  for (int i = 0; i < 200; ++i) {
    callback.render(out);
    for (float x : out) energy += double{x} * x;
    most_voices = std::max(most_voices, voices());
  }
  if (!(energy > 1e-3) || most_voices == 0) {
    state.SkipWithError("the callback rendered silence");
    return;
  }

  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    callback.render(out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  const double budget_s = static_cast<double>(BLOCK) / RATE;
  state.counters["budget_pct"] = 100.0 * spent.count() / static_cast<double>(state.iterations()) / budget_s;
  state.counters["voices_max"] = static_cast<double>(most_voices);
}

void run_built_in(benchmark::State& state, const midi::Song& song) {
  auto synth = studio_audio::NativeSynth::boot(RATE);
  if (!synth) {
    state.SkipWithError("the built-in synth did not compile");
    return;
  }
  const studio_audio::NativeSynth* bank = synth->get();
  run_callback(state, song, std::move(*synth), [bank] { return bank->bank().active_count(); });
}

void BM_CallbackDemoSong(benchmark::State& state) { run_built_in(state, demo_song()); }
void BM_CallbackEightVoices(benchmark::State& state) { run_built_in(state, chord_song()); }

void BM_CallbackHostedDemoSong(benchmark::State& state) {
  auto loaded = studio_audio::ClapInstrument::load(TOVIX_TEST_PLUGIN, "org.tovix.test.synth",
                                                   studio_audio::STUDIO_MAX_FRAMES, RATE);
  if (!loaded) {
    state.SkipWithError(loaded.error().message().c_str());
    return;
  }
  // The plug-in stays loaded while the instrument side lives.
  run_callback(state, demo_song(), std::move(loaded->voice), [] { return std::size_t{1}; });
}

BENCHMARK(BM_CallbackDemoSong)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallbackEightVoices)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallbackHostedDemoSong)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
