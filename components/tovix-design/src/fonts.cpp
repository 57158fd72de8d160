/*
 * Picks a baked font for a requested size, measures text with it, and shortens text to a width.
 * Measuring goes through find, which the painter also uses for drawing, so boxes and glyphs come
 * from the same font.
 */
#include "tovix/design/fonts.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <string>

namespace tovix::design {

// Basic Latin and Latin-1, General Punctuation (… ‹ › •), Arrows, the minus sign and Geometric
// Shapes (◀ ▶ ●).
const unsigned short GLYPH_RANGES[] = {
    0x0020, 0x00FF, 0x2000, 0x206F, 0x2190, 0x21FF, 0x2212, 0x2212, 0x25A0, 0x25FF, 0x2669, 0x266F, 0,
};

// Takes the first baked size not below the request, or the last one if all are smaller, so the
// sizes must be in ascending order. With 9, 13 and 18 baked, a request for 10 gets 13 and one for
// 20 gets 18.
ImFont* Fonts::find(FontId font) const noexcept {
  const auto pick = [&](const auto& baked) -> ImFont* {
    ImFont* best = nullptr;
    for (const Baked& b : baked) {
      if (b.font == nullptr) continue;
      best = b.font;
      if (b.size >= font.size) return b.font;
    }
    return best;
  };
  ImFont* f = font.family == FontFamily::Monospace ? pick(monospace_) : pick(proportional_);
  return f != nullptr ? f : ImGui::GetFont();
}

Galley Fonts::layout(std::string_view text, FontId font, float wrap_width) const {
  ImFont* f = find(font);
  const float size = font.size > 0.0f ? font.size : 1.0f;
  // The library takes 0 as no wrapping; negative and NaN widths end up there too.
  const float wrap = wrap_width > 0.0f ? wrap_width : 0.0f;
  // The library reads an empty range as a C string to measure; an empty text is one empty line.
  if (text.empty()) return Galley{Vec2{0.0f, size}, wrap};
  const ImVec2 s = f->CalcTextSizeA(size, FLT_MAX, wrap, text.data(), text.data() + text.size());
  return Galley{Vec2{s.x, s.y}, wrap};
}

// Adds one whole UTF-8 character at a time, so a cut never splits a valid sequence. The ellipsis
// comes back even when it alone is wider than width.
std::string Fonts::fit(std::string_view text, FontId font, float width) const {
  if (layout(text, font).size.x <= width) return std::string(text);
  std::string out;
  std::string best = "\u2026";
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = 1;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    // A sequence cut off at the end of the text must not count past it.
    n = std::min(n, text.size() - i);
    out.append(text.substr(i, n));
    i += n;
    std::string candidate = out + "\u2026";
    if (layout(candidate, font).size.x > width) break;
    best = std::move(candidate);
  }
  return best;
}

}  // namespace tovix::design
