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

namespace {

// One ring's part of process_block. Frame i reads the ring slot written `delay` frames before it:
// for i ≥ delay that is input i − delay of this block (no later frame of the block can have
// written the slot again, the ring being longer than the longest delay); for i < delay it is a
// slot of earlier blocks, read before this block's writes (which may reach it when the block is
// long). The writes then leave each slot with the last input that fell on it.
void block_of_ring(std::vector<float>& ring, std::size_t pos, std::size_t delay, const float* in, float* out,
                   std::size_t n) {
  const std::size_t length = ring.size();
  const std::size_t old = std::min(delay, n);
  std::size_t from = (pos + length - delay) % length;
  for (std::size_t done = 0; done < old;) {
    const std::size_t run = std::min(old - done, length - from);
    std::copy_n(ring.data() + from, run, out + done);
    done += run;
    from = 0;
  }
  if (n > old) std::copy_n(in, n - old, out + old);
  const std::size_t first = n > length ? n - length : 0;
  std::size_t to = (pos + first) % length;
  for (std::size_t j = first; j < n;) {
    const std::size_t run = std::min(n - j, length - to);
    std::copy_n(in + j, run, ring.data() + to);
    j += run;
    to = 0;
  }
}

}  // namespace

void DryDelay::process_block(const float* left, const float* right, float* out_left, float* out_right,
                             std::size_t n) noexcept {
  block_of_ring(left_, write_pos_, delay_, left, out_left, n);
  block_of_ring(right_, write_pos_, delay_, right, out_right, n);
  write_pos_ = (write_pos_ + n % RING) % RING;
}

}  // namespace tovix::runtime
