// Shared drawing helpers of the widgets.
#pragma once

#include <cstdint>
#include <vector>

#include "tovix/design/geometry.hpp"

namespace tovix::gui_widgets {

// segments + 1 points on the circle around `center`, from `start_deg` to `end_deg` (screen
// degrees: 0° right, 90° down). A segment count of 0 counts as 1.
[[nodiscard]] std::vector<design::Vec2> arc_points(design::Vec2 center, float radius, float start_deg,
                                                   float end_deg, std::uint32_t segments);

// The point at `radius` from `center` in the direction of `deg` screen degrees.
[[nodiscard]] design::Vec2 polar(design::Vec2 center, float radius, float deg) noexcept;

}  // namespace tovix::gui_widgets
