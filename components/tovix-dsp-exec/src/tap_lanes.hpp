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
  explicit TapLanes(const Tap& tap) : wrapped_(units::lanes_of(Access::inner(tap))), alone_(tap) {
    if (wrapped_->held_inputs() != 0) frames_ = units::HeldFrames(tap.inputs());
  }
  [[nodiscard]] bool accepts(const units::Unit& unit) const override {
    return unit.type_id() == Tap::ID && alone_.accepts(unit) &&
           wrapped_->accepts(Access::inner(static_cast<const Tap&>(unit)));
  }
  void run(std::size_t n, const units::LaneGroup& group, const float* const* in, float* const* out) noexcept override {
    const Kept& k = kept_[group.slot % units::LANE_SLOTS];
    if (stale(k, group) || k.flag->load(std::memory_order_relaxed)) [[unlikely]] {
      run_looked(n, group, in, out, 0, 0);
      return;
    }
    wrapped_->run(n, k.inner, in, out);
  }
  // What the wrapped units' form takes and gives held; while the bus is on, held inputs are filled
  // out for the taps, and every output comes in full.
  [[nodiscard]] std::uint32_t held_inputs() const noexcept override { return wrapped_->held_inputs(); }
  [[nodiscard]] std::uint32_t held_outputs() const noexcept override { return wrapped_->held_outputs(); }
  void run_held(std::size_t n, const units::LaneGroup& group, const float* const* in, float* const* out,
                std::uint32_t held_in, std::uint32_t held_out) noexcept override {
    const Kept& k = kept_[group.slot % units::LANE_SLOTS];
    if (stale(k, group) || k.flag->load(std::memory_order_relaxed)) [[unlikely]] {
      run_looked(n, group, in, out, held_in, held_out);
      return;
    }
    if ((held_in | held_out) != 0) {
      wrapped_->run_held(n, k.inner, in, out, held_in, held_out);
      return;
    }
    wrapped_->run(n, k.inner, in, out);
  }

 private:
  // What a group slot keeps: the wrapped units of its lanes as a group, made for the group of the
  // last look, and lane 0's bus flag, found again when lane 0's tap changes.
  struct Kept {
    units::LaneGroup inner;
    const std::atomic<bool>* flag{nullptr};
  };

  // True when the slot's wrapped units must be looked at again: the group is not the one they
  // were found for. (While they hold and the bus is off, a run is one call on, with no frame of
  // its own.)
  [[nodiscard]] static bool stale(const Kept& k, const units::LaneGroup& group) noexcept {
    return !units::made_for(k.inner, group);
  }

  // The run after a look at the group where it is stale: each lane's tap alone while the bus is
  // on, else the wrapped units' form.
  [[gnu::noinline]] void run_looked(std::size_t n, const units::LaneGroup& group, const float* const* in,
                                    float* const* out, std::uint32_t held_in, std::uint32_t held_out) noexcept {
    Kept& k = kept_[group.slot % units::LANE_SLOTS];
    if (stale(k, group)) {
      if (members_.update(group, [](units::Unit& unit, units::Unit** found) {
            found[0] = &Access::inner(static_cast<Tap&>(unit));
          }) ||
          k.flag == nullptr) {
        k.flag = Access::flag(*static_cast<Tap*>(group.units[0]));
      }
      k.inner = members_.group(group, 0);
    }
    if (k.flag->load(std::memory_order_relaxed)) [[unlikely]] {
      alone_.run(n, group, held_in != 0 ? frames_.full(n, group.width, in, held_in) : in, out);
      return;
    }
    if ((held_in | held_out) != 0) {
      wrapped_->run_held(n, k.inner, in, out, held_in, held_out);
      return;
    }
    wrapped_->run(n, k.inner, in, out);
  }

  units::LaneBox wrapped_;
  units::ScalarLanes alone_;
  units::LaneMembers members_{1};
  Kept kept_[units::LANE_SLOTS] = {};
  units::HeldFrames frames_;  // held inputs in full, for the taps while the bus is on
};

}  // namespace tovix::dsp_exec
