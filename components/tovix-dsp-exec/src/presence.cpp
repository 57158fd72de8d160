/*
 * Measures the output level of units while a shared flag is on and collects the readings under
 * keys. A tap runs its unit, reduces some output samples to a local peak and flags, and merges
 * them into an atomic cell; levels() later lists the cells by key and decays their peaks. The
 * mutex guards the bus's list and map, while running a tap touches only the flag and the cell, so
 * it takes no lock. A staging bus can be filled aside and then moved in whole by adopt().
 */
#include "tovix/dsp_exec/presence.hpp"

#include "tap_lanes.hpp"
#include "tovix/units/lanes.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "tovix/numeric/rules.hpp"
#include "tovix/numeric/invariant.hpp"

namespace tovix::dsp_exec {

std::size_t PresenceKeyHash::operator()(const PresenceKey& key) const noexcept {
  const std::size_t h = std::hash<std::string>{}(key.node);
  return h ^ (std::hash<std::uint32_t>{}(key.index) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

void PresenceCell::raise_peak(float peak) noexcept {
  // Bit patterns of non-negative floats sort like the floats, so an integer compare suffices: 0.5
  // is 0x3F000000, below 1.0 at 0x3F800000. A negative value has the top bit set and would beat
  // them, so callers pass positive peaks. A failed exchange reloads current, which ends the loop
  // once another thread has stored as much.
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(peak);
  std::uint32_t current = peak_bits.load(std::memory_order_relaxed);
  while (current < bits &&
         !peak_bits.compare_exchange_weak(current, bits, std::memory_order_relaxed)) {
  }
}

std::shared_ptr<PresenceBus> PresenceBus::new_shared() { return std::make_shared<PresenceBus>(); }

void PresenceBus::set_enabled(bool enabled) noexcept {
  enabled_->store(enabled, std::memory_order_relaxed);
}

bool PresenceBus::enabled() const noexcept { return enabled_->load(std::memory_order_relaxed); }

// Taps still holding a dropped cell keep it alive, but levels() no longer lists it, and asking for
// its key again makes a new cell.
void PresenceBus::reset() {
  std::lock_guard lock(mutex_);
  list_.clear();
  map_.clear();
}

std::shared_ptr<PresenceBus> PresenceBus::new_staging() const {
  auto staged = std::make_shared<PresenceBus>();
  // Sharing the flag object, not its value, lets one set_enabled() reach taps built from either
  // bus, before and after adoption.
  staged->enabled_ = enabled_;
  return staged;
}

void PresenceBus::adopt(PresenceBus& staged) {
  // Adopting itself would lock one mutex twice.
  if (&staged == this) return;
  // Declared outside the locked scope, so the replaced entries are destroyed after both mutexes
  // are released.
  decltype(list_) old_list;
  decltype(map_) old_map;
  {
    std::scoped_lock lock(mutex_, staged.mutex_);
    old_list = std::exchange(list_, std::move(staged.list_));
    old_map = std::exchange(map_, std::move(staged.map_));
    staged.list_.clear();
    staged.map_.clear();
  }
}

// The caller holds mutex_. Map and list gain the same entry together: the map finds it, the list
// fixes the order in which levels() reports.
std::shared_ptr<PresenceCell> PresenceBus::ensure_cell_locked(const PresenceKey& key) {
  if (auto it = map_.find(key); it != map_.end()) return it->second;
  auto cell = std::make_shared<PresenceCell>();
  map_.emplace(key, cell);
  list_.emplace_back(key, cell);
  return cell;
}

std::shared_ptr<PresenceCell> PresenceBus::ensure_cell(const PresenceKey& key) {
  std::lock_guard lock(mutex_);
  return ensure_cell_locked(key);
}

void PresenceBus::alias(const PresenceKey& alias_key, const PresenceKey& target) {
  std::lock_guard lock(mutex_);
  auto cell = ensure_cell_locked(target);
  // A key already present keeps its cell, so an alias never redirects it; the target's cell is
  // made either way.
  if (map_.contains(alias_key)) return;
  map_.emplace(alias_key, cell);
  list_.emplace_back(alias_key, std::move(cell));
}

std::vector<PresenceLevel> PresenceBus::levels() {
  std::lock_guard lock(mutex_);
  struct Seen {
    float peak;
    std::uint8_t flags;
  };
  // Aliased keys share a cell. Remembering its first reading gives them the same peak and decays
  // it once per call, not once per key.
  std::unordered_map<const PresenceCell*, Seen> seen;
  std::vector<PresenceLevel> out;
  out.reserve(list_.size());
  for (const auto& [key, cell] : list_) {
    auto it = seen.find(cell.get());
    if (it == seen.end()) {
      const float peak = cell->peak();
      const std::uint8_t flags = cell->flags.load(std::memory_order_relaxed);
      // A separate load and store, not a compare-and-swap: a peak raised in between is
      // overwritten, which only shortens a flash.
      if (peak > 0.0f) {
        cell->peak_bits.store(std::bit_cast<std::uint32_t>(peak * PRESENCE_DECAY),
                              std::memory_order_relaxed);
      }
      it = seen.emplace(cell.get(), Seen{peak, flags}).first;
    }
    out.push_back(PresenceLevel{key.node, key.index, it->second.peak, it->second.flags});
  }
  return out;
}

// The counts are read before unit is moved from, and a null unit counts as 0 so that the check in
// the body is reached.
PresenceTap::PresenceTap(units::UnitBox unit, std::shared_ptr<PresenceCell> cell,
                         std::shared_ptr<std::atomic<bool>> enabled)
    : units::UnitBase<PresenceTap>(unit ? unit->inputs() : 0, unit ? unit->outputs() : 0),
      unit_(std::move(unit)),
      cell_(std::move(cell)),
      enabled_(std::move(enabled)),
      output_count_(outputs()) {
  if (!unit_ || !cell_ || !enabled_) numeric::broken_invariant("presence tap needs a unit, a cell and a flag");
}

// The unit is cloned, but the cell and flag are shared, so both copies raise one peak.
PresenceTap::PresenceTap(const PresenceTap& other)
    : units::UnitBase<PresenceTap>(other),
      unit_(other.unit_->clone()),
      cell_(other.cell_),
      enabled_(other.enabled_),
      output_count_(other.output_count_) {}

namespace {

// Classifies samples into a local peak and flags, then publishes them into the cell.
struct Measure {
  float peak{0};
  std::uint8_t flags{0};

  void inspect(float x) noexcept {
    // NaN fails every ordered comparison, so without this test first it would fall through to the
    // peak.
    if (std::isnan(x)) {
      flags |= PRESENCE_NAN;
    } else if (x >= std::numeric_limits<float>::infinity()) {
      flags |= PRESENCE_POS_INF;
    } else if (x <= -std::numeric_limits<float>::infinity()) {
      flags |= PRESENCE_NEG_INF;
    } else {
      peak = numeric::max(peak, std::fabs(x));
    }
  }

  void publish(PresenceCell& cell) const noexcept {
    if (peak > 0.0f) cell.raise_peak(peak);
    if (flags != 0) cell.flags.fetch_or(flags, std::memory_order_relaxed);
  }
};

// The unit's block, then a few of its first output's samples measured into the cell.
[[gnu::noinline]] void process_measured(units::Unit& unit, PresenceCell& cell,
                                        std::size_t output_count, std::size_t n,
                                        const float* const* input, float* const* output) noexcept {
  unit.process(n, input, output);
  // Without this, n - 1 would wrap at n == 0.
  if (n == 0 || output_count == 0) return;
  const float* out = output[0];
  Measure m;
  // At most four samples, then the last: 0, 16, 32, 48 and 199 for n = 200, or 0 and 9 for n = 10.
  // A peak between them goes unseen.
  for (std::size_t i = 0; i < n && i < 64; i += 16) m.inspect(out[i]);
  m.inspect(out[n - 1]);
  m.publish(cell);
}

}  // namespace

void PresenceTap::tick(const float* input, float* output) noexcept {
  unit_->tick(input, output);
  if (output_count_ == 0 || !enabled_->load(std::memory_order_relaxed)) return;
  Measure m;
  // A single frame is cheap enough to look at across every output, where a block looks only at the
  // first.
  for (std::size_t c = 0; c < output_count_; ++c) m.inspect(output[c]);
  m.publish(*cell_);
}

void PresenceTap::process(std::size_t n, const float* const* input,
                          float* const* output) noexcept {
  // With the bus off the tap is only its unit's call (a tail call, no frame of its own).
  if (enabled_->load(std::memory_order_relaxed)) [[unlikely]] {
    process_measured(*unit_, *cell_, output_count_, n, input, output);
    return;
  }
  unit_->process(n, input, output);
}

namespace {

struct PresenceAccess {
  static const units::Unit& inner(const PresenceTap& tap) { return tap.wrapped(); }
  static units::Unit& inner(PresenceTap& tap) { return tap.wrapped(); }
  static const std::atomic<bool>* flag(PresenceTap& tap) { return &tap.enabled_flag(); }
};

}  // namespace

std::unique_ptr<units::LaneUnit> PresenceTap::lane_form() const {
  return std::make_unique<TapLanes<PresenceTap, PresenceAccess>>(*this);
}

units::UnitBox PresenceInstaller::wrap(std::uint32_t index, units::UnitBox unit) {
  auto cell = bus_->ensure_cell(PresenceKey{node_, index});
  return std::make_unique<PresenceTap>(std::move(unit), std::move(cell), bus_->enabled_flag());
}

// The target need not be wrapped yet: alias() makes its cell, and a later wrap() of that index
// finds it.
void PresenceInstaller::alias_rack(std::uint32_t rack, std::uint32_t target) {
  bus_->alias(PresenceKey{node_, rack}, PresenceKey{node_, target});
}

}  // namespace tovix::dsp_exec
