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

// The steps k of a row of marks at start + step·k (k from `first` to `last`) that fall within
// [lo, hi]: the marks a painter clipped to that span can show. Empty (first > last) when none do or
// when a bound is not a number; the range is never wider than the span holds steps, so painting a
// grid or a dash pattern costs what is in view, however large the area or far away its origin.
struct StepRange {
  std::int64_t first{1};
  std::int64_t last{0};
  [[nodiscard]] bool empty() const noexcept { return first > last; }
};
[[nodiscard]] StepRange visible_steps(float start, float step, float lo, float hi, std::int64_t first,
                                      std::int64_t last) noexcept;

}  // namespace tovix::gui_widgets
