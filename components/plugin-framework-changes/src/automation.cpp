#include "tovix/plugin_framework_changes/automation.hpp"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include "automation_values.hpp"
#include "tovix/json/error.hpp"
#include "tovix/units/lanes.hpp"

namespace tovix::plugin_framework_changes {

using detail::flush_proof;
using detail::mapped_value;
using detail::subnormal;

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
    rebuild_automation_routes(set.routes_, spec, *bridge);
  } else {
    set.routes_.clear();
  }
  set.bridge_ = std::move(bridge);

  // The walk: runs of adjacent routes of one slot, and of the routes into one cell only the last
  // one stores (an earlier store into the same cell is overwritten before anything reads it).
  const std::vector<AutomationRoute>& routes = set.routes_;
  const std::size_t cells = set.bridge_ ? set.bridge_->slot_count() : 0;
  std::vector<bool> cell_taken(cells, false);
  set.steps_.assign(routes.size(), AutomationRouteSet::Step{});
  for (std::size_t i = routes.size(); i-- > 0;) {
    const AutomationRoute& route = routes[i];
    AutomationRouteSet::Step& step = set.steps_[i];
    step.slot = route.slot;
    step.starts_run = i == 0 || routes[i - 1].slot != route.slot;
    step.cell = route.bridge_index;
    step.stores = step.cell < cells && !cell_taken[step.cell];
    if (step.stores) cell_taken[step.cell] = true;
    step.min = route.target.min;
    step.max = route.target.max;
    step.curved = route.target.curve.is_linear() ? nullptr : &route.target;
  }
  set.runs_.assign(static_cast<std::size_t>(std::count_if(set.steps_.begin(), set.steps_.end(),
                                                          [](const auto& step) { return step.starts_run; })),
                   AutomationRouteSet::Run{});
  set.memory_ = AutomationRouteSet::Memory{};

  // Room for pushing several samples at once: at most one lane per route and one per run.
  const std::size_t group = detail::ROUTE_LANES;
  const std::size_t width = (set.steps_.size() + set.runs_.size() + group - 1) / group * group;
  for (AutomationRouteSet::Lanes& lanes : set.lanes_) {
    lanes.stride = width;
    lanes.min.assign(width, 0.0);
    lanes.span.assign(width, 0.0);
    lanes.cell.assign(width, 0);
    lanes.stores.assign(width, 0);
    lanes.curved.assign(width, nullptr);
    lanes.runs.assign(set.runs_.size(), AutomationRouteSet::Lanes::RampingRun{});
    lanes.planned.assign(set.runs_.size(), 0);
    lanes.ramping = 0;
    lanes.count = 0;
    lanes.valid = false;
    lanes.current.assign(width, 0.0f);
    lanes.step.assign(width, 0.0f);
    lanes.ramp_target.assign(width, 0.0f);
    lanes.steps_left.assign(width, 0);
    lanes.fixed.assign(width, 0);
    lanes.fixed_value.assign(width, 0.0f);
    lanes.frames.assign(width, 0);
    lanes.fillers.assign(width, 0);
    lanes.cell_values.assign(width, 0.0f);
    lanes.pushed_at = ~std::uint64_t{0};
    lanes.repeatable = false;
    lanes.last_stored.assign(width, 0.0f);
    lanes.filler_count = 0;
    lanes.dense = false;
    lanes.one_lane_runs = false;
    lanes.rows.assign(AutomationRouteSet::FRAMES_AT_ONCE * width, 0.0f);
    lanes.smooths = false;
    lanes.values_written = ~std::uint64_t{0};
    lanes.owners.assign(set.runs_.size(), nullptr);
    lanes.owner_lanes.assign(set.runs_.size(), 0);
    lanes.owner_count = 0;
    lanes.view = detail::LaneView{lanes.current.data(), lanes.step.data(), lanes.ramp_target.data(),
                                  lanes.steps_left.data(), lanes.fixed.data(), lanes.fixed_value.data(),
                                  lanes.min.data(), lanes.span.data(), lanes.rows.data(), lanes.stride};
  }
  set.wide_ = units::has_eight_lanes();
  std::vector<HostSlot> run_slots;
  for (const AutomationRouteSet::Step& step : set.steps_) {
    if (step.starts_run) run_slots.push_back(step.slot);
  }
  std::sort(run_slots.begin(), run_slots.end());
  set.lanes_apart_ = std::adjacent_find(run_slots.begin(), run_slots.end()) == run_slots.end();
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
    bridge.set_target(route.bridge_index, static_cast<float>(mapped_value(route.target, value)));
  }
  bridge.advance_smoothers();
}

// ---- The route set's per-sample path ----------------------------------------------------------
//
// A run is left alone in a sample when the value it would store is provably the one its cells
// already hold: its slot's smoother has stopped ramping (so `next` returns its current value
// without changing anything while the parameter targets stay put) or the overlay copy gives it
// its value, and nothing else has written the bridge's targets since. The values are then equal
// bit for bit, provided that no subnormal number takes part in the mapping, whose outcome would
// otherwise depend on the flush-to-zero modes of the thread; such runs stay on the moving list.

// One sample's walk over the routes. EVERY: every run is resolved and stored and sized up afresh
// (its smoother looked up in `params`); otherwise only the runs that may move are. A run's value
// is resolved as slot_normalized_01 resolves it; the run is steady when its slot takes the
// overlay's value or its smoother has stopped ramping, and no flush-to-zero mode could change
// what it stores. OVERLAY: whether an overlay copy is given. Returns whether some run may move.
template <bool EVERY, bool OVERLAY>
bool AutomationRouteSet::walk(TovixParams* params, const SlotOverlay* overlay) const noexcept {
  runtime::ControlBridge& bridge = *bridge_;
  Run* run = nullptr;
  bool active = false;  // the current run is pushed
  bool steady = false;  // ... and may be left alone from the next sample on
  bool any_moving = false;
  double value = 0.0;
  const auto close_run = [&] {
    if (!active) return;
    run->moving = !steady;
    any_moving = any_moving || run->moving;
  };
  for (const Step& step : steps_) {
    if (step.starts_run) {
      close_run();
      run = run == nullptr ? runs_.data() : run + 1;
      if constexpr (EVERY) run->smoother = &params->float_param(step.slot).smoothed;
      active = EVERY || run->moving;
      if (active) {
        plugin::Smoother& smoother = *run->smoother;
        std::optional<double> given;
        if constexpr (OVERLAY) given = overlay->get(step.slot);
        if (given) {
          value = TovixParams::overlay_or_next(overlay, step.slot, smoother);
          steady = !subnormal(*given);
        } else {
          value = static_cast<double>(smoother.next());
          steady = !smoother.is_smoothing() && !subnormal(smoother.current());
        }
        value = numeric::clamp_or(value, 0.0, 1.0, 0.0);
      }
    }
    if (!active || !step.stores) continue;
    const double mapped = mapped_value(step.curved, step.min, step.max, value);
    bridge.set_target(step.cell, static_cast<float>(mapped));
    if (steady) steady = flush_proof(mapped);
  }
  close_run();
  return any_moving;
}

void AutomationRouteSet::push_every_run(TovixParams& params, const SlotOverlay* overlay,
                                        std::uint64_t changes) const noexcept {
  memory_.moving = overlay != nullptr ? walk<true, true>(&params, overlay) : walk<true, false>(&params, overlay);
  memory_.params = &params;
  memory_.params_changes = changes;
  memory_.overlay_stamp = overlay != nullptr ? overlay->stamp() : 0;
  memory_.bridge_writes = bridge_->target_writes();
}

void AutomationRouteSet::push_moving_runs(const SlotOverlay* overlay) const noexcept {
  memory_.moving = overlay != nullptr ? walk<false, true>(nullptr, overlay) : walk<false, false>(nullptr, overlay);
  memory_.bridge_writes = bridge_->target_writes();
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
