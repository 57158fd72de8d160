// Automation routes: how host slot values reach a running engine, sample by sample.
//
// A spec's control bindings say which slot drives which engine parameter. When a spec is applied,
// `rebuild_automation_routes` turns them into a flat list of routes against the `ControlBridge`
// of the engine compiled from it; on the audio thread `push_automation_routes_per_sample` runs
// once per sample: it resolves each routed slot's value once per run of adjacent routes of that
// slot (the overlay's value, else the next smoothed host value), maps it through the route's
// target curve into the bridge, and steps the bridge's smoothers.
//
// Publishing: an `AutomationRouteSet` holds the routes together with the bridge they were built
// against, so that a shell publishes both in one snapshot and a route list never meets another
// engine's bridge. Every store is bounds-checked against the bridge it writes to as well.
//
// Threads: rebuilding on whichever thread applies a spec; pushing, `overlay_or_smoothed` and
// `TovixParams::slot_normalized_01` on the audio thread only (no lock, no allocation);
// `apply_slot_values_with_setter` on the editor's thread, under the overlay's lock.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "tovix/numeric/rules.hpp"
#include "tovix/plugin/gui.hpp"
#include "tovix/plugin_framework_changes/host_params.hpp"
#include "tovix/plugin_framework_changes/overlay.hpp"
#include "tovix/runtime/control_bridge.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::plugin_framework_changes {

// One slot driving one bridge cell.
struct AutomationRoute {
  spec::ParamTarget target;      // a copy of the binding's target
  std::size_t bridge_index = 0;  // the target's cell in the bridge
  HostSlot slot{};               // the binding's slot; its value drives the route
  friend bool operator==(const AutomationRoute&, const AutomationRoute&) = default;
};

// Routes and the bridge they index, published as one.
struct AutomationRouteSet {
  std::vector<AutomationRoute> routes;
  std::shared_ptr<runtime::ControlBridge> bridge;
};

// Refills `routes`: for each binding in order and each of its targets in order, a route to the
// bridge cell of (target node, target wire). A target without a cell is a dead route: it writes
// the line
//   tovix: binding "<label>" target (<node>, <wire>) has no ControlBridge slot — dead knob (slot
//   wire never matched a bound param)
// to standard error and gets no route.
void rebuild_automation_routes(std::vector<AutomationRoute>& routes, const spec::TovixSpec& spec,
                               const runtime::ControlBridge& bridge);
// The same into a set that keeps `bridge` beside its routes.
void rebuild_automation_routes(AutomationRouteSet& set, const spec::TovixSpec& spec,
                               std::shared_ptr<runtime::ControlBridge> bridge);

// One sample: every route's mapped value stored into the bridge (a route whose index lies beyond
// the bridge is skipped), then one smoothing step of the bridge (also without routes).
void push_automation_routes_per_sample(TovixParams& params, std::span<const AutomationRoute> routes,
                                       runtime::ControlBridge& bridge, const SlotOverlay* overlay) noexcept;
void push_automation_routes_per_sample(TovixParams& params, const AutomationRouteSet& set,
                                       const SlotOverlay* overlay) noexcept;

// The slot's value for this sample as `slot_normalized_01` decides it, with `next_smoothed` in
// place of the parameter's smoother step.
template <class NextSmoothed>
[[nodiscard]] float overlay_or_smoothed(const SlotOverlay* overlay, HostSlot slot, NextSmoothed&& next_smoothed) {
  if (overlay != nullptr) {
    if (const std::optional<double> v = overlay->get(slot)) return static_cast<float>(numeric::clamp(*v, 0.0, 1.0));
  }
  return static_cast<float>(next_smoothed());
}
[[nodiscard]] inline float overlay_or_smoothed(const SlotOverlay* overlay, HostSlot slot, TovixParams& params) noexcept {
  return static_cast<float>(params.slot_normalized_01(slot, overlay));
}

// Hands the overlay's values to the host: for each entry in key order whose value is a JSON
// number and whose key names a slot (trimmed, then compared exactly), one gesture on the slot's
// parameter (begin, set the value clamped to 0..1, end). The caller empties the overlay.
void apply_slot_values_with_setter(TovixParams& params, plugin::GuiContext& context, const SlotValueMap& overlay);

}  // namespace tovix::plugin_framework_changes
