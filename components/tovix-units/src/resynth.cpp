/*
 * Reworks a mono signal in the frequency domain by overlap-add. process moves samples through an
 * input and an output ring that share one position, and after each quarter window run_frame
 * transforms the last full window, lets the processor edit the spectrum and adds the result back
 * into the output ring.
 */
#include "tovix/units/resynth.hpp"
#include "tovix/numeric/invariant.hpp"

#include <algorithm>
#include <cmath>


namespace tovix::units {

namespace {

// The multiple of 4 makes the hop exactly a quarter window, so the rings wrap only on a frame
// boundary.
std::size_t checked_window(std::size_t window) {
  if (window < 8 || window % 4 != 0) {
    numeric::broken_invariant("resynthesis window must be a multiple of 4 and at least 8");
  }
  return window;
}

}  // namespace

Resynth::Resynth(std::size_t window, FrameProcessor processor)
    : window_(checked_window(window)),
      hop_(window / 4),
      processor_(std::move(processor)),
      fft_(window),
      analysis_(window),
      synthesis_(window),
      input_(window, 0.0f),
      output_(window, 0.0f),
      frame_(window, 0.0f),
      spectrum_(window / 2 + 1) {
  const double n = static_cast<double>(window);
  for (std::size_t i = 0; i < window; ++i) {
    const double w = 0.5 + 0.5 * std::cos(TAU * (static_cast<double>(i) - n / 2.0) / n);
    analysis_[i] = static_cast<float>(w);
    // Four Hann windows squared sum to 1.5; the inverse transform scales by N.
    synthesis_[i] = static_cast<float>(w * (2.0 / 3.0) / n);
  }
}

void Resynth::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  const float* in = input[0];
  float* out = output[0];
  std::size_t done = 0;
  while (done < n) {
    // A run stops at the next frame or at the ring's end; with window 8 and n = 5 after a reset,
    // the runs are 2, 2 and 1.
    const std::size_t m = std::min({n - done, hop_ - since_frame_, window_ - pos_});
    std::copy_n(output_.data() + pos_, m, out + done);
    // Cleared once read, so that the frames of the next lap add into an empty slot.
    std::fill_n(output_.data() + pos_, m, 0.0f);
    std::copy_n(in + done, m, input_.data() + pos_);
    pos_ += m;
    if (pos_ == window_) pos_ = 0;
    since_frame_ += m;
    if (since_frame_ == hop_) {
      since_frame_ = 0;
      run_frame();
    }
    done += m;
  }
}

void Resynth::reset() noexcept {
  std::fill(input_.begin(), input_.end(), 0.0f);
  std::fill(output_.begin(), output_.end(), 0.0f);
  pos_ = 0;
  since_frame_ = 0;
}

void Resynth::run_frame() noexcept {
  // pos_ is now the slot of the oldest of the last N samples.
  const std::size_t n = window_;
  // With window 8 and pos_ 6, head is 2: frame_ takes slots 6 and 7, then 0 to 5.
  const std::size_t head = n - pos_;
  for (std::size_t i = 0; i < head; ++i) frame_[i] = input_[pos_ + i] * analysis_[i];
  for (std::size_t i = head; i < n; ++i) frame_[i] = input_[i - head] * analysis_[i];
  fft_.forward(frame_.data(), spectrum_.data());
  if (processor_) processor_(std::span<std::complex<float>>(spectrum_));
  fft_.inverse(spectrum_.data(), frame_.data());
  for (std::size_t i = 0; i < head; ++i) output_[pos_ + i] += frame_[i] * synthesis_[i];
  for (std::size_t i = head; i < n; ++i) output_[i - head] += frame_[i] * synthesis_[i];
}

void Resynth::route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const {
  if (inputs[0].kind == SignalInfo::Kind::Latency) {
    // A sample leaves from the slot it entered, one full lap later, hence the added window.
    outputs[0] = SignalInfo::latency(inputs[0].value + static_cast<double>(window_));
  } else {
    outputs[0] = SignalInfo::unknown();
  }
}

}  // namespace tovix::units
