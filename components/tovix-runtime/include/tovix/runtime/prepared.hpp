// A prepared spec graph (its nodes in evaluation order over shared block buffers) and the effect
// engine made of two of them, one per channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tovix/runtime/audio_engine.hpp"
#include "tovix/runtime/control_bridge.hpp"
#include "tovix/runtime/node.hpp"
#include "tovix/runtime/telemetry.hpp"

namespace tovix::runtime {

class PreparedGraph {
 public:
  // Makes `buffer_count` buffers of `block_size` zeros (at least one sample each) and prepares
  // every node in order.
  PreparedGraph(std::vector<NodeBox> nodes, std::size_t buffer_count, std::size_t block_size,
                std::shared_ptr<ControlBridge> bridge, std::uint32_t latency, float sample_rate,
                std::shared_ptr<HostTelemetry> telemetry);
  PreparedGraph(PreparedGraph&&) noexcept = default;
  PreparedGraph& operator=(PreparedGraph&&) noexcept = default;

  // Runs every node in order over n <= block_size frames (audio thread; no allocation).
  void process(std::span<const float> input, std::span<float> output, std::size_t n) noexcept;
  // Resets every node.
  void reset() noexcept;

  [[nodiscard]] std::uint32_t latency() const noexcept { return latency_; }
  [[nodiscard]] std::size_t block_size() const noexcept { return block_size_; }
  [[nodiscard]] float sample_rate() const noexcept { return sample_rate_; }
  [[nodiscard]] const std::shared_ptr<ControlBridge>& bridge() const noexcept { return bridge_; }
  [[nodiscard]] const std::shared_ptr<HostTelemetry>& telemetry() const noexcept {
    return telemetry_;
  }
  [[nodiscard]] const std::vector<NodeBox>& nodes() const noexcept { return nodes_; }
  [[nodiscard]] const std::vector<std::vector<float>>& buffers() const noexcept {
    return buffers_;
  }

 private:
  std::vector<NodeBox> nodes_;
  std::vector<std::vector<float>> buffers_;
  std::size_t block_size_;
  std::shared_ptr<ControlBridge> bridge_;
  std::uint32_t latency_;
  float sample_rate_;
  std::shared_ptr<HostTelemetry> telemetry_;
};

// Two mono compiles of one spec, the left and the right channel, sharing a bridge, a clock and a
// telemetry set. The sample-accurate renders run both graphs one frame at a time, so controls
// refresh every frame and the block has no length limit.
class GraphPair final : public AudioEngine {
 public:
  GraphPair(PreparedGraph left, PreparedGraph right)
      : left_(std::move(left)), right_(std::move(right)) {}

  // Mono renders run the left graph only.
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
  [[nodiscard]] std::uint32_t latency_samples() const noexcept override { return left_.latency(); }
  [[nodiscard]] std::shared_ptr<HostTelemetry> telemetry() const override {
    return left_.telemetry();
  }
  void reset() noexcept override;

  [[nodiscard]] const PreparedGraph& left() const noexcept { return left_; }
  [[nodiscard]] const PreparedGraph& right() const noexcept { return right_; }

 private:
  PreparedGraph left_;
  PreparedGraph right_;
};

}  // namespace tovix::runtime
