#include "tovix/gui_widgets/paint.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tovix/numeric/rules.hpp"

namespace tovix::gui_widgets {

using design::Vec2;

Vec2 polar(Vec2 center, float radius, float deg) noexcept {
  const float rad = deg * (std::numbers::pi_v<float> / 180.0f);
  return {center.x + radius * std::cos(rad), center.y + radius * std::sin(rad)};
}

std::vector<Vec2> arc_points(Vec2 center, float radius, float start_deg, float end_deg,
                             std::uint32_t segments) {
  const std::uint32_t n = segments == 0 ? 1 : segments;
  std::vector<Vec2> pts;
  pts.reserve(n + 1);
  for (std::uint32_t i = 0; i <= n; ++i) {
    const float t = start_deg + (end_deg - start_deg) * static_cast<float>(i) / static_cast<float>(n);
    pts.push_back(polar(center, radius, t));
  }
  return pts;
}

StepRange visible_steps(float start, float step, float lo, float hi, std::int64_t first,
                        std::int64_t last) noexcept {
  namespace n = tovix::numeric;
  if (!(step > 0.0f) || !std::isfinite(step) || !std::isfinite(start) || std::isnan(lo) || std::isnan(hi)) return {};
  // In double, so that the step indices of far-away marks stay exact enough to bound the range.
  const double from = std::ceil((static_cast<double>(lo) - start) / step);
  const double to = std::floor((static_cast<double>(hi) - start) / step);
  // Past 2^53 steps a mark's index is no longer exact, nor its position at float precision: such
  // marks are not drawn, and the range stays far from the integer limits a caller's loop runs to.
  constexpr double EXACT = 9007199254740992.0;
  if (!(from <= EXACT && to >= -EXACT)) return {};
  return {std::max(first, static_cast<std::int64_t>(n::max(from, -EXACT))),
          std::min(last, static_cast<std::int64_t>(n::min(to, EXACT)))};
}

}  // namespace tovix::gui_widgets
