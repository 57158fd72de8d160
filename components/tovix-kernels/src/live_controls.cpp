/*
 * Guards the sample rate of live-controlled units by raising rates under 1 to 1, and builds a
 * follower whose output is limited to 0..1.
 */
#include "tovix/kernels/live_controls.hpp"

#include <cmath>

#include "tovix/numeric/rules.hpp"
#include "tovix/units/basic.hpp"

namespace tovix::kernels {

// The floor rules out division by zero and keeps the period within one second.
float live_period(double rate) noexcept {
  return 1.0f / static_cast<float>(numeric::max(rate, 1.0));
}

void LiveDcBlock::set_sample_rate(double rate) {
  sample_rate_ = static_cast<float>(numeric::max(rate, 1.0));
}

void LivePhasor::set_sample_rate(double rate) {
  sample_rate_ = static_cast<float>(numeric::max(rate, 1.0));
}

units::Net live_env() {
  return units::Net(LiveAsymFollower()) >>
         units::Net(units::shaper([](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }));
}

}  // namespace tovix::kernels
