/*
 * Evaluates a breakpoint curve at one input and describes its points for JSON. An empty list
 * passes the input through, inputs beyond either end hold that end's y, and between the ends the
 * first segment containing x is interpolated.
 */
#include "tovix/dsp_ir/curve.hpp"

#include <cmath>

#include "tovix/json/json.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::dsp_ir {

double eval_curve(std::span<const CurvePoint> points, double x) noexcept {
  const std::size_t len = points.size();
  if (len == 0) return x;
  if (len == 1) return points[0].y;
  if (x <= points[0].x) return points[0].y;
  if (x >= points[len - 1].x) return points[len - 1].y;
  for (std::size_t i = 0; i + 1 < len; ++i) {
    const CurvePoint& a = points[i];
    const CurvePoint& b = points[i + 1];
    // NaN fails each comparison, so it skips the segments and gets the last point's y.
    if (!(a.x <= x && x <= b.x)) continue;
    const double width = b.x - a.x;
    // Avoids dividing by almost zero. At a shared x the earlier segment matches first: (0,0),
    // (0.5,0.2), (0.5,0.8), (1,1) give 0.2 at 0.5.
    if (std::fabs(width) < MIN_SEGMENT_WIDTH) return b.y;
    double t = (x - a.x) / width;
    if (std::fabs(a.tension) >= MIN_TENSION) {
      // The exponent is positive, so t keeps 0 and 1 fixed and the bent segment still meets both
      // points.
      t = std::pow(numeric::clamp(t, 0.0, 1.0), std::exp(TENSION_EXPONENT_SCALE * a.tension));
    }
    return a.y + (b.y - a.y) * t;
  }
  return points[len - 1].y;
}

}  // namespace tovix::dsp_ir

const tovix::json::Descriptor<tovix::dsp_ir::CurvePoint>& tovix::json::Describe<tovix::dsp_ir::CurvePoint>::get() {
  using tovix::dsp_ir::CurvePoint;
  static const auto d =
      json::Record<CurvePoint>(
          "CurvePoint",
          {
              json::field("x", &CurvePoint::x),
              json::field("y", &CurvePoint::y),
              json::field("tension", &CurvePoint::tension)
                  .or_default(0.0)
                  .doc("Curvature of the outgoing segment: 0 = linear, positive bows the curve up "
                       "(fast-then-slow), negative bows it down. Range ~[-1, 1].")
                  .schema_members(json::Json{{"minimum", -1.0}, {"maximum", 1.0}}),
          })
          .doc("One breakpoint: at input `x` the curve outputs `y`. Points should be sorted ascending by "
               "`x`. `tension` bends the segment *from this point to the next* (0 = straight line); it's "
               "ignored on the last point.");
  return d;
}
