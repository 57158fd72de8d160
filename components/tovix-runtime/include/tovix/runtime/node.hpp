// The nodes of a prepared spec graph: each runs over the graph's shared block buffers, in the
// order the spec compiler chose. The input node copies the engine's input into its buffer, the
// output node copies a buffer to the engine's output, and controlled nodes (controlled_node.hpp)
// run a compiled unit from one buffer into another.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace tovix::runtime {

// The graph's block buffers, one per document graph node other than the graph output.
using BlockBuffers = std::span<std::vector<float>>;

class AudioNode {
 public:
  virtual ~AudioNode() = default;
  AudioNode(const AudioNode&) = delete;
  AudioNode& operator=(const AudioNode&) = delete;

  // Once, when the graph is built (control thread).
  virtual void prepare(std::size_t block_size, float sample_rate) = 0;
  virtual void reset() noexcept = 0;
  // n frames; n never exceeds the buffers' length nor the engine's input and output lengths.
  virtual void process(BlockBuffers buffers, std::span<const float> input,
                       std::span<float> output, std::size_t n) noexcept = 0;

 protected:
  AudioNode() = default;
};

using NodeBox = std::unique_ptr<AudioNode>;

class GraphInputNode final : public AudioNode {
 public:
  explicit GraphInputNode(std::size_t buffer) noexcept : buffer_(buffer) {}
  void prepare(std::size_t, float) override {}
  void reset() noexcept override {}
  void process(BlockBuffers buffers, std::span<const float> input, std::span<float>,
               std::size_t n) noexcept override;
  [[nodiscard]] std::size_t buffer() const noexcept { return buffer_; }

 private:
  std::size_t buffer_;
};

class GraphOutputNode final : public AudioNode {
 public:
  explicit GraphOutputNode(std::size_t buffer) noexcept : buffer_(buffer) {}
  void prepare(std::size_t, float) override {}
  void reset() noexcept override {}
  void process(BlockBuffers buffers, std::span<const float>, std::span<float> output,
               std::size_t n) noexcept override;
  [[nodiscard]] std::size_t buffer() const noexcept { return buffer_; }

 private:
  std::size_t buffer_;
};

}  // namespace tovix::runtime
