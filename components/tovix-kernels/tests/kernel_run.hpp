// Test helpers: drive a kernel over whole signals, in blocks or frame by frame, and count heap
// traffic while it runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

#include "tovix/testing/alloc_counter.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::kernels::testing {

using Signal = std::vector<float>;
using Channels = std::vector<Signal>;

// Allocations seen by the last run_* call.
inline std::size_t& last_allocations() {
  static std::size_t n = 0;
  return n;
}

// Every input channel held at a constant.
inline Channels constant_inputs(std::initializer_list<float> values, std::size_t frames) {
  Channels c;
  for (float v : values) c.emplace_back(frames, v);
  return c;
}

// Runs of constant values: {{1, 10}, {0, 5}} is ten ones, then five zeros.
inline Signal runs(std::initializer_list<std::pair<float, std::size_t>> parts) {
  Signal g;
  for (auto [v, n] : parts) g.insert(g.end(), n, v);
  return g;
}

inline Channels run_blocks(units::Unit& unit, const Channels& input, std::size_t frames,
                           std::size_t block = units::MAX_BLOCK) {
  Channels output(unit.outputs(), Signal(frames, 0.0f));
  std::vector<const float*> in(std::max<std::size_t>(unit.inputs(), 1), nullptr);
  std::vector<float*> out(std::max<std::size_t>(unit.outputs(), 1), nullptr);
  tovix::testing::AllocationScope scope;
  for (std::size_t at = 0; at < frames; at += block) {
    const std::size_t n = std::min(block, frames - at);
    for (std::size_t c = 0; c < unit.inputs(); ++c) in[c] = input[c].data() + at;
    for (std::size_t c = 0; c < unit.outputs(); ++c) out[c] = output[c].data() + at;
    unit.process(n, in.data(), out.data());
  }
  last_allocations() = scope.allocations() + scope.frees();
  return output;
}

inline Channels run_ticks(units::Unit& unit, const Channels& input, std::size_t frames) {
  Channels output(unit.outputs(), Signal(frames, 0.0f));
  std::vector<float> in(std::max<std::size_t>(unit.inputs(), 1), 0.0f);
  std::vector<float> out(std::max<std::size_t>(unit.outputs(), 1), 0.0f);
  tovix::testing::AllocationScope scope;
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < unit.inputs(); ++c) in[c] = input[c][i];
    unit.tick(in.data(), out.data());
    for (std::size_t c = 0; c < unit.outputs(); ++c) output[c][i] = out[c];
  }
  last_allocations() = scope.allocations() + scope.frees();
  return output;
}

// Runs a fresh clone in ticks and the unit itself in odd-sized blocks; both must agree exactly
// and neither may touch the heap. Returns the block output.
#define EXPECT_BLOCKS_MATCH_TICKS(unit, input, frames)                                         \
  [&] {                                                                                          \
    auto twin_ = (unit).clone();                                                                 \
    const auto ticks_ = ::tovix::kernels::testing::run_ticks(*twin_, (input), (frames));         \
    EXPECT_EQ(::tovix::kernels::testing::last_allocations(), 0u);                               \
    const auto blocks_ = ::tovix::kernels::testing::run_blocks((unit), (input), (frames), 37);   \
    EXPECT_EQ(::tovix::kernels::testing::last_allocations(), 0u);                               \
    EXPECT_EQ(ticks_, blocks_);                                                                  \
    return blocks_;                                                                              \
  }()

}  // namespace tovix::kernels::testing
