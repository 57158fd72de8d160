// The rotary knob and the vertical fader: both edit a caller-owned position 0..1 by vertical
// drags through the drag accumulator; the knob also snaps to detents and shows a modulation arc
// and a live modulation dot.
#pragma once

#include <cstdint>
#include <optional>

#include "tovix/design/ui.hpp"
#include "tovix/gui_widgets/theme.hpp"

namespace tovix::gui_widgets {

// Pixels of vertical drag for the full range: normal, and with Shift alone.
inline constexpr float KNOB_PIXELS_PER_RANGE = 200.0f;
inline constexpr float KNOB_FINE_PIXELS_PER_RANGE = 1000.0f;
inline constexpr float FADER_FINE_FACTOR = 5.0f;
// The most ticks a knob draws: a larger detent count snaps as it says but shows this many ticks,
// which already close into a ring at any knob size.
inline constexpr std::uint32_t KNOB_MAX_TICKS = 1024;

struct Knob {
  std::optional<std::uint32_t> detent_count;  // snap positions (fewer than 2 count as 2)
  std::optional<float> modulation;            // depth in knob units, drawn as an arc from the value
  std::optional<float> motion;                // live modulated position, drawn as a dot
  float* value;                               // the caller's position
  Palette palette;
  float size;  // side of the square
  bool bipolar{false};

  Knob(float& value_, Palette palette_, float size_) : value(&value_), palette(palette_), size(size_) {}

  // Snaps to max(n, 2) positions.
  Knob& detents(std::uint32_t n) noexcept {
    detent_count = n < 2 ? 2u : n;
    return *this;
  }
  // Allocates the square, moves the position by a drag and draws.
  design::Response ui(design::Ui& ui);
};

// Where the knob points for a position p: p·270 + 135 screen degrees.
[[nodiscard]] constexpr float knob_angle(float p) noexcept { return p * 270.0f + 135.0f; }

struct Fader {
  float* value;
  design::Vec2 size;
  Palette palette;

  Fader(float& value_, design::Vec2 size_, Palette palette_) : value(&value_), size(size_), palette(palette_) {}
  design::Response ui(design::Ui& ui);
};

}  // namespace tovix::gui_widgets
