// Automation routes and the slot overlay: building routes against a bridge, the per-sample push,
// the overlay's precedence and its hand-over to the host.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "fake_gui_context.hpp"
#include "tovix/plugin_framework_changes/automation.hpp"
#include "tovix/spec/starter.hpp"
#include "tovix/testing/alloc_counter.hpp"
#include "tovix/units/denormal.hpp"

namespace tovix::plugin_framework_changes {
namespace {

using wire::HostSlot;

spec::ParamTarget target(const char* node, HostSlot wire_slot, std::uint8_t index, double min, double max,
                         const char* arg = "") {
  spec::ParamTarget t;
  t.node_id = spec::SpecNodeId(node);
  t.param = wire::SlotWire{wire_slot, index};
  t.min = min;
  t.max = max;
  t.arg = arg;
  return t;
}

spec::ControlBinding binding(HostSlot slot, std::string label, std::vector<spec::ParamTarget> targets) {
  spec::ControlBinding b;
  b.slot = slot;
  b.label = std::move(label);
  b.targets = std::move(targets);
  return b;
}

// A spec whose bindings name these targets; the bridge built from it has a cell for each.
spec::TovixSpec spec_with(std::vector<spec::ControlBinding> bindings) {
  spec::TovixSpec s = spec::empty_shell("fx");
  s.controls.bindings = std::move(bindings);
  return s;
}

std::shared_ptr<runtime::ControlBridge> bridge_of(const spec::TovixSpec& s) {
  return runtime::ControlBridge::from_tovix_spec_with_sample_rate(s, 48000.0f);
}

// Settles every slot parameter at its current value (no ramp left).
void settle(TovixParams& params) {
  for (const wire::SlotSpec& row : wire::SLOTS) params.float_param(row.slot).smoothed.reset(params.float_param(row.slot).value());
}

TEST(Automation, RoutesFollowBindingsAndReportDeadTargets) {
  const spec::TovixSpec built = spec_with({binding(HostSlot::Macro01, "Cut", {target("fx", HostSlot::Macro01, 0, 0, 1),
                                                                               target("fx", HostSlot::Macro01, 1, 0, 1)}),
                                           binding(HostSlot::Macro02, "Res", {target("fx", HostSlot::Macro02, 0, 0, 1)})});
  const auto bridge = bridge_of(built);
  // Applied against that bridge: a spec that adds a target on an unknown node and a binding
  // whose targets are all dead.
  spec::TovixSpec applied = built;
  applied.controls.bindings[0].targets.push_back(target("elsewhere", HostSlot::Macro01, 2, 0, 1));
  applied.controls.bindings.push_back(binding(HostSlot::Macro03, "Say \"hi\"", {target("fx", HostSlot::Macro03, 0, 0, 1)}));
  applied.controls.bindings.push_back(binding(HostSlot::Macro04, "Empty", {}));

  std::vector<AutomationRoute> routes{AutomationRoute{}};  // replaced
  ::testing::internal::CaptureStderr();
  rebuild_automation_routes(routes, applied, *bridge);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "tovix: binding \"Cut\" target (elsewhere, macro_01__t2) has no ControlBridge slot \u2014 dead knob (slot "
            "wire never matched a bound param)\n"
            "tovix: binding \"Say \\\"hi\\\"\" target (fx, macro_03__t0) has no ControlBridge slot \u2014 dead knob "
            "(slot wire never matched a bound param)\n");
  ASSERT_EQ(routes.size(), 3u);
  EXPECT_EQ(routes[0].slot, HostSlot::Macro01);
  EXPECT_EQ(routes[0].target, applied.controls.bindings[0].targets[0]);
  EXPECT_EQ(routes[0].bridge_index, *bridge->slot_index_wire("fx", wire::SlotWire{HostSlot::Macro01, 0}));
  EXPECT_EQ(routes[1].bridge_index, *bridge->slot_index_wire("fx", wire::SlotWire{HostSlot::Macro01, 1}));
  EXPECT_EQ(routes[2].slot, HostSlot::Macro02);

  // Against a bridge with no cells every target is dead.
  ::testing::internal::CaptureStderr();
  rebuild_automation_routes(routes, applied, *bridge_of(spec::empty_shell("fx")));
  const std::string all_dead = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(routes.empty());
  EXPECT_EQ(std::count(all_dead.begin(), all_dead.end(), '\n'), 5);
}

TEST(Automation, OneSmootherStepPerRunOfAdjacentRoutes) {
  // Three targets of one binding on one slot, then a binding whose wire names another slot.
  const spec::TovixSpec s = spec_with(
      {binding(HostSlot::Macro01, "Three", {target("fx", HostSlot::Macro01, 0, 0, 1), target("fx", HostSlot::Macro01, 1, 0, 10),
                                            target("fx", HostSlot::Macro01, 2, 1, 0)}),
       binding(HostSlot::Macro02, "Other wire", {target("fx", HostSlot::Macro05, 0, 0, 100)})});
  const auto bridge = bridge_of(s);
  std::vector<AutomationRoute> routes;
  rebuild_automation_routes(routes, s, *bridge);
  ASSERT_EQ(routes.size(), 4u);

  TovixParams params;
  settle(params);
  params.float_param(HostSlot::Macro01).smoothed.set_sample_rate(1000.0f);  // 10 ms = 10 steps
  params.float_param(HostSlot::Macro01).set_plain_value(1.0f);  // ramps 0.5 -> 1 in 0.05 steps
  params.float_param(HostSlot::Macro02).set_plain_value(0.25f);
  params.float_param(HostSlot::Macro02).smoothed.reset(0.25f);

  push_automation_routes_per_sample(params, routes, *bridge, nullptr);
  EXPECT_FLOAT_EQ(bridge->target(routes[0].bridge_index), 0.55f);
  EXPECT_FLOAT_EQ(bridge->target(routes[1].bridge_index), 5.5f);
  EXPECT_FLOAT_EQ(bridge->target(routes[2].bridge_index), 0.45f);
  EXPECT_FLOAT_EQ(bridge->target(routes[3].bridge_index), 25.0f);  // driven by macro_02, found by its wire
  push_automation_routes_per_sample(params, routes, *bridge, nullptr);
  EXPECT_FLOAT_EQ(bridge->target(routes[0].bridge_index), 0.6f);  // one step per sample, not three
  EXPECT_EQ(params.float_param(HostSlot::Macro01).smoothed.steps_left(), 8u);
}

TEST(Automation, BridgeSmoothersAdvanceEverySample) {
  const spec::TovixSpec s = spec_with({binding(HostSlot::Macro01, "A", {target("fx", HostSlot::Macro01, 0, 0, 1)})});
  const auto bridge = bridge_of(s);
  bridge->set_target(0, 1.0f);
  const float before = bridge->value(0);
  TovixParams params;
  push_automation_routes_per_sample(params, std::span<const AutomationRoute>{}, *bridge, nullptr);
  EXPECT_FLOAT_EQ(bridge->value(0), before + (1.0f - before) * bridge->coefficient());
}

TEST(Automation, OverlayTakesPrecedenceClamped) {
  const spec::TovixSpec s = spec_with({binding(HostSlot::Macro01, "A", {target("fx", HostSlot::Macro01, 0, 0, 10)})});
  const auto bridge = bridge_of(s);
  std::vector<AutomationRoute> routes;
  rebuild_automation_routes(routes, s, *bridge);
  TovixParams params;
  settle(params);
  params.float_param(HostSlot::Macro01).set_plain_value(0.2f);  // starts a ramp from 0.5

  struct Case {
    json::Json value;
    const char* key;
    float expected;  // the route's target; 10 x the slot value
    bool smoother_steps;
  };
  for (const Case& c : {Case{1.7, "macro_01", 10.0f, false}, Case{-3, "macro_01", 0.0f, false},
                        Case{0.3, "macro_01", 3.0f, false}, Case{"0.5", "macro_01", -1.0f, true},
                        Case{0.9, " macro_01", -1.0f, true}, Case{0.9, "Macro_01", -1.0f, true}}) {
    SlotValueMap map;
    map.emplace(c.key, c.value);
    const SlotOverlay overlay = SlotOverlay::from_map(map);
    const std::uint32_t steps = params.float_param(HostSlot::Macro01).smoothed.steps_left();
    push_automation_routes_per_sample(params, routes, *bridge, &overlay);
    const float expected = c.smoother_steps ? 10.0f * params.float_param(HostSlot::Macro01).smoothed.current() : c.expected;
    EXPECT_FLOAT_EQ(bridge->target(0), expected) << c.key << " " << c.value.dump();
    EXPECT_EQ(params.float_param(HostSlot::Macro01).smoothed.steps_left() != steps, c.smoother_steps) << c.value.dump();
  }
  // The shell's own slots read the same rule.
  SlotValueMap map{{"mix", 0.25}, {"width", 2}};
  const SlotOverlay overlay = SlotOverlay::from_map(map);
  EXPECT_EQ(overlay_or_smoothed(&overlay, HostSlot::Mix, params), 0.25f);
  EXPECT_EQ(overlay_or_smoothed(&overlay, HostSlot::Width, [] { return 0.1; }), 1.0f);
  EXPECT_EQ(overlay_or_smoothed(&overlay, HostSlot::Bypass, [] { return 0.1; }), 0.1f);
  EXPECT_EQ(overlay_or_smoothed(nullptr, HostSlot::Mix, [] { return 0.7; }), 0.7f);
}

TEST(Automation, LaterRouteOnTheSameCellWins) {
  const spec::TovixSpec s = spec_with({binding(HostSlot::Macro01, "A", {target("fx", HostSlot::Macro01, 0, 0, 1)}),
                                       binding(HostSlot::Macro02, "B", {target("fx", HostSlot::Macro01, 0, 0, 100)})});
  const auto bridge = bridge_of(s);
  std::vector<AutomationRoute> routes;
  rebuild_automation_routes(routes, s, *bridge);
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].bridge_index, routes[1].bridge_index);
  TovixParams params;
  settle(params);
  push_automation_routes_per_sample(params, routes, *bridge, nullptr);
  EXPECT_FLOAT_EQ(bridge->target(routes[0].bridge_index), 50.0f);
}

TEST(Automation, RoutesNeverWriteBeyondTheirBridge) {
  // Routes built for a bridge of three cells meet a bridge of one (a newer engine's): the routes
  // past its end are skipped, the one inside is written.
  const spec::TovixSpec big = spec_with({binding(HostSlot::Macro01, "A", {target("fx", HostSlot::Macro01, 0, 0, 1),
                                                                           target("fx", HostSlot::Macro01, 1, 0, 1),
                                                                           target("fx", HostSlot::Macro01, 2, 0, 1)})});
  std::vector<AutomationRoute> routes;
  rebuild_automation_routes(routes, big, *bridge_of(big));
  const spec::TovixSpec small = spec_with({binding(HostSlot::Macro09, "B", {target("fx", HostSlot::Macro09, 0, 5, 5)})});
  const auto other = bridge_of(small);
  ASSERT_EQ(other->slot_count(), 1u);
  TovixParams params;
  settle(params);
  push_automation_routes_per_sample(params, routes, *other, nullptr);
  EXPECT_FLOAT_EQ(other->target(0), 0.5f);

  // A route set keeps its bridge: pushing it writes that bridge only.
  AutomationRouteSet set;
  rebuild_automation_routes(set, big, bridge_of(big));
  ASSERT_EQ(set.routes().size(), 3u);
  push_automation_routes_per_sample(params, set, nullptr);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(set.bridge()->target(i), 0.5f);
  AutomationRouteSet empty;
  rebuild_automation_routes(empty, big, nullptr);
  EXPECT_TRUE(empty.routes().empty());
  push_automation_routes_per_sample(params, empty, nullptr);  // nothing to write to
}

TEST(Automation, PerSamplePathAllocatesNothing) {
  std::vector<spec::ControlBinding> bindings;
  for (int i = 0; i < 8; ++i) {
    const auto slot = static_cast<HostSlot>(static_cast<int>(HostSlot::Macro01) + i);
    bindings.push_back(binding(slot, "m", {target("fx", slot, 0, 20, 20000)}));
    bindings.back().targets[0].curve.data = spec::TargetCurve::Log{};
  }
  const spec::TovixSpec s = spec_with(bindings);
  const auto bridge = bridge_of(s);
  std::vector<AutomationRoute> routes;
  rebuild_automation_routes(routes, s, *bridge);
  TovixParams params;
  SlotOverlay overlay;
  const SlotValueMap map{{"macro_03", 0.1}, {"mix", 1}, {"junk", "x"}};
  AutomationRouteSet set;
  rebuild_automation_routes(set, s, bridge_of(s));
  // And in chunks, through linear routes (one lane per cell) whose slots all move.
  for (spec::ControlBinding& b : bindings) b.targets[0].curve.data = spec::TargetCurve::Linear{};
  const spec::TovixSpec linear = spec_with(bindings);
  AutomationRouteSet chunked;
  rebuild_automation_routes(chunked, linear, bridge_of(linear));
  TovixParams moving;
  const testing::AllocationScope scope;
  for (int i = 0; i < 256; ++i) {
    overlay.assign(map);
    if (i % 64 == 0) params.float_param(HostSlot::Macro02).set_plain_value(static_cast<float>(i) / 256.0f);
    push_automation_routes_per_sample(params, routes, *bridge, (i & 1) != 0 ? &overlay : nullptr);
    push_automation_routes_per_sample(params, set, (i & 2) != 0 ? &overlay : nullptr);
    if (i % 64 == 0) {
      for (const AutomationRoute& r : chunked.routes()) moving.float_param(r.slot).set_plain_value(static_cast<float>(i) / 256.0f);
    }
    if (i % 32 == 0) push_automation_routes_for_frames(moving, chunked, (i & 64) != 0 ? &overlay : nullptr, 32);
  }
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_NE(chunked.bridge()->target(0), 0.0f);  // the chunks reached the bridge
}

// Pushing a route set skips what cannot change; pushing the bare route list resolves and stores
// every route on every sample. Two copies of one plug-in, one pushed each way, are driven by the
// same script (host values ramping and settling, an overlay held and refilled, a smoother reset,
// a foreign store into a routed cell, rate changes, a NaN target, modulation, flush-to-zero
// switched on and off) and must agree, sample for sample and bit for bit, on every bridge target
// and value and every routed smoother. The routes cover several targets per slot, a later route
// overwriting an earlier one's cell, a slot in two runs, curved targets, a range so small that
// its values are subnormal and a subnormal slot value (both read or stored differently while
// flush-to-zero is on).
TEST(Automation, RouteSetPushesWhatTheRouteListPushes) {
  spec::ParamTarget logged = target("fx", HostSlot::Macro01, 1, 20, 20000);
  logged.curve.data = spec::TargetCurve::Log{};
  spec::ParamTarget bent = target("fx", HostSlot::Macro02, 0, -1, 1);
  bent.curve.data = spec::TargetCurve::Exp{3.0};
  const spec::TovixSpec s = spec_with(
      {binding(HostSlot::Macro01, "A", {target("fx", HostSlot::Macro01, 0, 0, 1), logged}),
       binding(HostSlot::Macro02, "B", {bent}),
       binding(HostSlot::Macro03, "C", {target("fx", HostSlot::Macro01, 0, 0, 1e30)}),  // A's first cell
       binding(HostSlot::Macro01, "A again", {target("fx", HostSlot::Macro04, 0, 0, 1)}),
       binding(HostSlot::Mix, "Mix", {target("fx", HostSlot::Mix, 0, 1, 0)}),
       binding(HostSlot::Macro05, "Tiny", {target("fx", HostSlot::Macro05, 0, 0, 1e-39)})});
  const std::vector<HostSlot> slots{HostSlot::Macro01, HostSlot::Macro02, HostSlot::Macro03, HostSlot::Mix,
                                    HostSlot::Macro05};

  struct World {
    TovixParams params;
    std::shared_ptr<runtime::ControlBridge> bridge;
  };
  World list, fast;
  AutomationRouteSet set;
  std::vector<AutomationRoute> routes;
  list.bridge = bridge_of(s);
  rebuild_automation_routes(routes, s, *list.bridge);
  rebuild_automation_routes(set, s, bridge_of(s));
  fast.bridge = set.bridge();
  ASSERT_EQ(routes, set.routes());
  ASSERT_EQ(routes.size(), 7u);
  for (World* w : {&list, &fast}) {
    settle(w->params);
    for (const HostSlot slot : slots) w->params.float_param(slot).smoothed.set_sample_rate(1000.0f);  // 10-step ramps
    w->bridge->set_sample_rate(100.0f);  // a pole fast enough to come to rest within the script
  }
  const auto both = [&](const auto& change) {
    change(list);
    change(fast);
  };
  const auto host = [&](HostSlot slot, float v) { both([&](World& w) { w.params.float_param(slot).set_plain_value(v); }); };

  const SlotOverlay held = SlotOverlay::from_map(SlotValueMap{{"macro_02", 0.25}, {"macro_01", 1.5}});
  SlotOverlay refilled;
  std::size_t quiet = 0;  // samples in which the set stored nothing
  for (int sample = 0; sample < 4000; ++sample) {
    switch (sample) {
      case 0: host(HostSlot::Macro01, 0.9f), host(HostSlot::Macro02, 0.1f), host(HostSlot::Macro05, 0.0f); break;
      case 4: host(HostSlot::Macro02, 0.7f); break;  // mid-ramp
      case 700: both([](World& w) { w.params.float_param(HostSlot::Macro01).smoothed.reset(0.3f); }); break;
      case 900: both([&](World& w) { w.bridge->set_target(routes[0].bridge_index, 123.0f); }); break;
      case 1000: both([](World& w) { w.bridge->set_sample_rate(150.0f); }); break;
      case 1200: host(HostSlot::Macro03, 1.0f), host(HostSlot::Mix, 0.0f), host(HostSlot::Macro07, 0.1f); break;
      case 2000: both([](World& w) { w.params.float_param(HostSlot::Macro02).smoothed.set_target(NAN); }); break;
      case 2100: host(HostSlot::Macro02, 0.5f); break;
      case 2500: both([](World& w) { w.params.float_param(HostSlot::Macro01).set_modulation_offset(-0.4f); }); break;
      case 1450: host(HostSlot::Macro05, 0.5f); break;  // subnormal stores, flushed or not
      case 1850: host(HostSlot::Macro05, 0.0f); break;
      case 3000: host(HostSlot::Macro01, 0.0f); break;  // targets of 0: values parked by the mode
      case 3100: host(HostSlot::Macro03, 1e-40f); break;  // a subnormal slot value, read as 0 when flushing
      case 3700: host(HostSlot::Macro03, 0.5f); break;
      default: break;
    }
    const SlotOverlay* overlay = nullptr;
    if (sample >= 300 && sample < 600) overlay = &held;
    if (sample >= 600 && sample < 650) {
      refilled.assign(SlotValueMap{{"macro_03", (sample / 7) % 2 == 0 ? 0.2 : -1.0}});
      overlay = &refilled;
    }
    const bool flush = (sample >= 1500 && sample < 1800) || (sample >= 3300 && sample < 3600);
    std::optional<units::DenormalGuard> guard;
    if (flush) guard.emplace();

    const std::uint64_t stored = fast.bridge->target_writes();
    push_automation_routes_per_sample(list.params, routes, *list.bridge, overlay);
    push_automation_routes_per_sample(fast.params, set, overlay);
    quiet += fast.bridge->target_writes() == stored ? 1 : 0;
    for (std::size_t c = 0; c < list.bridge->slot_count(); ++c) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(fast.bridge->target(c)), std::bit_cast<std::uint32_t>(list.bridge->target(c)))
          << "sample " << sample << " cell " << c;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(fast.bridge->value(c)), std::bit_cast<std::uint32_t>(list.bridge->value(c)))
          << "sample " << sample << " cell " << c;
    }
    for (const HostSlot slot : slots) {
      const plugin::Smoother& a = list.params.float_param(slot).smoothed;
      const plugin::Smoother& b = fast.params.float_param(slot).smoothed;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(b.current()), std::bit_cast<std::uint32_t>(a.current())) << "sample " << sample;
      ASSERT_EQ(b.steps_left(), a.steps_left()) << "sample " << sample;
    }
  }
  EXPECT_GT(quiet, 2500u);  // most samples took the quiet way
  EXPECT_TRUE(fast.bridge->resting());
}

// Pushing n samples at once must leave everything as n single pushes leave it. Two copies of one
// plug-in run one script, one pushed sample by sample, the other in chunks (each pattern of
// lengths in turn, a chunk cut short where the script changes something), and must agree bit for
// bit after every chunk on every bridge target and value, the bridge's write count and resting,
// and every routed smoother.
struct ChunkScript {
  std::vector<HostSlot> slots;                                 // the routed slots
  std::function<void(int, TovixParams&, runtime::ControlBridge&)> change;  // before sample i
  std::function<const SlotOverlay*(int)> overlay;              // for sample i
  std::function<bool(int)> flush;                              // flush-to-zero for sample i
  std::vector<int> cuts;                                       // samples where any of these change
  int samples = 0;
};

// `mixed`: every third chunk of the chunked copy goes sample by sample, as a hook's per-frame form
// may take some frames between chunks.
void expect_chunks_equal_samples(const spec::TovixSpec& s, const ChunkScript& script,
                                 const std::vector<std::size_t>& lengths, const char* name, bool mixed = false) {
  struct World {
    TovixParams params;
    AutomationRouteSet set;
  };
  World single, chunked;
  for (World* w : {&single, &chunked}) {
    rebuild_automation_routes(w->set, s, bridge_of(s));
    settle(w->params);
    for (const HostSlot slot : script.slots) w->params.float_param(slot).smoothed.set_sample_rate(1000.0f);  // 10-step ramps
    w->set.bridge()->set_sample_rate(100.0f);
  }
  runtime::ControlBridge& a = *single.set.bridge();
  runtime::ControlBridge& b = *chunked.set.bridge();
  std::size_t next_length = 0;
  std::size_t chunks_at_once = 0;  // chunks longer than one sample
  for (int sample = 0; sample < script.samples;) {
    std::size_t n = lengths[next_length++ % lengths.size()];
    n = std::min<std::size_t>(n, static_cast<std::size_t>(script.samples - sample));
    for (const int cut : script.cuts) {
      if (cut > sample && static_cast<std::size_t>(cut - sample) < n) n = static_cast<std::size_t>(cut - sample);
    }
    script.change(sample, single.params, a);
    script.change(sample, chunked.params, b);
    const SlotOverlay* overlay = script.overlay(sample);
    std::optional<units::DenormalGuard> guard;
    if (script.flush(sample)) guard.emplace();
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) script.change(sample + static_cast<int>(i), single.params, a);  // nothing: no cut inside
      push_automation_routes_per_sample(single.params, single.set, overlay);
    }
    if (mixed && next_length % 3 == 0) {
      for (std::size_t i = 0; i < n; ++i) push_automation_routes_per_sample(chunked.params, chunked.set, overlay);
    } else {
      push_automation_routes_for_frames(chunked.params, chunked.set, overlay, n);
      chunks_at_once += n > 1 ? 1 : 0;
    }
    sample += static_cast<int>(n);
    for (std::size_t c = 0; c < a.slot_count(); ++c) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(b.target(c)), std::bit_cast<std::uint32_t>(a.target(c)))
          << name << ": sample " << sample << " cell " << c;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(b.value(c)), std::bit_cast<std::uint32_t>(a.value(c)))
          << name << ": sample " << sample << " cell " << c;
    }
    ASSERT_EQ(b.target_writes(), a.target_writes()) << name << ": sample " << sample;
    ASSERT_EQ(b.resting(), a.resting()) << name << ": sample " << sample;
    for (const HostSlot slot : script.slots) {
      const plugin::Smoother& x = single.params.float_param(slot).smoothed;
      const plugin::Smoother& y = chunked.params.float_param(slot).smoothed;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(y.current()), std::bit_cast<std::uint32_t>(x.current())) << name << ": sample " << sample;
      ASSERT_EQ(y.steps_left(), x.steps_left()) << name << ": sample " << sample;
    }
  }
  EXPECT_GT(chunks_at_once, 0u) << name;
}

// The chunk lengths every script runs with: each length 1..32 in turn, odd splits, and lengths
// that divide the scripts' 10-sample ramps (a ramp then ends on a chunk's last sample).
const std::vector<std::vector<std::size_t>> CHUNK_PATTERNS{
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32},
    {32}, {7}, {13, 32, 5, 31, 1, 17}, {64, 3}, {5}, {2}};

// The routes of the script above (several targets per slot, among them two linear ones that one
// slot drives alone, an overwritten cell, curves, subnormal stores and values, overlays,
// flush-to-zero on and off), in chunks; once with a slot that drives two runs (its smoother
// stepped twice a sample), once with another slot there.
TEST(Automation, ChunksPushWhatSamplesPush) {
  spec::ParamTarget logged = target("fx", HostSlot::Macro01, 1, 20, 20000);
  logged.curve.data = spec::TargetCurve::Log{};
  spec::ParamTarget bent = target("fx", HostSlot::Macro02, 0, -1, 1);
  bent.curve.data = spec::TargetCurve::Exp{3.0};
  const auto spec_driving_d_with = [&](HostSlot d) {
    return spec_with({binding(HostSlot::Macro01, "A", {target("fx", HostSlot::Macro01, 0, 0, 1), logged}),
                      binding(HostSlot::Macro02, "B", {bent}),
                      binding(HostSlot::Macro03, "C", {target("fx", HostSlot::Macro01, 0, 0, 1e30)}),
                      binding(d, "D", {target("fx", HostSlot::Macro04, 0, 0, 1)}),
                      binding(HostSlot::Mix, "Mix", {target("fx", HostSlot::Mix, 0, 1, 0)}),
                      binding(HostSlot::Macro05, "Tiny", {target("fx", HostSlot::Macro05, 0, 0, 1e-39)}),
                      binding(HostSlot::Macro07, "Pair", {target("fx", HostSlot::Macro07, 0, 0, 1),
                                                          target("fx", HostSlot::Macro08, 0, -5, 5)})});
  };
  const SlotOverlay held = SlotOverlay::from_map(SlotValueMap{{"macro_02", 0.25}, {"macro_01", 1.5}});
  const SlotOverlay low = SlotOverlay::from_map(SlotValueMap{{"macro_03", 0.2}});
  const SlotOverlay below = SlotOverlay::from_map(SlotValueMap{{"macro_03", -1.0}});
  // Subnormal overlay values, on a linear and on a curved target: such runs never rest.
  const SlotOverlay tiny = SlotOverlay::from_map(SlotValueMap{{"macro_05", 1e-310}, {"macro_02", 2e-310}});

  ChunkScript script;
  script.slots = {HostSlot::Macro01, HostSlot::Macro02, HostSlot::Macro03, HostSlot::Mix,
                  HostSlot::Macro05, HostSlot::Macro06, HostSlot::Macro07};
  script.samples = 4000;
  script.cuts = {0, 4, 300, 600, 700, 900, 1000, 1200, 1450, 1500, 1800, 1850, 2000, 2100, 2200, 2300, 2500, 3000, 3100, 3300, 3600, 3700};
  for (int i = 602; i < 650; i += 7) script.cuts.push_back(i - (i % 7));
  script.change = [](int sample, TovixParams& p, runtime::ControlBridge& bridge) {
    const auto host = [&](HostSlot slot, float v) { p.float_param(slot).set_plain_value(v); };
    switch (sample) {
      case 0: host(HostSlot::Macro01, 0.9f), host(HostSlot::Macro02, 0.1f), host(HostSlot::Macro05, 0.0f); break;
      case 4: host(HostSlot::Macro02, 0.7f), host(HostSlot::Macro06, 0.6f), host(HostSlot::Macro07, 0.8f); break;
      case 700: p.float_param(HostSlot::Macro01).smoothed.reset(0.3f); break;
      case 900: bridge.set_target(0, 123.0f); break;
      case 1000: bridge.set_sample_rate(150.0f); break;
      case 1200: host(HostSlot::Macro03, 1.0f), host(HostSlot::Mix, 0.0f), host(HostSlot::Macro07, 0.1f); break;
      case 1450: host(HostSlot::Macro05, 0.5f); break;
      case 1850: host(HostSlot::Macro05, 0.0f); break;
      case 2000: p.float_param(HostSlot::Macro02).smoothed.set_target(NAN); break;
      case 2100: host(HostSlot::Macro02, 0.5f); break;
      case 2500: p.float_param(HostSlot::Macro01).set_modulation_offset(-0.4f); break;
      case 3000: host(HostSlot::Macro01, 0.0f); break;
      case 3100: host(HostSlot::Macro03, 1e-40f); break;
      case 3700: host(HostSlot::Macro03, 0.5f); break;
      default: break;
    }
  };
  script.overlay = [&](int sample) -> const SlotOverlay* {
    if (sample >= 300 && sample < 600) return &held;
    if (sample >= 600 && sample < 650) return (sample / 7) % 2 == 0 ? &low : &below;
    if (sample >= 2200 && sample < 2300) return &tiny;
    return nullptr;
  };
  script.flush = [](int sample) { return (sample >= 1500 && sample < 1800) || (sample >= 3300 && sample < 3600); };
  for (const auto& lengths : CHUNK_PATTERNS) {
    expect_chunks_equal_samples(spec_driving_d_with(HostSlot::Macro06), script, lengths, "mixed routes");
    expect_chunks_equal_samples(spec_driving_d_with(HostSlot::Macro01), script, lengths, "a slot in two runs");
  }
}

// Linear routes, one per cell and in the cells' order (eight: one group of lanes; eleven: two,
// the second padded), so that the lanes smooth the bridge's cells themselves; the first one's
// min is -0, which a value of -0 keeps. Twice the bridge takes a step of its own between pushes,
// and for a while one target is NaN. Every slot gets a new host value every 64 samples so
// that every run ramps, one of them is held by the overlay for a while, and ramps end mid-chunk
// now and then (short chunks then go on from the lanes the last one left, with runs at rest);
// every other slot turns round mid-ramp, so that the lanes hold ramps of different lengths.
TEST(Automation, ChunksPushWhatSamplesPushWhileEverySlotMoves) {
  for (const int count : {8, 11}) {
    std::vector<spec::ControlBinding> bindings;
    std::vector<HostSlot> slots;
    for (int i = 0; i < count; ++i) {
      const auto slot = static_cast<HostSlot>(static_cast<int>(HostSlot::Macro01) + i);
      bindings.push_back(binding(slot, "m", {target("fx", slot, 0, -10.0 * i, 1000.0 + i)}));
      slots.push_back(slot);
    }
    const spec::TovixSpec s = spec_with(bindings);
    const SlotOverlay one = SlotOverlay::from_map(SlotValueMap{{"macro_04", 0.75}});
    ChunkScript script;
    script.slots = slots;
    script.samples = 3000;
    for (int i = 0; i < script.samples; i += 64) {
      script.cuts.push_back(i);
      script.cuts.push_back(i + 5);
    }
    script.cuts.push_back(1000);
    script.cuts.push_back(1500);
    script.change = [slots](int sample, TovixParams& p, runtime::ControlBridge& bridge) {
      // Now and then something else steps the bridge between two pushes (no target written): the
      // lanes' copy of its cells is then out of date.
      if (sample == 1280 || sample == 2240) bridge.advance_smoothers();
      if (sample >= 2600) return;
      // Five samples into a block every other slot turns round mid-ramp: the lanes are then filled
      // in with ramps of different lengths and steps.
      if (sample % 64 == 5) {
        for (std::size_t i = 1; i < slots.size(); i += 2) {
          p.float_param(slots[i]).set_plain_value(static_cast<float>((sample / 64 + i) % 7) / 8.0f);
        }
        return;
      }
      if (sample % 64 != 0) return;
      for (std::size_t i = 0; i < slots.size(); ++i) {
        // Now and then a ramp of the 10 that ends inside the block, or a repeated value.
        const float v = static_cast<float>((sample / 64 + 3 * i) % 11) / 10.0f;
        if (i == 0 && v == 0.0f) {
          p.float_param(slots[i]).smoothed.set_target(-0.0f);  // its target's min is -0 as well
        } else {
          p.float_param(slots[i]).set_plain_value(v);
        }
      }
      // For one block a smoother whose target is NaN (pushed sample by sample).
      if (sample == 1600) p.float_param(slots[2]).smoothed.set_target(NAN);
    };
    script.overlay = [&](int sample) -> const SlotOverlay* { return sample >= 1000 && sample < 1500 ? &one : nullptr; };
    script.flush = [](int sample) { return sample >= 2000; };
    const std::string name = std::to_string(count) + " moving slots";
    for (const auto& lengths : CHUNK_PATTERNS) {
      expect_chunks_equal_samples(s, script, lengths, name.c_str());
      expect_chunks_equal_samples(s, script, lengths, (name + ", some samples one by one").c_str(), true);
    }
  }
}

// One more way of telling the set that nothing changed would be wrong: a second parameter set,
// or the same values from another copy, must be pushed afresh.
TEST(Automation, RouteSetNoticesAnotherParameterSet) {
  const spec::TovixSpec s = spec_with({binding(HostSlot::Macro01, "A", {target("fx", HostSlot::Macro01, 0, 0, 10)})});
  AutomationRouteSet set;
  rebuild_automation_routes(set, s, bridge_of(s));
  TovixParams first, second;
  settle(first);
  settle(second);
  second.float_param(HostSlot::Macro01).set_plain_value(0.2f);
  second.float_param(HostSlot::Macro01).smoothed.reset(0.2f);
  for (int i = 0; i < 10; ++i) push_automation_routes_per_sample(first, set, nullptr);
  EXPECT_EQ(set.bridge()->target(0), 5.0f);
  push_automation_routes_per_sample(second, set, nullptr);
  EXPECT_EQ(set.bridge()->target(0), 2.0f);
  // An overlay with the same content as none changes nothing; one with a value for the slot does.
  SlotOverlay empty;
  push_automation_routes_per_sample(second, set, &empty);
  EXPECT_EQ(set.bridge()->target(0), 2.0f);
  empty.set(HostSlot::Macro01, 0.9);
  push_automation_routes_per_sample(second, set, &empty);
  EXPECT_EQ(set.bridge()->target(0), 9.0f);
}

TEST(Automation, OverlayIsHandedToTheHostAsGestures) {
  TovixParams params;
  test::FakeGuiContext context;
  context.params = &params;
  const SlotValueMap overlay{{" macro_01", 0.25}, {"macro_02", 1.5}, {"macro_03", "0.5"}, {"nothing", 0.5},
                             {"mix", -1}, {"toggle_01", true}};
  apply_slot_values_with_setter(params, context, overlay);
  EXPECT_EQ(context.gestures, (std::vector<std::string>{"begin macro_01", "set macro_01 0.250000", "end macro_01",
                                                     "begin macro_02", "set macro_02 1.000000", "end macro_02",
                                                     "begin mix", "set mix 0.000000", "end mix"}));
}

}  // namespace
}  // namespace tovix::plugin_framework_changes
