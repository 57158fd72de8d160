// Composition helpers that frame controls, built from the layout primitives and announced to the
// accessibility output: a shelf (a framed panel with a heading column on the left and its controls
// wrapped into rows on the right) and a field (one control with its caption above and its value
// read-out below, at a fixed size).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/gui_widgets/face/message.hpp"

namespace tovix::gui_widgets::face {

inline constexpr float SHELF_HEADING_WIDTH = 108.0f;
// Accessibility role codes the faceplate uses.
inline constexpr std::uint8_t ROLE_COLLAPSING_HEADER = 14;
inline constexpr std::uint8_t ROLE_PANEL = 17;
inline constexpr std::uint8_t ROLE_IMAGE_BUTTON = 12;

struct Shelf {
  std::string title;     // shown upper-cased
  std::string subtitle;  // empty: none
  std::vector<ElementPtr> children;
  ElementPtr trailing;  // below the heading; may be null
  float wrap_width{0};
  std::uint8_t bordered{0};
  std::uint8_t border_tone{0};

  // The shelf as one element tree; consumes the shelf.
  [[nodiscard]] ElementPtr view() &&;
};

// A control with its caption (upper-cased) above and `readout` below, exactly width × height.
[[nodiscard]] ElementPtr field(std::string_view caption, ElementPtr control, std::string_view readout, float width,
                               float height);

}  // namespace tovix::gui_widgets::face
