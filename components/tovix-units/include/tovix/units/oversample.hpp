// The library's 2x oversampler: runs an inner unit of any channel shape at twice the rate. Each
// input channel is interpolated by 2 and each output channel decimated by 2 with a two-path
// polyphase allpass half-band filter (two first-order allpass sections per path, double
// precision). Created for the nominal 44100 Hz, so the inner unit starts at 88200 Hz; setting the
// sample rate passes it on doubled. Blocks are run in chunks of at most 32 samples, so the inner
// unit never sees more than MAX_BLOCK samples at once. Reports no latency of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "tovix/units/unit.hpp"

namespace tovix::units {

// Two-path polyphase allpass half-band filter: each path is two first-order allpass sections
// (c + z^-1) / (1 + c z^-1) with fixed coefficients; state and arithmetic in double precision.
// Interpolation takes path A for the earlier and path B for the later sample of each pair;
// decimation averages path B of the earlier and path A of the later sample.
class HalfBand {
 public:
  static constexpr double A1 = 0.07986642623635751;
  static constexpr double A2 = 0.5453536510711322;
  static constexpr double B1 = 0.28382934487410993;
  static constexpr double B2 = 0.8344118914807379;

  // Path A applied to x: section 1, then section 2.
  double path_a(double x) noexcept { return a2_.run(a1_.run(x)); }
  // Path B applied to x.
  double path_b(double x) noexcept { return b2_.run(b1_.run(x)); }

  // Clears the previous inputs and outputs; the coefficients stay.
  void reset() noexcept {
    for (Section* s : {&a1_, &a2_, &b1_, &b2_}) {
      s->x1 = 0.0;
      s->y1 = 0.0;
    }
  }

 private:
  struct Section {
    double c;
    double x1{0};
    double y1{0};
    double run(double x) noexcept {
      const double y = x1 + (x - y1) * c;
      x1 = x;
      y1 = y;
      return y;
    }
  };
  Section a1_{A1};
  Section a2_{A2};
  Section b1_{B1};
  Section b2_{B2};
};

class Oversampler2x final : public UnitBase<Oversampler2x> {
 public:
  static constexpr std::uint64_t ID = 0x7025000000000001ULL;
  // Takes ownership of the inner unit and tells it 2 x 44100 Hz.
  explicit Oversampler2x(UnitBox inner);
  Oversampler2x(const Oversampler2x& other);

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override { inner_->set_sample_rate(rate * 2.0); }
  void reset() noexcept override;
  void set(const Setting& s) noexcept override { inner_->set(s); }
  void allocate() override { inner_->allocate(); }
  void route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const override {
    inner_->route(inputs, outputs);
  }
  std::uint64_t ping(bool probe, std::uint64_t hash) override {
    return inner_->ping(probe, hash_step(hash, ID));
  }
  [[nodiscard]] const Unit& inner() const noexcept { return *inner_; }

 private:
  void run_chunk(std::size_t m, const float* const* input, std::size_t at, float* const* output) noexcept;

  UnitBox inner_;
  std::vector<HalfBand> up_;    // one per input channel
  std::vector<HalfBand> down_;  // one per output channel
  BlockBuffer fast_in_;
  BlockBuffer fast_out_;
  std::vector<const float*> in_at_;  // input pointers of a one-sample chunk (tick)
  std::vector<float*> out_at_;       // output pointers of a one-sample chunk (tick)
};

}  // namespace tovix::units
