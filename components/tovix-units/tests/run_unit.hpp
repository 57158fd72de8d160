// Helpers for unit tests: run a unit over whole signals in blocks or one frame at a time, and
// count heap traffic during processing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "tovix/testing/alloc_counter.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::units::testing {

using tovix::testing::AllocationScope;

using Channels = std::vector<std::vector<float>>;

// Heap traffic seen while processing (buffers are prepared before counting starts).
struct HeapTraffic {
  std::size_t allocations{0};
  std::size_t frees{0};
};

// Runs `unit` over `frames` samples in blocks of `block` (<= MAX_BLOCK). `input` holds one
// vector per input channel of at least `frames` samples. Returns one vector per output.
inline Channels run_blocks(Unit& unit, const Channels& input, std::size_t frames,
                           std::size_t block = MAX_BLOCK, HeapTraffic* traffic = nullptr) {
  Channels output(unit.outputs(), std::vector<float>(frames, 0.0f));
  std::vector<const float*> in(std::max<std::size_t>(unit.inputs(), 1), nullptr);
  std::vector<float*> out(std::max<std::size_t>(unit.outputs(), 1), nullptr);
  AllocationScope scope;
  for (std::size_t at = 0; at < frames; at += block) {
    const std::size_t n = std::min(block, frames - at);
    for (std::size_t c = 0; c < unit.inputs(); ++c) in[c] = input[c].data() + at;
    for (std::size_t c = 0; c < unit.outputs(); ++c) out[c] = output[c].data() + at;
    unit.process(n, in.data(), out.data());
  }
  if (traffic != nullptr) *traffic = {scope.allocations(), scope.frees()};
  return output;
}

// Runs `unit` one frame at a time with `tick`.
inline Channels run_ticks(Unit& unit, const Channels& input, std::size_t frames,
                          HeapTraffic* traffic = nullptr) {
  Channels output(unit.outputs(), std::vector<float>(frames, 0.0f));
  std::vector<float> in(std::max<std::size_t>(unit.inputs(), 1), 0.0f);
  std::vector<float> out(std::max<std::size_t>(unit.outputs(), 1), 0.0f);
  AllocationScope scope;
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < unit.inputs(); ++c) in[c] = input[c][i];
    unit.tick(in.data(), out.data());
    for (std::size_t c = 0; c < unit.outputs(); ++c) output[c][i] = out[c];
  }
  if (traffic != nullptr) *traffic = {scope.allocations(), scope.frees()};
  return output;
}

// Heap traffic of one reset.
inline HeapTraffic reset_traffic(Unit& unit) {
  AllocationScope scope;
  unit.reset();
  return {scope.allocations(), scope.frees()};
}

// A single channel with a 1 at `at` and zeros elsewhere.
inline std::vector<float> impulse(std::size_t frames, std::size_t at = 0, float value = 1.0f) {
  std::vector<float> x(frames, 0.0f);
  if (at < frames) x[at] = value;
  return x;
}

// Deterministic white noise in [-amplitude, amplitude) (a small LCG, so tests never vary).
inline std::vector<float> noise(std::size_t frames, float amplitude = 1.0f,
                                unsigned seed = 12345u) {
  std::vector<float> x(frames);
  unsigned s = seed;
  for (auto& v : x) {
    s = s * 1664525u + 1013904223u;
    v = amplitude * (static_cast<float>(s >> 8) / 8388608.0f - 1.0f);
  }
  return x;
}

// A unit that multiplies every channel by a gain (a minimal body for loops).
class GainUnit final : public UnitBase<GainUnit> {
 public:
  GainUnit(std::size_t channels, float gain) : UnitBase<GainUnit>(channels, channels), gain_(gain) {}
  std::uint64_t type_id() const noexcept override { return 0x7e57000000000001ULL; }
  void tick(const float* in, float* out) noexcept override {
    for (std::size_t c = 0; c < inputs(); ++c) out[c] = in[c] * gain_;
  }
  void process(std::size_t n, const float* const* in, float* const* out) noexcept override {
    for (std::size_t c = 0; c < inputs(); ++c) {
      for (std::size_t i = 0; i < n; ++i) out[c][i] = in[c][i] * gain_;
    }
  }

 private:
  float gain_;
};

// Two channels in, swapped and scaled out.
class SwapUnit final : public UnitBase<SwapUnit> {
 public:
  explicit SwapUnit(float gain) : UnitBase<SwapUnit>(2, 2), gain_(gain) {}
  std::uint64_t type_id() const noexcept override { return 0x7e57000000000002ULL; }
  void tick(const float* in, float* out) noexcept override {
    const float l = in[0];
    out[0] = in[1] * gain_;
    out[1] = l * gain_;
  }
  void process(std::size_t n, const float* const* in, float* const* out) noexcept override {
    for (std::size_t i = 0; i < n; ++i) {
      out[0][i] = in[1][i] * gain_;
      out[1][i] = in[0][i] * gain_;
    }
  }

 private:
  float gain_;
};

}  // namespace tovix::units::testing
