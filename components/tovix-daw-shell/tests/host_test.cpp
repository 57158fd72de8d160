// The plug-in object driven directly, as the framework drives it: construction, initialisation and
// the arithmetic of the per-block path, and its threads under load.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "fake_host.hpp"
#include "fixture.hpp"
#include "tovix/daw_shell/host.hpp"
#include "tovix/daw_shell/live_session.hpp"
#include "tovix/units/denormal.hpp"
#include "tovix/daw_shell/shell_params.hpp"
#include "tovix/daw_shell/surface_summary.hpp"
#include "tovix/daw_shell_state/session.hpp"
#include "tovix/runtime_synth/synth_engine.hpp"
#include "tovix/spec/starter.hpp"
#include "tovix/testing/alloc_counter.hpp"

namespace tovix::daw_shell::test {
namespace {

namespace dss = daw_shell_state;
using wire::HostSlot;

TEST(Construction, StartsFromTheStarterInstrumentWithItsSharedParts) {
  const TovixAiHost host;
  const spec::TovixSpec live = host.swap_targets().cell.clone_spec();
  EXPECT_EQ(live.identity.name, "New Synth");
  EXPECT_TRUE(live.is_synth());
  EXPECT_TRUE(host.swap_targets().cell.load_snapshot_full()->synth);
  EXPECT_EQ(host.external_feeds().feeds.size(), 1u);
  EXPECT_EQ(host.compile_options()->options.external_buses.feeds, host.external_feeds().feeds);
  EXPECT_EQ(host.channel_dry_delay_count(), 0u);
  EXPECT_FALSE(host.registered());
  EXPECT_FALSE(host.instance_id()->get());
  EXPECT_EQ(host.io_scratch().input_left.size(), 2048u);
  EXPECT_EQ(host.scope()->label(), "unknown");
}

TEST(IoScratch, ResizesEveryListExactly) {
  IoScratch s;
  s.input_left[0] = 3.0f;
  s.resize(4096);
  for (const auto* l : {&s.input_left, &s.input_right, &s.output_left, &s.output_right}) EXPECT_EQ(l->size(), 4096u);
  EXPECT_EQ(s.input_left[0], 3.0f);
  EXPECT_EQ(s.input_left[4095], 0.0f);
  s.resize(0);
  EXPECT_TRUE(s.output_right.empty());
}

TEST(Initialisation, FollowsTheHostsBlockSizeRateAndChannels) {
  Activated a(32, 0);
  EXPECT_EQ(a.host->io_scratch().output_left.size(), 32u);
  EXPECT_EQ(a.host->compile_options()->options.max_block, 64u);
  EXPECT_EQ(a.host->compile_options()->options.sample_rate, 48000.0f);
  EXPECT_EQ(a.host->channel_dry_delay_count(), 2u);  // no main output channel count given
  EXPECT_EQ(a.init.latency, std::optional<std::uint32_t>(0));
  ASSERT_TRUE(a.host->registered());
  const std::string id = a.host->instance_id()->get().value_or("");
  EXPECT_EQ(a.host->scope()->label(), "tovix-shell:" + id);
  const auto telemetry = observability::telemetry::snapshot(id);
  ASSERT_TRUE(telemetry);
  EXPECT_EQ(telemetry->kind, "synth");
  EXPECT_EQ(a.host->scope()->sample_rate(), 48000.0f);
  EXPECT_EQ(a.host->swap_targets().engine->control_bridge()->coefficient(), runtime::smoothing_coefficient(48000.0f));
}

// A fresh instance plays, bit for bit, what the first apply of its starter used to bring: the
// binding it starts with and the knob positions it starts at are the apply path's.
TEST(Initialisation, AFreshInstanceSoundsAsAnApplyOfItsStarter) {
  const auto chord = [](TovixAiHost& host) {
    std::vector<float> out;
    for (int i = 0; i < 64; ++i) {
      FakeProcess context;
      if (i == 0)
        for (const std::int16_t key : {60, 64, 67})
          context.events.push_back(plugin::NoteEvent{plugin::NoteEvent::Kind::NoteOn, 0, -1, 0, 0, key, 0.8});
      Block block(2, 256);
      run(host, block, context);
      for (const auto& ch : block.data) out.insert(out.end(), ch.begin(), ch.end());
    }
    return out;
  };
  Activated fresh;
  Activated applied;
  const spec::TovixSpec starter = spec::empty_synth_shell("New Synth");
  ASSERT_TRUE(runtime_synth::replace_spec(*applied.host->swap_targets().engine, starter));
  applied.host->swap_targets().cell.set(starter, applied.host->swap_targets().engine->control_bridge());
  applied.apply(starter);
  FakeProcess context;
  Block settle(2, 256);
  for (int i = 0; i < 8; ++i) run(*fresh.host, settle, context);
  const std::vector<float> heard = chord(*fresh.host);
  EXPECT_GT(peak_of(heard), 0.01f);
  EXPECT_TRUE(heard == chord(*applied.host));
}

TEST(EffectPath, DefaultSlotsPassTheEngineOutputAndTheShellSlotsDoTheirArithmetic) {
  Activated a;
  a.apply(spec::empty_shell("pass"));
  FakeProcess context;
  Block block(2, 64, 0.01f);
  run(*a.host, block, context);
  for (const auto& ch : block.data)
    for (const float v : ch) EXPECT_NEAR(v, 0.01f, 1e-6f);

  struct Case {
    dss::SlotValueMap slots;
    float expected;  // for an input of 0.01
  };
  const Case cases[] = {
      {{{"bypass", 1.0}, {"width", 1.0}}, 0.01f},                  // dry, width without effect
      {{{"mix", 0.0}}, 0.01f},                                      // all dry
      {{{"input_gain_db", 1.0}}, 0.01f * std::pow(10.0f, 1.2f)},    // +24 dB into the engine
      {{{"input_gain_db", 0.0}}, 0.01f * std::pow(10.0f, -1.2f)},   // -24 dB
      {{{"output_gain_db", 1.0}, {"mix", 0.5}}, 0.5f * 0.01f * std::pow(10.0f, 1.2f) + 0.005f},
  };
  for (const Case& c : cases) {
    a.pin(c.slots);
    Block b(2, 64, 0.01f);
    run(*a.host, b, context);
    for (const auto& ch : b.data) EXPECT_NEAR(ch[63], c.expected, 1e-5f) << c.slots.begin()->first;
  }
}

TEST(EffectPath, ALatencyChangeIsReportedOnceAndDelaysTheDryPath) {
  Activated a(2048);
  ASSERT_TRUE(dss::apply_spec(latency_effect(), a.host->swap_targets()));
  a.pin({{"bypass", 1.0}});
  FakeProcess context;
  Block block(2, 2048, 0.0f);
  block.data[0][0] = 1.0f;
  block.data[1][0] = 0.5f;
  run(*a.host, block, context);
  EXPECT_EQ(context.latencies, (std::vector<std::uint32_t>{SPECTRAL_LATENCY}));
  EXPECT_EQ(a.host->last_reported_latency(), SPECTRAL_LATENCY);
  EXPECT_EQ(block.data[0][0], 0.0f);
  EXPECT_EQ(block.data[0][SPECTRAL_LATENCY], 1.0f);
  EXPECT_EQ(block.data[1][SPECTRAL_LATENCY], 0.5f);
  Block next(2, 2048, 0.0f);
  run(*a.host, next, context);
  EXPECT_EQ(context.latencies.size(), 1u);
}

TEST(EffectPath, MonoAndManyChannelsRenderEachChannel) {
  Activated a(256, 1);
  a.apply(spec::empty_shell("pass"), 1);
  FakeProcess context;
  Block mono(1, 32, 0.02f);
  run(*a.host, mono, context);
  EXPECT_NEAR(mono.data[0][31], 0.02f, 1e-6f);
  Block many(4, 32, 0.0f);
  for (std::size_t c = 0; c < 4; ++c) std::fill(many.data[c].begin(), many.data[c].end(), 0.01f * static_cast<float>(c + 1));
  run(*a.host, many, context);
  for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(many.data[c][31], 0.01f * static_cast<float>(c + 1), 1e-6f) << c;
}

TEST(Meters, AnEmptyBlockDecaysThemAndABlockTooLongPassesUntouched) {
  Activated a(64);
  a.apply(spec::empty_shell("pass"));
  FakeProcess context;
  const float before = a.host->peak_meter()->load();
  Block loud(2, 64, 0.5f);
  run(*a.host, loud, context);
  const float peak = a.host->peak_meter()->load();
  const float dc = a.host->dc_meter()->load();
  EXPECT_FLOAT_EQ(peak, before * 0.85f + 0.5f * 0.15f);
  EXPECT_FLOAT_EQ(dc, before * 0.85f + 0.5f * 0.15f);
  Block empty(2, 0);
  run(*a.host, empty, context);
  EXPECT_FLOAT_EQ(a.host->peak_meter()->load(), peak * 0.85f);
  EXPECT_FLOAT_EQ(a.host->dc_meter()->load(), dc * 0.85f);

  Block too_long(2, 65, 0.25f);
  run(*a.host, too_long, context);
  EXPECT_EQ(too_long.data[0][64], 0.25f);
  EXPECT_FLOAT_EQ(a.host->peak_meter()->load(), peak * 0.85f);
  // The scope holds what was played: the newest 64 samples of the loud block, then nothing more.
  EXPECT_EQ(a.host->scope()->snapshot_n(64), std::vector<float>(64, 0.5f));
}

#if defined(__x86_64__) || defined(__i386__)
// The callback switches its thread to flushing denormals at every block, a block it turns away
// included, and does not give the host's mode back.
TEST(Denormals, EveryBlockLeavesTheAudioThreadFlushing) {
  const unsigned host_mode = _mm_getcsr();
  Activated a(64);
  FakeProcess context;
  for (const std::uint32_t frames : {64u, 0u, 65u}) {
    _mm_setcsr(host_mode & ~0x8040u);
    Block block(2, frames, 0.25f);
    run(*a.host, block, context);
    EXPECT_TRUE(units::denormals_flushed()) << frames << " frames";
  }
  _mm_setcsr(host_mode);
}
#endif

// The meters after a block, from the block as played and the meters before it: the largest
// magnitude, and the double sum of the left then the right channel in four interleaved partial
// sums (lanes 0 and 1, lanes 2 and 3) with the rest added one by one.
std::pair<float, float> meters_after(const Block& block, float peak_before, float dc_before) {
  double low0 = 0.0, low1 = 0.0, high0 = 0.0, high1 = 0.0;
  float peak = 0.0f;
  double sum = 0.0;
  std::size_t count = 0;
  for (const std::vector<float>& x : block.data) {
    low0 = sum;
    low1 = high0 = high1 = 0.0;
    std::size_t i = 0;
    for (; i + 4 <= x.size(); i += 4) {
      low0 += x[i];
      low1 += x[i + 1];
      high0 += x[i + 2];
      high1 += x[i + 3];
    }
    sum = (low0 + low1) + (high0 + high1);
    for (; i < x.size(); ++i) sum += x[i];
    for (const float v : x) peak = std::max(peak, std::abs(v));
    count += x.size();
  }
  return {peak_before * 0.85f + peak * 0.15f,
          dc_before * 0.85f + static_cast<float>(sum / static_cast<double>(count)) * 0.15f};
}

TEST(Meters, FollowTheBlocksPeakAndItsSumInFourInterleavedPartialSums) {
  // The meters after each block, from the block as played: the largest magnitude, and the double
  // sum of the left then the right channel in four interleaved partial sums (lanes 0 and 1, lanes
  // 2 and 3) with the rest added one by one. Lengths with and without a rest, and values whose
  // sum depends on that order.
  Activated a(64);
  a.apply(spec::empty_shell("pass"));
  FakeProcess context;
  for (const std::uint32_t n : {1u, 4u, 7u, 16u, 37u, 64u}) {
    Block block(2, n);
    for (std::uint32_t c = 0; c < 2; ++c)
      for (std::uint32_t i = 0; i < n; ++i)
        block.data[c][i] = (i % 3 == 0 ? 0.9f : -0.3f) * (1.0f + 1e-3f * static_cast<float>(i * (c + 2))) / 1.7f;
    const float peak_before = a.host->peak_meter()->load();
    const float dc_before = a.host->dc_meter()->load();
    run(*a.host, block, context);
    const auto [peak, dc] = meters_after(block, peak_before, dc_before);
    EXPECT_EQ(a.host->peak_meter()->load(), peak) << n;
    EXPECT_EQ(a.host->dc_meter()->load(), dc) << n;
  }
}

// The instrument's meters are taken the same way from the block it plays, with bypass and output
// gain still (the output stage's vector steps, with and without a rest) and moving.
TEST(Meters, FollowTheInstrumentsBlockInTheSameOrder) {
  for (const bool moving : {false, true}) {
    Activated a;
    a.apply(sine_synth("Sine"));
    if (!moving) a.pin({{"bypass", 0.25}, {"output_gain_db", 0.6}});
    FakeProcess context;
    context.events.push_back(plugin::NoteEvent{plugin::NoteEvent::Kind::NoteOn, 0, -1, 0, 0, 69, 0.8});
    for (const std::uint32_t n : {64u, 37u, 5u, 8u, 19u, 128u, 3u}) {
      if (moving) a.host->swap_targets().params->float_param(HostSlot::OutputGainDb).set_plain_value(n % 2 == 0 ? 0.3f : 0.7f);
      Block block(2, n);
      const float peak_before = a.host->peak_meter()->load();
      const float dc_before = a.host->dc_meter()->load();
      run(*a.host, block, context);
      context.events.clear();
      ASSERT_GT(peak_of(block.data[0]), 0.0f) << n;
      const auto [peak, dc] = meters_after(block, peak_before, dc_before);
      EXPECT_EQ(a.host->peak_meter()->load(), peak) << moving << " " << n;
      EXPECT_EQ(a.host->dc_meter()->load(), dc) << moving << " " << n;
    }
  }
}

TEST(InstrumentPath, BypassSilencesAndNotesReachTheEngineBeforeTheRender) {
  Activated a;
  a.apply(sine_synth("Sine"));
  FakeProcess context;
  context.events.push_back(plugin::NoteEvent{plugin::NoteEvent::Kind::NoteOn, 0, -1, 0, 0, 69, 0.8});
  Block block(2, 256);
  run(*a.host, block, context);
  EXPECT_GT(peak_of(block.data[0]), 0.01f);
  EXPECT_EQ(a.host->swap_targets().engine->active_voices(), 1u);
  // Note-on and note-off in one block: both arrive before the block renders.
  context.events = {plugin::NoteEvent{plugin::NoteEvent::Kind::NoteOn, 10, -1, 0, 0, 60, 0.8},
                    plugin::NoteEvent{plugin::NoteEvent::Kind::NoteOff, 20, -1, 0, 0, 60, 0.0}};
  FakeProcess both;
  both.events = context.events;
  run(*a.host, block, both);
  a.pin({{"bypass", 1.0}});
  Block silent(2, 256);
  run(*a.host, silent, context);
  EXPECT_EQ(peak_of(silent.data[0]), 0.0f);
  EXPECT_EQ(peak_of(silent.data[1]), 0.0f);
}

// With bypass and output gain still, each output sample is the engine's times the gain times
// 1 − bypass, bit for bit (left x·g·(1 − b), right (1 − b)·(g·x)), over block lengths with and
// without a rest past the vector steps.
TEST(InstrumentPath, AStillOutputStageScalesTheEnginesSamplesExactly) {
  Activated a;
  a.apply(sine_synth("Sine"));
  a.pin({{"bypass", 0.25}, {"output_gain_db", 0.6}});
  FakeProcess context;
  context.events.push_back(plugin::NoteEvent{plugin::NoteEvent::Kind::NoteOn, 0, -1, 0, 0, 69, 0.8});
  const float g = std::pow(10.0f, (0.6f * 48.0f - 24.0f) / 20.0f);
  const float keep = 1.0f - 0.25f;
  for (const std::uint32_t n : {64u, 37u, 5u, 8u, 19u}) {
    Block block(2, n);
    run(*a.host, block, context);
    context.events.clear();
    const IoScratch& s = a.host->io_scratch();
    EXPECT_GT(peak_of(block.data[0]), 0.0f) << n;
    for (std::uint32_t i = 0; i < n; ++i) {
      ASSERT_EQ(block.data[0][i], s.output_left[i] * g * keep) << n << " " << i;
      ASSERT_EQ(block.data[1][i], keep * (g * s.output_right[i])) << n << " " << i;
    }
  }
}

// The scope holds each instrument block as played, (l + r) × 0.5 bit for bit, with the output
// stage still and moving, over lengths with and without a rest past the eight-frame steps and
// over blocks that run across the ring's end.
TEST(InstrumentPath, TheScopeHoldsTheFoldOfEachBlockAsPlayed) {
  for (const bool moving : {false, true}) {
    Activated a;
    a.apply(sine_synth("Sine"));
    a.pin({{"bypass", 0.25}, {"output_gain_db", 0.6}});
    FakeProcess context;
    context.events.push_back(plugin::NoteEvent{plugin::NoteEvent::Kind::NoteOn, 0, -1, 0, 0, 69, 0.8});
    std::vector<std::uint32_t> lengths{64, 37, 8, 128, 5, 19};
    lengths.insert(lengths.end(), 70, 64);  // the ring's end falls inside one of them
    std::size_t written = 0;
    for (const std::uint32_t n : lengths) {
      if (moving) a.host->swap_targets().params->float_param(HostSlot::OutputGainDb).set_plain_value(n % 2 == 0 ? 0.3f : 0.7f);
      Block block(2, n);
      run(*a.host, block, context);
      context.events.clear();
      written += n;
      ASSERT_GT(peak_of(block.data[0]), 0.0f) << n;
      const std::vector<float> newest = a.host->scope()->snapshot_n(n);
      for (std::uint32_t i = 0; i < n; ++i)
        ASSERT_EQ(newest[i], (block.data[0][i] + block.data[1][i]) * 0.5f) << moving << " " << written << " " << i;
    }
    ASSERT_GT(written, dss::OutputScope::RING);
  }
}

// The instrument build's outputs come as the host left them (it has no main input): an
// instrument's block plays the same over leftovers as over silence, an effect spec hears silence
// as its dry input, and a block longer than the activated size is silent.
TEST(InstrumentPath, OutputsTheHostLeftAreWrittenOver) {
  for (const bool synth : {true, false}) {
    Activated clean;
    Activated dirty;
    for (Activated* a : {&clean, &dirty}) a->apply(synth ? sine_synth("Sine") : spec::empty_shell("pass"));
    const plugin::NoteEvent on{plugin::NoteEvent::Kind::NoteOn, 0, -1, 0, 0, 69, 0.8};
    FakeProcess clean_context;
    FakeProcess dirty_context;
    clean_context.events.push_back(on);
    dirty_context.events.push_back(on);
    float peak = 0.0f;
    for (const std::uint32_t n : {64u, 37u, 1u}) {
      Block silent(2, n);
      Block leftovers(2, n, 7.5f);
      leftovers.fed = 0;
      run(*clean.host, silent, clean_context);
      run(*dirty.host, leftovers, dirty_context);
      EXPECT_EQ(leftovers.data, silent.data) << synth << " " << n;
      peak = std::max(peak, peak_of(silent.data[0]));
    }
    EXPECT_EQ(peak > 0.0f, synth);
  }
  Activated a(64);
  a.apply(sine_synth("Sine"));
  Block longer(2, 65, 7.5f);
  longer.fed = 0;
  FakeProcess context;
  run(*a.host, longer, context);
  for (const std::vector<float>& channel : longer.data) EXPECT_EQ(peak_of(channel), 0.0f);
}

// Note-offs and chokes that leave the key open release every held note they address: channel and
// note id -1 match any. Notes: key 60 on channel 0 (id 7), key 64 on channel 1 (no id).
TEST(InstrumentPath, OpenKeyReleasesEveryNoteItAddresses) {
  using Kind = plugin::NoteEvent::Kind;
  struct Case {
    const char* what;
    plugin::NoteEvent release;
    std::size_t left;
  };
  const Case cases[] = {
      {"any channel", {Kind::NoteOff, 0, -1, 0, -1, -1, 0.0}, 0},
      {"choke, any channel", {Kind::Choke, 0, -1, 0, -1, -1, 0.0}, 0},
      {"channel 1 only", {Kind::NoteOff, 0, -1, 0, 1, -1, 0.0}, 1},
      {"note id 7 only", {Kind::NoteOff, 0, 7, 0, -1, -1, 0.0}, 1},
      {"a channel without notes", {Kind::NoteOff, 0, -1, 0, 5, -1, 0.0}, 2},
      {"a key out of range", {Kind::NoteOff, 0, -1, 0, -1, 128, 0.0}, 2},
  };
  for (const Case& c : cases) {
    Activated a;
    a.apply(sine_synth("Held"));
    FakeProcess press;
    press.events = {plugin::NoteEvent{Kind::NoteOn, 0, 7, 0, 0, 60, 0.8},
                    plugin::NoteEvent{Kind::NoteOn, 0, -1, 0, 1, 64, 0.8}};
    Block block(2, 256);
    run(*a.host, block, press);
    ASSERT_EQ(a.host->swap_targets().engine->active_voices(), 2u) << c.what;
    FakeProcess off;
    off.events = {c.release};
    run(*a.host, block, off);
    FakeProcess quiet;
    for (int i = 0; i < 8; ++i) run(*a.host, block, quiet);  // the 20 ms release plays out
    EXPECT_EQ(a.host->swap_targets().engine->active_voices(), c.left) << c.what;
  }
}

// ---- Held notes across engine swaps --------------------------------------------------------------

using Kind = plugin::NoteEvent::Kind;

plugin::NoteEvent key_down(std::int16_t key, std::int16_t channel = 0) {
  return plugin::NoteEvent{Kind::NoteOn, 0, -1, 0, channel, key, 0.8};
}
plugin::NoteEvent key_up(std::int16_t key) { return plugin::NoteEvent{Kind::NoteOff, 0, -1, 0, 0, key, 0.0}; }

// Runs `blocks` blocks of 256 frames, the first one with `events`; the quietest block's peak, and
// the left channel of them all.
struct Played {
  float quietest = 0.0f;
  std::vector<float> left;
};
Played play(TovixAiHost& host, int blocks, std::vector<plugin::NoteEvent> events = {}) {
  Played p;
  p.quietest = std::numeric_limits<float>::infinity();
  for (int i = 0; i < blocks; ++i) {
    FakeProcess context;
    if (i == 0) context.events = std::move(events);
    Block block(2, 256);
    run(host, block, context);
    p.quietest = std::min(p.quietest, peak_of(block.data[0]));
    p.left.insert(p.left.end(), block.data[0].begin(), block.data[0].end());
  }
  return p;
}

// `s` with an oscillator of its own that reaches nothing: the engine is compiled anew, the sound
// and the controls stay.
spec::TovixSpec with_loose_node(spec::TovixSpec s) {
  s.graph.node_mut(spec::SpecNodeId("fx"))->dsp->add_node_full("lfo", {}, {});
  return s;
}

// Every kind of edit that compiles a new engine while a chord is held: the chord sounds on in the
// new engine once the crossfade is over (never a block of silence, three voices for three keys),
// and the keys still let go of it.
TEST(InstrumentPath, AHeldChordSoundsOnThroughEveryEditThatSwapsTheEngine) {
  struct Case {
    const char* what;
    std::function<void(const dss::SwapTargets&)> edit;
  };
  const Case cases[] = {
      {"a structural edit",
       [](const dss::SwapTargets& t) { ASSERT_TRUE(dss::apply_spec(with_loose_node(t.cell.clone_spec()), t)); }},
      {"the same spec applied again", [](const dss::SwapTargets& t) { ASSERT_TRUE(dss::apply_spec(t.cell.clone_spec(), t)); }},
      {"an edit and its undo, before the next block",
       [](const dss::SwapTargets& t) {
         ASSERT_TRUE(dss::apply_spec(with_loose_node(t.cell.clone_spec()), t));
         ASSERT_TRUE(dss::undo_spec(t));
       }},
      {"a preset", [](const dss::SwapTargets& t) { ASSERT_TRUE(dss::apply_session_state(session(sine_synth("Preset")), t)); }},
      {"a tool's apply through the instance's bridge session",
       [](const dss::SwapTargets& t) { ASSERT_TRUE(LiveSession(t).apply_spec(with_loose_node(t.cell.clone_spec()))); }},
  };
  for (const Case& c : cases) {
    Activated a;
    a.apply(sine_synth("Held"));
    const Played before = play(*a.host, 4, {key_down(60), key_down(64, 1), key_down(67, 2)});
    ASSERT_GT(before.quietest, 0.01f) << c.what;
    c.edit(a.host->swap_targets());
    const Played after = play(*a.host, 16);
    EXPECT_GT(after.quietest, 0.01f) << c.what;
    EXPECT_EQ(a.host->swap_targets().engine->active_voices(), 3u) << c.what;
    // A key let go after the swap releases its note in the new engine.
    (void)play(*a.host, 8, {key_up(64)});
    EXPECT_EQ(a.host->swap_targets().engine->active_voices(), 2u) << c.what;
    (void)play(*a.host, 8, {key_up(60), key_up(67)});
    EXPECT_EQ(a.host->swap_targets().engine->active_voices(), 0u) << c.what;
  }
}

// The hand-over happens on the audio thread at the new engine's first block, and costs that
// thread no allocation: the held keys are kept in fixed tables, the engine's voices exist already.
TEST(InstrumentPath, HandingOverHeldNotesAllocatesNothing) {
  Activated a;
  a.apply(sine_synth("Held"));
  (void)play(*a.host, 4, {key_down(60), key_down(64), key_down(67)});
  ASSERT_TRUE(dss::apply_spec(with_loose_node(a.host->swap_targets().cell.clone_spec()), a.host->swap_targets()));
  FakeProcess context;
  context.events.reserve(1);
  Block block(2, 256);
  {
    const testing::ThreadAllocationScope scope;
    for (int i = 0; i < 4; ++i) run(*a.host, block, context);  // the hand-over and the whole crossfade
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_EQ(scope.frees(), 0u);
  }
  EXPECT_EQ(a.host->swap_targets().engine->active_voices(), 3u);
  EXPECT_GT(peak_of(block.data[0]), 0.01f);
}

// Only the keys still down are handed over, in the order they were pressed: a mono instrument
// plays the key pressed last, not the highest; a key released before the swap stays released.
TEST(InstrumentPath, TheKeysStillDownAreHandedOverInTheOrderTheyWerePressed) {
  Activated a;
  spec::TovixSpec mono = sine_synth("Mono");
  mono.synth->mode = spec::SynthMode::Mono;
  a.apply(mono);
  (void)play(*a.host, 4, {key_down(72), key_down(57), key_down(60), key_up(60)});
  const double pitch_before = fundamental_hz(play(*a.host, 8).left, 48000.0);
  ASSERT_NEAR(pitch_before, 220.0, 1.0);  // key 57 sounds: pressed after 72, and 60 let go
  ASSERT_TRUE(dss::apply_spec(with_loose_node(a.host->swap_targets().cell.clone_spec()), a.host->swap_targets()));
  (void)play(*a.host, 2);  // the crossfade
  EXPECT_NEAR(fundamental_hz(play(*a.host, 8).left, 48000.0), 220.0, 1.0);
  (void)play(*a.host, 4, {key_up(57)});
  EXPECT_NEAR(fundamental_hz(play(*a.host, 8).left, 48000.0), 523.25, 2.0);  // back to the key still held
}

// An activation starts without held keys: notes of the activation before are carried neither
// into the engine it compiles nor into one a later edit swaps in, where no note-off might ever
// reach them.
TEST(InstrumentPath, AReactivationCarriesNoNotesOver) {
  Activated a;
  a.apply(sine_synth("Held"));
  (void)play(*a.host, 4, {key_down(60), key_down(64)});
  ASSERT_EQ(a.host->swap_targets().engine->active_voices(), 2u);
  ASSERT_TRUE(a.host->initialize(layout_for(a.host->variant(), 2), plugin::BufferConfig{44100.0f, 1, 256}, a.init));
  (void)play(*a.host, 8);
  EXPECT_EQ(a.host->swap_targets().engine->active_voices(), 0u);
  ASSERT_TRUE(dss::apply_spec(with_loose_node(a.host->swap_targets().cell.clone_spec()), a.host->swap_targets()));
  const Played after = play(*a.host, 8);
  EXPECT_EQ(a.host->swap_targets().engine->active_voices(), 0u);
  EXPECT_EQ(peak_of(std::span<const float>(after.left).last(256)), 0.0f);
}

TEST(Overlay, EntriesSeenByTheAudioThreadAreDrainedOnTheMainThread) {
  Activated a;
  a.apply(spec::empty_shell("pass"));
  a.pin({{"width", 0.25}});
  FakeProcess context;
  Block block(2, 64);
  run(*a.host, block, context);
  run(*a.host, block, context);
  ASSERT_EQ(context.tasks.size(), 1u);  // asked once
  EXPECT_EQ(context.tasks[0].kind, static_cast<std::uint32_t>(ShellTask::DrainOverlay));
  a.host->run_task(context.tasks[0]);
  EXPECT_TRUE(a.host->swap_targets().overlay->empty());
  EXPECT_EQ(a.host->swap_targets().params->float_param(HostSlot::Width).value(), 0.25f);
  // The slot continues from its parameter, not from where its smoother was.
  run(*a.host, block, context);
  EXPECT_EQ(a.host->swap_targets().params->float_param(HostSlot::Width).smoothed.current(), 0.25f);
}

TEST(StateSave, RewritesTheSlotValuesAndCarriesKeptBytes) {
  Activated a;
  a.apply(sine_synth("Saved"));
  const spec::TovixSpec live = a.host->swap_targets().cell.clone_spec();
  ASSERT_FALSE(live.controls.bindings.empty());
  const HostSlot slot = live.controls.bindings.front().slot;
  a.host->swap_targets().params->float_param(slot).set_plain_value(0.125f);
  const std::map<std::string, std::string> fields = a.host->params()->save_fields();
  const auto bytes = pfc::session_bytes_from_field(fields.at(std::string(pfc::SESSION_FIELD_KEY)));
  ASSERT_TRUE(bytes);
  auto stored = TovixSessionStateV1::from_json_bytes(*bytes);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->slot_values.at(std::string(pfc::slot_stable_id(slot))), 0.125);
  EXPECT_FALSE(fields.contains(std::string(KEPT_SESSION_FIELD_KEY)));
}

// The audio thread plays while two editors apply specs, the host saves its state and the main
// thread drains the overlay (run under ThreadSanitizer as well).
TEST(Threads, AppliesSavesAndDrainsWhileAudioPlays) {
  Activated a(128);
  std::atomic<bool> stop{false};
  std::vector<plugin::Task> tasks;
  std::mutex tasks_mutex;
  std::thread audio([&] {
    FakeProcess context;
    Block block(2, 128);
    std::size_t seen = 0;
    for (int i = 0; !stop.load(); ++i) {
      if (i % 8 == 0) context.events.push_back(plugin::NoteEvent{plugin::NoteEvent::Kind::NoteOn, 0, -1, 0, 0,
                                                                 static_cast<std::int16_t>(60 + i % 12), 0.7});
      run(*a.host, block, context);
      const std::lock_guard lock(tasks_mutex);
      for (; seen < context.tasks.size(); ++seen) tasks.push_back(context.tasks[seen]);
    }
  });
  const auto editor = [&](const std::string& prefix) {
    for (int i = 0; i < 8; ++i) {
      spec::TovixSpec s = i % 2 == 0 ? sine_synth(prefix + std::to_string(i)) : spec::empty_shell(prefix + std::to_string(i));
      EXPECT_TRUE(dss::apply_spec(std::move(s), a.host->swap_targets()));
    }
  };
  std::thread one(editor, "one");
  std::thread two(editor, "two");
  for (int i = 0; i < 20; ++i) {
    (void)a.host->params()->save_fields();
    std::vector<plugin::Task> now;
    {
      const std::lock_guard lock(tasks_mutex);
      now.swap(tasks);
    }
    for (const plugin::Task& t : now) a.host->run_task(t);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  one.join();
  two.join();
  stop = true;
  audio.join();
  const spec::TovixSpec live = a.host->swap_targets().cell.clone_spec();
  const auto stored = TovixSessionStateV1::from_json_bytes(a.host->swap_targets().params->session_bytes());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->tovix, live);
  EXPECT_EQ(a.host->swap_targets().cell.load_snapshot_full()->synth, live.is_synth());
}

}  // namespace
}  // namespace tovix::daw_shell::test

namespace tovix::daw_shell::test {
namespace {

TEST(BridgeSession, AppliesSavesPresetsAndReadsTheLiveSpecOfTheInstance) {
  const TovixAiHost host;
  LiveSession session(host.swap_targets());
  std::string name;
  session.with_live_spec([&name](const spec::TovixSpec& live) { name = live.identity.name; });
  EXPECT_EQ(name, "New Synth");

  EXPECT_TRUE(session.apply_spec(sine_synth("Applied")));
  EXPECT_EQ(session.clone_spec().identity.name, "Applied");
  const auto failed = session.apply_spec(uncompilable(sine_synth("No graph")));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("dsp_graph node"), std::string::npos) << failed.error();
  EXPECT_EQ(session.clone_spec().identity.name, "Applied");

  const auto saved = session.save_preset(" Bridge/Lead ");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->path, home() / "Documents" / "Tovix Lumen" / "Presets" / "Bridge_Lead.txs");
  EXPECT_EQ(saved->name, "Bridge_Lead");
  EXPECT_TRUE(saved->instrument);
  EXPECT_FALSE(saved->replaced);
  EXPECT_EQ(session.save_preset("  ").error(), "preset name is empty");
}

TEST(SurfaceSummary, IsTheToolHostsDerivationOnceAnInstanceExists) {
  const TovixAiHost host;
  const spec::TovixSpec s = sine_synth("Summary");
  const frontier_builder::SurfaceSummary installed = frontier_builder::derive_surface(s);
  const frontier_builder::SurfaceSummary own = summarize_surface(s);
  ASSERT_TRUE(installed.voice);
  EXPECT_EQ(installed.voice->voice_count, 8u);
  EXPECT_EQ(installed.controls, own.controls);
  EXPECT_EQ(installed.mod_routes, own.mod_routes);
  EXPECT_FALSE(own.controls.empty());  // the faceplate's controls, which the graph-only summary lacks
  EXPECT_TRUE(frontier_builder::graph_only_surface(s).controls.empty());
}

}  // namespace
}  // namespace tovix::daw_shell::test
