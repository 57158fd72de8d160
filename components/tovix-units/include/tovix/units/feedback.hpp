// Feedback loop around a unit with as many inputs as outputs (any channel count; two channels
// for a stereo loop).
//
// With L the loop delay in samples, y[n] = body(x[n] + y[n - L]) channel by channel: the body's
// output is the loop's output and returns to its input L samples later. L is the given delay in
// seconds at the running rate, rounded to whole samples, and at least 1: a delay of 0 gives the
// shortest loop, where the output is added to the input one sample later. Delays are held to at
// most DELAY_MAX_S (delay.hpp).
//
// The body runs over runs of at most min(L, MAX_BLOCK) samples, so a long loop keeps block
// processing and a one-sample loop steps its body sample by sample.
#pragma once

#include <cstdint>
#include <vector>

#include "tovix/units/unit.hpp"

namespace tovix::units {

class Feedback final : public UnitBase<Feedback> {
 public:
  static constexpr std::uint64_t ID = 0x75a2000000000011ULL;

  // The body must have as many inputs as outputs (checked by the caller; a mismatch stops the
  // program). `delay_s` below one sample (0 included) gives the one-sample loop.
  explicit Feedback(UnitBox body, double delay_s = 0.0);
  Feedback(const Feedback& other);

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override;
  void reset() noexcept override;
  void set(const Setting& setting) noexcept override { body_->set(setting); }
  std::uint64_t ping(bool probe, std::uint64_t hash) override;
  void allocate() override;

  // The loop delay in samples at the current rate.
  [[nodiscard]] std::size_t loop_length() const noexcept { return length_; }
  [[nodiscard]] const Unit& body() const noexcept { return *body_; }

 private:
  void update();

  UnitBox body_;
  double delay_s_;
  double rate_{DEFAULT_SAMPLE_RATE};
  std::size_t length_{1};
  std::size_t channels_;
  // The last `length_` outputs per channel, channel-major; slot `pos_` holds y[n - length_].
  std::vector<float> ring_;
  std::size_t pos_{0};
  BlockBuffer loop_in_;
  BlockBuffer loop_out_;
  std::vector<float> frame_in_;
};

}  // namespace tovix::units
