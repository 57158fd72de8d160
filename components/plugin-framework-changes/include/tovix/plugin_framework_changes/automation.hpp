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
// Pushing a set gives, sample for sample, the bridge targets, bridge values and smoother states
// that pushing its route list into its bridge gives, but skips what cannot change: a run whose
// slot has stopped ramping (or takes an overlay value) keeps the value it wrote, so while no
// parameter target moves, the overlay copy is the same and nothing else wrote the bridge, only
// the runs still ramping are resolved and written; a store that a later route of the same sample
// overwrites is left out; and the bridge itself rests once its values stop changing.
// `push_automation_routes_for_frames` pushes a set for several samples at once (a hook's chunk
// form), with what pushing it sample by sample gives.
//
// Threads: rebuilding on whichever thread applies a spec; pushing, `overlay_or_smoothed` and
// `TovixParams::slot_normalized_01` on the audio thread only (no lock, no allocation; a set keeps
// what it remembers between samples inside itself, so one thread pushes a set at a time);
// `apply_slot_values_with_setter` on the editor's thread, under the overlay's lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tovix/numeric/rules.hpp"
#include "tovix/plugin/gui.hpp"
#include "tovix/plugin_framework_changes/host_params.hpp"
#include "tovix/plugin_framework_changes/overlay.hpp"
#include "tovix/runtime/control_bridge.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::plugin_framework_changes {

namespace detail {
// The route set's lanes go in whole groups of eight, its kernel's vector width.
inline constexpr std::size_t ROUTE_LANES = 8;

// A route set's lanes as its eight-lane kernel sees them (internal to the route set).
struct LaneView {
  float* current = nullptr;
  const float* step = nullptr;
  const float* ramp_target = nullptr;
  std::uint32_t* steps_left = nullptr;
  const std::int32_t* fixed = nullptr;
  const float* fixed_value = nullptr;
  const double* min = nullptr;
  const double* span = nullptr;
  float* rows = nullptr;
  std::size_t stride = 0;
  bool any_fixed = false;  // some lane stores a fixed value
  bool through = false;    // no lane's ramp ends within the samples (each ramps past them, or stands still)
  // With one lane per bridge cell, the eight-lane kernel may smooth the cells itself: their values
  // (stepped towards each sample's stored values, nothing stored in the rows) and the last
  // sample's values. None: the rows only.
  float* cell_values = nullptr;
  float* last_stored = nullptr;
  float coefficient = 0.0f;
};
}  // namespace detail

// One slot driving one bridge cell.
struct AutomationRoute {
  spec::ParamTarget target;      // a copy of the binding's target
  std::size_t bridge_index = 0;  // the target's cell in the bridge
  HostSlot slot{};               // the binding's slot; its value drives the route
  friend bool operator==(const AutomationRoute&, const AutomationRoute&) = default;
};

// Routes and the bridge they index, published as one, with what pushing them remembers.
class AutomationRouteSet {
 public:
  AutomationRouteSet() = default;
  AutomationRouteSet(const AutomationRouteSet&) = delete;
  AutomationRouteSet& operator=(const AutomationRouteSet&) = delete;
  AutomationRouteSet(AutomationRouteSet&&) noexcept = default;
  AutomationRouteSet& operator=(AutomationRouteSet&&) noexcept = default;

  [[nodiscard]] const std::vector<AutomationRoute>& routes() const noexcept { return routes_; }
  [[nodiscard]] const std::shared_ptr<runtime::ControlBridge>& bridge() const noexcept { return bridge_; }

  // One sample into the set's bridge (nothing without one); see the top of this file.
  void push_sample(TovixParams& params, const SlotOverlay* overlay) const noexcept {
    if (!bridge_) return;
    runtime::ControlBridge& bridge = *bridge_;
    const std::uint64_t changes = params.smoothing_changes();
    if (!remembers(params, overlay, changes)) {
      ++memory_.steps;  // (the lanes no longer hold the smoothers' ramps)
      push_every_run(params, overlay, changes);
    } else if (memory_.moving) {
      ++memory_.steps;
      push_moving_runs(overlay);
    }
    bridge.advance_smoothers();
  }
  // n samples at once: exactly what n calls of `push_sample` do, bit for bit (one thread's view:
  // a change that another thread makes meanwhile is seen as if it had landed before the first
  // sample or after the last one the set takes in one go). Up to FRAMES_AT_ONCE samples are taken
  // together: the routes of the runs the walk would take side by side, then the bridge's cells. A
  // set in which one slot drives two runs, or a smoother whose target is NaN, goes sample by
  // sample.
  void push_frames(TovixParams& params, const SlotOverlay* overlay, std::size_t n) const noexcept {
    // Nothing moves and nothing changed since the last push: the bridge's smoothers go on alone,
    // as the walk below would find first.
    if (bridge_ && n > 0 && !memory_.moving && remembers(params, overlay, params.smoothing_changes())) {
      bridge_->advance_smoothers(n);
      return;
    }
    push_frames_walked(params, overlay, n);
  }

  static constexpr std::size_t FRAMES_AT_ONCE = 32;

 private:
  friend void rebuild_automation_routes(AutomationRouteSet& set, const spec::TovixSpec& spec,
                                        std::shared_ptr<runtime::ControlBridge> bridge);

  // Adjacent routes of one slot: its value is resolved once per sample for all of them. Both
  // fields are what pushing remembers of the run between samples (audio thread).
  struct Run {
    plugin::Smoother* smoother = nullptr;  // the slot's smoother in Memory::params
    bool moving = true;                    // its value may change in the next sample
  };
  // One route as pushing walks it, in route order.
  struct Step {
    HostSlot slot{};
    bool starts_run = false;  // the first route of a run (the next run's state in runs_)
    bool stores = false;      // the last store into its cell in a sample (an earlier one is overwritten)
    std::size_t cell = 0;
    double min = 0.0;
    double max = 0.0;
    const spec::ParamTarget* curved = nullptr;  // the route's target (in routes_) unless linear
  };
  // What else pushing remembers between samples (audio thread).
  struct Memory {
    const TovixParams* params = nullptr;  // none: nothing remembered
    std::uint64_t params_changes = 0;
    std::uint64_t overlay_stamp = 0;
    std::uint64_t bridge_writes = 0;
    bool moving = false;  // some run may change
    std::uint64_t steps = 0;  // pushes that walked runs so far (one for several samples at once)
  };

  // What pushing several samples at once keeps in view (audio thread), sized when the set is
  // rebuilt. The plan: one lane per storing route of a ramping run (a run that stores nothing gets
  // one lane of its own), in route order, kept while the same runs ramp. Each push fills in the
  // lanes' ramps (or the overlay's values) and which samples each lane stores. The vectors are
  // padded to whole groups of lanes.
  struct Lanes {
    // The plan.
    std::vector<double> min, span;  // a linear target's min and max - min (0 and 0 otherwise)
    std::vector<std::uint32_t> cell;
    std::vector<std::uint8_t> stores;
    std::vector<const spec::ParamTarget*> curved;
    struct RampingRun {
      Run* run = nullptr;
      HostSlot slot{};
      std::uint32_t begin = 0, end = 0;  // its lanes
      bool curved = false;               // one of them has a curved target
      std::uint32_t storing = 0;         // of its lanes that store
      // Filled in by each push.
      bool fixed = false;  // the overlay gives its value
      bool rests = false;  // it comes to rest within the push
      std::uint32_t stored = 0;  // the samples its lanes stored in at the last push
      double given = 0.0;  // ... clamped
      plugin::Smoother::Ramp ramp{};  // otherwise its smoother's ramp as the push found it (curved runs)
    };
    std::vector<RampingRun> runs;
    std::vector<std::uint8_t> planned;  // per run of the set: it has lanes
    std::size_t ramping = 0;  // runs with lanes
    std::size_t count = 0;    // lanes
    bool valid = false;
    // A plan with one lane per bridge cell, in cell order: the storing routes of the runs left out
    // get lanes that hold their cell's target (`fillers`), so that the rows hold every target in
    // every sample. Otherwise no fillers.
    bool dense = false;
    bool one_lane_runs = false;  // every ramping run has one lane, none of them curved
    std::uint32_t run_stores = 0;  // the runs' lanes that store
    std::vector<std::uint32_t> fillers;
    std::size_t filler_count = 0;
    // What the last push through the plan leaves for the next one, when nothing else stepped the
    // smoothers in between (Memory::steps is still `pushed_at`): its lanes then hold every run's ramp,
    // and a push of as many samples in which no ramp ends needs no refill. `repeatable`: no run
    // came to rest and no target is curved.
    std::uint64_t pushed_at = ~std::uint64_t{0};
    bool repeatable = false;
    bool any_fixed = false;
    std::size_t samples = 0;
    std::uint32_t least_steps_left = 0;  // of the lanes that ramp
    std::uint64_t writes = 0;
    // Whether the kernel smoothed the bridge's cells in the last push (and a push that goes on
    // from it does so too), and the bridge's `values_written` after that push stored them: while
    // the bridge still shows it, its values are the lanes' `cell_values`.
    bool smooths = false;
    std::uint64_t values_written = ~std::uint64_t{0};
    // The smoothers of the runs whose lanes ramp (not the overlay's), each with its first lane:
    // where the lanes give the ramps back after each push.
    std::vector<plugin::Smoother*> owners;
    std::vector<std::uint32_t> owner_lanes;
    std::size_t owner_count = 0;
    // Each push.
    std::vector<float> current, step, ramp_target;
    std::vector<std::uint32_t> steps_left;
    std::vector<std::int32_t> fixed;  // all ones: the value stored is fixed_value
    std::vector<float> fixed_value;
    std::vector<std::uint32_t> frames;  // samples the lane stores
    std::vector<float> rows;  // FRAMES_AT_ONCE rows of `stride` values stored into the cells
    // The bridge's cells while a dense plan's lanes smooth them, and the values last stored.
    std::vector<float> cell_values, last_stored;
    std::size_t stride = 0;
    // The vectors above as the kernel reads them (set when the set is rebuilt).
    detail::LaneView view;
  };

  // The walk of `push_frames`, stretch by stretch.
  void push_frames_walked(TovixParams& params, const SlotOverlay* overlay, std::size_t n) const noexcept;
  [[nodiscard]] bool remembers(const TovixParams& params, const SlotOverlay* overlay, std::uint64_t changes) const noexcept {
    return memory_.params == &params && memory_.params_changes == changes &&
           memory_.overlay_stamp == (overlay != nullptr ? overlay->stamp() : 0) &&
           memory_.bridge_writes == bridge_->target_writes();
  }
  // n <= FRAMES_AT_ONCE samples of the runs the walk would take (every run, or the ones that may
  // move); false (nothing done) when a smoother's target is NaN.
  bool push_lanes(TovixParams& params, const SlotOverlay* overlay, std::uint64_t changes, bool every,
                  std::size_t n) const noexcept;
  void plan_lanes(bool every) const noexcept;
  // The plan that a push of n samples may go on from (see Lanes::pushed_at), if any.
  [[nodiscard]] Lanes* repeatable_lanes(std::size_t n) const noexcept {
    for (Lanes& last : lanes_) {
      if (last.pushed_at == memory_.steps && last.repeatable && last.samples == n && last.least_steps_left > n) return &last;
    }
    return nullptr;
  }
  // A push through the plan the last push went through, which left it repeatable, of as many
  // samples, none of which ends a ramp.
  void push_lanes_again(Lanes& lanes, std::size_t n) const noexcept;
  // What filling in the lanes found out about a push.
  struct Pushed {
    bool any_fixed = false;   // some lane stores a fixed value
    bool through = true;      // no ramp ends within the samples
    bool any_curved = false;  // some ramping run has a curved target
    bool any_moving = false;  // some run still moves after the push
    bool any_resting = false;  // some run comes to rest in it
    std::uint64_t writes = 0;  // stores into the bridge
    std::uint64_t moving_writes = 0;  // the lanes of the runs still moving, times the samples
    std::uint32_t least_steps_left = ~std::uint32_t{0};  // of the lanes still ramping after the push
    bool moving_set = false;  // the runs' `moving` flags were set while filling in
  };
  // Without an overlay, for a plan of one-lane runs: the lanes filled in (nothing when a
  // smoother's target is NaN).
  static std::optional<Pushed> fill_one_lane_runs(Lanes& lanes, std::size_t n) noexcept;
  // The rest of a push once the lanes are filled in: the kernel, the curved targets, the ramps
  // given back to the smoothers, the bridge, and what pushing remembers.
  void finish_lanes(Lanes& lanes, std::size_t n, const Pushed& pushed) const noexcept;
  // The kernel's part of a push: the lanes stepped over n samples (the bridge's cells with them
  // where the plan smooths them, whose coefficient and last step's change come back).
  struct Stepped {
    float coefficient = 0.0f;
    bool changed = false;
  };
  Stepped step_lanes(Lanes& lanes, std::size_t n, bool any_fixed, bool through, bool smooth) const noexcept;
  // What the kernel leaves for the bridge (after the ramps went back to their smoothers).
  void store_lanes(Lanes& lanes, std::size_t n, bool smooth, Stepped stepped, std::uint64_t writes) const noexcept;
  // The smoothers take their ramps back from the lanes.
  static void give_back_ramps(const Lanes& lanes) noexcept {
    const float* const current = lanes.current.data();
    const std::uint32_t* const steps_left = lanes.steps_left.data();
    for (std::size_t k = 0; k < lanes.owner_count; ++k) {
      const std::uint32_t j = lanes.owner_lanes[k];
      lanes.owners[k]->follow_ramp(current[j], steps_left[j]);
    }
  }
  void plan_lanes(bool every, bool fill) const noexcept;
  void push_every_run(TovixParams& params, const SlotOverlay* overlay, std::uint64_t changes) const noexcept;
  void push_moving_runs(const SlotOverlay* overlay) const noexcept;
  template <bool EVERY, bool OVERLAY>
  bool walk(TovixParams* params, const SlotOverlay* overlay) const noexcept;

  std::vector<AutomationRoute> routes_;
  std::shared_ptr<runtime::ControlBridge> bridge_;
  std::vector<Step> steps_;
  mutable std::vector<Run> runs_;
  mutable Memory memory_;
  // Two plans, kept side by side: for pushes that walk the runs that may move, and for pushes
  // that walk every run.
  mutable std::array<Lanes, 2> lanes_;
  // No slot drives two runs (whose walk steps one smoother twice in a sample): the only sets
  // whose samples can be pushed together.
  bool lanes_apart_ = false;
  bool wide_ = false;  // the machine runs the eight-lane kernel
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
// The same for a set's routes into its bridge (nothing without one), skipping what cannot change.
inline void push_automation_routes_per_sample(TovixParams& params, const AutomationRouteSet& set,
                                              const SlotOverlay* overlay) noexcept {
  set.push_sample(params, overlay);
}

// n samples of a set at once: what n calls of the function above do.
inline void push_automation_routes_for_frames(TovixParams& params, const AutomationRouteSet& set,
                                              const SlotOverlay* overlay, std::size_t n) noexcept {
  set.push_frames(params, overlay, n);
}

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
