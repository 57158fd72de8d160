/*
 * Draws the application icon in memory as ICON_SIZE by ICON_SIZE RGBA bytes, row by row from the
 * top. A rounded tile goes down first, then a strip of twelve key bands, grid lines and note bars
 * over it. Everything after the tile is painted only where alpha is already set, so the tile acts
 * as the mask and must come first.
 */
#include "tovix/midi_studio/icon.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tovix::midi_studio {

namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

constexpr float CORNER = 0.18f * static_cast<float>(ICON_SIZE);  // 46.08
constexpr Rgb TILE{22, 24, 27};
constexpr Rgb GRID{36, 40, 44};
constexpr Rgb GREEN{111, 201, 141};
constexpr Rgb BLUE{79, 195, 247};
constexpr std::array<std::uint8_t, 12> KEY_LEVELS{212, 40, 212, 40, 212, 212, 40, 212, 40, 212, 40, 212};
// Twelve bands of 21 rows cover rows 0 to 251; the four rows below keep the tile colour.
constexpr int KEY_BAND = 21;

// Both ends are inclusive: x from 66 to 121 is 56 pixels.
struct NoteBar {
  int x0, x1, y0, y1;
  Rgb colour;
};
constexpr NoteBar NOTES[] = {
    {66, 121, 179, 201, GREEN},
    {107, 173, 133, 155, BLUE},
    {143, 198, 92, 114, GREEN},
    {179, 239, 51, 73, BLUE},
};

class Canvas {
 public:
  Canvas() : pixels_(static_cast<std::size_t>(ICON_SIZE) * ICON_SIZE * 4, 0) {}
  std::uint8_t* at(int x, int y) { return pixels_.data() + (static_cast<std::size_t>(y) * ICON_SIZE + x) * 4; }
  void paint(int x, int y, Rgb c) {
    std::uint8_t* p = at(x, y);
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
  }
  // Only where the tile already is.
  void paint_on_tile(int x, int y, Rgb c) {
    if (at(x, y)[3] != 0) paint(x, y, c);
  }
  std::vector<std::uint8_t> take() { return std::move(pixels_); }

 private:
  std::vector<std::uint8_t> pixels_;
};

}  // namespace

std::vector<std::uint8_t> icon_rgba() {
  Canvas canvas;
  const float lo = CORNER;
  const float hi = static_cast<float>(ICON_SIZE) - CORNER;
  for (int y = 0; y < ICON_SIZE; ++y)
    for (int x = 0; x < ICON_SIZE; ++x) {
      const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
      // The offset is zero between lo and hi, so only corners are cut: on the diagonal, (13, 13)
      // is 46.8 away and stays transparent, (14, 14) is 45.4 away and is painted.
      const float dx = fx - std::clamp(fx, lo, hi);
      const float dy = fy - std::clamp(fy, lo, hi);
      if (std::sqrt(dx * dx + dy * dy) <= CORNER) canvas.paint(x, y, TILE);
    }
  for (int k = 0; k < 12; ++k) {
    const Rgb key{KEY_LEVELS[k], KEY_LEVELS[k], KEY_LEVELS[k]};
    for (int y = KEY_BAND * k; y <= KEY_BAND * k + KEY_BAND - 1; ++y)
      for (int x = 8; x <= 45; ++x) canvas.paint_on_tile(x, y, key);
  }
  for (const int x : {102, 153, 204})
    for (int y = 0; y < ICON_SIZE; ++y) canvas.paint_on_tile(x, y, GRID);
  for (const NoteBar& n : NOTES)
    for (int y = n.y0; y <= n.y1; ++y)
      for (int x = n.x0; x <= n.x1; ++x) canvas.paint_on_tile(x, y, n.colour);
  return canvas.take();
}

}  // namespace tovix::midi_studio
