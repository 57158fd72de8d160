// The host parameter surface on its hot paths.
//
// - BM_StarterRender: the starter instrument (its macros bound as the apply path binds them, the
//   first eight kept) rendering 64-frame stereo blocks at 48 kHz with 8 voices held: the figure
//   the routing is measured against.
// - BM_StarterRenderWithRoutes: the same render with the per-frame automation callback pushing
//   the eight routes through the 213 slot parameters into the engine's bridge, as a plug-in
//   block does. Goal: under 2% above BM_StarterRender, and no allocation.
// - BM_AutomationRoutes: the routing alone, one 64-sample block of per-sample pushes, with the
//   slot parameters ramping (and, for Arg 1, an overlay copy present).
// - BM_BridgeSmoothingOnly, BM_SlotSmoothersOnly: the parts of the routing that belong to the
//   runtime's bridge and to the framework's parameter smoothers, per block.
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

namespace {

using namespace tovix;
namespace pfc = tovix::plugin_framework_changes;

constexpr double RATE = 48000.0;
constexpr std::size_t BLOCK = 64;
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

struct Starter {
  spec::TovixSpec spec = starter_with_eight_routes();
  runtime_synth::SynthEngine engine;
  runtime_synth::VoiceBank* bank = nullptr;
  pfc::TovixParams params;
  std::vector<pfc::AutomationRoute> routes;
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
    pfc::rebuild_automation_routes(routes, spec, *engine.bridge);
    if (routes.size() != ROUTES) state.SkipWithError("the starter does not give eight routes");
    for (const wire::SlotSpec& row : wire::SLOTS) params.float_param(row.slot).smoothed.set_sample_rate(static_cast<float>(RATE));
    for (std::uint8_t v = 0; v < VOICES; ++v) bank->note_on(static_cast<std::uint8_t>(48 + v), 1.0f);
    for (int i = 0; i < 8; ++i) bank->render(left.data(), right.data(), BLOCK);
    if (bank->active_count() != VOICES) state.SkipWithError("not every voice is sounding");
  }

  // New host values every block, so the smoothers ramp as under automation.
  void move_params(std::size_t block) {
    const float v = static_cast<float>(block % 100) / 100.0f;
    for (const pfc::AutomationRoute& r : routes) params.float_param(r.slot).set_plain_value(v);
  }
};

void report_block(benchmark::State& state) {
  state.counters["ns_per_block"] =
      benchmark::Counter(1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_StarterRender(benchmark::State& state) {
  Starter s(state);
  if (s.bank == nullptr) return;
  for (auto _ : state) {
    s.bank->render(s.left.data(), s.right.data(), BLOCK);
    benchmark::DoNotOptimize(s.left.data());
    benchmark::ClobberMemory();
  }
  report_block(state);
}
BENCHMARK(BM_StarterRender);

void BM_StarterRenderWithRoutes(benchmark::State& state) {
  Starter s(state);
  if (s.bank == nullptr) return;
  runtime::ControlBridge& bridge = *s.engine.bridge;
  const auto hook = [&] { pfc::push_automation_routes_per_sample(s.params, s.routes, bridge, nullptr); };
  // The work is real: a slot value reaches its bridge cell.
  s.params.float_param(s.routes[0].slot).set_plain_value(1.0f);
  s.params.float_param(s.routes[0].slot).smoothed.reset(1.0f);
  s.bank->render(s.left.data(), s.right.data(), BLOCK, hook);
  if (bridge.target(s.routes[0].bridge_index) != static_cast<float>(s.routes[0].target.map_normalized(1.0)))
    state.SkipWithError("the routes did not reach the bridge");
  std::size_t block = 0;
  const testing::AllocationScope allocations;
  for (auto _ : state) {
    s.move_params(block++);
    s.bank->render(s.left.data(), s.right.data(), BLOCK, hook);
    benchmark::DoNotOptimize(s.left.data());
    benchmark::ClobberMemory();
  }
  state.counters["allocations"] = static_cast<double>(allocations.allocations());
  report_block(state);
}
BENCHMARK(BM_StarterRenderWithRoutes);

void BM_AutomationRoutes(benchmark::State& state) {
  Starter s(state);
  if (s.bank == nullptr) return;
  const pfc::SlotValueMap map{{std::string(wire::slot_spec(s.routes[3].slot).name), 0.25}};
  const pfc::SlotOverlay overlay = pfc::SlotOverlay::from_map(map);
  const pfc::SlotOverlay* copy = state.range(0) != 0 ? &overlay : nullptr;
  runtime::ControlBridge& bridge = *s.engine.bridge;
  std::size_t block = 0;
  const testing::AllocationScope allocations;
  for (auto _ : state) {
    s.move_params(block++);
    for (std::size_t i = 0; i < BLOCK; ++i) pfc::push_automation_routes_per_sample(s.params, s.routes, bridge, copy);
    benchmark::ClobberMemory();
  }
  state.counters["allocations"] = static_cast<double>(allocations.allocations());
  report_block(state);
}
BENCHMARK(BM_AutomationRoutes)->Arg(0)->Arg(1);

// The floor the routing stands on, for comparison: the bridge's own per-sample smoothing of its
// eight cells, and one smoother step of each routed slot parameter, per 64-sample block.
void BM_BridgeSmoothingOnly(benchmark::State& state) {
  Starter s(state);
  if (s.bank == nullptr) return;
  runtime::ControlBridge& bridge = *s.engine.bridge;
  for (auto _ : state) {
    for (std::size_t i = 0; i < BLOCK; ++i) bridge.advance_smoothers();
    benchmark::ClobberMemory();
  }
  report_block(state);
}
BENCHMARK(BM_BridgeSmoothingOnly);

void BM_SlotSmoothersOnly(benchmark::State& state) {
  Starter s(state);
  if (s.bank == nullptr) return;
  for (auto _ : state) {
    for (std::size_t i = 0; i < BLOCK; ++i)
      for (const pfc::AutomationRoute& r : s.routes) benchmark::DoNotOptimize(s.params.float_param(r.slot).smoothed.next());
    benchmark::ClobberMemory();
  }
  report_block(state);
}
BENCHMARK(BM_SlotSmoothersOnly);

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
