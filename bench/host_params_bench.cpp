// The host parameter surface on its hot paths.
//
// - BM_StarterRender: the starter instrument (its macros bound as the apply path binds them, the
//   first eight kept, the bridge where the routes put it for the slots' defaults) rendering
//   64-frame stereo blocks at 48 kHz with 8 voices held: the figure the routing is measured
//   against.
// - BM_StarterRenderWithRoutes: the same render with the automation hook pushing the eight routes
//   (a route set, as the shell publishes it) through the 213 slot parameters into the engine's
//   bridge, as a plug-in block does. Goal: under 2% above BM_StarterRender, and no allocation.
//   `moving` 0: the host values stand still (the bridge at rest); 1: all eight slots get a new
//   host value every block, so every smoother ramps on every sample. `chunks` 1: the hook has its
//   several-frames form, as the shell builds it (the voice bank hands it a chunk's frames at
//   once); 0: per-frame pushes only.
// - BM_AutomationRoutes: the routing alone, one 64-sample block of per-sample pushes of the set,
//   moving or not, with or without an overlay copy holding one routed slot. The routing-only
//   benchmarks run with subnormals flushed, as the hook runs inside a render.
// - BM_AutomationRouteFrames: the same block pushed 32 samples at a time, as the instrument's
//   voice bank hands the samples of a chunk to its hook (and the render above does).
// - BM_HostValueWrites: the eight host value writes per block that the moving cases above make
//   before each block, timed alone (they are the host's parameter input, made routed or not).
// - BM_AutomationRouteList: the same block pushed as a bare route list (no memory between
//   samples, every route resolved and stored on every sample), for comparison.
// - BM_BridgeSmoothingOnly, BM_SlotSmoothersOnly: the parts of the routing that belong to the
//   runtime's bridge and to the framework's parameter smoothers, per block, at rest and moving.
// - BM_HostParamSurface: `host_param_surface` of the instrument starter (macros and depths bound)
//   and its signature (goal: under 50 µs).
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "tovix/plugin_framework_changes/automation.hpp"
#include "tovix/plugin_framework_changes/surface.hpp"
#include "tovix/runtime/transport_clock.hpp"
#include "tovix/runtime_synth/synth_engine.hpp"
#include "tovix/runtime_synth/voice_bank.hpp"
#include "tovix/spec/starter.hpp"
#include "tovix/spec/visual/dsp_bindings.hpp"
#include "tovix/testing/alloc_counter.hpp"
#include "tovix/units/denormal.hpp"

namespace {

using namespace tovix;
namespace pfc = tovix::plugin_framework_changes;

constexpr double RATE = 48000.0;
constexpr std::size_t BLOCK = 64;
constexpr std::size_t CHUNK = 32;  // the frames a voice bank hands its hook at once
constexpr std::size_t ROUTES = 8;
constexpr std::uint32_t VOICES = 8;

// The starter instrument with its macros auto-bound, the first eight bindings kept.
spec::TovixSpec starter_with_eight_routes() {
  spec::TovixSpec s = spec::empty_synth_shell("starter");
  spec::auto_bind_macros(s);
  while (s.controls.bindings.size() > ROUTES) {
    spec::revert_slot_leaves(s, s.controls.bindings.back().slot);
    s.controls.bindings.pop_back();
  }
  s.synth->set_voice_count(VOICES);
  return s;
}

// Blocks after which the bridge of the starter has come to rest after its last change (a value
// decaying towards a target of 0 takes longest).
constexpr std::size_t SETTLE_BLOCKS = 2500;

struct Starter {
  spec::TovixSpec spec = starter_with_eight_routes();
  runtime_synth::SynthEngine engine;
  runtime_synth::VoiceBank* bank = nullptr;
  pfc::TovixParams params;
  pfc::AutomationRouteSet set;
  std::array<float, BLOCK> left{};
  std::array<float, BLOCK> right{};

  explicit Starter(benchmark::State& state) {
    runtime::CompileOptions options;
    options.sample_rate = static_cast<float>(RATE);
    auto built = runtime_synth::build_synth_engine(spec, options, runtime::TransportClock::new_shared());
    if (!built) {
      state.SkipWithError(built.error().message().c_str());
      return;
    }
    engine = std::move(*built);
    bank = static_cast<runtime_synth::VoiceBank*>(engine.engine.get());
    pfc::rebuild_automation_routes(set, spec, engine.bridge);
    if (set.routes().size() != ROUTES) state.SkipWithError("the starter does not give eight routes");
    for (const wire::SlotSpec& row : wire::SLOTS) params.float_param(row.slot).smoothed.set_sample_rate(static_cast<float>(RATE));
    // The engine as a plug-in runs it: the bridge at rest where the routes put it for the
    // slots' default values.
    settle(state, nullptr);
    for (std::uint8_t v = 0; v < VOICES; ++v) bank->note_on(static_cast<std::uint8_t>(48 + v), 1.0f);
    for (int i = 0; i < 8; ++i) bank->render(left.data(), right.data(), BLOCK);
    if (bank->active_count() != VOICES) state.SkipWithError("not every voice is sounding");
  }

  runtime::ControlBridge& bridge() { return *set.bridge(); }

  // New host values every block, so the smoothers ramp as under automation.
  void move_params(std::size_t block) {
    const float v = static_cast<float>(block % 100) / 100.0f;
    for (const pfc::AutomationRoute& r : set.routes()) params.float_param(r.slot).set_plain_value(v);
  }

  // The routes pushed until the bridge rests at the slots' current values, in the mode a render
  // runs its hook in (subnormals flushed).
  void settle(benchmark::State& state, const pfc::SlotOverlay* overlay) {
    const units::DenormalGuard flushing;
    for (std::size_t b = 0; b < SETTLE_BLOCKS; ++b)
      for (std::size_t i = 0; i < BLOCK; ++i) pfc::push_automation_routes_per_sample(params, set, overlay);
    if (!bridge().resting()) state.SkipWithError("the bridge does not come to rest");
  }
};

// One timed block of each kind, kept out of line so that callgrind can count the instructions of
// exactly these (--toggle-collect='*timed_block*'; one call per block).
[[gnu::noinline]] void timed_block_render(Starter& s, runtime::FrameHook hook) {
  s.bank->render(s.left.data(), s.right.data(), BLOCK, hook);
  benchmark::ClobberMemory();  // (no tail call: callgrind counts the call)
}
[[gnu::noinline]] void timed_block_of_samples(Starter& s, const pfc::SlotOverlay* overlay) {
  for (std::size_t i = 0; i < BLOCK; ++i) pfc::push_automation_routes_per_sample(s.params, s.set, overlay);
  benchmark::ClobberMemory();
}
[[gnu::noinline]] void timed_block_of_chunks(Starter& s, const pfc::SlotOverlay* overlay) {
  for (std::size_t i = 0; i < BLOCK; i += CHUNK) pfc::push_automation_routes_for_frames(s.params, s.set, overlay, CHUNK);
  benchmark::ClobberMemory();
}

void report_block(benchmark::State& state) {
  state.counters["ns_per_block"] =
      benchmark::Counter(1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_StarterRender(benchmark::State& state) {
  Starter s(state);
  if (s.bank == nullptr) return;
  for (auto _ : state) {
    timed_block_render(s, runtime::FrameHook::none());
    benchmark::DoNotOptimize(s.left.data());
    benchmark::ClobberMemory();
  }
  report_block(state);
}
BENCHMARK(BM_StarterRender);

void BM_StarterRenderWithRoutes(benchmark::State& state) {
  Starter s(state);
  if (s.bank == nullptr) return;
  const bool moving = state.range(0) != 0;
  runtime::ControlBridge& bridge = s.bridge();
  const auto frame = [&] { pfc::push_automation_routes_per_sample(s.params, s.set, nullptr); };
  const auto frames = [&](std::size_t n) { pfc::push_automation_routes_for_frames(s.params, s.set, nullptr, n); };
  const runtime::FrameHook hook = state.range(1) != 0 ? runtime::FrameHook(frame, frames) : runtime::FrameHook(frame);
  // The work is real: a slot value reaches its bridge cell.
  const pfc::AutomationRoute& first = s.set.routes()[0];
  s.params.float_param(first.slot).set_plain_value(1.0f);
  s.params.float_param(first.slot).smoothed.reset(1.0f);
  s.bank->render(s.left.data(), s.right.data(), BLOCK, hook);
  if (bridge.target(first.bridge_index) != static_cast<float>(first.target.map_normalized(1.0)))
    state.SkipWithError("the routes did not reach the bridge");
  s.params.float_param(first.slot).set_plain_value(0.5f);
  s.params.float_param(first.slot).smoothed.reset(0.5f);
  if (!moving) s.settle(state, nullptr);
  std::size_t block = 0;
  const testing::AllocationScope allocations;
  for (auto _ : state) {
    if (moving) s.move_params(block++);
    timed_block_render(s, hook);
    benchmark::DoNotOptimize(s.left.data());
    benchmark::ClobberMemory();
  }
  state.counters["allocations"] = static_cast<double>(allocations.allocations());
  report_block(state);
}
BENCHMARK(BM_StarterRenderWithRoutes)->ArgNames({"moving", "chunks"})->ArgsProduct({{0, 1}, {0, 1}});

// An overlay copy holding the fourth route's slot, for Arg 1.
pfc::SlotOverlay overlay_for(const Starter& s) {
  const pfc::SlotValueMap map{{std::string(wire::slot_spec(s.set.routes()[3].slot).name), 0.25}};
  return pfc::SlotOverlay::from_map(map);
}

// The routing alone, one block of `push_block` per iteration.
void routing_blocks(benchmark::State& state, void (*push_block)(Starter&, const pfc::SlotOverlay*)) {
  Starter s(state);
  if (s.bank == nullptr) return;
  const bool moving = state.range(0) != 0;
  const pfc::SlotOverlay overlay = overlay_for(s);
  const pfc::SlotOverlay* copy = state.range(1) != 0 ? &overlay : nullptr;
  if (!moving) s.settle(state, copy);
  const units::DenormalGuard flushing;  // as inside a render
  std::size_t block = 0;
  const std::uint64_t writes = s.bridge().target_writes();
  const testing::AllocationScope allocations;
  for (auto _ : state) {
    if (moving) s.move_params(block++);
    push_block(s, copy);
    benchmark::ClobberMemory();
  }
  state.counters["allocations"] = static_cast<double>(allocations.allocations());
  // The work is real: moving host values reach the bridge.
  if (moving && s.bridge().target_writes() == writes) state.SkipWithError("the routes wrote no bridge target");
  report_block(state);
}

void BM_AutomationRoutes(benchmark::State& state) { routing_blocks(state, timed_block_of_samples); }
BENCHMARK(BM_AutomationRoutes)->ArgNames({"moving", "overlay"})->ArgsProduct({{0, 1}, {0, 1}});

void BM_AutomationRouteFrames(benchmark::State& state) { routing_blocks(state, timed_block_of_chunks); }
BENCHMARK(BM_AutomationRouteFrames)->ArgNames({"moving", "overlay"})->ArgsProduct({{0, 1}, {0, 1}});

// The host's side of moving values alone: the eight slot writes per block that the moving routing
// benchmarks make before each pushed block (a plug-in makes them for every host parameter event,
// routed or not). The routing's own cost while moving is BM_AutomationRouteFrames less this.
void BM_HostValueWrites(benchmark::State& state) {
  Starter s(state);
  if (s.bank == nullptr) return;
  std::size_t block = 0;
  const testing::AllocationScope allocations;
  for (auto _ : state) {
    s.move_params(block++);
    benchmark::ClobberMemory();
  }
  state.counters["allocations"] = static_cast<double>(allocations.allocations());
  // The work is real: the routed slots hold the last values written.
  const float last = static_cast<float>((block - 1) % 100) / 100.0f;
  for (const pfc::AutomationRoute& r : s.set.routes()) {
    const plugin::FloatParam& p = s.params.float_param(r.slot);
    if (block == 0 || p.unmodulated_value() != p.clamp_plain(last)) state.SkipWithError("the host values were not written");
  }
  report_block(state);
}
BENCHMARK(BM_HostValueWrites);

void BM_AutomationRouteList(benchmark::State& state) {
  Starter s(state);
  if (s.bank == nullptr) return;
  const bool moving = state.range(0) != 0;
  runtime::ControlBridge& bridge = s.bridge();
  const units::DenormalGuard flushing;  // as inside a render
  std::size_t block = 0;
  for (auto _ : state) {
    if (moving) s.move_params(block++);
    for (std::size_t i = 0; i < BLOCK; ++i) pfc::push_automation_routes_per_sample(s.params, s.set.routes(), bridge, nullptr);
    benchmark::ClobberMemory();
  }
  report_block(state);
}
BENCHMARK(BM_AutomationRouteList)->ArgName("moving")->Arg(0)->Arg(1);

// The floor the routing stands on, for comparison: the bridge's own per-sample smoothing of its
// eight cells (at rest, or with every target written anew each block), and one smoother step of
// each routed slot parameter (settled, or ramping), per 64-sample block.
void BM_BridgeSmoothingOnly(benchmark::State& state) {
  Starter s(state);
  if (s.bank == nullptr) return;
  const bool moving = state.range(0) != 0;
  runtime::ControlBridge& bridge = s.bridge();
  const units::DenormalGuard flushing;  // as inside a render
  for (std::size_t i = 0; i < SETTLE_BLOCKS * BLOCK; ++i) bridge.advance_smoothers();
  std::size_t block = 0;
  for (auto _ : state) {
    if (moving) {
      const float v = static_cast<float>(block++ % 100) / 100.0f;
      for (std::size_t c = 0; c < bridge.slot_count(); ++c) bridge.set_target(c, v);
    }
    for (std::size_t i = 0; i < BLOCK; ++i) bridge.advance_smoothers();
    benchmark::ClobberMemory();
  }
  report_block(state);
}
BENCHMARK(BM_BridgeSmoothingOnly)->ArgName("moving")->Arg(0)->Arg(1);

void BM_SlotSmoothersOnly(benchmark::State& state) {
  Starter s(state);
  if (s.bank == nullptr) return;
  const bool moving = state.range(0) != 0;
  std::size_t block = 0;
  for (auto _ : state) {
    if (moving) s.move_params(block++);
    for (std::size_t i = 0; i < BLOCK; ++i)
      for (const pfc::AutomationRoute& r : s.set.routes()) benchmark::DoNotOptimize(s.params.float_param(r.slot).smoothed.next());
    benchmark::ClobberMemory();
  }
  report_block(state);
}
BENCHMARK(BM_SlotSmoothersOnly)->ArgName("moving")->Arg(0)->Arg(1);


void BM_HostParamSurface(benchmark::State& state) {
  spec::TovixSpec s = spec::empty_synth_shell("starter");
  spec::auto_bind_macros(s);
  spec::auto_bind_depths(s);
  if (pfc::host_param_surface(s).rows.size() != 5 + s.controls.bindings.size())
    state.SkipWithError("the surface does not show every binding");
  for (auto _ : state) {
    const pfc::HostParamSurface surface = pfc::host_param_surface(s);
    benchmark::DoNotOptimize(surface.signature());
  }
}
BENCHMARK(BM_HostParamSurface)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
