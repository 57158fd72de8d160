// The faceplate's graph of a sound: a control surface turned into the modules the faceplate shows
// (one node per graph node that has a control), the audio connections collapsed through the nodes
// that show nothing, and the modulation routes re-attached to shown nodes. Signal nodes are apart
// from modulation sources, ordered by signal depth and grouped into depth layers.
//
// A graph node is named by its spec node id text and its graph-node index; a node is shown when it
// has at least one control. Every sort here is stable and ascending, (depth, order) comparing the
// depth first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tovix/control_surface/model.hpp"

namespace tovix::faceplate_topology {

using control_surface::AudioEdge;
using control_surface::ControlSurface;
using control_surface::OpCategory;

// One shown graph node, from its first control.
struct TopoNode {
  std::string node;   // the spec node whose graph holds it
  std::string label;  // the module name
  std::size_t order{0};  // place of its first control among the shown nodes (0, 1, 2, ...)
  std::uint32_t index{0};
  std::uint32_t depth{0};
  OpCategory category{OpCategory::Utility};
  friend bool operator==(const TopoNode&, const TopoNode&) = default;
};

// One modulation route.
struct ModEdge {
  std::string node;
  std::string source_label;
  std::string target_label;
  std::string arg;  // the target's modulated argument
  double amount{0};
  std::uint32_t from{0};
  std::uint32_t to{0};
  friend bool operator==(const ModEdge&, const ModEdge&) = default;
};

// A modulation source with exactly one target (node and argument).
struct InlineMod {
  TopoNode modulator;
  std::string arg;
  double amount{0};
  std::uint32_t target{0};
  friend bool operator==(const InlineMod&, const InlineMod&) = default;
};

// Envelopes and modulators are modulation sources; everything else carries or makes the signal.
[[nodiscard]] constexpr bool is_mod_source(OpCategory c) noexcept {
  return c == OpCategory::Envelope || c == OpCategory::Modulator;
}

struct FaceplateTopology {
  std::vector<TopoNode> nodes;         // signal nodes, by (depth, order)
  std::vector<AudioEdge> edges;        // audio connections between shown nodes
  std::vector<TopoNode> modulators;    // sources without exactly one target
  std::vector<InlineMod> inline_mods;  // sources with exactly one target
  std::vector<ModEdge> mod_edges;      // every route of the surface, as it is
  std::vector<ModEdge> mod_wires;      // routes re-attached to shown nodes, each once

  [[nodiscard]] static FaceplateTopology from_surface(const ControlSurface& surface);

  // Layer d holds the signal nodes of depth d in `nodes` order; greatest depth + 1 layers (some
  // maybe empty), none without signal nodes.
  [[nodiscard]] std::vector<std::vector<const TopoNode*>> layers() const;
  // Every node of `nodes`, `modulators` and `inline_mods`, by (depth, order).
  [[nodiscard]] std::vector<const TopoNode*> schematic_nodes() const;

  friend bool operator==(const FaceplateTopology&, const FaceplateTopology&) = default;
};

}  // namespace tovix::faceplate_topology
