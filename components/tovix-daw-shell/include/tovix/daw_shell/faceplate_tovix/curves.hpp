// Tempo sync of the nodes a host slot drives: which node a slot's wire locks to the host tempo,
// and locking (or freeing) every such node at once.
//
// A node takes part through the first numeric argument of its op that the op's sync setting can
// replace (its rate or time); only that argument is looked at.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tovix/dsp_ir/tempo_sync.hpp"
#include "tovix/node_graph/graph.hpp"
#include "tovix/wire/slot_wire.hpp"

namespace tovix::daw_shell::faceplate_tovix {

// The node of a graph whose syncable argument a wire drives.
struct SyncedTarget {
  std::string arg;                          // the syncable argument's name
  std::uint32_t node{0};                    // the graph node's id
  std::optional<dsp_ir::Division> division;  // locked to the tempo; none: runs free
  friend bool operator==(const SyncedTarget&, const SyncedTarget&) = default;
};

// The first top-level node whose syncable argument is bound to exactly (slot, target), when its op
// has a sync setting; its division is the one the node is locked to (none when it runs free or
// holds no setting). Nothing when no node matches, or the matching node's op cannot sync.
[[nodiscard]] std::optional<SyncedTarget> synced_target_for_wire(const node_graph::NodeGraph& graph,
                                                                 wire::HostSlot slot, std::uint8_t target);

// Locks to `requested` (or frees, when none) every top-level node that has a "sync" setting and
// whose syncable argument is bound to one of `wires`. Freeing removes the setting. True when a
// node changed.
bool bar_lock_graph_syncables(node_graph::NodeGraph& graph, std::span<const wire::SlotWire> wires,
                              std::optional<dsp_ir::Division> requested);

}  // namespace tovix::daw_shell::faceplate_tovix
