// Delay lines.
//
// - Delay: a fixed delay given in seconds, rounded to whole samples at the running rate (halves
//   away from zero). One input, one output; an impulse comes out exactly that many samples later.
//   A movable line holds room for a longest time given at construction, and a Time setting moves
//   its delay at once to another time up to that longest (rounded as the constructor rounds it):
//   the output then reads the input of that many samples ago, so a line set to the time it was
//   built with plays as a fixed one.
// - SampleDelay: one sample of delay (z^-1). One input, one output.
// - TapDelay: a delay line read at a time given per sample by its second input (seconds), held
//   to [min, max] and read with linear interpolation between the two neighbouring samples. Two
//   inputs (signal, time), one output. A time of 0 returns the sample just written.
//
// Lines are allocated at construction and when the sample rate is set (which clears them).
#pragma once

#include <cstdint>
#include <vector>

#include "tovix/units/unit.hpp"

namespace tovix::units {

// Longest delay any line of the library holds; longer times are held here so that an absurd time
// cannot ask for an absurd amount of memory.
inline constexpr double DELAY_MAX_S = 60.0;

class Delay final : public FrameUnit<Delay, 1, 1> {
 public:
  static constexpr std::uint64_t ID = 0x75a2000000000008ULL;

  // Negative and NaN times count as 0 (the line passes its input through).
  explicit Delay(double seconds);
  // A movable line: `seconds` now, up to `longest_s` (NaN and negative as 0) once moved.
  Delay(double seconds, double longest_s);

  void step(const float* in, float* out) noexcept {
    if (movable_) {
      line_[pos_] = in[0];
      out[0] = line_[pos_ >= length_ ? pos_ - length_ : pos_ + line_.size() - length_];
      if (++pos_ == line_.size()) pos_ = 0;
      return;
    }
    if (length_ == 0) {
      out[0] = in[0];
      return;
    }
    out[0] = line_[pos_];
    line_[pos_] = in[0];
    if (++pos_ == length_) pos_ = 0;
  }
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }
  void set_sample_rate(double rate) override;
  void reset() noexcept override;
  // SettingKind::Time moves a movable line's delay (held to its longest); a fixed line ignores it.
  void set(const Setting& setting) noexcept override;
  void route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const override;

  // The delay in samples at the current rate.
  [[nodiscard]] std::size_t length() const noexcept { return length_; }

 private:
  void update();
  [[nodiscard]] std::size_t samples_of(double seconds) const noexcept;

  double seconds_;
  double longest_s_{0};
  bool movable_{false};
  double rate_{DEFAULT_SAMPLE_RATE};
  std::size_t length_{0};
  std::vector<float> line_;
  std::size_t pos_{0};
};

class SampleDelay final : public FrameUnit<SampleDelay, 1, 1> {
 public:
  static constexpr std::uint64_t ID = 0x75a2000000000009ULL;

  SampleDelay() noexcept = default;

  void step(const float* in, float* out) noexcept {
    out[0] = z1_;
    z1_ = in[0];
  }

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }
  void reset() noexcept override { z1_ = 0.0f; }
  void route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const override;

 private:
  float z1_{0};
};

class TapDelay final : public FrameUnit<TapDelay, 2, 1> {
 public:
  static constexpr std::uint64_t ID = 0x75a2000000000010ULL;

  // Tap range in seconds. Both ends are held to [0, DELAY_MAX_S] and put in order.
  TapDelay(double min_s, double max_s);

  void step(const float* in, float* out) noexcept {
    line_[pos_] = in[0];
    double t = static_cast<double>(in[1]);
    if (!(t >= min_s_)) t = min_s_;  // below the range, or NaN
    if (t > max_s_) t = max_s_;
    const double d = t * rate_;
    const double whole = static_cast<double>(static_cast<std::size_t>(d));
    const std::size_t i = static_cast<std::size_t>(whole);
    const float f = static_cast<float>(d - whole);
    const float a = line_[(pos_ - i) & mask_];
    const float b = line_[(pos_ - i - 1) & mask_];
    out[0] = a + (b - a) * f;
    pos_ = (pos_ + 1) & mask_;
  }

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }
  void set_sample_rate(double rate) override;
  void reset() noexcept override;

  [[nodiscard]] double min_seconds() const noexcept { return min_s_; }
  [[nodiscard]] double max_seconds() const noexcept { return max_s_; }

 private:
  void update();

  double min_s_;
  double max_s_;
  double rate_{DEFAULT_SAMPLE_RATE};
  std::vector<float> line_;  // a power of two long, at least max delay + 2 samples
  std::size_t mask_{0};
  std::size_t pos_{0};
};

}  // namespace tovix::units
