/*
 * Delays signals by a time given in seconds, converted to whole samples at the current rate. A
 * fixed Delay swaps blocks through a ring of exactly its length, while a movable one keeps room
 * for its longest delay so that set() can change the length without allocating. Changing the
 * sample rate rebuilds and clears the lines, and route() reports the added delay in samples.
 */
#include "tovix/units/delay.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tovix/numeric/rules.hpp"

namespace tovix::units {

namespace {

double held_seconds(double s) noexcept { return numeric::clamp_or(s, 0.0, DELAY_MAX_S, 0.0); }

SignalInfo delayed(const SignalInfo& x, double samples) noexcept {
  if (x.kind == SignalInfo::Kind::Latency) return SignalInfo::latency(x.value + samples);
  if (x.kind == SignalInfo::Kind::Constant) return x;  // a constant once the line has filled
  return SignalInfo::unknown();
}

}  // namespace

// ----- Delay -----

Delay::Delay(double seconds) : seconds_(held_seconds(seconds)) { update(); }

// longest_s_ reads seconds_, so seconds_ must be declared first in the class. A longest delay
// below the initial one is raised to it.
Delay::Delay(double seconds, double longest_s)
    : seconds_(held_seconds(seconds)),
      longest_s_(std::max(held_seconds(longest_s), seconds_)),
      movable_(true) {
  update();
}

std::size_t Delay::samples_of(double seconds) const noexcept {
  return numeric::round_to<std::size_t>(seconds * rate_);
}

// Discards the stored signal. At 48000 Hz, 0.5 s takes 24000 slots, or 24001 when it is the
// longest delay of a movable line.
void Delay::update() {
  length_ = samples_of(seconds_);
  // A movable line keeps its longest delay and the sample being written.
  line_.assign(movable_ ? samples_of(longest_s_) + 1 : length_, 0.0f);
  pos_ = 0;
}

void Delay::set(const Setting& setting) noexcept {
  if (!movable_ || setting.kind != SettingKind::Time) return;
  seconds_ = std::min(held_seconds(setting.a), longest_s_);
  // Capped by the line's size, because set() never resizes it.
  length_ = std::min(samples_of(seconds_), line_.size() - 1);
}

void Delay::set_sample_rate(double rate) {
  rate_ = numeric::max(rate, 1.0);
  update();
}

void Delay::reset() noexcept {
  std::fill(line_.begin(), line_.end(), 0.0f);
  pos_ = 0;
}

void Delay::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  const float* in = input[0];
  float* out = output[0];
  if (movable_) {
    for (std::size_t i = 0; i < n; ++i) step(in + i, out + i);
    return;
  }
  // The line is empty here, and the loop below would make runs of 0 samples and never finish.
  if (length_ == 0) {
    std::copy(in, in + n, out);
    return;
  }
  // Swap the block through the ring in at most two contiguous runs.
  std::size_t done = 0;
  while (done < n) {
    // With length_ = 5, pos_ = 3 and n = 4 the runs are 2 and 2.
    const std::size_t run = std::min(n - done, length_ - pos_);
    float* slot = line_.data() + pos_;
    for (std::size_t i = 0; i < run; ++i) {
      // The slot holds the input from length_ samples ago and must be read before it is replaced.
      out[done + i] = slot[i];
      slot[i] = in[done + i];
    }
    done += run;
    pos_ += run;
    if (pos_ == length_) pos_ = 0;
  }
}

void Delay::route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const {
  outputs[0] = delayed(inputs[0], static_cast<double>(length_));
}

// ----- SampleDelay -----

void SampleDelay::route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const {
  outputs[0] = delayed(inputs[0], 1.0);
}

// ----- TapDelay -----

TapDelay::TapDelay(double min_s, double max_s) {
  const double a = held_seconds(min_s);
  const double b = held_seconds(max_s);
  // The two limits may come in either order.
  min_s_ = std::min(a, b);
  max_s_ = std::max(a, b);
  update();
}

void TapDelay::update() {
  const std::size_t need = static_cast<std::size_t>(std::ceil(max_s_ * rate_)) + 2;
  // A power of two lets mask_ wrap an index with a bitwise and: 0.5 s at 48000 Hz needs 24002
  // slots, so size is 32768 and mask_ 32767.
  const std::size_t size = std::bit_ceil(need);
  line_.assign(size, 0.0f);
  mask_ = size - 1;
  pos_ = 0;
}

void TapDelay::set_sample_rate(double rate) {
  rate_ = numeric::max(rate, 1.0);
  update();
}

void TapDelay::reset() noexcept {
  std::fill(line_.begin(), line_.end(), 0.0f);
  pos_ = 0;
}

}  // namespace tovix::units
