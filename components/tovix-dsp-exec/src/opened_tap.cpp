/*
 * Prepares the lane form of a unit that may sit inside a presence or motion tap. The constructor
 * looks through one tap layer and keeps the inner unit's form, plus a scalar form of the tap
 * itself when there is one; accepts then holds candidates to both.
 */
#include "tovix/dsp_exec/opened_tap.hpp"

#include "tovix/dsp_exec/mod_motion.hpp"
#include "tovix/dsp_exec/presence.hpp"

namespace tovix::dsp_exec {

namespace {

template <class Tap>
units::Unit& tapped(units::Unit& child) {
  return static_cast<Tap&>(child).wrapped();
}
template <class Tap>
const std::atomic<bool>* flag(units::Unit& child) {
  return &static_cast<Tap&>(child).enabled_flag();
}

}  // namespace

const units::Unit& running_of(const units::Unit& child) noexcept {
  // The type id check is what makes the downcast valid.
  if (child.type_id() == PresenceTap::ID) return static_cast<const PresenceTap&>(child).wrapped();
  if (child.type_id() == ModMotionTap::ID) return static_cast<const ModMotionTap&>(child).wrapped();
  return child;
}

OpenedTap::OpenedTap(const units::Unit& child) {
  const units::Unit* runs = &running_of(child);
  if (child.type_id() == PresenceTap::ID) {
    tapped_ = &tapped<PresenceTap>;
    flag_ = &flag<PresenceTap>;
  } else if (child.type_id() == ModMotionTap::ID) {
    tapped_ = &tapped<ModMotionTap>;
    flag_ = &flag<ModMotionTap>;
  }
  // Without a tap, alone_ stays null, and accepts relies on that by returning early.
  if (tapped_ != nullptr) {
    tap_id_ = child.type_id();
    alone_ = std::make_unique<units::ScalarLanes>(child);
  }
  form_ = units::lanes_of(*runs);
  if (alone_ && form_->held_inputs() != 0) frames_ = units::HeldFrames(child.inputs());
}

bool OpenedTap::accepts(const units::Unit& child) const {
  if (tapped_ == nullptr) return form_->accepts(child);
  // The same inner unit under another kind of tap is refused.
  if (child.type_id() != tap_id_ || !alone_->accepts(child)) return false;
  return form_->accepts(running_of(child));
}

}  // namespace tovix::dsp_exec
