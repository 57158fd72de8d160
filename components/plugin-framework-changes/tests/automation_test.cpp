// Automation routes and the slot overlay: building routes against a bridge, the per-sample push,
// the overlay's precedence and its hand-over to the host.
#include <gtest/gtest.h>

#include <vector>

#include "fake_gui_context.hpp"
#include "tovix/plugin_framework_changes/automation.hpp"
#include "tovix/spec/starter.hpp"
#include "tovix/testing/alloc_counter.hpp"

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
  ASSERT_EQ(set.routes.size(), 3u);
  push_automation_routes_per_sample(params, set, nullptr);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(set.bridge->target(i), 0.5f);
  AutomationRouteSet empty;
  rebuild_automation_routes(empty, big, nullptr);
  EXPECT_TRUE(empty.routes.empty());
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
  const testing::AllocationScope scope;
  for (int i = 0; i < 256; ++i) {
    overlay.assign(map);
    push_automation_routes_per_sample(params, routes, *bridge, (i & 1) != 0 ? &overlay : nullptr);
  }
  EXPECT_EQ(scope.allocations(), 0u);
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
