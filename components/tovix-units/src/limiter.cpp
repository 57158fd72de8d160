#include "tovix/units/limiter.hpp"

#include <algorithm>
#include <cmath>

#include "tovix/numeric/rules.hpp"

namespace tovix::units {

namespace {

double non_negative_seconds(float s) noexcept {
  return numeric::clamp_or(static_cast<double>(s), 0.0, 3600.0, 0.0);
}

}  // namespace

Limiter::Limiter(float attack_s, float release_s, float ceiling)
    : attack_s_(attack_s),
      release_s_(release_s),
      ceiling_(numeric::clamp_or(std::fabs(ceiling), 1e-6f, 1e6f, 1.0f)) {
  update();
}

std::size_t Limiter::lookahead_samples(float attack_s, double rate) noexcept {
  const double attack = std::min(non_negative_seconds(attack_s), LIMITER_MAX_ATTACK_S);
  return numeric::round_to<std::size_t>(attack * numeric::max(rate, 1.0));
}

void Limiter::update_release() noexcept {
  const double release_samples = non_negative_seconds(release_s_) * rate_;
  // One pole covering half of the way to its target in the release time.
  release_pole_ = release_samples > 0.0 ? std::pow(0.5, 1.0 / release_samples) : 0.0;
}

void Limiter::set(const Setting& setting) noexcept {
  if (setting.kind != SettingKind::Release) return;
  release_s_ = setting.a;
  update_release();
}

void Limiter::update() {
  window_ = lookahead_samples(attack_s_, rate_) + 1;
  update_release();
  delay_.assign(window_, 0.0f);
  min_value_.assign(window_, 1.0f);
  min_index_.assign(window_, 0);
  box_.assign(window_, 1.0f);
  reset();
}

void Limiter::set_sample_rate(double rate) {
  rate_ = numeric::max(rate, 1.0);
  update();
}

void Limiter::reset() noexcept {
  std::fill(delay_.begin(), delay_.end(), 0.0f);
  std::fill(box_.begin(), box_.end(), 1.0f);
  box_sum_ = static_cast<double>(window_);
  min_head_ = 0;
  min_size_ = 0;
  pos_ = 0;
  count_ = 0;
  gain_ = 1.0;
}

void Limiter::step(const float* in, float* out) noexcept {
  const float x = in[0];
  const float level = std::fabs(x);
  const float needed = level > ceiling_ ? ceiling_ / level : 1.0f;
  const std::size_t w = window_;

  // Sliding minimum of the needed gain over the last w samples (monotonic queue): drop what
  // leaves the window, then what the new value dominates, then append it.
  while (min_size_ > 0 && min_index_[min_head_] + w <= count_) {
    if (++min_head_ == w) min_head_ = 0;
    --min_size_;
  }
  auto slot_of = [w](std::size_t head, std::size_t offset) noexcept {
    const std::size_t s = head + offset;
    return s >= w ? s - w : s;
  };
  while (min_size_ > 0 && min_value_[slot_of(min_head_, min_size_ - 1)] >= needed) --min_size_;
  {
    const std::size_t slot = slot_of(min_head_, min_size_);
    min_value_[slot] = needed;
    min_index_[slot] = count_;
    ++min_size_;
  }
  const float minimum = min_value_[min_head_];

  // Moving average of the minima: a ramp that reaches the needed gain within the look-ahead.
  box_sum_ += static_cast<double>(minimum) - static_cast<double>(box_[pos_]);
  box_[pos_] = minimum;
  const double ramp = box_sum_ / static_cast<double>(w);

  // Release: the gain falls with the ramp at once and rises toward it with the release pole.
  gain_ = ramp < gain_ ? ramp : ramp + release_pole_ * (gain_ - ramp);

  // The delay line: the sample written now leaves w - 1 samples later.
  const std::size_t read = pos_ + 1 == w ? 0 : pos_ + 1;
  delay_[pos_] = x;
  const float delayed = delay_[read];

  pos_ = read;
  ++count_;
  if (pos_ == 0) {
    // Re-add the window exactly once per turn so rounding never accumulates.
    double sum = 0.0;
    for (float v : box_) sum += static_cast<double>(v);
    box_sum_ = sum;
  }

  const float y = delayed * static_cast<float>(gain_);
  out[0] = numeric::clamp(y, -ceiling_, ceiling_);
}

void Limiter::route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const {
  if (inputs[0].kind == SignalInfo::Kind::Latency) {
    outputs[0] = SignalInfo::latency(inputs[0].value + static_cast<double>(lookahead()));
  } else {
    outputs[0] = SignalInfo::unknown();
  }
}

}  // namespace tovix::units
