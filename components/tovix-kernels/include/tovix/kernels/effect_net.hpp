// What the effect networks share: a control value (a fixed number or a shared cell written by
// control threads) with its reader network, and `audio_ctrl`, which scales audio by a control
// signal.
#pragma once

#include <variant>

#include "tovix/units/cell.hpp"
#include "tovix/units/net.hpp"

namespace tovix::kernels {

// A control value: fixed, or read from a shared cell while the unit runs.
using Control = std::variant<float, units::SharedCell>;

// The fixed value of a control, or null for a cell.
[[nodiscard]] inline const float* fixed_value(const Control& c) noexcept {
  return std::get_if<float>(&c);
}

// No input, one output: the control's value (a constant, or the cell's value once per block,
// every sample when ticked). Each call makes an independent reader of the same value.
[[nodiscard]] units::Net control_reader(const Control& control);

// (pass | control) >> multiply: one audio input plus the control's own inputs, one output equal
// to input x control.
[[nodiscard]] units::Net audio_ctrl(units::Net control);

}  // namespace tovix::kernels
