// Drawing onto the current layer of a frame, clipped to a rectangle. Every shape is handed to the
// GUI library's draw list (its colour converted to straight alpha there) and, while the context
// records, appended to the frame record with its premultiplied colour. Shapes that would draw
// nothing (a transparent colour, a zero-width stroke), that hold a non-finite coordinate or that
// are circles too large to draw (a radius past 1e7 points) are left out.
#pragma once

#include <span>
#include <string_view>

#include "tovix/design/color.hpp"
#include "tovix/design/fonts.hpp"
#include "tovix/design/geometry.hpp"

struct ImDrawList;

namespace tovix::design {

class Context;

class Painter {
 public:
  Painter(Context& ctx, ImDrawList* list, Rect clip) noexcept : ctx_(&ctx), list_(list), clip_(clip) {}

  [[nodiscard]] Rect clip_rect() const noexcept { return clip_; }
  // The fonts text is laid out with.
  [[nodiscard]] const Fonts& fonts() const noexcept;
  // The same layer clipped further to `rect`.
  [[nodiscard]] Painter with_clip_rect(Rect rect) const noexcept {
    return Painter(*ctx_, list_, clip_.intersect(rect));
  }

  // Corner radii are rounded to whole numbers and clamped to 0..255.
  void rect_filled(Rect rect, float radius, Color32 fill) const;
  void rect_stroke(Rect rect, float radius, Stroke stroke) const;  // stroke inside the rectangle
  void circle_filled(Vec2 center, float radius, Color32 fill) const;
  void circle_stroke(Vec2 center, float radius, Stroke stroke) const;
  void line_segment(Vec2 a, Vec2 b, Stroke stroke) const;
  void polyline(std::span<const Vec2> points, Stroke stroke) const;  // open
  void convex_polygon(std::span<const Vec2> points, Color32 fill) const;
  // One line of text placed by `align` relative to `anchor`; returns its rectangle.
  Rect text(Vec2 anchor, Align2 align, std::string_view text, FontId font, Color32 color) const;
  // Text with its top-left at `top_left`, wrapped at `wrap_width` when positive.
  Rect text_block(Vec2 top_left, std::string_view text, FontId font, float wrap_width,
                  Color32 color) const;

 private:
  Context* ctx_;
  ImDrawList* list_;
  Rect clip_;
};

}  // namespace tovix::design
