// The instrument's master effects: one compiled copy of the spec's fx node that runs after all
// voices are summed, and the soft limiter that ends every instrument render.
#pragma once

#include <cstddef>
#include <vector>

#include "tovix/units/cell.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::runtime_synth {

// x while |x| <= 1.5, else sign(x) (1.5 + 0.5 tanh(2 (|x| - 1.5))): never above 2.0 in magnitude;
// NaN stays NaN.
[[nodiscard]] float soft_limit(float x) noexcept;

// The three transport inputs of a compiled graph.
struct TransportCells {
  units::SharedCell beats;
  units::SharedCell playing;
  units::SharedCell tempo;

  void write(float beats_value, float playing_value, float tempo_value) const noexcept {
    beats->set(beats_value);
    playing->set(playing_value);
    tempo->set(tempo_value);
  }
};

// The shared master section. Built on a control thread; afterwards used only by the thread that
// renders its bank. `process_block` allocates nothing.
class FxSection {
 public:
  // Takes a compiled unit that already knows its rate and is allocated and reset. The unit has at
  // most 2 inputs (a broken invariant otherwise).
  FxSection(units::UnitBox unit, TransportCells transport);

  FxSection(FxSection&&) noexcept = default;
  FxSection& operator=(FxSection&&) noexcept = default;

  // Writes the three transport inputs.
  void write_transport(float beats, float playing, float tempo) const noexcept {
    transport_.write(beats, playing, tempo);
  }

  // Runs the unit over n <= 64 samples of both channels, in place. A two-input unit gets left and
  // right, a one-input unit their mean, a no-input unit nothing; a unit with fewer than two outputs
  // writes its first output to both sides.
  void process_block(std::size_t n, float* left, float* right) noexcept;

  [[nodiscard]] std::size_t input_count() const noexcept { return input_count_; }
  [[nodiscard]] std::size_t output_count() const noexcept { return output_count_; }
  [[nodiscard]] const TransportCells& transport() const noexcept { return transport_; }
  [[nodiscard]] units::Unit& unit() noexcept { return *unit_; }

 private:
  units::UnitBox unit_;
  TransportCells transport_;
  std::size_t input_count_{0};
  std::size_t output_count_{0};  // min(unit outputs, 2)
  units::BlockBuffer in_;
  units::BlockBuffer out_;
};

}  // namespace tovix::runtime_synth
