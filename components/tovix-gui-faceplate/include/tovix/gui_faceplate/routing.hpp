// The ROUTING page: the topology laid out as a grid of boxes for the routing schematic (one lane of
// columns per document node that holds a graph, one column per depth), with audio wires, wires from
// each lane's outputs into the next lane's inputs, and dashed modulation wires; below the map, the
// editor of the selected node.
#pragma once

#include <optional>
#include <span>

#include "tovix/gui_faceplate/face.hpp"
#include "tovix/gui_widgets/face/schematic.hpp"

namespace tovix::gui_faceplate {

inline constexpr float ROUTING_COLUMN_PITCH = 156.0f;
inline constexpr float ROUTING_ROW_PITCH = 76.0f;
inline constexpr float ROUTING_BOX_WIDTH = 100.0f;
inline constexpr float ROUTING_BOX_HEIGHT = 56.0f;
inline constexpr float ROUTING_MARGIN = 24.0f;

// The map of a topology: every box in content coordinates, the wires by box position, and the
// content's size.
[[nodiscard]] gui_widgets::face::Schematic routing_map(const faceplate_topology::FaceplateTopology& topology,
                                                       const PresenceIndex& presence,
                                                       const std::optional<NodeRef>& selection);

// The page's body for `width` points.
[[nodiscard]] ElementPtr routing_pane(const FaceplateState& snapshot, const faceplate_topology::FaceplateTopology& topology,
                                      const std::optional<NodeRef>& selection, float width);

}  // namespace tovix::gui_faceplate
