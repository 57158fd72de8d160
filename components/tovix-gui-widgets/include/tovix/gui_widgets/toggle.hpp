// The small widgets: the pill toggle, the signal LED, the jewel lamp and the stepper with its
// arrow button.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/design/painter.hpp"
#include "tovix/design/ui.hpp"
#include "tovix/gui_widgets/theme.hpp"

namespace tovix::gui_widgets {

// A pill-shaped on/off switch over the caller's bool; a click flips it.
struct Toggle {
  bool* on;
  design::Vec2 size;
  Palette palette;

  Toggle(bool& on_, design::Vec2 size_, Palette palette_) : on(&on_), size(size_), palette(palette_) {}
  design::Response ui(design::Ui& ui);
};

// A passive lamp whose glow follows a level, with a red alarm state.
struct Led {
  float level{0};
  float size{14};
  Palette palette{DEFAULT_PALETTE};
  bool alarm{false};

  // The level clamped to 0..1 (a level that is not a number is 0).
  explicit Led(float level_) noexcept;
  design::Response ui(design::Ui& ui);
};

// A clickable jewel lamp over the caller's bool.
struct JewelLamp {
  bool* on;
  Palette palette;
  float size;

  JewelLamp(bool& on_, Palette palette_, float size_) : on(&on_), palette(palette_), size(size_) {}
  design::Response ui(design::Ui& ui);
};

// Draws a jewel of `size` centred at (x, y).
void paint_jewel(const design::Painter& painter, bool on, const Palette& palette, float x, float y, float size);

enum class StepDirection : std::uint8_t { Previous, Next };

// A value box between two arrow buttons; reports which arrow was clicked.
struct Stepper {
  std::string text;
  Palette palette;
  float width;

  std::optional<StepDirection> show(design::Ui& ui);
};

// One 22 × 22 arrow button showing `glyph`; true when clicked.
bool arrow(design::Ui& ui, std::string_view glyph, const Palette& palette);

// The value a step leads to: value ± 1 in 64-bit arithmetic that saturates at the type's limits,
// then clamped into the range (a reversed range is read in order).
[[nodiscard]] std::int64_t step_value(std::int64_t value, StepDirection direction, std::int64_t min,
                                      std::int64_t max) noexcept;

}  // namespace tovix::gui_widgets
