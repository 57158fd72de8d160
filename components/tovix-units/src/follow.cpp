#include "tovix/units/follow.hpp"

#include <cmath>

#include "tovix/numeric/rules.hpp"

namespace tovix::units {

namespace {

// Step response of three identical stages with pole p, `k` samples after the step: the chance of
// at least three successes in k + 3 trials of probability q = 1 - p, continued to real k.
double three_stage_step(double p, double k) noexcept {
  if (p <= 0.0) return 1.0;
  const double q = 1.0 - p;
  const double n = k + 3.0;
  const double head = std::exp((k + 1.0) * std::log(p));  // p^(k+1)
  return 1.0 - head * (p * p + n * q * p + 0.5 * n * (n - 1.0) * q * q);
}

// The pole for a halfway time in seconds at a rate. The sample count is the single-precision
// product of the time and the rate (0.15 s at 44100 Hz is 6615.0005 samples).
double pole_for(float halfway_s, double rate) noexcept {
  return three_stage_halfway_pole(static_cast<double>(halfway_s * static_cast<float>(rate)));
}

void route_smoother(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs, FollowStart start) {
  // A constant stays the same constant when the first output equals the first input; from zero,
  // only a zero constant does (any other fades in). A smoother adds no pure delay, so a latency
  // passes through.
  const SignalInfo& x = inputs[0];
  const bool fades_in = start == FollowStart::Zero && x.kind == SignalInfo::Kind::Constant && x.value != 0.0;
  outputs[0] = fades_in ? SignalInfo::unknown() : x;
}

}  // namespace

double three_stage_halfway_pole(double samples) noexcept {
  if (!(samples > 0.0)) return 0.0;
  // The response at a fixed time falls as the pole grows: bisect.
  double lo = 0.0;
  double hi = 1.0;
  for (int i = 0; i < 80; ++i) {
    const double mid = 0.5 * (lo + hi);
    if (mid <= lo || mid >= hi) break;
    if (three_stage_step(mid, samples) > 0.5) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return 0.5 * (lo + hi);
}

Follow::Follow(float halfway_s, FollowStart start) noexcept : halfway_s_(halfway_s), start_(start) { update(); }

void Follow::update() noexcept { pole_ = pole_for(halfway_s_, rate_); }

void Follow::set_sample_rate(double rate) {
  rate_ = numeric::max(rate, 1.0);
  update();
}

void Follow::set(const Setting& setting) noexcept {
  if (setting.kind != SettingKind::Time) return;
  halfway_s_ = setting.a;
  update();
}

void Follow::route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const {
  route_smoother(inputs, outputs, start_);
}

AFollow::AFollow(float attack_s, float release_s, FollowStart start) noexcept
    : attack_s_(attack_s), release_s_(release_s), start_(start) {
  update();
}

void AFollow::reset() noexcept {
  primed_ = start_ == FollowStart::Zero;
  s0_ = s1_ = s2_ = 0.0;
}

void AFollow::update() noexcept {
  attack_pole_ = pole_for(attack_s_, rate_);
  release_pole_ = pole_for(release_s_, rate_);
}

void AFollow::set(const Setting& setting) noexcept {
  if (setting.kind == SettingKind::Attack) {
    attack_s_ = setting.a;
    attack_pole_ = pole_for(attack_s_, rate_);
  } else if (setting.kind == SettingKind::Release) {
    release_s_ = setting.a;
    release_pole_ = pole_for(release_s_, rate_);
  }
}

void AFollow::set_sample_rate(double rate) {
  rate_ = numeric::max(rate, 1.0);
  update();
}

void AFollow::route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const {
  route_smoother(inputs, outputs, start_);
}

}  // namespace tovix::units
