/*
 * Turns a control into a network source, a constant when fixed and a cell reader otherwise, and
 * multiplies audio by a control network's output.
 */
#include "tovix/kernels/effect_net.hpp"

#include "tovix/units/basic.hpp"

namespace tovix::kernels {

units::Net control_reader(const Control& control) {
  if (const float* v = fixed_value(control)) return units::Net(units::Constant(*v));
  return units::Net(units::CellReader(std::get<units::SharedCell>(control)));
}

units::Net audio_ctrl(units::Net control) {
  return (units::Net(units::Pass(1)) | std::move(control)) >> units::Net(units::multiply());
}

}  // namespace tovix::kernels
