/*
 * Runs a body unit in a loop: its input is the outside input plus its own output from length_
 * samples earlier. The past output lives in ring_, one stretch of length_ samples per channel,
 * with pos_ shared by all channels. tick() advances the loop by one sample and process() by runs,
 * both on the same ring, so calls to them can be mixed.
 */
#include "tovix/units/feedback.hpp"

#include <algorithm>

#include "tovix/units/delay.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/numeric/invariant.hpp"

namespace tovix::units {

// The base and members are initialised before the null check in the constructor's body, hence the
// guards on body here.
Feedback::Feedback(UnitBox body, double delay_s)
    : UnitBase<Feedback>(body ? body->inputs() : 0, body ? body->outputs() : 0),
      body_(std::move(body)),
      delay_s_(numeric::clamp_or(delay_s, 0.0, DELAY_MAX_S, 0.0)) {
  if (!body_) numeric::broken_invariant("feedback loop without a body");
  if (body_->inputs() != body_->outputs()) {
    numeric::broken_invariant("feedback body must have as many inputs as outputs");
  }
  channels_ = body_->outputs();
  loop_in_.resize(channels_);
  loop_out_.resize(channels_);
  frame_in_.assign(std::max<std::size_t>(channels_, 1), 0.0f);
  update();
}

// Cloning the body gives the copy a loop of its own, which continues from the same ring contents.
Feedback::Feedback(const Feedback& other)
    : UnitBase<Feedback>(other),
      body_(other.body_->clone()),
      delay_s_(other.delay_s_),
      rate_(other.rate_),
      length_(other.length_),
      channels_(other.channels_),
      ring_(other.ring_),
      pos_(other.pos_),
      loop_in_(other.loop_in_),
      loop_out_(other.loop_out_),
      frame_in_(other.frame_in_) {}

void Feedback::update() {
  const double samples = delay_s_ * rate_;
  // At least one sample, since the body's output cannot feed the input it is computed from: a
  // delay of 0 s still gives length_ = 1.
  length_ = std::max<std::size_t>(1, numeric::round_to<std::size_t>(samples));
  ring_.assign(channels_ * length_, 0.0f);
  pos_ = 0;
}

void Feedback::set_sample_rate(double rate) {
  body_->set_sample_rate(rate);
  rate_ = numeric::max(rate, 1.0);
  update();
}

void Feedback::reset() noexcept {
  body_->reset();
  std::fill(ring_.begin(), ring_.end(), 0.0f);
  pos_ = 0;
}

std::uint64_t Feedback::ping(bool probe, std::uint64_t hash) {
  return body_->ping(probe, hash_step(hash, ID));
}

void Feedback::allocate() { body_->allocate(); }

void Feedback::tick(const float* input, float* output) noexcept {
  for (std::size_t c = 0; c < channels_; ++c) {
    frame_in_[c] = input[c] + ring_[c * length_ + pos_];
  }
  // Every channel is summed before the body runs, and the ring is written only afterwards, because
  // the slot at pos_ still held the old output.
  body_->tick(frame_in_.data(), output);
  for (std::size_t c = 0; c < channels_; ++c) ring_[c * length_ + pos_] = output[c];
  if (++pos_ == length_) pos_ = 0;
}

void Feedback::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  std::size_t done = 0;
  while (done < n) {
    // A run never reads a ring slot that this run writes: at most length_ samples, and never
    // across the ring's end.
    const std::size_t run = std::min({n - done, length_ - pos_, MAX_BLOCK});
    // With length_ = 3, pos_ = 2 and n = 5 the runs are 1, 3 and 1, if MAX_BLOCK allows. A loop of
    // one sample calls the body once per sample.
    for (std::size_t c = 0; c < channels_; ++c) {
      const float* x = input[c] + done;
      const float* back = ring_.data() + c * length_ + pos_;
      float* dst = loop_in_.channel(c);
      for (std::size_t i = 0; i < run; ++i) dst[i] = x[i] + back[i];
    }
    body_->process(run, loop_in_.inputs(), loop_out_.outputs());
    for (std::size_t c = 0; c < channels_; ++c) {
      const float* y = loop_out_.channel(c);
      float* ring = ring_.data() + c * length_ + pos_;
      float* out = output[c] + done;
      for (std::size_t i = 0; i < run; ++i) {
        ring[i] = y[i];
        out[i] = y[i];
      }
    }
    done += run;
    pos_ += run;
    if (pos_ == length_) pos_ = 0;
  }
}

}  // namespace tovix::units
