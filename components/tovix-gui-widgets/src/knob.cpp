/*
 * Implements the rotary knob and the vertical fader on one scheme: claim space, turn the vertical
 * drag into a new value with drag_dy and unit_value, store it through the caller's pointer, then
 * paint. The value is stored before the visibility test, so a control that is out of view still
 * updates. Holding Shift alone selects the separate fine travel.
 */
#include "tovix/gui_widgets/knob.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tovix/gui_widgets/drag.hpp"
#include "tovix/gui_widgets/paint.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::gui_widgets {

namespace n = tovix::numeric;
using design::Rect;
using design::Response;
using design::Sense;
using design::Stroke;
using design::Vec2;

namespace {

constexpr float EPSILON = 1.1920929e-7f;

void paint_knob(const design::Painter& p, Rect rect, const Knob& k, float v) {
  // Radii are given for a 56-unit knob and scaled by B: at size 40, B is about 0.714 and the body
  // radius 22 becomes about 15.7. The lower bounds on line widths keep small knobs legible.
  const float B = n::min(rect.width(), rect.height()) / 56.0f;
  const Vec2 c = rect.center();
  const Palette& pal = k.palette;
  p.circle_filled(c, 22.0f * B, pal.raised);
  p.circle_stroke(c, 22.0f * B, Stroke{1.2f, pal.rule});
  if (k.modulation && std::isfinite(v) && std::isfinite(*k.modulation)) {
    const float a = n::clamp_total(v, 0.0f, 1.0f);
    // Modulation is an offset from the value, cut at the range's end: 0.8 with +0.5 draws the arc
    // from 0.8 to 1.
    const float b = n::clamp_total(a + *k.modulation, 0.0f, 1.0f);
    if (std::fabs(b - a) > EPSILON) {
      const float start = knob_angle(a);
      const float end = knob_angle(b);
      // One segment per started 6 degrees, so a 100 degree arc gets 17; the bounds keep the count
      // between 1 and 96.
      const auto segments = static_cast<std::uint32_t>(
          n::clamp_total(n::saturating_cast<std::int64_t>(std::ceil(std::fabs(end - start) / 6.0f)),
                         std::int64_t{1}, std::int64_t{96}));
      const auto pts = arc_points(c, 23.75f * B, start, end, segments);
      p.polyline(pts, Stroke{n::max(2.0f * B, 1.25f), pal.accent});
    }
  }
  // Unlike modulation, motion is a position in the range itself, not an offset from v.
  if (k.motion && std::isfinite(*k.motion)) {
    const Vec2 at = polar(c, 23.75f * B, knob_angle(n::clamp_total(*k.motion, 0.0f, 1.0f)));
    const float r = n::max(4.5f * B, 3.0f);
    p.circle_filled(at, r, pal.raised);
    p.circle_stroke(at, r, Stroke{n::max(1.5f * B, 1.0f), pal.accent});
  }
  // A detent count below 2 is raised to 2 because the loop divides by count - 1.
  const std::uint32_t count = std::min(k.detent_count ? std::max(*k.detent_count, 2u) : 11u, KNOB_MAX_TICKS);
  for (std::uint32_t i = 0; i < count; ++i) {
    const float f = static_cast<float>(i) / static_cast<float>(count - 1);
    bool lit = false;
    if (k.bipolar) {
      // Ticks light from the centre towards the value: with 11 ticks, 0.7 lights 0.5, 0.6 and 0.7.
      // The 0.0001 margin keeps a tick lit when rounding puts it just past v.
      lit = (f >= 0.5f && f <= v + 0.0001f) || (f <= 0.5f && f >= v - 0.0001f);
    } else {
      lit = f <= v + 0.0001f;
    }
    const float deg = knob_angle(f);
    p.line_segment(polar(c, 25.5f * B, deg), polar(c, 29.0f * B, deg),
                   Stroke{n::max(2.0f * B, 1.0f), lit ? pal.accent : pal.border});
  }
  p.line_segment(c, polar(c, 15.0f * B, knob_angle(v)), Stroke{n::max(2.0f * B, 1.5f), pal.pointer});
}

}  // namespace

Response Knob::ui(design::Ui& ui) {
  Response r = ui.allocate_exact_size({size, size}, Sense::ClickAndDrag);
  const float pixels = ui.input().modifiers().shift_only() ? KNOB_FINE_PIXELS_PER_RANGE : KNOB_PIXELS_PER_RANGE;
  const float dy = drag_dy(r);
  float v = unit_value(ui, r, dy, pixels, *value);
  if (detent_count) {
    // Twelve detents make 11 steps: 0.3 becomes 3.3, rounds to 3 and is stored as 3/11.
    const float steps = static_cast<float>(std::max(*detent_count, 2u) - 1);
    v = n::round_half_away(v * steps) / steps;
  }
  // Change is reported for pointer movement, not for a different value, so a drag within one
  // detent also counts.
  if (r.dragged && dy != 0.0f) r.mark_changed();
  *value = v;
  if (ui.is_rect_visible(r.rect)) paint_knob(ui.painter_at(r.rect), r.rect, *this, v);
  return r;
}

Response Fader::ui(design::Ui& ui) {
  Response r = ui.allocate_exact_size(size, Sense::ClickAndDrag);
  const Rect rect = r.rect;
  const float h = rect.height();
  const float fine = ui.input().modifiers().shift_only() ? FADER_FINE_FACTOR : 1.0f;
  const float dy = drag_dy(r);
  // The drag range is the fader's own height, scaled by the fine factor when Shift is held.
  const float v = unit_value(ui, r, dy, h * fine, *value);
  if (r.dragged && dy != 0.0f) r.mark_changed();
  *value = v;
  if (!ui.is_rect_visible(rect)) return r;
  const design::Painter p = ui.painter_at(rect);
  const float cx = rect.center().x;
  const Rect track{{cx - 3.0f, rect.top()}, {cx + 3.0f, rect.bottom()}};
  p.rect_filled(track, 3.0f, palette.background);
  p.rect_stroke(track, 3.0f, Stroke{1.0f, palette.border});
  // Screen y grows downwards, so the level is measured up from the bottom: a height of 100 at 0.25
  // puts the thumb 25 above it.
  const float y = rect.bottom() - h * v;
  // A fill of half a unit or less is left out.
  if (h * v > 0.5f) p.rect_filled(Rect{{cx - 3.0f, y}, {cx + 3.0f, rect.bottom()}}, 3.0f, palette.accent);
  const Rect thumb{{rect.left(), y - 4.5f}, {rect.right(), y + 4.5f}};
  p.rect_filled(thumb, 2.0f, palette.raised);
  p.rect_stroke(thumb, 2.0f, Stroke{1.0f, palette.rule});
  p.line_segment({rect.left() + 2.0f, y}, {rect.right() - 2.0f, y}, Stroke{1.0f, palette.pointer});
  return r;
}

}  // namespace tovix::gui_widgets
