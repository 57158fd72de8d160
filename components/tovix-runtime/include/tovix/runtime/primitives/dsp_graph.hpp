// The live slot bindings of a compiled dsp_graph node and the node that runs it.
//
// Every slot wire a compiled graph reads gets a fresh cell that its unit reads. A wire that a
// control binds follows the control bridge's smoothed value; any other wire keeps feeding its
// baked value. The node refreshes those cells, and its three transport cells, once per call, so
// a caller that runs it one frame at a time refreshes them every frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tovix/dsp_compile/bind.hpp"
#include "tovix/runtime/control_bridge.hpp"
#include "tovix/runtime/controlled_node.hpp"
#include "tovix/runtime/transport_clock.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/unit.hpp"
#include "tovix/wire/slot_wire.hpp"

namespace tovix::runtime {

// One slot wire a compiled unit reads, with the cell it reads it from.
struct BoundSlot {
  std::optional<std::size_t> bridge_index;  // the wire's slot in the bridge, when a control binds it
  units::SharedCell cell;
  float value{0.0f};  // the wire's baked value

  // The bridge's smoothed value when bound, else the baked value.
  [[nodiscard]] float current(const ControlBridge& bridge) const noexcept {
    return bridge_index ? bridge.value(*bridge_index) : value;
  }
  void refresh(const ControlBridge& bridge) const noexcept { cell->set(current(bridge)); }
};

// Refreshes every slot in list order.
void refresh_slots(std::span<const BoundSlot> slots, const ControlBridge& bridge) noexcept;
// Writes every slot's baked value into its cell.
void write_baked_values(std::span<const BoundSlot> slots) noexcept;

// What a compile of one dsp_graph node binds: its slots, the resolver the leaf builders read the
// cells from, and its fresh transport cells.
struct SlotBindings {
  std::vector<BoundSlot> bound;
  dsp_compile::StaticBindResolver resolver;
  TransportCells transport;
};

// For each wire and baked value, in the map's order: a new cell holding the value (as f32),
// entered in the resolver under the wire's text (replacing an earlier entry), and a bound slot
// with the bridge's index of (node, wire). Then fresh transport cells (beats 0, playing 1,
// bpm 120), handed to the resolver.
template <class SlotValues>
[[nodiscard]] SlotBindings collect_bindings_for_slots(const SlotValues& slot_values,
                                                      std::string_view node,
                                                      const ControlBridge& bridge) {
  SlotBindings out;
  // (The node's cells in one block: its voices' units read them all every chunk.)
  std::vector<float> values;
  values.reserve(slot_values.size());
  for (const auto& entry : slot_values) values.push_back(static_cast<float>(entry.second));
  std::vector<units::SharedCell> cells = units::make_cells(values);
  std::size_t i = 0;
  for (const auto& [wire, baked] : slot_values) {
    const float v = values[i];
    units::SharedCell cell = std::move(cells[i++]);
    out.resolver.slots.insert_or_assign(wire.to_key(), cell);
    out.bound.push_back(BoundSlot{bridge.slot_index_wire(node, wire), std::move(cell), v});
  }
  out.transport = TransportCells::fresh();
  out.resolver.set_transport_beats(out.transport.beats);
  out.resolver.set_transport_playing(out.transport.playing);
  out.resolver.set_transport_bpm(out.transport.bpm);
  return out;
}

// Runs one compiled unit frame by frame from one buffer into another.
class DspGraphAlgo {
 public:
  DspGraphAlgo(std::vector<BoundSlot> bound, units::UnitBox unit, TransportBinding transport);

  // Sets the unit's rate, lets it allocate, and resets it. The cells are not touched.
  void prepare(float sample_rate);
  // Resets the unit and writes the baked values (not the bridge's) into the slot cells.
  void reset() noexcept;
  // Refreshes the slots and the transport cells, then ticks the unit once per frame: input[i]
  // feeds input 0 (a unit without inputs gets none), output 0 goes to output[i].
  void process_block(const ControlBridge& bridge, std::array<std::span<const float>, 1> input,
                     std::array<std::span<float>, 1> output, std::size_t n) noexcept;

  [[nodiscard]] const std::vector<BoundSlot>& bound() const noexcept { return bound_; }
  [[nodiscard]] const units::Unit& unit() const noexcept { return *unit_; }
  [[nodiscard]] std::uint32_t input_count() const noexcept { return input_count_; }

 private:
  std::vector<BoundSlot> bound_;
  units::UnitBox unit_;
  TransportBinding transport_;
  std::uint32_t input_count_;
  // One frame of the unit's declared inputs and outputs (at least one each).
  std::vector<float> in_frame_;
  std::vector<float> out_frame_;
};

using DspGraphControlledNode = ControlledNode<DspGraphAlgo, 1, 1>;

struct DspGraphNode {
  // The node that runs `unit` from buffer `input` into buffer `output`.
  [[nodiscard]] static NodeBox build(units::UnitBox unit, std::vector<BoundSlot> bound,
                                     std::size_t input, std::size_t output,
                                     std::shared_ptr<ControlBridge> bridge,
                                     TransportBinding transport);
};

}  // namespace tovix::runtime
