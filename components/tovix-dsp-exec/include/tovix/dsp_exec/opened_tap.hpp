// A child of a composite lane form with its presence or motion tap opened. The composite keeps
// two member rows for the child: the child as it stands, and the unit that runs while the tap's
// bus is off (the tapped unit, or the child itself when it has no tap). While the bus is off the
// tapped unit's lane form runs straight from the composite's own loop, with no lane form of the
// tap between; while it is on, each lane's tap runs on its own, as alone. Lane 0's bus flag is
// kept per group slot and found again when lane 0's child changes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "tovix/units/lanes.hpp"

namespace tovix::dsp_exec {

// The unit that runs of `child` while its tap's bus is off: the tapped unit of a presence or
// motion tap, or the child itself.
[[nodiscard]] const units::Unit& running_of(const units::Unit& child) noexcept;

class OpenedTap {
 public:
  // Control thread.
  explicit OpenedTap(const units::Unit& child);

  // True when `child` runs as a lane of this form.
  [[nodiscard]] bool accepts(const units::Unit& child) const;

  // The unit that runs for lane `lane` of group slot `slot` (modulo units::LANE_SLOTS) while the
  // bus is off; from lane 0, also the slot's bus flag.
  units::Unit* find(units::Unit& child, std::size_t lane, std::size_t slot) noexcept {
    if (tapped_ == nullptr) return &child;
    if (lane == 0) flags_[slot] = flag_(child);
    return &tapped_(child);
  }

  // Whether the child has a tap, and the bus flag `find` last gave slot `slot`: while it is off,
  // every run below is `form()`'s run over the running group.
  [[nodiscard]] bool has_tap() const noexcept { return alone_ != nullptr; }
  [[nodiscard]] const std::atomic<bool>* bus_flag(std::size_t slot) const noexcept {
    return flags_[slot % units::LANE_SLOTS];
  }
  [[nodiscard]] units::LaneUnit& form() const noexcept { return *form_; }

  // `children` holds each lane's child, `running` what `find` gave for it.
  void run(std::size_t n, const units::LaneGroup& children, const units::LaneGroup& running, const float* const* in,
           float* const* out) noexcept {
    if (alone_ && flags_[children.slot % units::LANE_SLOTS]->load(std::memory_order_relaxed)) [[unlikely]] {
      alone_->run(n, children, in, out);
      return;
    }
    form_->run(n, running, in, out);
  }

  // run_plus_zero of the child's form while the bus is off (false, nothing run, while it is on).
  bool run_plus_zero(std::size_t n, const units::LaneGroup& children, const units::LaneGroup& running,
                     const float* const* in, float* plus_zero) noexcept {
    if (alone_ && flags_[children.slot % units::LANE_SLOTS]->load(std::memory_order_relaxed)) [[unlikely]]
      return false;
    return form_->run_plus_zero(n, running, in, plus_zero);
  }

  // run_affine_clamp of the child's form while the bus is off; while it is on, the taps' run and then
  // the clamp.
  void run_affine_clamp(std::size_t n, const units::LaneGroup& children, const units::LaneGroup& running,
                        const float* const* in, float* const* out, const units::LaneAffine& affine) noexcept {
    if (alone_ && flags_[children.slot % units::LANE_SLOTS]->load(std::memory_order_relaxed)) [[unlikely]] {
      alone_->run_affine_clamp(n, children, in, out, affine);
      return;
    }
    form_->run_affine_clamp(n, running, in, out, affine);
  }

  // Held channels as units::LaneUnit has them: what the child's form takes and gives held. While
  // the bus is on, held inputs are filled out for the taps, and every output comes in full.
  [[nodiscard]] std::uint32_t held_inputs() const noexcept { return form_->held_inputs(); }
  [[nodiscard]] std::uint32_t held_outputs() const noexcept { return form_->held_outputs(); }
  void run_held(std::size_t n, const units::LaneGroup& children, const units::LaneGroup& running,
                const float* const* in, float* const* out, std::uint32_t held_in, std::uint32_t held_out) noexcept {
    if (alone_ && flags_[children.slot % units::LANE_SLOTS]->load(std::memory_order_relaxed)) [[unlikely]] {
      alone_->run(n, children, held_in != 0 ? frames_.full(n, children.width, in, held_in) : in, out);
      return;
    }
    form_->run_held(n, running, in, out, held_in, held_out);
  }

 private:
  units::LaneBox form_;   // the lane form of what runs while the bus is off
  units::LaneBox alone_;  // each lane's tap on its own; null without a tap
  units::Unit& (*tapped_)(units::Unit&) = nullptr;
  const std::atomic<bool>* (*flag_)(units::Unit&) = nullptr;
  std::uint64_t tap_id_ = 0;
  const std::atomic<bool>* flags_[units::LANE_SLOTS] = {};
  // Full frames of held inputs while the bus is on: a channel per input the form takes held.
  units::HeldFrames frames_;
};

}  // namespace tovix::dsp_exec
