// The faceplate's colours for one frame: the `Theme` made from the spec's visual section (the
// built-in light palette for whatever the spec leaves unset, and lifted colours on a dark panel),
// and the GUI library's global style made from the widget palette a theme yields, so that the
// library's own widgets (buttons, check boxes, combo boxes, text fields, menus) wear the same
// colours as the faceplate's.
#pragma once

#include <optional>

#include "tovix/design/color.hpp"
#include "tovix/design/context.hpp"
#include "tovix/design/geometry.hpp"
#include "tovix/design/theme.hpp"
#include "tovix/faceplate/state.hpp"
#include "tovix/spec/visual.hpp"

namespace tovix::gui_faceplate {

using design::Color32;
using design::Palette;
using design::Theme;

// The text colour on a dark panel (luma below 128).
inline constexpr Color32 DARK_PANEL_TEXT = Color32::from_rgb(0xec, 0xe8, 0xe1);
inline constexpr Color32 DARK_PANEL_TEXT_DIM = Color32::from_rgb(0x93, 0x8e, 0x84);

// The default theme with the spec's colours: `accent_hex` sets the three accents, `background_hex`
// and `panel_hex` their roles; a text that is no colour leaves its role alone. A panel whose luma
// ((0.299·R + 0.587·G) + 0.114·B, in single precision) is below 128 lifts `raised`, `border` and
// `rule` by 14, 26 and 58 on each channel (saturating) and switches to light text.
[[nodiscard]] Theme theme_from(const std::optional<spec::VisualSpec>& visual) noexcept;
[[nodiscard]] Theme theme_from(const faceplate::FaceplateState& snapshot) noexcept;

// How one state of the library's widgets looks.
struct WidgetLook {
  design::Stroke outline;
  Color32 fill;
  Color32 weak_fill;
  friend bool operator==(const WidgetLook&, const WidgetLook&) = default;
};

// The faceplate's global style, colours premultiplied: what `apply_style_with` writes.
struct FaceplateStyle {
  design::Vec2 item_spacing;
  Color32 text;            // every text that does not choose its own colour
  WidgetLook inactive;     // at rest
  WidgetLook hovered;
  WidgetLook active;       // pressed or dragged
  WidgetLook open;         // a combo box or menu whose popup is open
  design::Stroke noninteractive_outline;
  Color32 noninteractive_fill;
  Color32 selection_fill;
  Color32 faint_background;
  Color32 extreme_background;  // text fields, scroll tracks
  Color32 window_fill;         // popups and menus
  Color32 panel_fill;          // the window behind the faceplate
  friend bool operator==(const FaceplateStyle&, const FaceplateStyle&) = default;
};

// The style for a palette: item spacing 8 × 8; outlines 1 point wide (`border` at rest, `rule` when
// hovered, pressed or open); fills `raised`, `accent` × 0.28 (hovered), `accent` × 0.5 (pressed),
// `raised` (open); selection `accent` × 0.35; faint background and window fill `panel`; extreme
// background `raised`; panel fill `background`.
[[nodiscard]] FaceplateStyle style_with(const Palette& palette) noexcept;

// Replaces the context's global style by the style for `palette`, on top of the library's light
// colours, and remembers it for `current_style`.
void apply_style_with(design::Context& context, const Palette& palette);

// The style last applied to the context; the default palette's when none was.
[[nodiscard]] FaceplateStyle current_style(design::Context& context);

}  // namespace tovix::gui_faceplate
