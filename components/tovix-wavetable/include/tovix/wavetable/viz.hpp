// The panel picture of an analysed wavetable: one 80-pixel band per frame, top to bottom in
// morph order, the cycle's waveform on the left and its first 32 partials as dB bars on the
// right; and the legend text that explains how to read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tovix/wavetable/analysis.hpp"
#include "tovix/wavetable/render.hpp"

namespace tovix::wavetable {

inline constexpr std::size_t PANEL_WIDTH = 536;
inline constexpr std::size_t PANEL_BAND_HEIGHT = 80;
inline constexpr std::size_t PANEL_BOTTOM_MARGIN = 8;
inline constexpr std::size_t PANEL_PARTIALS = 32;
// Bars reach down to this many dB below the loudest partial.
inline constexpr int PANEL_DB_FLOOR = 48;

struct Rgb {
  std::uint8_t r{0};
  std::uint8_t g{0};
  std::uint8_t b{0};
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb PANEL_BACKGROUND{28, 26, 22};
inline constexpr Rgb PANEL_LINE{46, 43, 37};
inline constexpr Rgb PANEL_TRACE{111, 212, 192};
inline constexpr Rgb PANEL_BAR{143, 155, 196};

// An 8-bit RGB image, rows top to bottom, three bytes per pixel.
struct RgbImage {
  std::size_t width{0};
  std::size_t height{0};
  std::vector<std::uint8_t> pixels;

  [[nodiscard]] Rgb at(std::size_t x, std::size_t y) const {
    const std::size_t o = (y * width + x) * 3;
    return Rgb{pixels[o], pixels[o + 1], pixels[o + 2]};
  }
};

// The panel's pixels for records[i] and frames[i], i < min(records, frames).
[[nodiscard]] RgbImage paint_panel(std::span<const FrameAnalysis> records,
                                   std::span<const Frame> frames);

// How hard the PNG encoder compresses: zlib's default level, or its fastest (larger files, same
// pixels). Both filter rows adaptively.
enum class PngCompression : std::uint8_t { Default, Fast };

// Encodes an RGB image as the bytes of a PNG file.
[[nodiscard]] std::vector<std::uint8_t> encode_png(const RgbImage& image,
                                                   PngCompression compression = PngCompression::Default);

// The panel as PNG bytes: paint_panel, then encode_png.
[[nodiscard]] std::vector<std::uint8_t> render_panel(std::span<const FrameAnalysis> records,
                                                     std::span<const Frame> frames);

// The legend for a panel with `rows` bands (0 and 1 read as one static row).
[[nodiscard]] std::string legend(std::size_t rows);

}  // namespace tovix::wavetable
