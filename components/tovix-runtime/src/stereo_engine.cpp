/*
 * Drives a single unit for both channels, with mono and stereo calls in block and sample-accurate
 * form. Each call refreshes the controls, loads the input frame, ticks the unit and reads the
 * first two outputs. The frame helpers leave their result in `out_frame_`, so it must be read
 * before the next frame overwrites it. Block calls refresh once; sample-accurate ones refresh
 * after every hook.
 */
#include "tovix/runtime/stereo_engine.hpp"

#include <algorithm>

#include "tovix/numeric/invariant.hpp"

namespace tovix::runtime {

StereoEngine::StereoEngine(units::UnitBox unit, std::vector<BoundSlot> bound,
                           std::shared_ptr<ControlBridge> bridge, TransportBinding transport,
                           float sample_rate, std::uint32_t latency,
                           std::shared_ptr<HostTelemetry> telemetry)
    : bound_(std::move(bound)),
      unit_(std::move(unit)),
      bridge_(std::move(bridge)),
      transport_(std::move(transport)),
      telemetry_(std::move(telemetry)),
      inputs_(unit_ ? unit_->inputs() : 0),
      latency_(latency) {
  // The initialiser of `inputs_` tolerates a null unit so that this check is reached and can
  // report it.
  if (!unit_ || !bridge_ || !transport_.clock) {
    numeric::broken_invariant("a stereo engine needs a unit, a bridge and a clock");
  }
  // Both frames are at least two wide because the code indexes 0 and 1 whatever the unit's channel
  // counts are.
  in_frame_.assign(std::max<std::size_t>(unit_->inputs(), 2), 0.0f);
  out_frame_.assign(std::max<std::size_t>(unit_->outputs(), 2), 0.0f);
  unit_->set_sample_rate(static_cast<double>(sample_rate));
  unit_->allocate();
  unit_->reset();
  write_baked_values(bound_);
}

void StereoEngine::refresh() noexcept {
  refresh_slots(bound_, *bridge_);
  transport_.write();
}

// A one-input unit gets the average, so 0.2 and 0.6 become 0.4. With two or more inputs the first
// two take left and right, and with none both samples are ignored.
void StereoEngine::frame_stereo(float left, float right) noexcept {
  if (inputs_ == 1) {
    in_frame_[0] = (left + right) * 0.5f;
  } else if (inputs_ >= 2) {
    in_frame_[0] = left;
    in_frame_[1] = right;
  }
  // Cleared for each frame, so an output the unit leaves unwritten reads as 0 and not as the
  // previous frame's sample.
  std::fill(out_frame_.begin(), out_frame_.end(), 0.0f);
  unit_->tick(in_frame_.data(), out_frame_.data());
}

// Passing x twice suits either layout: a one-input unit gets (x + x) * 0.5, which is x again, and
// a wider one gets x on both sides.
void StereoEngine::frame_mono(float x) noexcept { frame_stereo(x, x); }

void StereoEngine::process(std::span<const float> input, std::span<float> output,
                           std::size_t n) noexcept {
  refresh();
  for (std::size_t i = 0; i < n; ++i) {
    frame_mono(input[i]);
    // Mono output is the mean of two channels, so a unit that writes only output 0 comes out at
    // half level: 0.8 gives 0.4.
    output[i] = (out_frame_[1] + out_frame_[0]) * 0.5f;
  }
}

void StereoEngine::process_stereo(std::span<const float> left_in, std::span<const float> right_in,
                                  std::span<float> left_out, std::span<float> right_out,
                                  std::size_t n) noexcept {
  refresh();
  for (std::size_t i = 0; i < n; ++i) {
    // Both input samples are read before either output is written, so processing in place works.
    frame_stereo(left_in[i], right_in[i]);
    left_out[i] = out_frame_[0];
    right_out[i] = out_frame_[1];
  }
}

void StereoEngine::process_sample_accurate(std::span<const float> input, std::span<float> output,
                                           std::size_t n, FrameHook hook) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    // The hook runs before refresh(), so control changes it makes through the bridge reach this
    // same frame.
    hook();
    refresh();
    frame_mono(input[i]);
    output[i] = (out_frame_[1] + out_frame_[0]) * 0.5f;
  }
}

void StereoEngine::process_stereo_sample_accurate(std::span<const float> left_in,
                                                  std::span<const float> right_in,
                                                  std::span<float> left_out,
                                                  std::span<float> right_out, std::size_t n,
                                                  FrameHook hook) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    hook();
    refresh();
    frame_stereo(left_in[i], right_in[i]);
    left_out[i] = out_frame_[0];
    right_out[i] = out_frame_[1];
  }
}

// Repeats the constructor's last two steps in the same order, keeping the unit's rate and
// allocation. Bridge values return with the next refresh.
void StereoEngine::reset() noexcept {
  unit_->reset();
  write_baked_values(bound_);
}

}  // namespace tovix::runtime
