// `SampleBuffer`: a mono recording embedded in a document, so that a patch carries its audio with
// it (the `sample`, `granular` and `convolve` leaves and the `loaded` oscillator source).
//
// A buffer is an immutable value. Its samples live in one reference-counted allocation that every
// copy shares (copying a buffer, a struct parameter or a whole spec never copies samples); the
// `with_*` functions make a new buffer over the same samples.
//
// JSON (the wire record): {"rate": 44100, "pcm16": "<Base64>", "frame_size": 2048,
// "loop_region": {"start": 0, "end": 2}, "root_hz": 261.63}, or the positional array
// [rate, pcm16, frame_size, loop_region, root_hz] with the last three optional. "pcm16" is
// standard padded Base64 of signed 16-bit little-endian integers. Other keys are skipped.
//
// Quantisation: reading gives v / 32768; writing stores round(x * 32768) clamped to
// -32768..32767, so reading and writing again returns the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tovix/json/fwd.hpp"

namespace tovix::dsp_ir {

// The sustain loop of a sample: frames from `start` up to, not including, `end`.
struct SampleLoop {
  std::uint64_t start{0};
  std::uint64_t end{0};

  // The loop {start, min(end, sample_count)} when start is below that end, else no loop.
  [[nodiscard]] static std::optional<SampleLoop> fit(std::uint64_t start, std::uint64_t end,
                                                     std::uint64_t sample_count) noexcept;

  friend bool operator==(const SampleLoop&, const SampleLoop&) = default;
};

// Frame size of a buffer that names none.
inline constexpr std::uint32_t DEFAULT_FRAME_SIZE = 2048;

class SampleBuffer {
 public:
  // An empty buffer: no samples, rate 0.
  SampleBuffer() = default;

  // A buffer of these samples at `rate`, frame size 2048, no loop, no root pitch.
  [[nodiscard]] static SampleBuffer from_samples(std::span<const float> samples, double rate);

  // The samples, nominally in [-1, 1).
  [[nodiscard]] std::span<const float> samples() const noexcept { return {data_.get(), size_}; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] double rate() const noexcept { return rate_; }
  // Samples per wavetable frame when an oscillator plays the buffer as an uploaded table.
  [[nodiscard]] std::uint32_t frame_size() const noexcept { return frame_size_; }
  // When present: start < end <= size().
  [[nodiscard]] const std::optional<SampleLoop>& loop_region() const noexcept { return loop_; }
  // When present: greater than 0.
  [[nodiscard]] const std::optional<double>& root_hz() const noexcept { return root_hz_; }

  // The same samples with another frame size.
  [[nodiscard]] SampleBuffer with_frame_size(std::uint32_t frame_size) const;
  // The same samples with a loop fitted by `SampleLoop::fit` (std::nullopt clears it).
  [[nodiscard]] SampleBuffer with_loop(std::optional<SampleLoop> loop) const;
  // The same samples with a root pitch, kept only when greater than 0.
  [[nodiscard]] SampleBuffer with_root_hz(std::optional<double> root_hz) const;

  // True when both buffers hold the very same sample allocation.
  [[nodiscard]] bool shares_samples_with(const SampleBuffer& other) const noexcept {
    return data_ == other.data_;
  }

  // Equal samples (as numbers), rate, frame size, loop and root pitch.
  friend bool operator==(const SampleBuffer& a, const SampleBuffer& b) noexcept;

 private:
  friend struct SampleBufferAccess;

  std::shared_ptr<const float[]> data_;
  std::size_t size_{0};
  double rate_{0.0};
  std::uint32_t frame_size_{DEFAULT_FRAME_SIZE};
  std::optional<SampleLoop> loop_;
  std::optional<double> root_hz_;
};

// The 16-bit code of a sample as written: clamped to [-1, 1], times 32768 (32-bit float), rounded
// half away from zero, saturated to -32768..32767; NaN gives 0.
[[nodiscard]] std::int16_t encode_pcm16(float sample) noexcept;
// The sample a 16-bit code reads as: v / 32768.
[[nodiscard]] constexpr float decode_pcm16(std::int16_t code) noexcept {
  return static_cast<float>(code) * (1.0f / 32768.0f);
}

// The "pcm16" text of samples: the 16-bit codes little-endian, as standard padded Base64.
[[nodiscard]] std::string pcm16_base64(std::span<const float> samples);

}  // namespace tovix::dsp_ir

namespace tovix::json {
template <>
struct Describe<dsp_ir::SampleLoop> {
  static const Descriptor<dsp_ir::SampleLoop>& get();
};
template <>
struct Describe<dsp_ir::SampleBuffer> {
  static const Descriptor<dsp_ir::SampleBuffer>& get();
};
}  // namespace tovix::json
