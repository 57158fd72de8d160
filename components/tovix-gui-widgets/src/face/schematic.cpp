#include "tovix/gui_widgets/face/schematic.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "support.hpp"
#include "tovix/gui_widgets/paint.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::gui_widgets::face {

namespace {

constexpr float GRID_STEP = 24.0f;
constexpr Color32 ALARM_RED = Color32::from_rgb(224, 58, 47);

// The colour at `alpha`, 0..255 truncated: transparent at 0, opaque at 255, else the unmultiplied
// colour with that alpha.
Color32 with_alpha(Color32 c, float alpha) {
  const int a = n::saturating_cast<int>(n::clamp_total(alpha, 0.0f, 255.0f));
  if (a == 0) return design::TRANSPARENT;
  if (a == 255) return Color32::from_rgb(c.r, c.g, c.b);
  return Color32::from_unmultiplied(c.r, c.g, c.b, static_cast<std::uint8_t>(a));
}

// The box, its labels, its modulation dot and its presence lamp; true when the title was cut.
bool paint_box(const Painter& p, const Theme& theme, const SchNode& b, Rect r, bool is_selected) {
  p.rect_filled(r, 0.0f, theme.raised);
  const Color32 outline = is_selected || b.emphasised ? theme.accent : (b.modulator ? theme.modulation : theme.rule);
  const Stroke stroke{is_selected ? 1.5f : 1.0f, outline};
  if (b.dashed) {
    const Vec2 loop[5] = {r.min, {r.right(), r.top()}, r.max, {r.left(), r.bottom()}, r.min};
    dashed_polyline(p, loop, stroke, 4.0f, 3.0f);
  } else {
    p.rect_stroke(r, 0.0f, stroke);
  }
  const float m = n::max(0.0f, r.width() - 8.0f);
  const Vec2 c = r.center();
  const bool cut = paint_fitted_label(p, b.title, FontId::proportional(12), theme.text,
                                      {c.x, b.subtitle.empty() ? c.y : c.y - 6.0f}, m);
  if (!b.subtitle.empty()) paint_fitted_label(p, b.subtitle, FontId::proportional(9), theme.text_dim, {c.x, c.y + 8.0f}, m);
  if (b.modulated) p.circle_filled({r.left() + 6.0f, r.top() + 6.0f}, 3.0f, theme.modulation);
  const float v = b.alarm ? 1.0f : n::clamp_total(b.presence, 0.0f, 1.0f);
  const Color32 lamp = b.alarm ? ALARM_RED : Color32::from_rgb(theme.accent.r, theme.accent.g, theme.accent.b);
  const Vec2 led{r.left() + 6.0f, r.bottom() - 6.0f};
  p.circle_filled(led, 2.0f + 2.5f * v, with_alpha(lamp, 90.0f * v));
  p.circle_filled(led, 2.2f, with_alpha(lamp, 200.0f * v + 40.0f));
  return cut;
}

}  // namespace

bool paint_fitted_label(const Painter& painter, std::string_view text, FontId font, Color32 colour, Vec2 centre,
                        float max_width) {
  const std::string shown = painter.fonts().fit(text, font, n::max(max_width, 0.0f));
  if (!shown.empty()) painter.text(centre, design::CENTER_CENTER, shown, font, colour);
  return shown != text;
}

void dashed_polyline(const Painter& painter, std::span<const Vec2> points, Stroke stroke, float dash, float gap, float offset) {
  if (points.size() < 2 || !(dash > 0.0f) || !(gap >= 0.0f) || !std::isfinite(dash) || !std::isfinite(gap)) return;
  for (const Vec2& p : points) {
    if (!p.is_finite()) return;  // the painter would leave every dash of it out
  }
  // Arc lengths in double, so that far-away points keep their dashes apart.
  std::vector<double> arc(points.size(), 0.0);
  for (std::size_t i = 1; i < points.size(); ++i) {
    const double dx = static_cast<double>(points[i].x) - points[i - 1].x;
    const double dy = static_cast<double>(points[i].y) - points[i - 1].y;
    arc[i] = arc[i - 1] + std::sqrt(dx * dx + dy * dy);
  }
  const double total = arc.back();
  const double period = static_cast<double>(dash) + gap;
  const double into = n::clamp_total(static_cast<double>(offset), 0.0, static_cast<double>(dash));
  // The point at arc length s, on segment i (arc[i] <= s <= arc[i + 1]).
  const auto at = [&](std::size_t i, double s) {
    const double len = arc[i + 1] - arc[i];
    const double t = len > 0.0 ? (s - arc[i]) / len : 0.0;
    return Vec2{static_cast<float>(points[i].x + (static_cast<double>(points[i + 1].x) - points[i].x) * t),
                static_cast<float>(points[i].y + (static_cast<double>(points[i + 1].y) - points[i].y) * t)};
  };
  // Only dashes that reach into the painter's clip rectangle are drawn: per segment, the part of
  // it inside the rectangle (widened by the stroke) bounds the dashes to look at.
  const Rect clip = painter.clip_rect();
  const double pad = stroke.width;
  const double lo_x = clip.left() - pad, hi_x = clip.right() + pad, lo_y = clip.top() - pad, hi_y = clip.bottom() + pad;
  std::int64_t next = 0;  // the first dash not yet drawn
  // A bound on the dashes looked at, for points so far out that their dashes cannot be told apart.
  std::int64_t budget = 1 << 16;
  std::vector<Vec2> line;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const double len = arc[i + 1] - arc[i];
    if (!(len > 0.0)) continue;
    // The parameter range of the segment inside the rectangle.
    double t0 = 0.0, t1 = 1.0;
    const double px = points[i].x, py = points[i].y;
    const double dx = static_cast<double>(points[i + 1].x) - px, dy = static_cast<double>(points[i + 1].y) - py;
    const auto limit = [&](double p, double q) {  // p·t <= q
      if (p == 0.0) return q >= 0.0;
      const double r = q / p;
      if (p < 0.0) t0 = n::max(t0, r); else t1 = n::min(t1, r);
      return t0 <= t1;
    };
    if (!(limit(-dx, px - lo_x) && limit(dx, hi_x - px) && limit(-dy, py - lo_y) && limit(dy, hi_y - py))) continue;
    const double a0 = arc[i] + t0 * len;
    const double a1 = arc[i] + t1 * len;
    // Dash k spans arc lengths k·period − into .. k·period − into + dash.
    // Past 2^53 dashes along, dash indices are no longer exact: such dashes are not drawn.
    constexpr double EXACT = 9007199254740992.0;
    const double first_k = std::floor((a0 + into - dash) / period);
    const double last_k = std::floor((a1 + into) / period);
    if (!(first_k <= EXACT && last_k >= 0.0)) continue;
    std::int64_t k = std::max(next, static_cast<std::int64_t>(n::max(first_k, 0.0)));
    const std::int64_t last = static_cast<std::int64_t>(n::min(last_k, EXACT));
    for (; k <= last && budget > 0; ++k, --budget) {
      const double s0 = n::max(static_cast<double>(k) * period - into, 0.0);
      const double s1 = n::min(static_cast<double>(k) * period - into + dash, total);
      if (!(s1 > s0) || s1 < a0 || s0 > a1) continue;
      // The dash runs on across the corners it meets.
      std::size_t j = static_cast<std::size_t>(std::upper_bound(arc.begin(), arc.end(), s0) - arc.begin());
      j = j == 0 ? 0 : std::min(j - 1, points.size() - 2);
      line.assign(1, at(j, s0));
      while (j + 1 < points.size() - 1 && arc[j + 1] < s1) {
        ++j;
        line.push_back(points[j]);
      }
      line.push_back(at(j, s1));
      painter.polyline(line, stroke);
      next = k + 1;
    }
  }
}

Vec2 Schematic::size(const Ui&, const Theme&) { return {width, height}; }

void Schematic::paint(Ui& ui, const Theme& theme, Rect rect, Messages& messages) {
  const Painter p = ui.painter();
  p.rect_filled(rect, 4.0f, theme.panel);
  p.rect_stroke(rect, 4.0f, Stroke{1.0f, theme.border});
  // Only what lies in view is drawn (a large map inside a scroll area would overflow the GUI
  // library's draw list); every box keeps its interaction.
  const Rect view = ui.clip_rect();
  const Color32 dot = design::scale(theme.rule, 0.5f);
  const StepRange rows = visible_steps(rect.top(), GRID_STEP, view.top() - 1.0f, view.bottom() + 1.0f, 1, INT64_MAX);
  const StepRange columns = visible_steps(rect.left(), GRID_STEP, view.left() - 1.0f, view.right() + 1.0f, 1, INT64_MAX);
  for (std::int64_t ky = rows.first; ky <= rows.last; ++ky) {
    const float y = rect.top() + GRID_STEP * static_cast<float>(ky);
    if (!(y < rect.bottom() - 2.0f)) break;
    for (std::int64_t kx = columns.first; kx <= columns.last; ++kx) {
      const float x = rect.left() + GRID_STEP * static_cast<float>(kx);
      if (!(x < rect.right() - 2.0f)) break;
      p.circle_filled({x, y}, 1.0f, dot);
    }
  }
  const Vec2 o{rect.left() + 8.0f, rect.top() + n::max(0.0f, (rect.height() - height) / 2.0f)};
  const auto box = [&](std::size_t i) { return nodes[i].rect.translate(o); };
  const std::size_t count = nodes.size();
  const Stroke audio{2.0f, design::scale(theme.accent, 0.7f)};
  for (const auto& [a, b] : edges) {
    if (a >= count || b >= count) continue;
    const Rect ra = box(a);
    const Rect rb = box(b);
    if (!ui.is_rect_visible(ra.union_with(rb))) continue;
    p.line_segment({ra.right(), ra.mid_y()}, {rb.left(), rb.mid_y()}, audio);
  }
  const Stroke route{1.5f, design::scale(theme.modulation, 0.8f)};
  for (const auto& [s, t] : mod_edges) {
    if (s >= count || t >= count) continue;
    const Rect rs = box(s);
    const Rect rt = box(t);
    if (!ui.is_rect_visible(rs.union_with(rt))) continue;
    const float cx = rt.center().x;
    const Vec2 path[3] = {{rs.right(), rs.mid_y()}, {cx, rs.mid_y()}, {cx, rt.top()}};
    dashed_polyline(p, path, route, 5.0f, 4.0f);
  }
  bool box_clicked = false;
  for (const SchNode& b : nodes) {
    const Rect r = b.rect.translate(o);
    const bool is_selected = selected && selected->second == b.index && selected->first == b.node;
    const bool cut = ui.is_rect_visible(r) && paint_box(p, theme, b, r, is_selected);
    const Response response = ui.interact(r, ui.id().with_all("sch", b.node, b.index), Sense::Click);
    ui.accessible(response, design::Role::Button, b.title);
    if (cut) ui.hover_text(response, b.title);
    if (response.clicked) {
      emit_local(messages, FaceplateMsg::SelectSchematicNode{NodeRef{b.node, b.index}});
      box_clicked = true;
    }
  }
  // The background lies under the boxes: registered after them, it only takes the pointer where
  // no box does.
  if (selected) {
    const Response background = ui.interact(rect, ui.id().with("sch-bg"), Sense::Click);
    if (background.clicked && !box_clicked) emit_local(messages, FaceplateMsg::ClearSelection{});
  }
}

}  // namespace tovix::gui_widgets::face
