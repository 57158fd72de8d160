// Chunked feedback: closes an audio feedback loop around a two-input, two-output body.
//
// The body's output 1 (the send) returns on its input 1 (the return) through a ring of n samples,
// n = max(1, round(sample_rate * delay_s)), and the block is processed in chunks of at most
// min(n, 64) samples. No chunk is longer than n, so every ring value a chunk reads was written at
// least one chunk earlier: what the body sends at sample t comes back at exactly t + n, however
// the block is cut. Input 0 to output 0 carries the signal through the loop with no delay of the
// loop's own.
//
// The delay is held to [0, units::DELAY_MAX_S] when the ring is sized (a non-finite one counts as
// 0). Until a sample rate is set the ring is one sample long. Setting the rate reallocates the ring
// (control thread); processing allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tovix/units/unit.hpp"

namespace tovix::dsp_exec {

class ChunkedFeedback final : public units::UnitBase<ChunkedFeedback> {
 public:
  static constexpr std::uint64_t ID = 0x9eda15b10c4ec003ULL;

  // Takes the body (2 inputs, 2 outputs) and the loop delay in seconds.
  ChunkedFeedback(units::UnitBox body, double delay_s);
  ChunkedFeedback(const ChunkedFeedback& other);

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  // Forwards the rate to the body, then sizes the ring to the loop delay (zeros, position 0).
  void set_sample_rate(double rate) override;
  // Resets the body and zeroes the ring; its length stays.
  void reset() noexcept override;
  void set(const units::Setting& setting) noexcept override { body_->set(setting); }
  void allocate() override { body_->allocate(); }
  std::uint64_t ping(bool probe, std::uint64_t hash) override {
    return body_->ping(probe, units::hash_step(hash, ID));
  }

  [[nodiscard]] std::size_t ring_length() const noexcept { return ring_.size(); }
  [[nodiscard]] double delay_seconds() const noexcept { return delay_s_; }
  [[nodiscard]] const units::Unit& body() const noexcept { return *body_; }

 private:
  units::UnitBox body_;
  double delay_s_;
  std::vector<float> ring_;
  std::size_t position_{0};
  units::BlockBuffer body_in_;
  units::BlockBuffer body_out_;
};

}  // namespace tovix::dsp_exec
