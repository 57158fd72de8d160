/*
 * Draws shapes and text into an ImGui draw list and, when the context is recording, keeps a copy
 * of them. The drawing methods share one path: drop what is invisible or not finite, record the
 * shape with its clip rectangle, push that clip, then call the library with a straight-alpha
 * colour. Since the checks come first, the record holds only shapes that are also passed on to the
 * library. Text is measured through the context's Fonts before it is drawn.
 */
#include "tovix/design/painter.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <vector>

#include "tovix/design/context.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::design {

namespace {

ImVec2 im(Vec2 v) noexcept { return ImVec2(v.x, v.y); }

// Rounds to whole points and limits to a byte: 8.4 becomes 8 and 300 becomes 255. The caller
// records and draws this same value.
std::uint8_t radius_of(float r) noexcept {
  return static_cast<std::uint8_t>(numeric::clamp_total(numeric::round_to<int>(r), 0, 255));
}

bool finite(float v) noexcept { return std::isfinite(v); }

// The largest circle radius handed to the library, which sizes its circles through an int: far
// larger than any screen, and a circle beyond it cannot be told from a line at float precision.
constexpr float MAX_CIRCLE_RADIUS = 1e7f;
// NaN fails both comparisons and infinity the second, so no separate finite test is needed for
// radii.
bool drawable_radius(float r) noexcept { return r > 0.0f && r <= MAX_CIRCLE_RADIUS; }
bool finite(Vec2 v) noexcept { return v.is_finite(); }
bool finite(const Rect& r) noexcept { return r.min.is_finite() && r.max.is_finite(); }
bool finite(std::span<const Vec2> pts) noexcept {
  for (const Vec2& p : pts) {
    if (!p.is_finite()) return false;
  }
  return true;
}

// Scoped clip rectangle on a draw list, intersected with the layer's own.
class Clip {
 public:
  Clip(ImDrawList* list, const Rect& r) : list_(list) {
    list_->PushClipRect(im(r.min), im(r.max), true);
  }
  // Pops on every way out of the scope, keeping the list's clip stack balanced. A copy would pop a
  // second time, hence the deleted copy operations.
  ~Clip() { list_->PopClipRect(); }
  Clip(const Clip&) = delete;
  Clip& operator=(const Clip&) = delete;

 private:
  ImDrawList* list_;
};

}  // namespace

const Fonts& Painter::fonts() const noexcept { return ctx_->fonts(); }

void Painter::rect_filled(Rect rect, float radius, Color32 fill) const {
  if (fill.is_transparent() || !finite(rect) || !finite(radius) || !rect.is_positive()) return;
  const std::uint8_t r = radius_of(radius);
  if (ctx_->recording()) ctx_->record_mut().shapes.push_back({RectFill{rect, r, fill}, clip_});
  Clip c(list_, clip_);
  list_->AddRectFilled(im(rect.min), im(rect.max), fill.to_straight(), r);
}

void Painter::rect_stroke(Rect rect, float radius, Stroke stroke) const {
  if (!stroke.is_visible() || !finite(rect) || !finite(radius) || !finite(stroke.width) ||
      !rect.is_positive()) {
    return;
  }
  const std::uint8_t r = radius_of(radius);
  if (ctx_->recording()) ctx_->record_mut().shapes.push_back({RectStroke{rect, r, stroke}, clip_});
  Clip c(list_, clip_);
  // The library centres a stroke on its path, so the path moves in by half the width to keep the
  // stroke inside rect. A width of 2 on a rectangle from 0 to 100 runs the path from 1 to 99, and
  // a radius of 8 becomes 7 so that the outer edge still curves by 8.
  const float h = stroke.width * 0.5f;
  list_->PathRect(ImVec2(rect.min.x + h, rect.min.y + h), ImVec2(rect.max.x - h, rect.max.y - h),
                  numeric::max(static_cast<float>(r) - h, 0.0f));
  list_->PathStroke(stroke.color.to_straight(), ImDrawFlags_Closed, stroke.width);
}

void Painter::circle_filled(Vec2 center, float radius, Color32 fill) const {
  if (fill.is_transparent() || !finite(center) || !drawable_radius(radius)) return;
  if (ctx_->recording()) ctx_->record_mut().shapes.push_back({CircleFill{center, radius, fill}, clip_});
  Clip c(list_, clip_);
  // A segment count of 0 lets the library choose one to suit the radius.
  list_->AddCircleFilled(im(center), radius, fill.to_straight(), 0);
}

void Painter::circle_stroke(Vec2 center, float radius, Stroke stroke) const {
  if (!stroke.is_visible() || !finite(center) || !drawable_radius(radius) || !finite(stroke.width)) {
    return;
  }
  if (ctx_->recording()) ctx_->record_mut().shapes.push_back({CircleStroke{center, radius, stroke}, clip_});
  Clip c(list_, clip_);
  list_->AddCircle(im(center), radius, stroke.color.to_straight(), 0, stroke.width);
}

void Painter::line_segment(Vec2 a, Vec2 b, Stroke stroke) const {
  if (!stroke.is_visible() || !finite(a) || !finite(b) || !finite(stroke.width)) return;
  if (ctx_->recording()) ctx_->record_mut().shapes.push_back({LineSegment{a, b, stroke}, clip_});
  Clip c(list_, clip_);
  list_->AddLine(im(a), im(b), stroke.color.to_straight(), stroke.width);
}

void Painter::polyline(std::span<const Vec2> points, Stroke stroke) const {
  if (points.size() < 2 || !stroke.is_visible() || !finite(points) || !finite(stroke.width)) return;
  // The record owns a copy of the points, since the span refers to the caller's memory.
  if (ctx_->recording()) {
    ctx_->record_mut().shapes.push_back(
        {Polyline{std::vector<Vec2>(points.begin(), points.end()), stroke}, clip_});
  }
  Clip c(list_, clip_);
  // The cast relies on Vec2 and ImVec2 both being two floats; convex_polygon asserts that their
  // sizes match.
  list_->AddPolyline(reinterpret_cast<const ImVec2*>(points.data()), static_cast<int>(points.size()),
                     stroke.color.to_straight(), ImDrawFlags_None, stroke.width);
}

void Painter::convex_polygon(std::span<const Vec2> points, Color32 fill) const {
  if (points.size() < 3 || fill.is_transparent() || !finite(points)) return;
  if (ctx_->recording()) {
    ctx_->record_mut().shapes.push_back(
        {Polygon{std::vector<Vec2>(points.begin(), points.end()), fill}, clip_});
  }
  // The library's anti-aliased fill wants the points clockwise on screen.
  float area = 0.0f;
  // Sums the cross products of neighbouring points, which gives twice the signed area. With y
  // pointing down, a positive sum is clockwise: (0,0), (10,0), (10,10) gives 0 + 100 + 0 = 100 and
  // keeps its order.
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Vec2 p = points[i];
    const Vec2 q = points[(i + 1) % points.size()];
    area += p.x * q.y - q.x * p.y;
  }
  // Working in the context's reusable buffer avoids an allocation for each polygon and leaves the
  // caller's points in their order. The contents last only until the next use.
  std::vector<Vec2>& tmp = ctx_->scratch_points();
  tmp.assign(points.begin(), points.end());
  if (area < 0.0f) std::reverse(tmp.begin(), tmp.end());
  static_assert(sizeof(Vec2) == sizeof(ImVec2));
  Clip c(list_, clip_);
  list_->AddConvexPolyFilled(reinterpret_cast<const ImVec2*>(tmp.data()), static_cast<int>(tmp.size()),
                             fill.to_straight());
}

// Measures the text to turn the anchor into a top-left corner, then leaves checks, recording and
// drawing to text_block, where 0 means no wrapping.
Rect Painter::text(Vec2 anchor, Align2 align, std::string_view text, FontId font,
                   Color32 color) const {
  const Galley g = ctx_->fonts().layout(text, font);
  const Rect r = anchor_rect(anchor, g.size, align);
  return text_block(r.min, text, font, 0.0f, color);
}

Rect Painter::text_block(Vec2 top_left, std::string_view text, FontId font, float wrap_width,
                         Color32 color) const {
  const Galley g = ctx_->fonts().layout(text, font, wrap_width);
  const Rect r = Rect::from_min_size(top_left, g.size);
  // The measured rectangle is returned even when nothing is drawn, so callers can still place
  // things by it.
  if (text.empty() || color.is_transparent() || !finite(r)) return r;
  if (ctx_->recording()) {
    ctx_->record_mut().shapes.push_back(
        {TextRun{r, std::string(text), font, color, g.wrap_width}, clip_});
  }
  Clip c(list_, clip_);
  // Uses the font that layout measured with and the wrap width it settled on, so lines break where
  // the returned rectangle assumes.
  list_->AddText(ctx_->fonts().find(font), font.size, im(top_left), color.to_straight(), text.data(),
                 text.data() + text.size(), g.wrap_width);
  return r;
}

}  // namespace tovix::design
