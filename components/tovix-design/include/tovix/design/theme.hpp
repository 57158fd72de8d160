// The faceplate's colours: the fourteen roles of a `Theme` and the ten-colour widget `Palette`
// that a theme yields. Both are plain records; the defaults are the built-in light look.
#pragma once

#include <optional>
#include <string_view>

#include "tovix/design/color.hpp"

namespace tovix::design {

struct Theme {
  Color32 background;  // window behind the faceplate
  Color32 panel;       // panels and frames
  Color32 raised;      // controls, text fields and scroll tracks above a panel
  Color32 border;      // outlines and dividers
  Color32 rule;        // stronger outlines
  Color32 text;
  Color32 text_dim;
  Color32 accent;      // active and selected things
  Color32 accent_2;    // tone 0
  Color32 accent_3;    // tone 1
  Color32 modulation;  // tone 2; marks modulation
  Color32 ink;         // the selected mode tab on light panels
  Color32 ink_2;
  Color32 alert;       // faults

  friend constexpr bool operator==(const Theme&, const Theme&) = default;
};

inline constexpr Theme DEFAULT_THEME{
    .background = Color32::from_rgb(0xe9, 0xe6, 0xe0),
    .panel = Color32::from_rgb(0xf2, 0xef, 0xe9),
    .raised = Color32::from_rgb(0xfb, 0xf9, 0xf5),
    .border = Color32::from_rgb(0xcf, 0xc9, 0xbe),
    .rule = Color32::from_rgb(0xa3, 0x9a, 0x8b),
    .text = Color32::from_rgb(0x26, 0x24, 0x1f),
    .text_dim = Color32::from_rgb(0x6e, 0x67, 0x5c),
    .accent = Color32::from_rgb(0x2e, 0x8c, 0x7b),
    .accent_2 = Color32::from_rgb(0x2e, 0x8c, 0x7b),
    .accent_3 = Color32::from_rgb(0x2e, 0x8c, 0x7b),
    .modulation = Color32::from_rgb(0x56, 0x63, 0x8a),
    .ink = Color32::from_rgb(0x1c, 0x1a, 0x16),
    .ink_2 = Color32::from_rgb(0x2e, 0x2b, 0x25),
    .alert = Color32::from_rgb(0xc0, 0x50, 0x4d),
};

// The colours every widget is drawn with.
struct Palette {
  Color32 accent;      // value arcs, fills, lights, traces, handle rings
  Color32 background;  // fader track, toggle "off"
  Color32 panel;       // hovered arrow button; whether a jewel sits on a dark panel
  Color32 border;      // outlines, unlit ticks, well grid
  Color32 raised;      // well fill, knob body, thumbs, value box, handle fill
  Color32 pointer;     // knob pointer, thumb line, playhead line
  Color32 text;
  Color32 text_dim;
  Color32 rule;        // knob ring, thumb outlines, centre lines
  Color32 alert;       // level bars above 0.95

  // An opaque colour from "#rrggbb" or "rrggbb"; see design::parse_hex.
  [[nodiscard]] static std::optional<Color32> parse_hex(std::string_view text) noexcept {
    return design::parse_hex(text);
  }
  friend constexpr bool operator==(const Palette&, const Palette&) = default;
};

// Each palette slot takes the theme colour of the same name; `pointer` takes `text`.
[[nodiscard]] constexpr Palette palette_of(const Theme& t) noexcept {
  return Palette{.accent = t.accent,
                 .background = t.background,
                 .panel = t.panel,
                 .border = t.border,
                 .raised = t.raised,
                 .pointer = t.text,
                 .text = t.text,
                 .text_dim = t.text_dim,
                 .rule = t.rule,
                 .alert = t.alert};
}

inline constexpr Palette DEFAULT_PALETTE = palette_of(DEFAULT_THEME);

}  // namespace tovix::design
