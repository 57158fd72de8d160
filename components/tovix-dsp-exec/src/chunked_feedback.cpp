/*
 * Runs a body of two inputs and two outputs in a loop: its second output returns to its second
 * input through a ring buffer, while the first pair carries the signal. The per-sample tick and
 * the block path share the ring and its position, so either can continue where the other stopped.
 * Setting the sample rate sizes the ring; until then the loop delay is one sample.
 */
#include "tovix/dsp_exec/chunked_feedback.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "tovix/numeric/rules.hpp"
#include "tovix/units/delay.hpp"
#include "tovix/numeric/invariant.hpp"

namespace tovix::dsp_exec {

ChunkedFeedback::ChunkedFeedback(units::UnitBox body, double delay_s)
    : units::UnitBase<ChunkedFeedback>(1, 1),
      body_(std::move(body)),
      delay_s_(delay_s),
      ring_(1, 0.0f),
      body_in_(2),
      body_out_(2) {
  if (!body_ || body_->inputs() != 2 || body_->outputs() != 2) {
    numeric::broken_invariant("chunked feedback body must have 2 inputs and 2 outputs");
  }
}

// The copy takes the ring and position along with the cloned body, so it resumes the loop at the
// same point.
ChunkedFeedback::ChunkedFeedback(const ChunkedFeedback& other)
    : units::UnitBase<ChunkedFeedback>(other),
      body_(other.body_->clone()),
      delay_s_(other.delay_s_),
      ring_(other.ring_),
      position_(other.position_),
      body_in_(other.body_in_),
      body_out_(other.body_out_) {}

void ChunkedFeedback::set_sample_rate(double rate) {
  body_->set_sample_rate(rate);
  // The loop delay is held to the library's longest delay line, so that an absurd or non-finite
  // time cannot ask for an absurd ring.
  const double samples = rate * numeric::clamp_or(delay_s_, 0.0, units::DELAY_MAX_S, 0.0);
  const std::size_t n = std::isfinite(samples) ? numeric::round_to<std::size_t>(samples) : 0;
  // At least one slot, even for a zero delay: an empty ring would make the modulo undefined and
  // the block loop's chunk zero.
  ring_.assign(std::max<std::size_t>(1, n), 0.0f);
  position_ = 0;
}

void ChunkedFeedback::reset() noexcept {
  body_->reset();
  std::fill(ring_.begin(), ring_.end(), 0.0f);
  position_ = 0;
}

void ChunkedFeedback::tick(const float* input, float* output) noexcept {
  // The slot is read before it is overwritten below, so the return is the send from ring-size
  // ticks ago.
  const float in[2] = {input[0], ring_[position_]};
  float out[2] = {0.0f, 0.0f};
  body_->tick(in, out);
  output[0] = out[0];
  ring_[position_] = out[1];
  position_ = (position_ + 1) % ring_.size();
}

void ChunkedFeedback::process(std::size_t n, const float* const* input,
                              float* const* output) noexcept {
  const std::size_t len = ring_.size();
  // A chunk longer than the ring would need returns that the same body call has yet to produce.
  // With 3 slots, 8 samples run as 3, 3 and 2.
  const std::size_t chunk = std::min(len, units::MAX_BLOCK);
  const float* in = input[0];
  float* out = output[0];
  float* signal_in = body_in_.channel(0);
  float* return_in = body_in_.channel(1);
  const float* signal_out = body_out_.channel(0);
  const float* send_out = body_out_.channel(1);
  for (std::size_t t = 0; t < n;) {
    const std::size_t m = std::min(chunk, n - t);
    // m <= len, so the chunk's ring span wraps at most once: [position, position + head) and
    // then [0, m - head).
    const std::size_t head = std::min(m, len - position_);
    for (std::size_t i = 0; i < m; ++i) signal_in[i] = in[t + i];
    std::copy_n(ring_.data() + position_, head, return_in);
    std::copy_n(ring_.data(), m - head, return_in + head);
    body_->process(m, body_in_.inputs(), body_out_.outputs());
    for (std::size_t i = 0; i < m; ++i) out[t + i] = signal_out[i];
    // The sends replace the slots just read. With 100 slots, position 90 and m 30, 10 go to the
    // end, 20 to the start, and the position becomes 20.
    std::copy_n(send_out, head, ring_.data() + position_);
    std::copy_n(send_out + head, m - head, ring_.data());
    position_ = (position_ + m) % len;
    t += m;
  }
}

}  // namespace tovix::dsp_exec
