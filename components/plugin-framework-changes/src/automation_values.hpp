// What a route stores and when its value is flush-proof: shared by the per-sample walk and the
// push of several samples at once, which must agree bit for bit.
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "tovix/spec/spec.hpp"

namespace tovix::plugin_framework_changes::detail {

// The value a route stores for the slot value `value` (already inside 0..1), before its
// conversion to f32. A linear target maps as map_normalized does, without its dispatch over the
// curves; `curved` is the target when it is not linear.
inline double mapped_value(const spec::ParamTarget* curved, double min, double max, double value) noexcept {
  return curved == nullptr ? value * (max - min) + min : curved->map_normalized(value);
}
inline double mapped_value(const spec::ParamTarget& t, double value) noexcept {
  return mapped_value(t.curve.is_linear() ? nullptr : &t, t.min, t.max, value);
}

// Read from the bits, so that no denormals-are-zero mode can hide one.
inline bool subnormal(float x) noexcept {
  const std::uint32_t magnitude = std::bit_cast<std::uint32_t>(x) & 0x7fff'ffffu;
  return magnitude != 0 && magnitude < 0x0080'0000u;
}
inline bool subnormal(double x) noexcept {
  const std::uint64_t magnitude = std::bit_cast<std::uint64_t>(x) & 0x7fff'ffff'ffff'ffffu;
  return magnitude != 0 && magnitude < 0x0010'0000'0000'0000u;
}

// A stored value that no flush-to-zero mode changes: exactly zero, or at least the smallest
// normal f32 before rounding (a NaN or infinity as well). A subnormal f64 fails both tests in
// every mode.
inline bool flush_proof(double mapped) noexcept {
  return (std::bit_cast<std::uint64_t>(mapped) & 0x7fff'ffff'ffff'ffffu) == 0 ||
         !(std::fabs(mapped) < static_cast<double>(FLT_MIN));
}

}  // namespace tovix::plugin_framework_changes::detail
