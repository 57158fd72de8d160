// The studio window's icon, drawn procedurally: a dark rounded tile with a strip of piano keys at
// the left edge, three faint bar lines and four note bars rising from the lower left to the upper
// right in alternating green and blue.
#pragma once

#include <cstdint>
#include <vector>

namespace tovix::midi_studio {

inline constexpr int ICON_SIZE = 256;

// ICON_SIZE × ICON_SIZE pixels, rows top to bottom, four bytes R, G, B, A each, not premultiplied.
[[nodiscard]] std::vector<std::uint8_t> icon_rgba();

}  // namespace tovix::midi_studio
