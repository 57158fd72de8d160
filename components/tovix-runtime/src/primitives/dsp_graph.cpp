/*
 * Wraps a unit as a graph node with one input and one output channel. A block first brings the
 * bound slots and the transport up to date, then ticks the unit frame by frame through small
 * scratch arrays. The two slot helpers also serve StereoEngine. prepare() has to run before the
 * first block, since it is what allocates the unit.
 */
#include "tovix/runtime/primitives/dsp_graph.hpp"

#include <algorithm>

#include "tovix/numeric/invariant.hpp"

namespace tovix::runtime {

void refresh_slots(std::span<const BoundSlot> slots, const ControlBridge& bridge) noexcept {
  for (const BoundSlot& s : slots) s.refresh(bridge);
}

void write_baked_values(std::span<const BoundSlot> slots) noexcept {
  for (const BoundSlot& s : slots) s.cell->set(s.value);
}

DspGraphAlgo::DspGraphAlgo(std::vector<BoundSlot> bound, units::UnitBox unit,
                           TransportBinding transport)
    : bound_(std::move(bound)), unit_(std::move(unit)), transport_(std::move(transport)) {
  // The parameters have been moved from by now, so the check must look at the members.
  if (!unit_ || !transport_.clock) numeric::broken_invariant("a dsp_graph node needs a unit and a clock");
  input_count_ = static_cast<std::uint32_t>(unit_->inputs());
  // At least one element each, so index 0 stays valid for a unit without inputs or outputs.
  in_frame_.assign(std::max<std::size_t>(unit_->inputs(), 1), 0.0f);
  out_frame_.assign(std::max<std::size_t>(unit_->outputs(), 1), 0.0f);
}

void DspGraphAlgo::prepare(float sample_rate) {
  // The rate is set before allocate() so that storage sized from it can come out right.
  unit_->set_sample_rate(static_cast<double>(sample_rate));
  unit_->allocate();
  unit_->reset();
}

void DspGraphAlgo::reset() noexcept {
  unit_->reset();
  // Written after the unit's reset, so the cells end up with the slots' stored values whatever
  // that reset does to them.
  write_baked_values(bound_);
}

void DspGraphAlgo::process_block(const ControlBridge& bridge,
                                 std::array<std::span<const float>, 1> input,
                                 std::array<std::span<float>, 1> output, std::size_t n) noexcept {
  // Controls are read once per block, so a change made during a block is heard from the next one.
  refresh_slots(bound_, bridge);
  transport_.write();
  std::fill(out_frame_.begin(), out_frame_.end(), 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    // Only input 0 is fed. A unit without inputs runs as a source and `input` is not read.
    if (input_count_ != 0) in_frame_[0] = input[0][i];
    unit_->tick(in_frame_.data(), out_frame_.data());
    output[0][i] = out_frame_[0];
  }
}

NodeBox DspGraphNode::build(units::UnitBox unit, std::vector<BoundSlot> bound, std::size_t input,
                            std::size_t output, std::shared_ptr<ControlBridge> bridge,
                            TransportBinding transport) {
  return std::make_unique<DspGraphControlledNode>(
      DspGraphAlgo(std::move(bound), std::move(unit), std::move(transport)), std::move(bridge),
      std::array<std::size_t, 1>{input}, std::array<std::size_t, 1>{output});
}

}  // namespace tovix::runtime
