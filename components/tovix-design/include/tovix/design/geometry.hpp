// Points, sizes and rectangles in GUI points. Screen coordinates grow to the right (x) and
// downward (y).
#pragma once

#include <cmath>
#include <cstdint>

#include "tovix/numeric/rules.hpp"

namespace tovix::design {

// Gives positions, sizes and boxes as small value types whose operations return new values and
// change nothing in place. Rect stores only its two corners and works out width, height and centre
// from them on each call. No operation reorders or checks the corners, so a box can come out
// inverted, with a negative width or height, and is_positive is the test for that. anchor_rect
// turns an anchor point and a per-axis alignment into such a box.
struct Vec2 {
  float x{0};
  float y{0};

  friend constexpr Vec2 operator+(Vec2 a, Vec2 b) noexcept { return {a.x + b.x, a.y + b.y}; }
  friend constexpr Vec2 operator-(Vec2 a, Vec2 b) noexcept { return {a.x - b.x, a.y - b.y}; }
  friend constexpr Vec2 operator*(Vec2 a, float f) noexcept { return {a.x * f, a.y * f}; }
  friend constexpr bool operator==(Vec2, Vec2) = default;
  [[nodiscard]] float length_sq() const noexcept { return x * x + y * y; }
  [[nodiscard]] bool is_finite() const noexcept { return std::isfinite(x) && std::isfinite(y); }
};

// A rectangle from its left-top corner `min` to its right-bottom corner `max`.
struct Rect {
  Vec2 min;
  Vec2 max;

  [[nodiscard]] static constexpr Rect from_min_size(Vec2 min, Vec2 size) noexcept {
    return {min, min + size};
  }
  [[nodiscard]] static constexpr Rect from_center_size(Vec2 c, Vec2 size) noexcept {
    return {{c.x - size.x * 0.5f, c.y - size.y * 0.5f}, {c.x + size.x * 0.5f, c.y + size.y * 0.5f}};
  }
  [[nodiscard]] constexpr float left() const noexcept { return min.x; }
  [[nodiscard]] constexpr float top() const noexcept { return min.y; }
  [[nodiscard]] constexpr float right() const noexcept { return max.x; }
  [[nodiscard]] constexpr float bottom() const noexcept { return max.y; }
  [[nodiscard]] constexpr float width() const noexcept { return max.x - min.x; }
  [[nodiscard]] constexpr float height() const noexcept { return max.y - min.y; }
  [[nodiscard]] constexpr Vec2 size() const noexcept { return {width(), height()}; }
  [[nodiscard]] constexpr Vec2 center() const noexcept {
    return {(min.x + max.x) / 2.0f, (min.y + max.y) / 2.0f};
  }
  [[nodiscard]] constexpr float mid_y() const noexcept { return (min.y + max.y) / 2.0f; }
  // Each side moves by `d`, so the width and height fall by 2 * d; a negative `d` grows the box.
  // Nothing clamps it: a box from 0 to 10 shrunk by 6 runs from 6 to 4.
  [[nodiscard]] constexpr Rect shrink(float d) const noexcept {
    return {{min.x + d, min.y + d}, {max.x - d, max.y - d}};
  }
  [[nodiscard]] constexpr Rect translate(Vec2 d) const noexcept { return {min + d, max + d}; }
  // All four edges count as inside, so a point on the shared edge of two adjacent boxes is in
  // both.
  [[nodiscard]] constexpr bool contains(Vec2 p) const noexcept {
    return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y;
  }
  // Positive area in common (touching edges do not count).
  [[nodiscard]] constexpr bool intersects(const Rect& o) const noexcept {
    return min.x < o.max.x && o.min.x < max.x && min.y < o.max.y && o.min.y < max.y;
  }
  // Boxes that lie apart give an inverted result: 0 to 4 with 6 to 10 gives 6 to 4, a width of -2.
  // Check is_positive before using the size.
  [[nodiscard]] Rect intersect(const Rect& o) const noexcept {
    return {{numeric::max(min.x, o.min.x), numeric::max(min.y, o.min.y)},
            {numeric::min(max.x, o.max.x), numeric::min(max.y, o.max.y)}};
  }
  // The smallest box around both, including any gap between them. A default Rect still counts as
  // the point (0, 0) and pulls the result out to it.
  [[nodiscard]] Rect union_with(const Rect& o) const noexcept {
    return {{numeric::min(min.x, o.min.x), numeric::min(min.y, o.min.y)},
            {numeric::max(max.x, o.max.x), numeric::max(max.y, o.max.y)}};
  }
  [[nodiscard]] bool is_positive() const noexcept { return min.x < max.x && min.y < max.y; }
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// Where a box sits relative to an anchor point, per axis.
enum class Align : std::uint8_t { Start, Center, End };

struct Align2 {
  Align x{Align::Start};
  Align y{Align::Start};
};

inline constexpr Align2 LEFT_TOP{Align::Start, Align::Start};
inline constexpr Align2 CENTER_CENTER{Align::Center, Align::Center};
inline constexpr Align2 LEFT_CENTER{Align::Start, Align::Center};
inline constexpr Align2 RIGHT_CENTER{Align::End, Align::Center};

// The box of `size` placed so that its corner, edge midpoint or centre named by `align` sits on
// `anchor`.
[[nodiscard]] constexpr Rect anchor_rect(Vec2 anchor, Vec2 size, Align2 align) noexcept {
  // The distance from the box's low edge to the point that sits on the anchor. With anchor 100 and
  // extent 40, the box starts at 100 for Start, 80 for Center and 60 for End.
  const auto offset = [](Align a, float extent) {
    return a == Align::Start ? 0.0f : (a == Align::Center ? extent * 0.5f : extent);
  };
  const Vec2 min{anchor.x - offset(align.x, size.x), anchor.y - offset(align.y, size.y)};
  return Rect::from_min_size(min, size);
}

}  // namespace tovix::design
