// State a lane form keeps for its units between runs.
//
// While the same units run in the same lanes of a group slot run after run (the group's stamp
// holds), a lane form may keep their state in arrays of its own, side by side, instead of reading
// it from every unit at the start of each run and writing it back at the end. A unit whose state
// is kept that way carries a LaneHold naming its keeper. Before anything reads or changes such a
// unit (its own processing, a reset, a rate change, a getter, a copy, its end) the unit settles
// the hold: the keeper writes back the state of every unit it keeps in that slot and lets them
// go, so the unit is exactly as its own processing would have left it. The next run of the slot
// reads the units afresh.
//
// Threads: a hold is taken, used and settled on the thread that runs the units (the audio
// thread); settling writes a few fields and allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tovix/units/lanes.hpp"

namespace tovix::units {

class LaneKeeper {
 public:
  // Writes the state of every unit kept in `slot` back into the unit and lets them all go.
  virtual void give_back(std::size_t slot) noexcept = 0;

 protected:
  LaneKeeper() = default;
  LaneKeeper(const LaneKeeper&) = default;
  LaneKeeper& operator=(const LaneKeeper&) = default;
  ~LaneKeeper() = default;
};

// The keeper of one unit's state, if any. A unit declares it before its state, so that copying a
// kept unit first brings the original up to date (the copy starts free); the unit's own
// destructor settles it.
class LaneHold {
 public:
  LaneHold() noexcept = default;
  LaneHold(const LaneHold& other) noexcept { other.settle(); }
  LaneHold& operator=(const LaneHold& other) noexcept {
    other.settle();
    settle();
    return *this;
  }
  ~LaneHold() = default;

  // Brings the unit up to date when a keeper holds its state.
  void settle() const noexcept {
    if (keeper_ != nullptr) [[unlikely]] keeper_->give_back(slot_);
  }
  [[nodiscard]] bool held() const noexcept { return keeper_ != nullptr; }
  // For keepers: the unit's state is now kept in `slot` of `keeper`, or no longer.
  void take(LaneKeeper* keeper, std::size_t slot) noexcept {
    keeper_ = keeper;
    slot_ = slot;
  }
  void release() noexcept { keeper_ = nullptr; }

 private:
  LaneKeeper* keeper_{nullptr};
  std::size_t slot_{0};
};

// The units one slot of a keeper holds (`Hold` names their holds): the live lanes of the group it
// took them from, and that group's stamp.
template <class U, LaneHold U::*Hold>
class KeptUnits {
 public:
  // True when `group` is the group these units were taken from and its stamp still holds.
  [[nodiscard]] bool holds(const LaneGroup& group) const noexcept { return seen_.holds(group); }
  [[nodiscard]] std::size_t count() const noexcept { return seen_.count; }
  [[nodiscard]] U& unit(std::size_t lane) const noexcept { return *units_[lane]; }

  // Takes the live lanes' units for `keeper` (each unit's own hold settled first), `read(lane,
  // unit)` copying each one's state; `units(lane)` is lane's unit. Give back first.
  template <class Units, class Read>
  void take(LaneKeeper* keeper, const LaneGroup& group, Units&& units, Read&& read) noexcept {
    for (std::size_t l = 0; l < group.count; ++l) {
      U& u = units(l);
      (u.*Hold).settle();
      read(l, u);
      units_[l] = &u;
      (u.*Hold).take(keeper, group.slot % LANE_SLOTS);
    }
    seen_.see(group);
  }
  // Lets every unit go, `write(lane, unit)` putting its state back first.
  template <class Write>
  void give_back(Write&& write) noexcept {
    for (std::size_t l = 0; l < seen_.count; ++l) {
      write(l, *units_[l]);
      ((*units_[l]).*Hold).release();
    }
    seen_.forget();
  }

 private:
  U* units_[MAX_LANES] = {};
  LaneGroupSeen seen_;
};

}  // namespace tovix::units
