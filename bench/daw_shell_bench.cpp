// The instrument plug-in's own cost per block: the starter instrument with 8 held notes at
// 48 kHz, stereo, played through the CLAP entry of the built "Tovix Synth" bundle, against the
// same engine rendered directly. Arg: block length in frames.
//
// - BM_EngineDirect: the starter compiled as the plug-in compiles it at activation (same rate,
//   block limit and side-chain feed), rendered sample-accurately through its live engine holder
//   with a callback that does nothing: the floor.
// - BM_ShellProcess: one host `process` call of an activated, processing instance: the
//   framework's event and buffer handling, transport, snapshot and overlay loads, the per-sample
//   automation callback, the shell slots, meters, scope and telemetry around the same render.
//   Goal: within 1.1× of BM_EngineDirect. Counter "allocations": heap allocations of the audio
//   thread over the timed blocks (goal 0; the overlay is empty).
//
// The user's path, in 64-frame blocks at 48 kHz with held notes (figures in ns per voice-sample,
// "ns_per_voice_sample"; an instrument holds at most 32 voices, so 64 voices are two instances):
// - BM_PluginApplied/doc/voices/moving: the bundle through its CLAP entry with a document loaded as
//   the project's state before activation, so that the apply path binds every unbound argument
//   and depth to a host slot and the bound document plays: doc 0 the starter, 1 the peers' voice
//   patch (bench/voice_patch.hpp); moving 1 moves every bound slot's host parameter a little
//   around where the apply put it in every block (parameter events), 0 leaves them still.
// - BM_PluginAppliedSilent: the peers' patch applied in the same way with no note held: what a
//   block costs besides the voices (ns per block).
// - BM_EngineUnbound/doc/voices: the same documents unbound, compiled as the plug-in compiles at
//   activation and rendered through the live engine holder (BM_EngineDirect's floor).
//
// The shell's block timer alone, around the same small piece of arithmetic as a block's end:
// - BM_BlockTimer/0: two reads of the monotonic clock, as the timer makes where the counter cannot
//   stand for the clock; /1: the timer on the processor's counter, once it measured its rate (the
//   case skipped on a machine whose clock does not run on the counter).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "plugin_bench.hpp"
#include "voice_patch.hpp"
#include "tovix/daw_shell/block_clock.hpp"
#include "tovix/daw_shell_state/session_state.hpp"
#include "tovix/plugin/state.hpp"
#include "tovix/plugin_framework_changes/descriptor.hpp"
#include "tovix/plugin_framework_changes/host_params.hpp"
#include "tovix/spec/starter.hpp"
#include "tovix/wire/host_slot.hpp"

namespace {

using namespace tovix;

constexpr std::int16_t FIRST_NOTE = 60;
constexpr int VOICES = 8;

void BM_EngineDirect(benchmark::State& state) {
  const auto block = static_cast<std::uint32_t>(state.range(0));
  const auto holder = bench::compile_direct(state, spec::empty_synth_shell("New Synth"), block);
  if (!holder) return;
  for (int k = 0; k < VOICES; ++k) holder->note_on(static_cast<std::uint8_t>(FIRST_NOTE + k), 0.7f);
  std::vector<float> in(block, 0.0f), left(block), right(block);
  const auto nothing = [] {};
  for (int warm = 0; warm < 16; ++warm) holder->process_stereo_sample_accurate(in, in, left, right, block, nothing);
  for (auto _ : state) {
    holder->process_stereo_sample_accurate(in, in, left, right, block, nothing);
    benchmark::DoNotOptimize(left.data());
  }
  state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_EngineDirect)->Arg(64)->Arg(256);

void BM_ShellProcess(benchmark::State& state) {
  bench::private_home("daw-shell");
  const auto block = static_cast<std::uint32_t>(state.range(0));
  std::optional<bench::Running> synth =
      bench::start_bundle(state, TOVIX_AI_SYNTH_BUNDLE, plugin_framework_changes::INSTRUMENT_ID, block);
  if (!synth) return;
  clap_host::Processor& p = *synth->processor;
  for (int k = 0; k < VOICES; ++k) p.input_events().note_on(0, static_cast<std::int16_t>(FIRST_NOTE + k), 0.7);
  for (int warm = 0; warm < 16; ++warm) p.process(block);
  synth->instance->run_main_thread();
  // Real work: the held notes sound.
  float peak = 0.0f;
  for (const float v : p.audio().output(0, 0).first(block)) peak = std::max(peak, std::abs(v));
  if (peak < 0.01f) state.SkipWithError("the held notes are silent");
  (void)bench::time_process(state, p, block);
}
BENCHMARK(BM_ShellProcess)->Arg(64)->Arg(256);

constexpr std::uint32_t USER_BLOCK = 64;

spec::TovixSpec user_document(std::int64_t doc, std::size_t voices) {
  spec::TovixSpec s = doc == 0 ? spec::empty_synth_shell("New Synth") : bench_patch::patch_spec(0);
  s.synth->set_voice_count(static_cast<std::uint32_t>(voices));
  return s;
}

void report_voices(benchmark::State& state, std::size_t voices) {
  state.counters["ns_per_voice_sample"] = benchmark::Counter(
      static_cast<double>(voices * USER_BLOCK) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Loads `spec` into a created instance as the project's state: the framework's state with the
// session field holding the document.
bool load_document(clap_host::Instance& instance, const spec::TovixSpec& spec) {
  auto saved = instance.save_state();
  if (!saved) return false;
  auto record = plugin::decode_state({reinterpret_cast<const char*>(saved->data()), saved->size()});
  if (!record) return false;
  daw_shell_state::TovixSessionStateV1 session;
  session.tovix = spec;
  record->fields[std::string(plugin_framework_changes::SESSION_FIELD_KEY)] =
      plugin_framework_changes::session_field_text(session.to_json_bytes());
  const std::string text = plugin::encode_state(*record);
  return instance.load_state({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}).has_value();
}

void BM_PluginApplied(benchmark::State& state) {
  bench::private_home("daw-shell");
  const std::int64_t doc = state.range(0);
  const auto voices = static_cast<std::size_t>(state.range(1));
  const bool moving = state.range(2) != 0;
  std::vector<bench::Running> synths;
  for (std::size_t first = 0; first < voices; first += spec::MAX_VOICES) {
    const std::size_t count = std::min<std::size_t>(voices - first, spec::MAX_VOICES);
    const spec::TovixSpec document = user_document(doc, count);
    auto synth = bench::start_bundle(state, TOVIX_AI_SYNTH_BUNDLE, plugin_framework_changes::INSTRUMENT_ID, USER_BLOCK,
                                     [&](clap_host::Instance& i) { return load_document(i, document); });
    if (!synth) return;
    synths.push_back(std::move(*synth));
  }
  // The slots the apply bound, and the knob positions it gave them: the host parameters of those
  // slots (one per slot, in slot order).
  const spec::TovixSpec original = user_document(doc, 1);
  const spec::TovixSpec applied = bench_patch::bound(original);
  std::vector<std::pair<clap_id, double>> slots;
  const std::vector<clap_host::ParamInfo> params = synths.front().instance->params();
  for (const spec::SlotSeed& seed : spec::fresh_slot_seeds(applied, original)) {
    for (std::size_t i = 0; i < wire::SLOTS.size() && i < params.size(); ++i)
      if (wire::SLOTS[i].name == seed.slot) slots.emplace_back(params[i].id, seed.position);
  }
  std::size_t v = 0;
  for (bench::Running& s : synths) {
    for (std::size_t k = 0; k < spec::MAX_VOICES && v < voices; ++k, ++v)
      s.processor->input_events().note_on(0, static_cast<std::int16_t>(33 + v), 0.8);
  }
  // Past any handover between engines that the start makes (a fade of a few hundred ms at most).
  for (int warm = 0; warm < 600; ++warm) {
    for (bench::Running& s : synths) s.processor->process(USER_BLOCK);
    if (warm % 100 == 0)
      for (bench::Running& s : synths) s.instance->run_main_thread();
  }
  float peak = 0.0f;
  for (bench::Running& s : synths)
    for (const float x : s.processor->audio().output(0, 0).first(USER_BLOCK)) peak = std::max(peak, std::abs(x));
  if (peak < 1e-3f) {
    state.SkipWithError("the held notes are silent");
    return;
  }
  std::uint64_t block = 0;
  const auto render = [&] {
    if (moving) {
      const double swing = 0.02 * std::sin(0.05 * static_cast<double>(block++));
      for (bench::Running& s : synths)
        for (const auto& [id, position] : slots)
          s.processor->input_events().param_value(0, id, std::clamp(position + swing, 0.0, 1.0));
    }
    for (bench::Running& s : synths) s.processor->process(USER_BLOCK);
  };
  for (auto _ : state) {
    bench::timed_block(render);
    benchmark::DoNotOptimize(synths.front().processor->audio().output(0, 0).data());
  }
  state.counters["bound_slots"] = static_cast<double>(slots.size());
  report_voices(state, voices);
}
BENCHMARK(BM_PluginApplied)->ArgsProduct({{0, 1}, {8, 32, 64}, {0, 1}});

// The block's cost that does not grow with the voices: the peers' patch applied as above, in an
// instrument of 8 voices that holds no note, so that the shell, the framework and the host's calls
// around a silent engine are what is timed (ns per 64-frame block).
void BM_PluginAppliedSilent(benchmark::State& state) {
  bench::private_home("daw-shell");
  const spec::TovixSpec document = user_document(1, 8);
  auto synth = bench::start_bundle(state, TOVIX_AI_SYNTH_BUNDLE, plugin_framework_changes::INSTRUMENT_ID, USER_BLOCK,
                                   [&](clap_host::Instance& i) { return load_document(i, document); });
  if (!synth) return;
  // Once: the applied document plays (a note sounds), then the note ends and its voice goes quiet
  // well before the timing starts (release and quiet hold are a fraction of the 600 blocks).
  synth->processor->input_events().note_on(0, 45, 0.8);
  float peak = 0.0f;
  for (int warm = 0; warm < 100; ++warm) {
    synth->processor->process(USER_BLOCK);
    if (warm % 50 == 0) synth->instance->run_main_thread();
    for (const float x : synth->processor->audio().output(0, 0).first(USER_BLOCK)) peak = std::max(peak, std::abs(x));
  }
  if (peak < 1e-3f) {
    state.SkipWithError("the applied document does not sound");
    return;
  }
  synth->processor->input_events().note_off(0, 45);
  for (int warm = 0; warm < 600; ++warm) {
    synth->processor->process(USER_BLOCK);
    if (warm % 100 == 0) synth->instance->run_main_thread();
  }
  const auto render = [&] { synth->processor->process(USER_BLOCK); };
  for (auto _ : state) {
    bench::timed_block(render);
    benchmark::DoNotOptimize(synth->processor->audio().output(0, 0).data());
  }
}
BENCHMARK(BM_PluginAppliedSilent);

void BM_EngineUnbound(benchmark::State& state) {
  const std::int64_t doc = state.range(0);
  const auto voices = static_cast<std::size_t>(state.range(1));
  std::vector<std::shared_ptr<runtime::GraphSwapHandle>> holders;
  for (std::size_t first = 0; first < voices; first += spec::MAX_VOICES) {
    const std::size_t count = std::min<std::size_t>(voices - first, spec::MAX_VOICES);
    auto holder = bench::compile_direct(state, user_document(doc, count), USER_BLOCK);
    if (!holder) return;
    for (std::size_t k = 0; k < count; ++k) holder->note_on(static_cast<std::uint8_t>(33 + first + k), 0.8f);
    holders.push_back(std::move(holder));
  }
  std::vector<float> in(USER_BLOCK, 0.0f), left(USER_BLOCK), right(USER_BLOCK);
  const auto nothing = [] {};
  for (int warm = 0; warm < 16; ++warm)
    for (auto& h : holders) h->process_stereo_sample_accurate(in, in, left, right, USER_BLOCK, nothing);
  const auto render = [&] {
    for (auto& h : holders) h->process_stereo_sample_accurate(in, in, left, right, USER_BLOCK, nothing);
  };
  for (auto _ : state) {
    bench::timed_block(render);
    benchmark::DoNotOptimize(left.data());
  }
  report_voices(state, voices);
}
BENCHMARK(BM_EngineUnbound)->ArgsProduct({{0, 1}, {8, 32, 64}});

// The machine's counter and clock, with the counter taken as usable (the bench decides below).
struct CounterTicks {
  static bool usable() noexcept { return true; }
  static std::uint64_t ticks() noexcept { return daw_shell::MachineTicks::ticks(); }
  static std::int64_t clock_ns() noexcept { return daw_shell::MachineTicks::clock_ns(); }
};

void BM_BlockTimer(benchmark::State& state) {
  const bool counter = state.range(0) != 0;
  daw_shell::BasicBlockClock<CounterTicks> clock;
  // A block's end: a running double sum, as the output stage's measure has one.
  std::vector<float> x(64, 0.25f);
  double sum = 0.0;
  const auto work = [&] {
    for (const float v : x) sum += static_cast<double>(v);
  };
  std::uint64_t total = 0;
  if (counter) {
    const auto from = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - from < std::chrono::milliseconds(80)) {
      const auto s = clock.start();
      work();
      total += clock.elapsed_ns(s);
    }
    if (!clock.on_ticks()) {
      state.SkipWithError("the counter does not follow the monotonic clock here");
      return;
    }
    for (auto _ : state) {
      const auto s = clock.start();
      work();
      total += clock.elapsed_ns(s);
    }
  } else {
    for (auto _ : state) {
      const auto s = std::chrono::steady_clock::now();
      work();
      total += static_cast<std::uint64_t>((std::chrono::steady_clock::now() - s).count());
    }
  }
  benchmark::DoNotOptimize(total);
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_BlockTimer)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) { return tovix::bench::run_plugin_benchmarks(argc, argv); }
