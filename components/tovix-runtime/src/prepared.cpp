/*
 * Runs a graph by calling its nodes in stored order over one shared set of buffers, and pairs two
 * such graphs for stereo. Nodes pass audio on through those buffers, so a node has to be stored
 * after the ones it reads from. The pair's mono calls use the left graph alone, while its reset
 * covers both.
 */
#include "tovix/runtime/prepared.hpp"

#include <algorithm>

namespace tovix::runtime {

PreparedGraph::PreparedGraph(std::vector<NodeBox> nodes, std::size_t buffer_count,
                             std::size_t block_size, std::shared_ptr<ControlBridge> bridge,
                             std::uint32_t latency, float sample_rate,
                             std::shared_ptr<HostTelemetry> telemetry)
    : nodes_(std::move(nodes)),
      buffers_(buffer_count, std::vector<float>(std::max<std::size_t>(block_size, 1), 0.0f)),
      block_size_(block_size),
      bridge_(std::move(bridge)),
      latency_(latency),
      sample_rate_(sample_rate),
      telemetry_(std::move(telemetry)) {
  // Buffers hold at least one sample even for a block size of 0, but nodes are prepared with the
  // size as given.
  for (const NodeBox& node : nodes_) node->prepare(block_size_, sample_rate_);
}

// n is not checked against the buffers, so the caller must keep it within the block size given at
// construction.
void PreparedGraph::process(std::span<const float> input, std::span<float> output,
                            std::size_t n) noexcept {
  for (const NodeBox& node : nodes_) node->process(buffers_, input, output, n);
}

// Only the nodes' own state is reset; the shared buffers keep their last samples.
void PreparedGraph::reset() noexcept {
  for (const NodeBox& node : nodes_) node->reset();
}

void GraphPair::process(std::span<const float> input, std::span<float> output,
                        std::size_t n) noexcept {
  left_.process(input, output, n);
}

void GraphPair::process_stereo(std::span<const float> left_in, std::span<const float> right_in,
                               std::span<float> left_out, std::span<float> right_out,
                               std::size_t n) noexcept {
  left_.process(left_in, left_out, n);
  right_.process(right_in, right_out, n);
}

void GraphPair::process_sample_accurate(std::span<const float> input, std::span<float> output,
                                        std::size_t n, FrameHook hook) noexcept {
  // Each frame runs as a block of one, so nodes that read their controls once per block read them
  // after every hook call.
  for (std::size_t i = 0; i < n; ++i) {
    hook();
    left_.process(input.subspan(i, 1), output.subspan(i, 1), 1);
  }
}

void GraphPair::process_stereo_sample_accurate(std::span<const float> left_in,
                                               std::span<const float> right_in,
                                               std::span<float> left_out,
                                               std::span<float> right_out, std::size_t n,
                                               FrameHook hook) noexcept {
  // One hook call serves both sides, so left and right process a frame under the same hook state.
  // For n = 64 the hook runs 64 times, not 128.
  for (std::size_t i = 0; i < n; ++i) {
    hook();
    left_.process(left_in.subspan(i, 1), left_out.subspan(i, 1), 1);
    right_.process(right_in.subspan(i, 1), right_out.subspan(i, 1), 1);
  }
}

void GraphPair::reset() noexcept {
  left_.reset();
  right_.reset();
}

}  // namespace tovix::runtime
