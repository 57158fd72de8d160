/*
 * Draws the read-only graphs (waveform, scope, spectrum and level meter) plus the background and
 * markers that the curve editors share. Waveform, scope and spectrum paint the grid well first and
 * their data over it. Nothing is kept between frames. The `_at` functions draw into a rectangle
 * the caller supplies, while those taking a Ui allocate their area first and skip drawing when it
 * is out of sight. Samples are clamped to -1..1 and levels to 0..1 before they become pixels, so
 * outliers stay inside the graph.
 */
#include "tovix/gui_widgets/displays.hpp"

#include <cmath>
#include <vector>

#include "tovix/gui_widgets/paint.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::gui_widgets {

namespace n = tovix::numeric;
using design::Color32;
using design::Sense;
using design::Stroke;

namespace {

// How many whole steps of `step` fit in `extent` (0 for an empty or non-finite extent).
std::int64_t grid_count(float extent, float step) noexcept {
  // An extent of 100 with a step of 24 gives 4.
  return n::saturating_cast<std::int64_t>(std::floor(n::max(extent, 0.0f) / step));
}

float unit(float v) noexcept { return n::clamp_total(v, 0.0f, 1.0f); }

}  // namespace

void graph_well(const Painter& painter, Rect rect, const Palette& palette) {
  painter.rect_filled(rect, 4.0f, palette.raised);
  const Stroke grid{1.0f, design::scale(palette.border, 0.3f)};
  // Only the lines the painter can show are drawn (a line one point outside still touches it).
  const Rect clip = painter.clip_rect();
  const StepRange columns = visible_steps(rect.left(), 24.0f, clip.left() - 1.0f, clip.right() + 1.0f, 1,
                                            grid_count(rect.width(), 24.0f));
  for (std::int64_t k = columns.first; k <= columns.last; ++k) {
    const float x = rect.left() + 24.0f * static_cast<float>(k);
    // A line that would meet the right border is left out: at a width of 48 the second one falls
    // at 48, past the limit of 46.
    if (x < rect.right() - 2.0f) painter.line_segment({x, rect.top() + 1.0f}, {x, rect.bottom() - 1.0f}, grid);
  }
  const StepRange rows = visible_steps(rect.top(), 24.0f, clip.top() - 1.0f, clip.bottom() + 1.0f, 1,
                                         grid_count(rect.height(), 24.0f));
  for (std::int64_t k = rows.first; k <= rows.last; ++k) {
    const float y = rect.top() + 24.0f * static_cast<float>(k);
    if (y < rect.bottom() - 2.0f) painter.line_segment({rect.left() + 1.0f, y}, {rect.right() - 1.0f, y}, grid);
  }
  // The border goes on last so that the grid lines do not cover it.
  painter.rect_stroke(rect, 4.0f, Stroke{1.0f, palette.border});
}

// Wraps a position into one cycle: 1.25 gives the x of 0.25, and -0.25 that of 0.75. The result is
// held one pixel inside the sides, so a marker at 0 does not sit on the very edge.
float position_x(Rect rect, float position) noexcept {
  float f = position - std::trunc(position);
  if (f < 0.0f) f += 1.0f;
  // An infinite position leaves infinity minus infinity, which is NaN, and counts as 0.
  if (!std::isfinite(f)) f = 0.0f;
  return n::clamp_total(rect.left() + f * rect.width(), rect.left() + 1.0f, rect.right() - 1.0f);
}

void draw_playhead(const Painter& painter, Rect rect, const Palette& palette, float position) {
  const float x = position_x(rect, position);
  painter.line_segment({x, rect.top() + 2.0f}, {x, rect.bottom() - 2.0f}, Stroke{2.0f, palette.pointer});
  painter.circle_filled({x, rect.top() + 5.0f}, 2.5f, palette.accent);
}

void draw_phase_marker(const Painter& painter, Rect rect, const Palette& palette, float phase) {
  const float x = position_x(rect, phase);
  const float y0 = rect.top() + 2.0f;
  const float y1 = rect.bottom() - 2.0f;
  // A height of 4 or less leaves no room between the two ends.
  if (!(y1 > y0)) return;
  const Stroke dash{1.0f, design::scale(palette.text_dim, 0.65f)};
  // Dashes the painter cannot show are left out: those above its clip rectangle are stepped over
  // at once, and the pattern ends below it.
  const Rect clip = painter.clip_rect();
  float y = y0;
  // Whole periods of 6 are skipped, so the dashes keep their places however the area is clipped.
  // With y0 at 2 and the clip top at 100, 16 periods lead to 98; that dash ends at 101 and is the
  // first to reach into view.
  if (clip.top() - 3.0f > y0) {
    y = y0 + 6.0f * static_cast<float>(std::ceil((static_cast<double>(clip.top()) - 3.0 - y0) / 6.0));
  }
  const float stop = n::min(y1, clip.bottom());
  while (y < stop) {
    painter.line_segment({x, y}, {x, n::min(y + 3.0f, y1)}, dash);
    const float next = y + 6.0f;
    if (!(next > y)) break;  // too far out for another dash to be told apart
    y = next;
  }
}

void spectrum_at(const Painter& painter, Rect rect, std::span<const float> values, const Palette& palette) {
  graph_well(painter, rect, palette);
  if (values.empty()) return;
  const float count = static_cast<float>(values.size());
  const float step = rect.width() / count;
  // The gap between bars is a fifth of the step but at most 1.5 pixels, and a bar is at least 1
  // pixel wide. A step of 10 gives 8.5 and one of 4 gives 3.2; a step of 0.5 gives 1, so crowded
  // bars overlap instead of vanishing.
  const float bar = n::max(step - n::min(0.2f * step, 1.5f), 1.0f);
  const Color32 fill = design::scale(palette.accent, 0.85f);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Two pixels are held back, so a full bar ends one pixel short of the top and bottom.
    const float b = unit(values[i]) * (rect.height() - 2.0f);
    const float x = rect.left() + static_cast<float>(i) * step;
    painter.rect_filled(Rect{{x, rect.bottom() - 1.0f - b}, {x + bar, rect.bottom() - 1.0f}}, 1.0f, fill);
  }
}

namespace {

// The bar grows from the bottom: a level of 0.5 fills the lower half. Above 0.95 the whole bar
// takes the alert colour, not just its tip.
void level_bar(const Painter& painter, Rect bar, const Palette& palette, float level) {
  const float l = unit(level);
  const Color32 c = l > 0.95f ? palette.alert : palette.accent;
  painter.rect_filled(Rect{{bar.left(), bar.bottom() - bar.height() * l}, {bar.right(), bar.bottom()}}, 1.0f, c);
}

}  // namespace

void meter_at(const Painter& painter, Rect rect, const Palette& palette, float level) {
  level_bar(painter, rect, palette, level);
}

void scope_at(const Painter& painter, Rect rect, std::span<const float> samples, const Palette& palette,
              float level) {
  graph_well(painter, rect, palette);
  const float mid = rect.mid_y();
  painter.line_segment({rect.left() + 1.0f, mid}, {rect.right() - 1.0f, mid}, Stroke{1.0f, palette.rule});
  if (!samples.empty()) {
    const float count = static_cast<float>(samples.size());
    std::vector<Vec2> pts;
    pts.reserve(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const float s = n::clamp_total(samples[i], -1.0f, 1.0f);
      // Dividing by the count leaves the last sample one step short of the right side: 4 samples
      // over 100 pixels sit at 0, 25, 50 and 75.
      pts.push_back({rect.left() + static_cast<float>(i) * rect.width() / count,
                     mid - s * (rect.height() / 2.0f - 2.0f)});
    }
    painter.polyline(pts, Stroke{2.0f, palette.accent});
  }
  // Drawn after the trace, so the 6 pixel wide level bar lies over its right end.
  level_bar(painter, Rect{{rect.right() - 8.0f, rect.top()}, {rect.right() - 2.0f, rect.bottom()}}, palette, level);
}

Response waveform_inner(Ui& ui, std::span<const float> samples, Vec2 size, const Palette& palette,
                        std::optional<float> phase, std::optional<float> playhead, std::uint32_t repeats) {
  const Response response = ui.allocate_exact_size(size, Sense::Hover);
  const Rect rect = response.rect;
  // The space is already allocated at this point, so the layout is the same whether or not the
  // graph is drawn.
  if (!ui.is_rect_visible(rect)) return response;
  const Painter painter = ui.painter_at(rect);
  graph_well(painter, rect, palette);
  if (samples.empty()) return response;
  const float mid = rect.mid_y();
  painter.line_segment({rect.left() + 1.0f, mid}, {rect.right() - 1.0f, mid}, Stroke{1.0f, palette.rule});
  const std::size_t count = samples.size();
  // At least two points are made, which keeps `m - 1` in the division below from being 0. A single
  // sample then shows as a level line across the width.
  const std::size_t m = std::max<std::size_t>(count * repeats, 2);
  std::vector<Vec2> pts;
  pts.reserve(m);
  for (std::size_t i = 0; i < m; ++i) {
    const float s = n::clamp_total(samples[i % count], -1.0f, 1.0f);
    // Dividing by `m - 1` puts the last point on the right side, unlike in scope_at.
    pts.push_back({rect.left() + static_cast<float>(i) * rect.width() / static_cast<float>(m - 1),
                   mid - s * (rect.height() / 2.0f - 4.0f)});
  }
  const Color32 fill = Color32::from_unmultiplied(palette.accent.r, palette.accent.g, palette.accent.b, 30);
  // Fills the space between the curve and the middle line one segment at a time, before the curve
  // is stroked over it.
  for (std::size_t i = 0; i + 1 < m; ++i) {
    const Vec2 a = pts[i];
    const Vec2 b = pts[i + 1];
    const Vec2 quad[4] = {a, b, {b.x, mid}, {a.x, mid}};
    painter.convex_polygon(quad, fill);
  }
  painter.polyline(pts, Stroke{2.0f, palette.accent});
  if (phase) {
    draw_phase_marker(painter, rect, palette, *phase);
    if (playhead) draw_playhead(painter, rect, palette, *playhead);
  }
  return response;
}

Response waveform(Ui& ui, std::span<const float> samples, Vec2 size, const Palette& palette) {
  // Two repeats put the end of the samples next to their start, which shows how the cycle joins.
  return waveform_inner(ui, samples, size, palette, std::nullopt, std::nullopt, 2);
}

Response waveform_with_phase_marker(Ui& ui, std::span<const float> samples, Vec2 size,
                                    const Palette& palette, float phase, std::optional<float> playhead) {
  return waveform_inner(ui, samples, size, palette, phase, playhead, 1);
}

Response scope(Ui& ui, std::span<const float> samples, Vec2 size, const Palette& palette, float level) {
  const Response response = ui.allocate_exact_size(size, Sense::Hover);
  if (ui.is_rect_visible(response.rect)) scope_at(ui.painter_at(response.rect), response.rect, samples, palette, level);
  return response;
}

}  // namespace tovix::gui_widgets
