/*
 * Carries the latest output of wrapped units to a keyed table of cells, read through a snapshot.
 * An installer asks the bus for the cell of its node, index and optional param and hands it, with
 * the bus's enabled flag, to a publisher, which wraps a unit in a tap. The tap runs the unit and,
 * while the flag is on, writes a value clamped to 0..1. The mutex guards the map; taps hold their
 * cell and flag directly, so publishing does no lookup.
 */
#include "tovix/dsp_exec/mod_motion.hpp"

#include "tap_lanes.hpp"
#include "tovix/units/lanes.hpp"

#include <cmath>
#include <utility>

#include "tovix/numeric/rules.hpp"
#include "tovix/numeric/invariant.hpp"

namespace tovix::dsp_exec {

// Orders by node, then index; within an index, keys with a param come before the one without.
bool ModMotionKeyLess::operator()(const ModMotionKey& a, const ModMotionKey& b) const noexcept {
  if (const int c = a.node.compare(b.node); c != 0) return c < 0;
  if (a.index != b.index) return a.index < b.index;
  if (a.param.has_value() != b.param.has_value()) return a.param.has_value();
  // Neither key has a param here, so they are equal; returning also keeps the dereference below
  // valid.
  if (!a.param.has_value()) return false;
  return a.param->compare(*b.param) < 0;
}

std::shared_ptr<ModMotionBus> ModMotionBus::new_shared() { return std::make_shared<ModMotionBus>(); }

void ModMotionBus::set_enabled(bool enabled) noexcept {
  enabled_->store(enabled, std::memory_order_relaxed);
}

bool ModMotionBus::enabled() const noexcept { return enabled_->load(std::memory_order_relaxed); }

void ModMotionBus::reset() {
  std::lock_guard lock(mutex_);
  cells_.clear();
}

std::shared_ptr<ModMotionBus> ModMotionBus::new_staging() const {
  auto staged = std::make_shared<ModMotionBus>();
  // Shares the flag itself, so taps built against the staged bus keep following this bus's switch
  // after adopt.
  staged->enabled_ = enabled_;
  return staged;
}

void ModMotionBus::adopt(ModMotionBus& staged) {
  // Locking the same mutex twice below would be undefined.
  if (&staged == this) return;
  // Declared outside the locked scope so the replaced cells are released after both mutexes are.
  decltype(cells_) old_cells;
  {
    std::scoped_lock lock(mutex_, staged.mutex_);
    old_cells = std::exchange(cells_, std::move(staged.cells_));
    staged.cells_.clear();
  }
}

// Repeated calls with one key return the same cell, so their taps overwrite each other's value.
std::shared_ptr<ModMotionCell> ModMotionBus::ensure_cell(const ModMotionKey& key) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = cells_.try_emplace(key, nullptr);
  if (inserted) it->second = std::make_shared<ModMotionCell>();
  return it->second;
}

std::vector<std::pair<ModMotionKey, float>> ModMotionBus::snapshot() {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<ModMotionKey, float>> out;
  for (const auto& [key, cell] : cells_) {
    const float v = cell->value();
    // Cells holding a non-finite value are left out.
    if (std::isfinite(v)) out.emplace_back(key, v);
  }
  return out;
}

ModMotionTap::ModMotionTap(units::UnitBox unit, std::shared_ptr<ModMotionCell> cell,
                           std::shared_ptr<std::atomic<bool>> enabled,
                           std::optional<MotionRange> range)
    : units::UnitBase<ModMotionTap>(unit ? unit->inputs() : 0, unit ? unit->outputs() : 0),
      unit_(std::move(unit)),
      cell_(std::move(cell)),
      enabled_(std::move(enabled)),
      range_(range) {
  // The base is initialised before the unit is moved from, and its null checks let an empty unit
  // get as far as this test.
  if (!unit_ || !cell_ || !enabled_) numeric::broken_invariant("motion tap needs a unit, a cell and a flag");
}

// Clones the unit but shares cell and flag, so a copy publishes to the same place.
ModMotionTap::ModMotionTap(const ModMotionTap& other)
    : units::UnitBase<ModMotionTap>(other),
      unit_(other.unit_->clone()),
      cell_(other.cell_),
      enabled_(other.enabled_),
      range_(other.range_),
      countdown_(other.countdown_) {}

void ModMotionTap::publish(float u) noexcept {
  if (range_) u = (u - range_->lo) * range_->inv_span;
  // Tested before the clamp, so an infinite value is dropped, not published as 0 or 1.
  if (!enabled_->load(std::memory_order_relaxed) || !std::isfinite(u)) return;
  cell_->publish(numeric::clamp(u, 0.0f, 1.0f));
}

void ModMotionTap::tick(const float* input, float* output) noexcept {
  unit_->tick(input, output);
  if (countdown_ > 0) {
    --countdown_;
    return;
  }
  // The next TICK_INTERVAL ticks only count down: with 3, ticks 0, 4 and 8 publish.
  countdown_ = TICK_INTERVAL;
  if (outputs() > 0) publish(output[0]);
}

void ModMotionTap::process(std::size_t n, const float* const* input,
                           float* const* output) noexcept {
  // With the bus off the tap is only its unit's call (a tail call, no frame of its own).
  if (enabled_->load(std::memory_order_relaxed)) [[unlikely]] {
    process_published(n, input, output);
    return;
  }
  unit_->process(n, input, output);
}

void ModMotionTap::process_published(std::size_t n, const float* const* input,
                                     float* const* output) noexcept {
  unit_->process(n, input, output);
  // An empty block has no last sample; n - 1 would wrap.
  if (n == 0 || outputs() == 0) return;
  publish(output[0][n - 1]);
}

struct ModMotionAccess {
  static const units::Unit& inner(const ModMotionTap& tap) { return *tap.unit_; }
  static units::Unit& inner(ModMotionTap& tap) { return *tap.unit_; }
  static const std::atomic<bool>* flag(ModMotionTap& tap) { return tap.enabled_.get(); }
};

std::unique_ptr<units::LaneUnit> ModMotionTap::lane_form() const {
  return std::make_unique<TapLanes<ModMotionTap, ModMotionAccess>>(*this);
}

units::UnitBox ModMotionPublisher::tap(units::UnitBox unit) const {
  return std::make_unique<ModMotionTap>(std::move(unit), cell_, enabled_, std::nullopt);
}

// Needs lo < hi, since the span is inverted here once. For 200 to 1000 the factor is 0.00125, so
// 600 publishes as 0.5.
units::UnitBox ModMotionPublisher::tap_range(units::UnitBox unit, float lo, float hi) const {
  return std::make_unique<ModMotionTap>(std::move(unit), cell_, enabled_,
                                        MotionRange{lo, 1.0f / (hi - lo)});
}

ModMotionPublisher ModMotionInstaller::publisher(std::uint32_t index, const std::string& param) const {
  return ModMotionPublisher(bus_->ensure_cell(ModMotionKey{node_, index, param}),
                            bus_->enabled_flag());
}

ModMotionPublisher ModMotionInstaller::playhead_publisher(std::uint32_t index) const {
  return ModMotionPublisher(bus_->ensure_cell(ModMotionKey{node_, index, std::nullopt}),
                            bus_->enabled_flag());
}

units::UnitBox ModMotionInstaller::wrap_param(std::uint32_t index, const std::string& param,
                                              units::UnitBox unit, float lo, float hi) const {
  // An empty range returns the unit bare, before any cell is created for the key.
  if (lo >= hi) return unit;
  return publisher(index, param).tap_range(std::move(unit), lo, hi);
}

}  // namespace tovix::dsp_exec
