#include "tovix/runtime/dry_delay.hpp"

#include <algorithm>

namespace tovix::runtime {

DryDelay::DryDelay() : left_(RING, 0.0f), right_(RING, 0.0f) {}

void DryDelay::reset() noexcept {
  std::fill(left_.begin(), left_.end(), 0.0f);
  std::fill(right_.begin(), right_.end(), 0.0f);
  write_pos_ = 0;
}

void DryDelay::set_delay(std::uint32_t samples) noexcept { delay_ = std::min(samples, MAX_DELAY); }

std::pair<float, float> DryDelay::process_frame(float left, float right) noexcept {
  left_[write_pos_] = left;
  right_[write_pos_] = right;
  const std::size_t read = (write_pos_ + RING - delay_) % RING;
  const std::pair<float, float> out{left_[read], right_[read]};
  write_pos_ = (write_pos_ + 1) % RING;
  return out;
}

}  // namespace tovix::runtime
