// A graph node that runs a block algorithm with N input and M output buffers and refreshes its
// live controls from the control bridge on every call. The algorithm is bound statically.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <memory>
#include <span>

#include "tovix/runtime/control_bridge.hpp"
#include "tovix/runtime/node.hpp"

namespace tovix::runtime {

// A block algorithm with N inputs and M outputs: it processes n frames reading the bridge, and
// it can be prepared for a rate and reset.
template <class A, std::size_t N, std::size_t M>
concept ProcessNtoM = requires(A& algo, const ControlBridge& bridge,
                               std::array<std::span<const float>, N> inputs,
                               std::array<std::span<float>, M> outputs, std::size_t n,
                               float sample_rate) {
  { algo.process_block(bridge, inputs, outputs, n) } noexcept;
  algo.prepare(sample_rate);
  { algo.reset() } noexcept;
};

template <class Algo, std::size_t N, std::size_t M>
  requires ProcessNtoM<Algo, N, M>
class ControlledNode final : public AudioNode {
 public:
  ControlledNode(Algo algo, std::shared_ptr<ControlBridge> bridge,
                 std::array<std::size_t, N> inputs, std::array<std::size_t, M> outputs)
      : algo_(std::move(algo)), bridge_(std::move(bridge)), inputs_(inputs), outputs_(outputs) {}

  // The block size is not used: the algorithm works frame by frame.
  void prepare(std::size_t, float sample_rate) override { algo_.prepare(sample_rate); }
  void reset() noexcept override { algo_.reset(); }
  // Reads the first n samples of the input buffers and writes those of the output buffers; the
  // graph's own input and output are not used.
  void process(BlockBuffers buffers, std::span<const float>, std::span<float>,
               std::size_t n) noexcept override {
    std::array<std::span<const float>, N> in;
    std::array<std::span<float>, M> out;
    for (std::size_t i = 0; i < N; ++i) in[i] = std::span<const float>(buffers[inputs_[i]]).first(n);
    for (std::size_t i = 0; i < M; ++i) out[i] = std::span<float>(buffers[outputs_[i]]).first(n);
    algo_.process_block(*bridge_, in, out, n);
  }

  [[nodiscard]] const Algo& algo() const noexcept { return algo_; }
  [[nodiscard]] const std::array<std::size_t, N>& inputs() const noexcept { return inputs_; }
  [[nodiscard]] const std::array<std::size_t, M>& outputs() const noexcept { return outputs_; }

 private:
  Algo algo_;
  std::shared_ptr<ControlBridge> bridge_;
  std::array<std::size_t, N> inputs_;
  std::array<std::size_t, M> outputs_;
};

}  // namespace tovix::runtime
