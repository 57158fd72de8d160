// Fonts: a proportional and a monospace family, each baked at the point sizes the faceplate and
// the studio use, with the glyph ranges their texts need (Latin-1, General Punctuation, Arrows,
// Geometric Shapes, the musical symbols and the minus sign). A font file that cannot be read falls back to the GUI
// library's built-in font, so text still shows.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "tovix/design/geometry.hpp"

struct ImFont;

namespace tovix::design {

enum class FontFamily : std::uint8_t { Proportional, Monospace };

struct FontId {
  float size{13.0f};
  FontFamily family{FontFamily::Proportional};

  [[nodiscard]] static constexpr FontId proportional(float size) noexcept {
    return {size, FontFamily::Proportional};
  }
  [[nodiscard]] static constexpr FontId monospace(float size) noexcept {
    return {size, FontFamily::Monospace};
  }
  friend constexpr bool operator==(FontId, FontId) = default;
};

// Where the font files are read from. The defaults are the DejaVu files of the Debian package
// fonts-dejavu-core.
struct FontSources {
  std::string proportional{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
  std::string monospace{"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"};
};

// The sizes baked into the font atlas; other sizes are drawn scaled from the nearest larger one.
inline constexpr float BAKED_PROPORTIONAL_SIZES[] = {7, 9, 10, 11, 13, 18};
inline constexpr float BAKED_MONOSPACE_SIZES[] = {9, 10, 13};

// Code point ranges baked for both families, as pairs ending in 0.
extern const unsigned short GLYPH_RANGES[];

// Laid-out text: its size in points (the bounding size of all lines).
struct Galley {
  Vec2 size;
  float wrap_width{0};  // 0: one line
};

class Fonts {
 public:
  // The baked font to draw `font` with.
  [[nodiscard]] ImFont* find(FontId font) const noexcept;
  // True when a font file could not be read and the built-in font stands in for it.
  [[nodiscard]] bool fell_back() const noexcept { return fell_back_; }
  // The size of `text` laid out in `font`, on one line, or wrapped at `wrap_width` when it is
  // positive.
  [[nodiscard]] Galley layout(std::string_view text, FontId font, float wrap_width = 0.0f) const;
  // `text` cut to fit `width` on one line: the longest prefix of whole characters that, followed
  // by "…", is no wider than `width` ("…" alone when no prefix is); the text itself when it fits.
  [[nodiscard]] std::string fit(std::string_view text, FontId font, float width) const;

 private:
  friend class Context;
  struct Baked {
    float size;
    ImFont* font;
  };
  Baked proportional_[std::size(BAKED_PROPORTIONAL_SIZES)]{};
  Baked monospace_[std::size(BAKED_MONOSPACE_SIZES)]{};
  bool fell_back_{false};
};

}  // namespace tovix::design
