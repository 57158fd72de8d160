#include "tovix/plugin_framework_changes/automation.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "tovix/json/error.hpp"

namespace tovix::plugin_framework_changes {

namespace {

void report_dead_route(const spec::ControlBinding& binding, const spec::ParamTarget& target) {
  const std::string line = "tovix: binding " + json::debug_quoted(binding.label) + " target (" +
                           spec::to_string(target.node_id) + ", " + target.param.to_key() +
                           ") has no ControlBridge slot \u2014 dead knob (slot wire never matched a bound param)\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void rebuild_automation_routes(std::vector<AutomationRoute>& routes, const spec::TovixSpec& spec,
                               const runtime::ControlBridge& bridge) {
  routes.clear();
  for (const spec::ControlBinding& binding : spec.controls.bindings) {
    for (const spec::ParamTarget& target : binding.targets) {
      const std::optional<std::size_t> index = bridge.slot_index_wire(target.node_id.view(), target.param);
      if (!index) {
        report_dead_route(binding, target);
        continue;
      }
      routes.push_back(AutomationRoute{target, *index, binding.slot});
    }
  }
}

void rebuild_automation_routes(AutomationRouteSet& set, const spec::TovixSpec& spec,
                               std::shared_ptr<runtime::ControlBridge> bridge) {
  if (bridge) {
    rebuild_automation_routes(set.routes, spec, *bridge);
  } else {
    set.routes.clear();
  }
  set.bridge = std::move(bridge);
}

void push_automation_routes_per_sample(TovixParams& params, std::span<const AutomationRoute> routes,
                                       runtime::ControlBridge& bridge, const SlotOverlay* overlay) noexcept {
  const std::size_t cells = bridge.slot_count();
  const AutomationRoute* previous = nullptr;
  double value = 0.0;
  for (const AutomationRoute& route : routes) {
    if (previous == nullptr || previous->slot != route.slot) {
      value = numeric::clamp_or(params.slot_normalized_01(route.slot, overlay), 0.0, 1.0, 0.0);
    }
    previous = &route;
    if (route.bridge_index >= cells) continue;
    // A linear target maps as map_normalized does (the value is already inside 0..1), without its
    // dispatch over the curves.
    const spec::ParamTarget& t = route.target;
    const double mapped = t.curve.is_linear() ? value * (t.max - t.min) + t.min : t.map_normalized(value);
    bridge.set_target(route.bridge_index, static_cast<float>(mapped));
  }
  bridge.advance_smoothers();
}

void push_automation_routes_per_sample(TovixParams& params, const AutomationRouteSet& set,
                                       const SlotOverlay* overlay) noexcept {
  if (set.bridge) push_automation_routes_per_sample(params, set.routes, *set.bridge, overlay);
}

void apply_slot_values_with_setter(TovixParams& params, plugin::GuiContext& context, const SlotValueMap& overlay) {
  for (const auto& [key, value] : overlay) {
    if (!value.is_number()) continue;
    const double number = value.get<double>();
    if (std::isnan(number)) continue;
    const std::optional<wire::HostSlot> slot = wire::host_slot_from_wire(key);
    if (!slot) continue;
    const plugin::FloatParam& param = params.float_param(*slot);
    context.begin_set_parameter(param);
    context.set_parameter_normalized(param, static_cast<float>(numeric::clamp(number, 0.0, 1.0)));
    context.end_set_parameter(param);
  }
}

}  // namespace tovix::plugin_framework_changes
