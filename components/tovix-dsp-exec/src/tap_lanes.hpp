// Lanes of a tap around one unit (a presence meter, a motion publisher): while the tap's bus is
// off, the wrapped units' lane form; while it is on, each lane's tap on its own. Access says how
// to reach a tap's unit and its bus flag.
#pragma once

#include <atomic>

#include "tovix/units/lanes.hpp"

namespace tovix::dsp_exec {

template <class Tap, class Access>
class TapLanes final : public units::LaneUnit {
 public:
  explicit TapLanes(const Tap& tap) : wrapped_(units::lanes_of(Access::inner(tap))), alone_(tap) {}
  [[nodiscard]] bool accepts(const units::Unit& unit) const override {
    return unit.type_id() == Tap::ID && alone_.accepts(unit) &&
           wrapped_->accepts(Access::inner(static_cast<const Tap&>(unit)));
  }
  void run(std::size_t n, const units::LaneGroup& group, const float* const* in, float* const* out) noexcept override {
    // Lane 0's bus flag, found again when lane 0's tap changes.
    const std::size_t slot = group.slot % units::LANE_SLOTS;
    if (members_.update(group, [](units::Unit& unit, units::Unit** found) {
          found[0] = &Access::inner(static_cast<Tap&>(unit));
        })) {
      flags_[slot] = Access::flag(*static_cast<Tap*>(group.units[0]));
    }
    if (flags_[slot]->load(std::memory_order_relaxed)) [[unlikely]] {
      alone_.run(n, group, in, out);
      return;
    }
    wrapped_->run(n, members_.group(group, 0), in, out);
  }

 private:
  units::LaneBox wrapped_;
  units::ScalarLanes alone_;
  units::LaneMembers members_{1};
  const std::atomic<bool>* flags_[units::LANE_SLOTS] = {};
};

}  // namespace tovix::dsp_exec
