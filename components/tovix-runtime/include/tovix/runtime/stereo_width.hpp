// The stereo widener the plug-in runs after the engine: scales the side signal by the width and,
// for widths between 1 and 2, adds up to 0.3 of the mid signal delayed by about 0.35 ms, in
// opposite polarity on the two channels (a Haas-style spread). Width 1 leaves the signal as it is.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tovix::runtime {

class StereoWidener {
 public:
  // A ring of max(1, round(rate × 0.00035)) samples (f32): 17 at 48000 Hz, 15 at 44100 Hz.
  explicit StereoWidener(float sample_rate);

  // In place on the first n frames (audio thread; no allocation). A negative or NaN width
  // counts as 0.
  void process(std::span<float> left, std::span<float> right, std::size_t n,
               float width) noexcept;

  [[nodiscard]] std::size_t ring_length() const noexcept { return line_.size(); }

 private:
  std::vector<float> line_;
  std::size_t pos_{0};
};

}  // namespace tovix::runtime
