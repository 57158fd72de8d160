// Colours as the kit keeps them: 8-bit RGBA with premultiplied alpha. The GUI library blends
// straight alpha, so the painter converts once, where a shape is handed over (`to_straight`).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovix::design {

struct Color32 {
  std::uint8_t r{0};
  std::uint8_t g{0};
  std::uint8_t b{0};
  std::uint8_t a{0};

  [[nodiscard]] static constexpr Color32 from_rgb(std::uint8_t r, std::uint8_t g,
                                                  std::uint8_t b) noexcept {
    return {r, g, b, 255};
  }
  [[nodiscard]] static constexpr Color32 from_premultiplied(std::uint8_t r, std::uint8_t g,
                                                            std::uint8_t b,
                                                            std::uint8_t a) noexcept {
    return {r, g, b, a};
  }
  // Straight (unmultiplied) channels to the premultiplied form: each colour channel becomes
  // c·a/255 rounded to the nearest whole number; alpha 0 gives the transparent colour.
  [[nodiscard]] static constexpr Color32 from_unmultiplied(std::uint8_t r, std::uint8_t g,
                                                           std::uint8_t b,
                                                           std::uint8_t a) noexcept {
    const auto mul = [a](std::uint8_t c) {
      return static_cast<std::uint8_t>((static_cast<unsigned>(c) * a + 127u) / 255u);
    };
    return {mul(r), mul(g), mul(b), a};
  }

  // Nothing is drawn in a colour whose four channels are all 0.
  [[nodiscard]] constexpr bool is_transparent() const noexcept {
    return r == 0 && g == 0 && b == 0 && a == 0;
  }
  // The straight-alpha colour packed as the GUI library's 32-bit value (R in the low byte).
  [[nodiscard]] std::uint32_t to_straight() const noexcept;

  friend constexpr bool operator==(Color32, Color32) = default;
};

inline constexpr Color32 TRANSPARENT{0, 0, 0, 0};
inline constexpr Color32 WHITE{255, 255, 255, 255};
inline constexpr Color32 BLACK{0, 0, 0, 255};

// A colour scaled by f: each of the four premultiplied channels, alpha included, becomes c·f + 0.5
// truncated toward zero and clamped to 0..255 (a translucent version of the colour; f is a factor
// such as 0.3 or 0.85; a non-finite product gives 0).
[[nodiscard]] Color32 scale(Color32 c, float f) noexcept;

// An opaque colour from "#rrggbb" or "rrggbb" (surrounding Unicode white space trimmed, hexadecimal
// digits of either case); none for any other text.
[[nodiscard]] std::optional<Color32> parse_hex(std::string_view text) noexcept;

// A line width and its colour. A stroke of width 0 (or less, or not a number) or in the
// transparent colour draws nothing.
struct Stroke {
  float width{0};
  Color32 color;

  [[nodiscard]] bool is_visible() const noexcept {
    return width > 0.0f && !color.is_transparent();
  }
  friend constexpr bool operator==(const Stroke&, const Stroke&) = default;
};

}  // namespace tovix::design
