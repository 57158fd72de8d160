/*
 * Moves n samples between the caller's spans and the graph's shared buffers, one node copying
 * `input` into its buffer and the other copying its buffer to `output`.
 */
#include "tovix/runtime/node.hpp"

#include <algorithm>

namespace tovix::runtime {

void GraphInputNode::process(BlockBuffers buffers, std::span<const float> input, std::span<float>,
                             std::size_t n) noexcept {
  std::copy_n(input.begin(), n, buffers[buffer_].begin());
}

void GraphOutputNode::process(BlockBuffers buffers, std::span<const float>,
                              std::span<float> output, std::size_t n) noexcept {
  std::copy_n(buffers[buffer_].begin(), n, output.begin());
}

}  // namespace tovix::runtime
