/*
 * Two graph editors: a list of points joined by a line, and an envelope with three handles. Both
 * change data the caller owns through a pointer and follow the same course in a frame: allocate
 * the area, settle which handle the drag holds, move it to the pointer, put the last dragged value
 * back when the drag stops, then draw the result. The dragged value is kept in the ui memory, so a
 * caller may rebuild its data each frame and still receive the final edit. The second half of the
 * returned pair tells the caller that an edit is finished.
 */
#include "tovix/gui_widgets/curve.hpp"

#include <cmath>
#include <vector>

#include "tovix/gui_widgets/displays.hpp"
#include "tovix/gui_widgets/drag.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::gui_widgets {

namespace n = tovix::numeric;
using design::Rect;
using design::Response;
using design::Sense;
using design::Stroke;
using design::Vec2;

namespace {

// The fraction of `extent` that `offset` covers, clamped to 0..1; none for an extent that is not a
// positive number (an empty area maps no pointer movement).
std::optional<double> fraction(float offset, float extent) noexcept {
  if (!(extent > 0.0f) || !std::isfinite(extent) || !std::isfinite(offset)) return std::nullopt;
  return n::clamp_total(static_cast<double>(offset) / static_cast<double>(extent), 0.0, 1.0);
}

// Maps a curve point to pixels, with y turned round because screen y grows downwards. In a 200 ×
// 100 area at the origin, (0.25, 0.75) lands at (50, 25).
Vec2 to_screen(Rect rect, const CurvePoint& p) noexcept {
  return {rect.left() + static_cast<float>(p.x) * rect.width(), rect.bottom() - static_cast<float>(p.y) * rect.height()};
}

// The nearest point to `at` (the earlier on a tie) within the pick distance.
std::optional<std::size_t> nearest_within(Rect rect, const std::vector<CurvePoint>& pts, Vec2 at) {
  std::optional<std::size_t> best;
  float best_d = 0.0f;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const float d = (to_screen(rect, pts[i]) - at).length_sq();
    // A NaN taken as the first best would make every later `d < best_d` false and hide the real
    // nearest point.
    if (!std::isfinite(d)) continue;
    if (!best || d < best_d) {
      best = i;
      best_d = d;
    }
  }
  // Squared distances are compared, so the limit is squared too.
  if (best && best_d <= CURVE_PICK_DISTANCE * CURVE_PICK_DISTANCE) return best;
  return std::nullopt;
}

// Where a drag picks: where its press went down, so that a drag which only starts after the
// pointer has travelled still takes what was pressed.
Vec2 pick_position(const Response& r) noexcept { return r.press_origin.value_or(*r.interact_pointer_pos); }

// The dragged point with the index it belongs to, so that it is never restored onto another one.
struct DraggedPoint {
  std::size_t index;
  CurvePoint point;
};

}  // namespace

std::pair<Response, bool> CurveEditor::show(design::Ui& ui) {
  std::vector<CurvePoint>& pts = *points;
  const Response r = ui.allocate_exact_size(size, Sense::ClickAndDrag);
  const Rect rect = r.rect;
  // Points move during the whole drag, but the edit counts as committed only when the drag stops
  // or a double click changes the list.
  bool committed = r.drag_stopped;
  const design::Id dragged_id = r.id.with("dragged_point");

  const std::optional<std::size_t> pick = picked<std::size_t>(ui, r, [&]() -> std::optional<std::size_t> {
    if (!r.interact_pointer_pos || pts.empty()) return std::nullopt;
    return nearest_within(rect, pts, pick_position(r));
  });

  if (r.dragged && pick && *pick < pts.size() && r.interact_pointer_pos) {
    const Vec2 p = *r.interact_pointer_pos;
    const std::size_t i = *pick;
    CurvePoint& point = pts[i];
    // The end points stay at x 0 and 1 and move only up and down, so the curve keeps spanning the
    // full width.
    if (i == 0) {
      point.x = 0.0;
    } else if (i + 1 == pts.size()) {
      point.x = 1.0;
    } else if (const auto u = fraction(p.x - rect.left(), rect.width())) {
      // An inner point cannot pass its neighbours: between 0.2 and 0.6, a pointer at 0.8 gives
      // 0.6. This keeps the list sorted by x, which the insertion below relies on.
      point.x = n::clamp_total(*u, pts[i - 1].x, pts[i + 1].x);
    }
    if (const auto v = fraction(rect.bottom() - p.y, rect.height())) point.y = *v;
    ui.memory().insert(dragged_id, DraggedPoint{i, point});
  }

  if (r.drag_stopped && pick && *pick < pts.size()) {
    // The caller may have rebuilt its list since the last drag frame, so the stored point is
    // written once more.
    if (const auto stored = ui.memory().get<DraggedPoint>(dragged_id); stored && stored->index == *pick) {
      pts[*pick] = stored->point;
    }
  }

  if (r.double_clicked && r.interact_pointer_pos) {
    const Vec2 p = *r.interact_pointer_pos;
    // A hit within the pick distance leads to removal and a miss to insertion, so a double click
    // close to a point does not add a second one beside it.
    const std::optional<std::size_t> hit = pts.empty() ? std::nullopt : nearest_within(rect, pts, p);
    if (hit) {
      // The two end points cannot be removed; without them the curve would no longer reach both
      // sides.
      if (*hit != 0 && *hit + 1 != pts.size()) {
        pts.erase(pts.begin() + static_cast<std::ptrdiff_t>(*hit));
        committed = true;
      }
    } else {
      const auto u = fraction(p.x - rect.left(), rect.width());
      const auto v = fraction(rect.bottom() - p.y, rect.height());
      if (u && v) {
        // Finds the first point to the right of the click. With x at 0, 0.5 and 1, a click at 0.7
        // gives k = 2 and the new point goes in before the last one. A click at exactly 0.5 also
        // gives 2, which places it after its equal.
        std::size_t k = 0;
        while (k < pts.size() && !(pts[k].x > *u)) ++k;
        // The new point has to fall between two existing ones, so k may be neither 0 nor the size.
        // When the last point sits at 1, a click at u = 1 passes them all and adds nothing.
        if (k >= 1 && k + 1 <= pts.size() && pts.size() >= 2 && k <= pts.size() - 1) {
          pts.insert(pts.begin() + static_cast<std::ptrdiff_t>(k), CurvePoint{*u, *v, 0.0});
          committed = true;
        }
      }
    }
  }

  if (ui.is_rect_visible(rect)) {
    const design::Painter painter = ui.painter_at(rect);
    graph_well(painter, rect, palette);
    // The phase marker goes under the curve; the playhead is drawn last and lies over it.
    if (phase) draw_phase_marker(painter, rect, palette, *phase);
    if (pts.size() >= 2) {
      std::vector<Vec2> line;
      line.reserve(pts.size());
      for (const CurvePoint& p : pts) line.push_back(to_screen(rect, p));
      painter.polyline(line, Stroke{2.0f, palette.accent});
    }
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const Vec2 c = to_screen(rect, pts[i]);
      const float radius = pick && *pick == i ? 5.0f : 4.0f;
      painter.circle_filled(c, radius, palette.raised);
      painter.circle_stroke(c, radius, Stroke{1.6f, palette.accent});
    }
    if (playhead) draw_playhead(painter, rect, palette, *playhead);
  }
  return {r, committed};
}

namespace {

// Pixel layout of one envelope: the corners of its line, with `s` the width of a time segment at
// its maximum and `level_span` the height of a full sustain.
struct EnvelopeGeometry {
  float x0, base, peak, s, level_span;
  Vec2 start, attack, decay, release;
};

// A maximum that is 0, negative or NaN gives 0, which avoids the division and folds that segment
// to no width.
double time_fraction(double value, double max) noexcept {
  if (!(max > 0.0)) return 0.0;
  return n::clamp_total(value / max, 0.0, 1.0);
}

// Each corner starts from the one before it, so a longer attack pushes the decay and release
// handles to the right as well.
EnvelopeGeometry envelope_geometry(Rect rect, const EnvelopeValues& v) noexcept {
  EnvelopeGeometry g{};
  g.x0 = rect.left() + 10.0f;
  g.base = rect.bottom() - 10.0f;
  g.peak = rect.top() + 10.0f;
  // Three full segments take 0.93 of the inner width, which keeps the release handle inside the
  // well. At a width of 220, `s` is 62 and the release ends at most 186 pixels into the 200
  // available.
  g.s = 0.31f * (rect.width() - 20.0f);
  g.level_span = rect.height() - 20.0f;
  const auto fa = static_cast<float>(time_fraction(v.attack, v.attack_max));
  const auto fd = static_cast<float>(time_fraction(v.decay, v.decay_max));
  const auto fr = static_cast<float>(time_fraction(v.release, v.release_max));
  const auto sustain = static_cast<float>(n::clamp_total(v.sustain, 0.0, 1.0));
  g.start = {g.x0, g.base};
  g.attack = {g.x0 + fa * g.s, g.peak};
  g.decay = {g.attack.x + fd * g.s, g.base - sustain * g.level_span};
  g.release = {g.decay.x + fr * g.s, g.base};
  return g;
}

// The values one drag gave its handle.
struct EnvelopeDrag {
  EnvelopeHandle handle;
  double first;   // attack, decay or release
  double second;  // sustain (decay handle only)
};

void write_back(EnvelopeValues& v, const EnvelopeDrag& d) noexcept {
  switch (d.handle) {
    case EnvelopeHandle::Attack: v.attack = d.first; break;
    case EnvelopeHandle::DecaySustain:
      v.decay = d.first;
      v.sustain = d.second;
      break;
    case EnvelopeHandle::Release: v.release = d.first; break;
  }
}

}  // namespace

std::pair<Response, std::optional<EnvelopeHandle>> EnvelopeEditor::show(design::Ui& ui) {
  EnvelopeValues& v = *values;
  const Response r = ui.allocate_exact_size(size, Sense::ClickAndDrag);
  const Rect rect = r.rect;
  const EnvelopeGeometry g = envelope_geometry(rect, v);
  const design::Id drag_id = r.id.with("envelope_drag");

  const std::optional<EnvelopeHandle> handle = picked<EnvelopeHandle>(ui, r, [&]() -> std::optional<EnvelopeHandle> {
    if (!r.interact_pointer_pos) return std::nullopt;
    const Vec2 p = pick_position(r);
    const float d1 = (p - g.attack).length_sq();
    const float d2 = (p - g.decay).length_sq();
    const float d3 = (p - g.release).length_sq();
    // No pick distance applies, so a press far from the handles still yields one. The comparisons
    // are strict and ties go to the earlier handle: with decay 0 and full sustain the first two
    // coincide and Attack is taken.
    if (n::min(d1, d2) > d3) return EnvelopeHandle::Release;
    if (d1 > d2) return EnvelopeHandle::DecaySustain;
    return EnvelopeHandle::Attack;
  });

  if (r.dragged && handle && r.interact_pointer_pos) {
    const Vec2 p = *r.interact_pointer_pos;
    // A time follows the pointer over a segment width; an empty segment moves nothing.
    const auto along = [&](float from, double max, double current) {
      // With `g.s` at 62 and a maximum of 10, a pointer 31 pixels past `from` gives 5. Beyond 62
      // pixels it stays at 10, and to the left of `from` it gives 0.
      const auto f = fraction(p.x - from, g.s);
      return f ? max * *f : current;
    };
    EnvelopeDrag d{*handle, 0.0, 0.0};
    switch (*handle) {
      case EnvelopeHandle::Attack: d.first = v.attack = along(g.x0, v.attack_max, v.attack); break;
      case EnvelopeHandle::DecaySustain: {
        // This handle sets two values at once: the time across from the attack corner, and the
        // sustain upwards from the base line.
        d.first = v.decay = along(g.attack.x, v.decay_max, v.decay);
        const auto level = fraction(g.base - p.y, g.level_span);
        d.second = v.sustain = level ? *level : v.sustain;
        break;
      }
      case EnvelopeHandle::Release: d.first = v.release = along(g.decay.x, v.release_max, v.release); break;
    }
    ui.memory().insert(drag_id, d);
  }

  if (r.drag_stopped && handle) {
    // Puts the final values back in case the caller handed in fresh ones this frame, as
    // face::Envelope does on each paint.
    if (const auto stored = ui.memory().get<EnvelopeDrag>(drag_id); stored && stored->handle == *handle) {
      write_back(v, *stored);
    }
  }

  if (ui.is_rect_visible(rect)) {
    // Laid out again, since `g` was computed before the drag changed the values.
    const EnvelopeGeometry now = envelope_geometry(rect, v);
    const design::Painter painter = ui.painter_at(rect);
    graph_well(painter, rect, palette);
    const Vec2 line[4] = {now.start, now.attack, now.decay, now.release};
    painter.polyline(line, Stroke{2.0f, palette.accent});
    const std::pair<Vec2, EnvelopeHandle> handles[3] = {{now.attack, EnvelopeHandle::Attack},
                                                        {now.decay, EnvelopeHandle::DecaySustain},
                                                        {now.release, EnvelopeHandle::Release}};
    for (const auto& [c, which] : handles) {
      const float radius = handle && *handle == which ? 6.0f : 4.5f;
      painter.circle_filled(c, radius, palette.raised);
      painter.circle_stroke(c, radius, Stroke{1.6f, palette.accent});
    }
  }
  // The handle is reported only in the frame its drag ends, so the caller can send one edit per
  // drag.
  const bool ended = handle && r.drag_stopped;
  return {r, ended ? handle : std::nullopt};
}

}  // namespace tovix::gui_widgets
