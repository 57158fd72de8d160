// FFT resynthesis: short-time analysis, a per-frame processor on the spectrum, and overlap-add.
//
// Window length N (a multiple of 4), four windows overlapping (a new frame every N/4 samples).
// Each frame of the last N input samples is weighted with the Hann window
// w(i) = 0.5 + 0.5·cos(2π(i − N/2)/N), transformed by an unnormalised real FFT into N/2 + 1 bins
// (DC to Nyquist), handed to the processor, transformed back, weighted with the window again and
// overlap-added with a gain of 2/3 (and 1/N for the round trip), so that a processor that leaves
// the bins alone reproduces the input exactly N samples later.
//
// The processor is any callable on the bins of one frame; it is called on the audio thread and
// must not allocate. Reset clears the buffers and the sample counter only; whatever the processor
// holds stays.
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "tovix/units/fft.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::units {

using FrameProcessor = std::function<void(std::span<std::complex<float>> bins)>;

class Resynth final : public FrameUnit<Resynth, 1, 1> {
 public:
  static constexpr std::uint64_t ID = 0x75a2000000000012ULL;

  // `window` must be a multiple of 4 and at least 8 (a broken invariant otherwise). An empty
  // processor leaves the spectrum unchanged.
  Resynth(std::size_t window, FrameProcessor processor);

  void step(const float* in, float* out) noexcept {
    out[0] = output_[pos_];
    output_[pos_] = 0.0f;
    input_[pos_] = in[0];
    if (++pos_ == window_) pos_ = 0;
    if (++since_frame_ == hop_) {
      since_frame_ = 0;
      run_frame();
    }
  }

  // Blocks move whole stretches up to the next frame (or the ring's end) at a time.
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }
  void reset() noexcept override;
  void route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const override;

  [[nodiscard]] std::size_t window() const noexcept { return window_; }
  [[nodiscard]] std::size_t bins() const noexcept { return window_ / 2 + 1; }
  // The processor (control threads).
  [[nodiscard]] FrameProcessor& processor() noexcept { return processor_; }

 private:
  void run_frame() noexcept;

  // parameters
  std::size_t window_;
  std::size_t hop_;
  FrameProcessor processor_;
  // derived
  RealFft fft_;
  std::vector<float> analysis_;   // w(i)
  std::vector<float> synthesis_;  // w(i) · (2/3) / N
  // state
  std::vector<float> input_;   // ring of the last N input samples
  std::vector<float> output_;  // ring of overlap-added output; slot of sample n serves n + N
  std::size_t pos_{0};
  std::size_t since_frame_{0};
  // scratch
  std::vector<float> frame_;
  std::vector<std::complex<float>> spectrum_;
};

}  // namespace tovix::units
