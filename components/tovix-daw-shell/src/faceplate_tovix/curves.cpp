/*
 * Reads and changes the tempo sync of graph nodes, which are found by the host wire bound to their
 * syncable argument. One function reports the node behind a wire together with its locked
 * division; the other sets or clears the lock on each node bound to one of several wires. Both use
 * the same two lookups, so they agree on which argument counts and where the mode is kept.
 */
#include "tovix/daw_shell/faceplate_tovix/curves.hpp"

#include <algorithm>
#include <variant>

namespace tovix::daw_shell::faceplate_tovix {

namespace {

// The first numeric argument of the op that its sync setting can replace.
const dsp_ir::LeafArgDef* syncable_arg(dsp_ir::Op op) noexcept {
  for (const dsp_ir::LeafArgDef& a : op->args)
    if (a.sync != dsp_ir::SyncRole::None) return &a;
  return nullptr;
}

// The sync mode stored under `name`, when the node holds one there.
const dsp_ir::SyncMode* stored_sync(const node_graph::Node& node, std::string_view name) {
  const auto it = node.struct_params.find(name);
  if (it == node.struct_params.end()) return nullptr;
  return std::get_if<dsp_ir::SyncMode>(&it->second.data);
}

}  // namespace

// The first node bound to the wire decides: if its op has no sync setting, the search ends with
// nothing. A result without a division means the node could be synced but is not locked.
std::optional<SyncedTarget> synced_target_for_wire(const node_graph::NodeGraph& graph, wire::HostSlot slot,
                                                   std::uint8_t target) {
  const wire::SlotWire wanted{slot, target};
  for (const node_graph::Node& node : graph.nodes) {
    const dsp_ir::LeafArgDef* arg = syncable_arg(node.op);
    if (arg == nullptr || node.bind(arg->name) != wanted) continue;
    const dsp_ir::StructArgDef* sync = node.op.sync_struct_arg();
    if (sync == nullptr) return std::nullopt;
    SyncedTarget out{std::string(arg->name), node.id.value, std::nullopt};
    if (const dsp_ir::SyncMode* mode = stored_sync(node, sync->name)) out.division = mode->division();
    return out;
  }
  return std::nullopt;
}

bool bar_lock_graph_syncables(node_graph::NodeGraph& graph, std::span<const wire::SlotWire> wires,
                              std::optional<dsp_ir::Division> requested) {
  bool changed = false;
  for (node_graph::Node& node : graph.nodes) {
    const dsp_ir::StructArgDef* sync = node.op.struct_arg("sync");
    if (sync == nullptr) continue;
    const dsp_ir::LeafArgDef* arg = syncable_arg(node.op);
    if (arg == nullptr) continue;
    const std::optional<wire::SlotWire> wire = node.bind(arg->name);
    if (!wire || std::find(wires.begin(), wires.end(), *wire) == wires.end()) continue;
    const dsp_ir::SyncMode* stored = stored_sync(node, "sync");
    // No stored mode and a stored mode without a division both count as unlocked, so clearing such
    // a node reports no change.
    const std::optional<dsp_ir::Division> locked = stored != nullptr ? stored->division() : std::nullopt;
    if (!requested) {
      if (locked) {
        node.struct_params.erase(node.struct_params.find("sync"));
        changed = true;
      }
    } else if (locked != requested) {
      node.struct_params.insert_or_assign(node_graph::StructArg(*sync),
                                          dsp_ir::StructParam{dsp_ir::SyncMode::locked(*requested)});
      changed = true;
    }
  }
  return changed;
}

}  // namespace tovix::daw_shell::faceplate_tovix
