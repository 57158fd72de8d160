// Drawn curves: `CurvePoint` breakpoints and `eval_curve`, which turns a list of them into a
// transfer function. Used by the `curve_shape` shaper (once per audio sample), by drawn
// wavetable content, by the stage curves of control targets and by the faceplate's curve editor.
//
// JSON of a point: {"x": 0.25, "y": 1.0, "tension": 0.0} (tension optional, default 0; other keys
// skipped), or the array [x, y] / [x, y, tension]. Always written as the object with all three
// keys. A list of points is a JSON array of points. Schema name "CurvePoint".
#pragma once

#include <span>

#include "tovix/json/fwd.hpp"

namespace tovix::dsp_ir {

// One breakpoint: at input `x` the curve outputs `y`; `tension` bends the segment from this
// point to the next (0 straight, positive rises fast then slow, negative slow then fast). Nothing
// sorts points, checks that `x` ascends or bounds `tension`.
struct CurvePoint {
  double x{0.0};
  double y{0.0};
  double tension{0.0};

  // Compared as numbers: 0 equals -0, NaN equals nothing (so a list holding NaN is not equal
  // even to itself).
  friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

// Segments whose |tension| is below this stay straight.
inline constexpr double MIN_TENSION = 1e-6;
// Segments narrower than this return their right point's y.
inline constexpr double MIN_SEGMENT_WIDTH = 1e-12;
// The bend exponent is exp(TENSION_EXPONENT_SCALE * tension).
inline constexpr double TENSION_EXPONENT_SCALE = -2.3;

// The curve's value at `x`. An empty list is the identity; one point gives its y everywhere; at
// or beyond either end the end point's y. Otherwise the first segment (in list order) that
// encloses x decides; when none does (points out of order, NaN x) the last point's y. Never
// allocates, never fails.
[[nodiscard]] double eval_curve(std::span<const CurvePoint> points, double x) noexcept;

}  // namespace tovix::dsp_ir

namespace tovix::json {
template <>
struct Describe<dsp_ir::CurvePoint> {
  static const Descriptor<dsp_ir::CurvePoint>& get();
};
}  // namespace tovix::json
