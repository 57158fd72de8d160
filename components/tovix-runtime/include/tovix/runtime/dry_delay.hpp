// The dry-path delay: holds the plug-in's dry signal back by the engine's latency, so dry and
// wet stay aligned when they are mixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tovix::runtime {

class DryDelay {
 public:
  // Ring length; one more than the longest delay.
  static constexpr std::size_t RING = 16385;
  static constexpr std::uint32_t MAX_DELAY = 16384;

  DryDelay();

  // Zeroes both rings and the position; the delay stays.
  void reset() noexcept;
  // Stores min(samples, 16384).
  void set_delay(std::uint32_t samples) noexcept;
  [[nodiscard]] std::uint32_t delay() const noexcept { return delay_; }

  // One frame (audio thread): writes the dry pair, reads the pair `delay` frames older (a delay
  // of 0 returns the pair just written), and advances.
  std::pair<float, float> process_frame(float left, float right) noexcept;
  // `n` frames at once, exactly as `n` calls of process_frame: out_left[i] and out_right[i] get
  // what the call for frame i would return. The outputs must not overlap the inputs.
  void process_block(const float* left, const float* right, float* out_left, float* out_right,
                     std::size_t n) noexcept;

 private:
  std::vector<float> left_;
  std::vector<float> right_;
  std::size_t write_pos_{0};
  std::uint32_t delay_{0};
};

}  // namespace tovix::runtime
