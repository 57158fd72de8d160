// The 64-bit xorshift generator behind the noise of the test signals: deterministic from its seed,
// so every render of a stimulus gives the same samples.
#pragma once

#include <cstdint>

namespace tovix::audio_probe {

class XorShift {
 public:
  explicit XorShift(std::uint64_t seed) noexcept : state_(seed) {}

  // Advances the state once and maps its upper 32 bits to [-1, 1].
  float next_bipolar() noexcept {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    const auto h = static_cast<float>(static_cast<std::uint32_t>(state_ >> 32));
    return h * 2.3283064e-10f * 2.0f - 1.0f;
  }

 private:
  std::uint64_t state_;
};

}  // namespace tovix::audio_probe
