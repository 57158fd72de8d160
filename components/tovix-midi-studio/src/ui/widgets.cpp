/*
 * Draws the studio's small controls from painter primitives. Each clickable control first reserves
 * its rectangle in the layout, because the Response it gets back holds both the place to paint and
 * the input of this frame; it then paints and registers itself for accessibility. Text and symbol
 * buttons share one frame routine and differ only in what they put inside it.
 */
#include "tovix/midi_studio/widgets.hpp"

#include <imgui.h>

#include <array>

#include "tovix/design/painter.hpp"

namespace tovix::midi_studio::ui {

using design::Sense;
using design::Stroke;

namespace {

constexpr float PAD_X = 8.0f;

// Adds 8 on the left and right and 2 above and below, then widens to the look's minimum. A 10 by
// 10 symbol needs 26 by 14, so a minimum of 28 by 22 decides its size.
Response framed(design::Ui& ui, Vec2 content, const ButtonLook& look) {
  const Vec2 size{numeric::max(content.x + 2 * PAD_X, look.min_size.x), numeric::max(content.y + 4, look.min_size.y)};
  Response r = ui.allocate_exact_size(size, look.sense);
  const design::Painter p = ui.painter();
  p.rect_filled(r.rect, 3, r.hovered || r.pressed_on ? BUTTON_HOVER : look.fill);
  p.rect_stroke(r.rect, 3, Stroke{1.0f, look.stroke});
  return r;
}

}  // namespace

// The row height is a lower bound, so labels in different fonts still centre on the same line.
Response label(design::Ui& ui, std::string_view text, FontId font, Color32 color, Sense sense) {
  const Vec2 size = ui.text_size(text, font);
  Response r = ui.allocate_exact_size({size.x, numeric::max(size.y, ROW_HEIGHT)}, sense);
  ui.painter().text({r.rect.min.x, r.rect.mid_y()}, design::LEFT_CENTER, text, font, color);
  // Text that senses no more than hovering is not registered for accessibility.
  if (sense != Sense::Hover) ui.accessible(r, design::Role::Label, text);
  return r;
}

Response button(design::Ui& ui, std::string_view text, const ButtonLook& look) {
  Response r = framed(ui, ui.text_size(text, look.font), look);
  ui.painter().text(r.rect.center(), design::CENTER_CENTER, text, look.font, look.text);
  ui.accessible(r, design::Role::Button, text);
  return r;
}

// name is never drawn; it serves only as the accessible name, by which the button can be found.
Response symbol_button(design::Ui& ui, Symbol symbol, std::string_view name, const ButtonLook& look) {
  Response r = framed(ui, {10, 10}, look);
  const design::Painter p = ui.painter();
  const Vec2 c = r.rect.center();
  switch (symbol) {
    case Symbol::Play: {
      const std::array<Vec2, 3> tri{Vec2{c.x - 4, c.y - 6}, Vec2{c.x + 6, c.y}, Vec2{c.x - 4, c.y + 6}};
      p.convex_polygon(tri, look.text);
      break;
    }
    case Symbol::Pause:
      p.rect_filled(Rect{{c.x - 5, c.y - 6}, {c.x - 1.5f, c.y + 6}}, 0, look.text);
      p.rect_filled(Rect{{c.x + 1.5f, c.y - 6}, {c.x + 5, c.y + 6}}, 0, look.text);
      break;
    case Symbol::Stop: p.rect_filled(Rect{{c.x - 5, c.y - 5}, {c.x + 5, c.y + 5}}, 0, look.text); break;
  }
  ui.accessible(r, design::Role::Button, name);
  return r;
}

// Flips the caller's value before painting, so the tick follows the click in the same frame. The
// text is part of the clickable area: with a text 30 wide it spans 14 + 6 + 30 = 50.
Response checkbox(design::Ui& ui, bool& on, std::string_view text) {
  constexpr float BOX = 14.0f;
  const Vec2 text_size = ui.text_size(text, BODY_FONT);
  Response r = ui.allocate_exact_size({BOX + 6 + text_size.x, ROW_HEIGHT}, Sense::Click);
  if (r.clicked) {
    on = !on;
    r.mark_changed();
  }
  const design::Painter p = ui.painter();
  const Rect box = Rect::from_min_size({r.rect.min.x, r.rect.mid_y() - BOX / 2}, {BOX, BOX});
  p.rect_filled(box, 2, r.hovered ? BUTTON_HOVER : BUTTON_FILL);
  if (on) {
    const std::array<Vec2, 3> tick{Vec2{box.min.x + 3, box.mid_y()}, Vec2{box.min.x + 6, box.max.y - 3},
                                   Vec2{box.max.x - 3, box.min.y + 3}};
    p.polyline(tick, Stroke{2.0f, TEXT_STRONG});
  }
  p.text({box.max.x + 6, r.rect.mid_y()}, design::LEFT_CENTER, text, BODY_FONT, TEXT);
  ui.accessible(r, design::Role::Checkbox, text, on);
  return r;
}

void separator(design::Ui& ui) {
  const Rect r = ui.allocate_space({1, ROW_HEIGHT});
  // The half pixel puts the line in the middle of its one-pixel column.
  ui.painter().line_segment({r.min.x + 0.5f, r.min.y + 2}, {r.min.x + 0.5f, r.max.y - 2}, Stroke{1.0f, SEPARATOR});
}

// Item spacing is zero while the room is taken, so that the gap is not widened by it, and is put
// back for the widgets that follow.
void space(design::Ui& ui, float size) {
  const Vec2 saved = ui.spacing();
  ui.set_spacing({0, 0});
  (void)ui.allocate_space(ui.direction() == design::Ui::Direction::TopDown ? Vec2{0, size} : Vec2{size, 0});
  ui.set_spacing(saved);
}

// ImGui resets the cursor each frame, so this has to be called in every frame that wants the hand.
void grab_cursor() { ImGui::SetMouseCursor(ImGuiMouseCursor_Hand); }

}  // namespace tovix::midi_studio::ui
