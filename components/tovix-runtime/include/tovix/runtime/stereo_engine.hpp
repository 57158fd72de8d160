// The effect engine of a spec whose one dsp_graph node compiles to a unit with more than one
// output: that unit runs once per frame on both host channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tovix/runtime/audio_engine.hpp"
#include "tovix/runtime/control_bridge.hpp"
#include "tovix/runtime/primitives/dsp_graph.hpp"
#include "tovix/runtime/transport_clock.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::runtime {

// Input frames by the unit's input count: none for 0; (left + right) × 0.5 for 1 (a mono call
// gives (x + x) × 0.5); left and right for 2 or more (a mono call feeds x to both). Stereo calls
// write output 0 left and output 1 right; mono calls write (output 1 + output 0) × 0.5. At most
// two inputs are fed and two outputs read; further declared inputs get 0.
class StereoEngine final : public AudioEngine {
 public:
  // Prepares the unit (rate, buffers, reset) and writes the baked slot values into their cells.
  StereoEngine(units::UnitBox unit, std::vector<BoundSlot> bound,
               std::shared_ptr<ControlBridge> bridge, TransportBinding transport,
               float sample_rate, std::uint32_t latency, std::shared_ptr<HostTelemetry> telemetry);

  // Block forms refresh the slots and transport cells once, before the first frame (even for
  // n = 0); sample-accurate forms refresh them every frame, after the hook.
  void process(std::span<const float> input, std::span<float> output,
               std::size_t n) noexcept override;
  void process_stereo(std::span<const float> left_in, std::span<const float> right_in,
                      std::span<float> left_out, std::span<float> right_out,
                      std::size_t n) noexcept override;
  void process_sample_accurate(std::span<const float> input, std::span<float> output,
                               std::size_t n, FrameHook hook) noexcept override;
  void process_stereo_sample_accurate(std::span<const float> left_in,
                                      std::span<const float> right_in, std::span<float> left_out,
                                      std::span<float> right_out, std::size_t n,
                                      FrameHook hook) noexcept override;
  [[nodiscard]] std::uint32_t latency_samples() const noexcept override { return latency_; }
  [[nodiscard]] std::shared_ptr<HostTelemetry> telemetry() const override { return telemetry_; }
  // Resets the unit and writes the baked slot values.
  void reset() noexcept override;

  [[nodiscard]] std::size_t inputs() const noexcept { return inputs_; }
  [[nodiscard]] const units::Unit& unit() const noexcept { return *unit_; }

 private:
  void refresh() noexcept;
  void frame_stereo(float left, float right) noexcept;
  void frame_mono(float x) noexcept;

  std::vector<BoundSlot> bound_;
  units::UnitBox unit_;
  std::shared_ptr<ControlBridge> bridge_;
  TransportBinding transport_;
  std::shared_ptr<HostTelemetry> telemetry_;
  std::size_t inputs_;
  std::uint32_t latency_;
  std::vector<float> in_frame_;
  std::vector<float> out_frame_;
};

}  // namespace tovix::runtime
