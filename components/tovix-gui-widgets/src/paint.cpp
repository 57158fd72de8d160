#include "tovix/gui_widgets/paint.hpp"

#include <cmath>
#include <numbers>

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

}  // namespace tovix::gui_widgets
