/*
 * Turns premultiplied colours into the packed straight-alpha words that draw lists take, scales
 * them, and reads six-digit hex text with an optional leading #. Rounding is to nearest
 * throughout, and results are clamped to a byte.
 */
#include "tovix/design/color.hpp"

#include <cmath>

#include "tovix/json/unicode.hpp"

namespace tovix::design {

std::uint32_t Color32::to_straight() const noexcept {
  if (a == 0) return 0;
  const auto un = [this](std::uint8_t c) -> std::uint32_t {
    // Adding a / 2 rounds to nearest: c = 64 with a = 128 gives (16320 + 64) / 128 = 128.
    const std::uint32_t v = (static_cast<std::uint32_t>(c) * 255u + a / 2u) / a;
    // A channel larger than its alpha would pass 255 and spill into the neighbouring byte when
    // shifted.
    return v > 255u ? 255u : v;
  };
  return (static_cast<std::uint32_t>(a) << 24) | (un(b) << 16) | (un(g) << 8) | un(r);
}

Color32 scale(Color32 c, float f) noexcept {
  const auto ch = [f](std::uint8_t v) -> std::uint8_t {
    const float x = static_cast<float>(v) * f + 0.5f;
    if (!(x > 0.0f)) return 0;  // also NaN
    // Both bounds are tested before the cast, because converting an out-of-range float to an
    // integer is undefined.
    if (x >= 255.0f) return 255;
    return static_cast<std::uint8_t>(x);
  };
  return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

namespace {

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Color32> parse_hex(std::string_view text) noexcept {
  text = json::trim_white_space(text);
  if (!text.empty() && text.front() == '#') {
    if (text.size() != 7) return std::nullopt;
    text.remove_prefix(1);
  } else if (text.size() != 6) {
    return std::nullopt;
  }
  std::uint8_t channels[3];
  for (int i = 0; i < 3; ++i) {
    const int hi = hex_digit(text[2 * i]);
    const int lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    channels[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Color32::from_rgb(channels[0], channels[1], channels[2]);
}

}  // namespace tovix::design
