/*
 * Maps small numeric codes to spacing, fonts and colours, and computes the geometry of stacks,
 * wrapped rows, panels, scroll areas and text. Containers are measured first, by stack_size or by
 * wrap_rows and wrap_size, and stack_place later distributes a given rectangle. Both steps must
 * get the same axis and gap codes, or the children will not fit the measured size. Most lookups
 * give an unknown code a default instead of failing.
 */
#include "tovix/design/layout.hpp"

namespace tovix::design {

namespace {

constexpr float SPACING[8] = {0, 2, 4, 8, 12, 16, 24, 32};
constexpr float RADII[4] = {0, 4, 8, 12};

}  // namespace

// Tokens beyond the table take its largest step: 3 gives 8 points, 9 gives 32.
float spacing_points(std::uint8_t token) noexcept { return SPACING[token < 8 ? token : 7]; }

float radius_points(std::uint8_t token) noexcept { return RADII[token < 4 ? token : 3]; }

// An empty result means no tone; callers then use their own colour.
std::optional<Color32> tone_color(const Theme& theme, std::uint8_t tone) noexcept {
  switch (tone) {
    case 0: return theme.accent_2;
    case 1: return theme.accent_3;
    case 2: return theme.modulation;
    case 3: return theme.accent;
    default: return std::nullopt;
  }
}

FontId text_style_font(std::uint8_t style) noexcept {
  switch (style) {
    case 0: return FontId::proportional(18);
    case 2: return FontId::proportional(10);
    case 3: return FontId::monospace(10);
    case 4: return FontId::proportional(9);
    // Style 1 lands here together with the unknown codes.
    default: return FontId::proportional(13);
  }
}

Color32 text_style_color(const Theme& theme, std::uint8_t style) noexcept {
  return style == 0 || style == 1 || style == 3 ? theme.text : theme.text_dim;
}

Align alignment(std::uint8_t code) noexcept {
  return code == 1 ? Align::Center : (code == 2 ? Align::End : Align::Start);
}

// Along the axis sizes and gaps add up; across it the largest child counts. Sizes 10x5 and 20x8 on
// axis 0 with gap token 3 (8 points) give 38x8.
Vec2 stack_size(std::span<const Vec2> sizes, std::uint8_t axis, std::uint8_t gap) noexcept {
  const std::size_t n = sizes.size();
  // Without the test, n - 1 would wrap around to a huge unsigned number for an empty stack.
  const float gaps = n == 0 ? 0.0f : static_cast<float>(n - 1) * spacing_points(gap);
  float sum = gaps;
  float cross = 0.0f;
  for (const Vec2& s : sizes) {
    sum += axis == 0 ? s.x : s.y;
    cross = numeric::max(cross, axis == 0 ? s.y : s.x);
  }
  return axis == 0 ? Vec2{sum, cross} : Vec2{cross, sum};
}

// weights and out must be at least as long as sizes. A weighted child ignores its own length and
// shares what the others leave. In a width of 100 with gaps of 8, a fixed child of 20 and weights
// 1 and 3, the leftover is 100 - 16 - 20 = 64; the children get 20, 16 and 48 and start at 0, 28
// and 52.
void stack_place(std::span<const Vec2> sizes, std::span<const std::optional<float>> weights,
                 std::uint8_t axis, std::uint8_t cross, std::uint8_t gap, Rect rect,
                 std::span<StackSlot> out) noexcept {
  const std::size_t n = sizes.size();
  const bool horizontal = axis == 0;
  const float extent = horizontal ? rect.width() : rect.height();
  const float cross_extent = horizontal ? rect.height() : rect.width();
  const float g = spacing_points(gap);
  float fixed = 0.0f;
  float total_weight = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    if (weights[i]) {
      total_weight += *weights[i];
    } else {
      fixed += horizontal ? sizes[i].x : sizes[i].y;
    }
  }
  const float gaps = n == 0 ? 0.0f : static_cast<float>(n - 1) * g;
  // When the fixed children already overfill the rectangle, weighted ones shrink to zero and the
  // fixed ones run past the end.
  const float leftover = numeric::max(0.0f, extent - gaps - fixed);
  float p = horizontal ? rect.min.x : rect.min.y;
  const float cross_start = horizontal ? rect.min.y : rect.min.x;
  for (std::size_t i = 0; i < n; ++i) {
    const float own_main = horizontal ? sizes[i].x : sizes[i].y;
    const float own_cross = horizontal ? sizes[i].y : sizes[i].x;
    float t = own_main;
    if (weights[i]) t = total_weight > 0.0f ? *weights[i] / total_weight * leftover : 0.0f;
    float offset = 0.0f;
    float size = own_cross;
    // The offset turns negative for a child larger than the rectangle: centred, it overhangs both
    // sides equally. Other codes keep the child's own size at the start edge.
    switch (cross) {
      case 1: offset = (cross_extent - own_cross) * 0.5f; break;
      case 2: offset = cross_extent - own_cross; break;
      case CROSS_STRETCH: size = cross_extent; break;
      default: break;
    }
    out[i] = StackSlot{p, t, cross_start + offset, size};
    p += t + g;
  }
}

std::vector<Row> wrap_rows(std::uint8_t column_gap, std::span<const Vec2> sizes, float max_width) {
  std::vector<Row> rows;
  const float gap = spacing_points(column_gap);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const Vec2 s = sizes[i];
    // A row's first child is accepted without a width test, so one wider than max_width gets a row
    // to itself and none is dropped. Three children of 40 with a gap of 8 and a limit of 100 give
    // a row of 88 and a row of 40.
    if (!rows.empty() && rows.back().width + gap + s.x <= max_width) {
      Row& r = rows.back();
      r.width += gap + s.x;
      r.height = numeric::max(r.height, s.y);
      ++r.count;
    } else {
      rows.push_back(Row{i, 1, s.x, numeric::max(0.0f, s.y)});
    }
  }
  return rows;
}

Vec2 wrap_size(std::span<const Row> rows, std::uint8_t row_gap) noexcept {
  float width = 0.0f;
  float height = rows.empty() ? 0.0f : static_cast<float>(rows.size() - 1) * spacing_points(row_gap);
  for (const Row& r : rows) {
    width = numeric::max(width, r.width);
    height += r.height;
  }
  return {width, height};
}

// Paints the fill first and the outline last, so the outline stays on top, and returns the area
// left for content after padding.
Rect paint_panel_frame(const Ui& ui, const Theme& theme, Rect rect, const PanelLook& look) {
  const Painter p = ui.painter();
  const float r = radius_points(look.radius);
  p.rect_filled(rect, r, theme.panel);
  // A line one point high just below the top edge, shortened by the radius to stay clear of the
  // rounded corners. Premultiplied 12 at alpha 12 is white at low opacity.
  p.rect_filled(Rect{{rect.min.x + r, rect.min.y + 1.0f}, {rect.max.x - r, rect.min.y + 2.0f}}, 0.0f,
                Color32::from_premultiplied(12, 12, 12, 12));
  const std::optional<Color32> tone = tone_color(theme, look.border_tone);
  // The tone replaces the normal border colour only when bordered is 1 and the tone is known. An
  // outline is painted either way.
  const Color32 outline = look.bordered == 1 && tone ? *tone : theme.border;
  p.rect_stroke(rect, r, Stroke{1.0f, outline});
  return rect.shrink(spacing_points(look.padding));
}

ScrollAreaOptions scroll_options(const Theme& theme, std::uint8_t direction) noexcept {
  ScrollAreaOptions o;
  o.vertical = direction == 0 || direction == 2;
  o.horizontal = direction == 1 || direction == 2;
  o.always_show_bars = true;
  if (o.horizontal) o.min_scrolled = Vec2{64, 64};
  o.bars.width = 6;
  o.bars.min_handle = 12;
  o.bars.inner_margin = 4;
  o.bars.outer_margin = 0;
  o.bars.track = theme.raised;
  o.bars.handle = theme.rule;
  o.bars.handle_hot = theme.accent;
  return o;
}

// Along a scrolling direction the content keeps the child's size, though in codes 1 and 2 it is
// widened to fill the view. Across it, the content follows the viewport less 12 points.
Vec2 scroll_content_size(std::uint8_t direction, Vec2 child, Vec2 viewport) noexcept {
  switch (direction) {
    case 1: return {numeric::max(child.x, viewport.x), viewport.y - 12.0f};
    case 2: return {numeric::max(child.x, viewport.x - 12.0f), numeric::max(child.y, viewport.y - 12.0f)};
    default: return {viewport.x - 12.0f, child.y};
  }
}

Color32 text_color(const Theme& theme, const TextLook& look) noexcept {
  // A known tone takes precedence over the style's colour.
  if (const auto tone = tone_color(theme, look.tone)) return *tone;
  return text_style_color(theme, look.style);
}

Vec2 text_element_size(const Ui& ui, std::string_view text, const TextLook& look) {
  // Without a wrap width, 0 is passed, which Fonts::layout takes as unwrapped.
  return ui.text_size(text, text_style_font(look.style), look.wrap.value_or(0.0f));
}

void paint_text_element(const Ui& ui, const Theme& theme, Rect rect, std::string_view text, const TextLook& look) {
  const Align ax = alignment(look.h_align);
  const Align ay = alignment(look.v_align);
  // Picks the point of the rectangle that the same alignment then hangs the text from: with End,
  // the text's right edge meets rect.max.x.
  const float x = ax == Align::Start ? rect.min.x : (ax == Align::Center ? rect.center().x : rect.max.x);
  const float y = ay == Align::Start ? rect.min.y : (ay == Align::Center ? rect.center().y : rect.max.y);
  const FontId font = text_style_font(look.style);
  const Color32 color = text_color(theme, look);
  const Painter p = ui.painter();
  if (!look.wrap) {
    p.text({x, y}, Align2{ax, ay}, text, font, color);
    return;
  }
  if (text.empty()) return;
  // Painter::text lays out on unwrapped lines, so wrapped text is measured and anchored here, with
  // the same font and wrap width that text_block uses.
  const Vec2 s = ui.text_size(text, font, *look.wrap);
  const Rect placed = anchor_rect({x, y}, s, Align2{ax, ay});
  p.text_block(placed.min, text, font, *look.wrap, color);
}

}  // namespace tovix::design
