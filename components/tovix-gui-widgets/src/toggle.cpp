/*
 * Provides the click widgets and lamps: an on/off switch, an LED, a jewel lamp, an arrow button
 * and a stepper made from two arrows. The switch and the jewel lamp flip a bool through the
 * caller's pointer and mark the response changed before painting, so the same frame shows the new
 * state. The stepper returns just a direction; step_value turns that into a bounded number.
 */
#include "tovix/gui_widgets/toggle.hpp"

#include "tovix/numeric/rules.hpp"

namespace tovix::gui_widgets {

namespace n = tovix::numeric;
using design::Color32;
using design::FontId;
using design::Rect;
using design::Response;
using design::Sense;
using design::Stroke;
using design::Vec2;

Response Toggle::ui(design::Ui& ui) {
  Response r = ui.allocate_exact_size(size, Sense::Click);
  if (r.clicked) {
    *on = !*on;
    r.mark_changed();
  }
  if (!ui.is_rect_visible(r.rect)) return r;
  const design::Painter p = ui.painter_at(r.rect);
  const Rect rect = r.rect;
  const float radius = rect.height() / 2.0f;
  p.rect_filled(rect, radius, *on ? palette.accent : palette.background);
  if (!*on) p.rect_stroke(rect, radius, Stroke{1.0f, palette.border});
  // The thumb's centre stays one radius from the end: a 40 by 20 switch has it at x = 10 when off
  // and 30 when on, drawn with radius 7.5.
  const Vec2 thumb{*on ? rect.right() - radius : rect.left() + radius, rect.mid_y()};
  p.circle_filled(thumb, radius - 2.5f, palette.raised);
  p.circle_stroke(thumb, radius - 2.5f, Stroke{1.0f, palette.rule});
  return r;
}

Led::Led(float level_) noexcept : level(n::clamp_total(level_, 0.0f, 1.0f)) {}

Response Led::ui(design::Ui& ui) {
  const Response r = ui.allocate_exact_size({size, size}, Sense::Hover);
  if (!ui.is_rect_visible(r.rect)) return r;
  const design::Painter p = ui.painter_at(r.rect);
  const Vec2 c = r.rect.center();
  const float rc = 0.28f * size;
  // Clamped again because the field can be set after construction. Size and core colour use this
  // bounded value, while the halo's alpha uses the raw level.
  const float l = n::clamp_total(level, 0.0f, 1.0f);
  float glow = 1.0f;
  // These are the alarm's colours; with `alarm` set, the level has no effect and the glow stays
  // full.
  Color32 halo = Color32::from_unmultiplied(224, 58, 47, 200);
  Color32 core = Color32::from_rgb(224, 58, 47);
  if (!alarm) {
    glow = l;
    // The halo's alpha follows the level as given (a level set above 1 glows stronger).
    const int a = n::saturating_cast<int>(n::clamp_total(90.0f * level, 0.0f, 255.0f));
    if (a == 0) {
      halo = design::TRANSPARENT;
    } else if (a == 255) {
      halo = palette.accent;
    } else {
      halo = Color32::from_unmultiplied(palette.accent.r, palette.accent.g, palette.accent.b,
                                        static_cast<std::uint8_t>(a));
    }
    const auto mix = [l](std::uint8_t from, std::uint8_t to) {
      // As l lies within 0 to 1, the mix stays between the two channel values and fits a byte: 200
      // to 100 at 0.5 gives 150.
      const float v = static_cast<float>(from) + (static_cast<float>(to) - static_cast<float>(from)) * l;
      return static_cast<std::uint8_t>(n::saturating_cast<int>(v));
    };
    core = Color32::from_rgb(mix(palette.raised.r, palette.accent.r), mix(palette.raised.g, palette.accent.g),
                             mix(palette.raised.b, palette.accent.b));
  }
  // The halo would grow to 2.8 times the core's radius, or 0.784 of the size, but is capped at
  // half the size to stay inside the widget. It is drawn first so that the core and highlight lie
  // on top.
  p.circle_filled(c, n::min(rc * (1.0f + 1.8f * glow), size / 2.0f), halo);
  p.circle_filled(c, rc, core);
  p.circle_filled({c.x - 0.3f * rc, c.y - 0.3f * rc}, 0.35f * rc, Color32::from_premultiplied(40, 40, 40, 40));
  return r;
}

void paint_jewel(const design::Painter& painter, bool on, const Palette& palette, float x, float y, float size) {
  const Color32 panel = palette.panel;
  const float luma = 0.299f * static_cast<float>(panel.r) + 0.587f * static_cast<float>(panel.g) +
                     0.114f * static_cast<float>(panel.b);
  // A dark panel gets the slightly lighter socket.
  const Color32 socket = luma < 128.0f ? Color32::from_rgb(42, 40, 36) : Color32::from_rgb(28, 26, 22);
  const float rs = n::max(0.5f * size - 0.75f, 2.0f);
  painter.circle_filled({x, y}, rs, socket);
  // The rim around the lens is 0.16 of the size, held between 1.5 and 2.75: at size 16, rs is
  // 7.25, the rim 2.56 and the lens radius 4.69.
  const float rl = n::max(rs - n::min(2.75f, n::max(1.5f, 0.16f * size)), 1.25f);
  if (on) {
    painter.circle_filled({x, y}, rl, palette.accent);
    painter.circle_filled({x - 0.28f * rl, y - 0.28f * rl}, n::max(0.28f * rl, 1.0f),
                          Color32::from_premultiplied(70, 70, 70, 70));
  } else {
    // The unlit lens is one part accent to five parts socket: 200 over 42 gives 68. The sum is
    // computed as int, so it does not wrap at 255.
    const auto mix = [](std::uint8_t a, std::uint8_t s) { return static_cast<std::uint8_t>((a + 5 * s) / 6); };
    painter.circle_filled({x, y}, rl, Color32::from_rgb(mix(palette.accent.r, socket.r), mix(palette.accent.g, socket.g),
                                                        mix(palette.accent.b, socket.b)));
  }
}

Response JewelLamp::ui(design::Ui& ui) {
  Response r = ui.allocate_exact_size({size, size}, Sense::Click);
  if (r.clicked) {
    *on = !*on;
    r.mark_changed();
  }
  if (ui.is_rect_visible(r.rect)) {
    const Vec2 c = r.rect.center();
    paint_jewel(ui.painter(), *on, palette, c.x, c.y, size);
  }
  return r;
}

// Shared by the stepper and both pickers. It returns true for the frame of the click, and its
// fixed width of 22 enters the stepper's width sum.
bool arrow(design::Ui& ui, std::string_view glyph, const Palette& palette) {
  const Response r = ui.allocate_exact_size({22, 22}, Sense::Click);
  const design::Painter p = ui.painter_at(r.rect);
  p.rect_filled(r.rect, 3.0f, r.hovered ? palette.panel : palette.raised);
  p.rect_stroke(r.rect, 3.0f, Stroke{1.0f, palette.border});
  p.text(r.rect.center(), design::CENTER_CENTER, glyph, FontId::proportional(11),
         r.hovered ? palette.text : palette.text_dim);
  return r.clicked;
}

std::optional<StepDirection> Stepper::show(design::Ui& ui) {
  return ui.horizontal(4.0f, [&](design::Ui& row) {
    std::optional<StepDirection> result;
    if (arrow(row, "‹", palette)) result = StepDirection::Previous;
    // The 52 taken off is two arrows of 22 and two gaps of 4, so a width of 120 leaves a box of
    // 68. Below a width of 76 the box stays at 24 and the row becomes wider than asked.
    const Response box = row.allocate_exact_size({n::max(width - 52.0f, 24.0f), 22.0f}, Sense::Hover);
    const design::Painter p = row.painter();
    p.rect_filled(box.rect, 3.0f, palette.raised);
    p.rect_stroke(box.rect, 3.0f, Stroke{1.0f, palette.border});
    p.text(box.rect.center(), design::CENTER_CENTER, text, FontId::monospace(10), palette.text);
    // If both arrows reported a click in one frame, Next would win.
    if (arrow(row, "›", palette)) result = StepDirection::Next;
    return result;
  });
}

std::int64_t step_value(std::int64_t value, StepDirection direction, std::int64_t min, std::int64_t max) noexcept {
  // The saturating addition keeps a value at the integer limit from wrapping before the clamp. A
  // value outside the range is pulled to its edge: 12 with a maximum of 8 steps back to 11 and
  // returns 8.
  const std::int64_t next = n::saturating_add<std::int64_t>(value, direction == StepDirection::Next ? 1 : -1);
  return n::clamp_total(next, min, max);
}

}  // namespace tovix::gui_widgets
