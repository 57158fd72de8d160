// The instrument's master effects: one compiled copy of the spec's fx node that runs after all
// voices are summed, and the soft limiter that ends every instrument render.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <vector>

#include "tovix/dsp_exec/external.hpp"
#include "tovix/dsp_exec/mod_motion.hpp"
#include "tovix/dsp_exec/presence.hpp"
#include "tovix/runtime/control_bridge.hpp"
#include "tovix/runtime/error.hpp"
#include "tovix/runtime/primitives/dsp_graph.hpp"
#include "tovix/runtime/transport_clock.hpp"
#include "tovix/spec/graph.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::runtime_synth {

// x while |x| <= 1.5, else sign(x) (1.5 + 0.5 tanh(2 (|x| - 1.5))): never above 2.0 in magnitude;
// NaN stays NaN.
[[nodiscard]] float soft_limit(float x) noexcept;

// Writes a compiled graph's three transport inputs.
inline void write_transport(const runtime::TransportCells& cells, const runtime::TransportValues& v) noexcept {
  cells.beats->set(v.beats);
  cells.playing->set(v.playing);
  cells.bpm->set(v.bpm);
}

// The shared master section. Built on a control thread; afterwards used only by the thread that
// renders its bank. `process_block` allocates nothing.
class FxSection {
 public:
  // Takes a compiled unit that already knows its rate and is allocated and reset, the slots it
  // reads and its transport cells. The unit has at most 2 inputs (a broken invariant otherwise).
  FxSection(units::UnitBox unit, std::vector<runtime::BoundSlot> bound, runtime::TransportCells transport);

  FxSection(FxSection&&) noexcept = default;
  FxSection& operator=(FxSection&&) noexcept = default;

  // Writes every bound slot (the bridge's smoothed value, or the baked one) and the three
  // transport inputs.
  void sync(const runtime::ControlBridge& bridge, float beats, float playing, float tempo) const noexcept;

  // Runs the unit over n <= 64 samples of both channels, in place. A two-input unit gets left and
  // right, a one-input unit their mean, a no-input unit nothing; a unit with fewer than two outputs
  // writes its first output to both sides.
  void process_block(std::size_t n, float* left, float* right) noexcept;

  [[nodiscard]] std::size_t input_count() const noexcept { return input_count_; }
  [[nodiscard]] std::size_t output_count() const noexcept { return output_count_; }
  [[nodiscard]] const runtime::TransportCells& transport() const noexcept { return transport_; }
  [[nodiscard]] const std::vector<runtime::BoundSlot>& bound() const noexcept { return bound_; }
  [[nodiscard]] units::Unit& unit() noexcept { return *unit_; }

 private:
  std::vector<runtime::BoundSlot> bound_;
  units::UnitBox unit_;
  runtime::TransportCells transport_;
  std::size_t input_count_{0};
  std::size_t output_count_{0};  // min(unit outputs, 2)
  units::BlockBuffer in_;
  units::BlockBuffer out_;
};

// Compiles the instrument's fx node (a dsp_graph node of role fx) without oversampling: its slot
// wires bound to fresh cells that follow `bridge`, its meters and motion registered on the given
// buses, `external_feeds` handed to its side-chain leaves. The unit is set to `sample_rate`,
// allocated and reset, and its cells hold their baked values.
[[nodiscard]] std::expected<FxSection, runtime::CompileError> compile_fx_section(
    const spec::NodeSpec& fx_node, const std::shared_ptr<runtime::ControlBridge>& bridge,
    const std::vector<std::shared_ptr<dsp_exec::ExternalFeed>>& external_feeds,
    std::shared_ptr<dsp_exec::PresenceBus> presence, float sample_rate,
    std::shared_ptr<dsp_exec::ModMotionBus> mod_motion);

}  // namespace tovix::runtime_synth
