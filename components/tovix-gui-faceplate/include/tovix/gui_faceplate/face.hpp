// The face builder: one frame's snapshot and the view's state turned into the whole element tree
// of the faceplate. A header (title, preset and history bars, mode tabs), one of four mode bodies
// and a footer (transport, telemetry):
//
//   0 SOUND (instrument) / CHAIN (effect)   the macro strip, the signal rail beside the rack of
//                                           the focused module, the dock band
//   1 ROUTING                               the signal map (routing.hpp)
//   2 MATRIX                                the modulation matrix, the dock band
//   3 GLOBAL                                voicing and the output module
//
// The tree owns copies of everything it shows and is dropped when the frame ends; the builder
// emits no message of its own (the elements do, while they are painted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "tovix/faceplate/state.hpp"
#include "tovix/faceplate_topology/topology.hpp"
#include "tovix/gui_widgets/face/message.hpp"

namespace tovix::gui_faceplate {

using faceplate::FaceplateState;
using faceplate::NodeRef;
using gui_widgets::face::ElementPtr;
using gui_widgets::face::FaceplateMsg;
using gui_widgets::face::Messages;

// The faceplate's pages.
inline constexpr std::uint8_t MODE_SOUND = 0;
inline constexpr std::uint8_t MODE_ROUTING = 1;
inline constexpr std::uint8_t MODE_MATRIX = 2;
inline constexpr std::uint8_t MODE_GLOBAL = 3;

// What the builder reads of the view.
struct ViewState {
  std::string save_name;
  std::string load_name;
  std::string preset_filter;
  std::optional<NodeRef> focus;      // the module shown in the rack
  std::optional<NodeRef> mod_tab;    // the dock band's modulator tab
  std::optional<NodeRef> selection;  // the node selected on the routing map
  std::uint8_t mode{MODE_SOUND};
  friend bool operator==(const ViewState&, const ViewState&) = default;
};

struct NodeRefHash {
  std::size_t operator()(const NodeRef& r) const noexcept {
    return std::hash<std::string>{}(r.node) ^ (static_cast<std::size_t>(r.index) * 0x9e3779b97f4a7c15ull);
  }
};

// The graph node a control belongs to.
[[nodiscard]] NodeRef node_ref(const control_surface::SurfaceControl& control);

// Control indices of one graph node, in list order.
using Group = std::vector<std::size_t>;

// The controls a filter keeps, grouped by graph node in order of first appearance.
[[nodiscard]] std::vector<Group> group_by_node(std::span<const control_surface::SurfaceControl> controls,
                                               const std::function<bool(const control_surface::SurfaceControl&)>& keep);
// Sound-making and processing controls (neither envelope nor modulator).
[[nodiscard]] std::vector<Group> group_audio(std::span<const control_surface::SurfaceControl> controls);
// Modulation sources (envelope or modulator).
[[nodiscard]] std::vector<Group> group_mods(std::span<const control_surface::SurfaceControl> controls);

// Signal presence of a node as the lamps show it: min(√|peak|, 1), and an alarm when the signal
// held a NaN or an infinity.
struct Presence {
  bool alarm{false};
  float level{0};
};
using PresenceIndex = std::unordered_map<NodeRef, Presence, NodeRefHash>;
[[nodiscard]] PresenceIndex presence_index(std::span<const faceplate::PresenceLevel> presence);
// The presence of a node, level clamped to 0..1; (false, 0) when it has none.
[[nodiscard]] Presence presence_of(const PresenceIndex& index, const NodeRef& node);

// The topology depth of a graph node among the signal nodes (0 when it is not one), and the
// greatest depth among them (0 when there are none).
[[nodiscard]] std::uint32_t depth_of(std::span<const faceplate_topology::TopoNode> nodes, const NodeRef& node) noexcept;
[[nodiscard]] std::uint32_t deepest(std::span<const faceplate_topology::TopoNode> nodes) noexcept;

// Where an op category sorts among modules of equal depth: oscillator, noise, filter, effect, amp,
// utility, envelope, modulator.
[[nodiscard]] int module_rank(control_surface::OpCategory category) noexcept;

// The on/off of the first power switch among the controls, if there is one.
[[nodiscard]] std::optional<bool> power_of(std::span<const control_surface::SurfaceControl> controls, const Group& group);

// The subtitle of a module: the current op of its first op picker, or the name of its first
// oscillator source; empty when it has neither.
[[nodiscard]] std::string module_subtitle(std::span<const control_surface::SurfaceControl> controls, const Group& group);

// The macro strip's knob height: 72, or 94 when a strip slot is the rate slot of a synced rate.
inline constexpr float MACRO_KNOB_HEIGHT = 72.0f;
inline constexpr float MACRO_SYNCED_HEIGHT = 94.0f;
inline constexpr float MACRO_FIELD_WIDTH = 70.0f;
inline constexpr float TOWER_WIDTH = 168.0f;
inline constexpr float MAIN_ROW_HEIGHT = 221.0f;
inline constexpr float SIGNAL_RAIL_HEIGHT = 179.0f;

// The whole faceplate for `width` points.
[[nodiscard]] ElementPtr faceplate(const FaceplateState& snapshot, const ViewState& view, float width);

}  // namespace tovix::gui_faceplate
