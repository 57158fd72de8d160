// The dock band under the SOUND/CHAIN and MATRIX pages, 180 points high: on the left the
// modulation dock (a tab per modulation source, and the shape editor and controls of the active
// one), on the right the output spectrum and level.
#pragma once

#include <optional>
#include <span>

#include "tovix/gui_faceplate/face.hpp"

namespace tovix::gui_faceplate {

inline constexpr float DOCK_HEIGHT = 180.0f;
inline constexpr float OUTPUT_BLOCK_WIDTH = 300.0f;
inline constexpr float MOD_TAB_WIDTH = 132.0f;
inline constexpr float MOD_TAB_HEIGHT = 28.0f;
inline constexpr float MOD_TAB_ROW_HEIGHT = 40.0f;
// What the band takes from the width before the tabs: output block, gap, dock insets, caption
// and its gap.
inline constexpr float MOD_TAB_RESERVE = 300.0f + 12.0f + 32.0f + 40.0f + 8.0f;

// The band for `width` points; `active_tab` is the source whose editor shows, `mod_groups` the
// controls of each modulation source.
[[nodiscard]] ElementPtr dock_band(const FaceplateState& snapshot, const std::optional<NodeRef>& active_tab,
                                   std::span<const Group> mod_groups, float width);

// Where a modulation source's cycle stands, 0..1: the playhead the engine publishes for the node,
// else one computed from the host's beat position when the node's rate is locked to the tempo
// (`phase` in degrees, the node's direction applied); none otherwise.
[[nodiscard]] std::optional<float> exact_playhead(const FaceplateState& snapshot, const NodeRef& node, double phase);

}  // namespace tovix::gui_faceplate
