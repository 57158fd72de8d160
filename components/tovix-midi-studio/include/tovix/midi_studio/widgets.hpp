// The studio window's small widgets and colours, drawn through the GUI adapter: labels, framed
// buttons, a checkbox, a separator and stacked top panels. Every item of a row is ROW_HEIGHT tall
// with its content centred, so rows line up whatever their items are.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "tovix/design/painter.hpp"
#include "tovix/design/ui.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::midi_studio::ui {

using design::Color32;
using design::FontId;
using design::Rect;
using design::Response;
using design::Vec2;

inline constexpr float ROW_HEIGHT = 22.0f;
inline constexpr Vec2 PANEL_MARGIN{8, 2};
inline constexpr FontId BODY_FONT = FontId::proportional(13);

// The dark look the studio is drawn in.
inline constexpr Color32 PANEL_FILL = Color32::from_rgb(27, 27, 27);
inline constexpr Color32 SEPARATOR = Color32::from_rgb(60, 60, 60);
inline constexpr Color32 TEXT = Color32::from_rgb(200, 200, 200);
inline constexpr Color32 TEXT_STRONG = Color32::from_rgb(255, 255, 255);
inline constexpr Color32 TEXT_WEAK = Color32::from_rgb(128, 128, 128);
inline constexpr Color32 SELECTION = Color32::from_rgb(66, 150, 250);
inline constexpr Color32 BUTTON_FILL = Color32::from_rgb(60, 60, 60);
inline constexpr Color32 BUTTON_HOVER = Color32::from_rgb(80, 80, 80);
inline constexpr Color32 BUTTON_STROKE = Color32::from_rgb(90, 90, 90);

// Text at the cursor; `sense` decides whether it reacts to the pointer.
Response label(design::Ui& ui, std::string_view text, FontId font, Color32 color,
               design::Sense sense = design::Sense::Hover);

struct ButtonLook {
  Color32 fill = BUTTON_FILL;
  Color32 text = TEXT;
  Color32 stroke = BUTTON_STROKE;
  Vec2 min_size{0, ROW_HEIGHT};
  FontId font = BODY_FONT;
  design::Sense sense = design::Sense::Click;
};
// A framed button with `text` centred (announced with `text` as its label); brighter while hovered.
Response button(design::Ui& ui, std::string_view text, const ButtonLook& look = {});
// The same frame with a drawn symbol instead of text; `name` is what it is announced as.
enum class Symbol : std::uint8_t { Play, Pause, Stop };
Response symbol_button(design::Ui& ui, Symbol symbol, std::string_view name, const ButtonLook& look);

// A box that shows `on` and flips it on a click (then `changed` is set), with its label.
Response checkbox(design::Ui& ui, bool& on, std::string_view text);

// A thin vertical line between the items of a row.
void separator(design::Ui& ui);

// Space of `size` at the cursor, without interaction.
void space(design::Ui& ui, float size);

// The pointer becomes the grab hand in this frame.
void grab_cursor();

// A panel across the top of `remaining`: `body` lays out into it (inner margin 8 × 2 points); a
// separator line closes it and `remaining` loses its height.
template <class F>
decltype(auto) top_panel(design::Ui& root, Rect& remaining, F&& body) {
  design::Ui panel =
      root.child(Rect{remaining.min + PANEL_MARGIN, {remaining.max.x - PANEL_MARGIN.x, remaining.max.y}});
  panel.set_spacing({6, 0});
  const auto finish = [&] {
    const float bottom = numeric::max(panel.min_rect().max.y, panel.max_rect().min.y) + PANEL_MARGIN.y;
    root.painter().line_segment({remaining.min.x, bottom + 0.5f}, {remaining.max.x, bottom + 0.5f},
                                design::Stroke{1.0f, SEPARATOR});
    remaining.min.y = numeric::min(bottom + 1.0f, remaining.max.y);
  };
  if constexpr (std::is_void_v<decltype(body(panel))>) {
    body(panel);
    finish();
  } else {
    decltype(auto) result = body(panel);
    finish();
    return result;
  }
}

}  // namespace tovix::midi_studio::ui
