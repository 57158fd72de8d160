// Small fixed filters: one-pole lowpass, one-pole DC blocker and the 4-pole ladder lowpass.
#pragma once

#include <cstdint>

#include "tovix/units/unit.hpp"

namespace tovix::units {

// One-pole lowpass: y = (1 - p) x + p y[n-1], p = exp(-2 pi fc / sr). 1 in, 1 out. A Cutoff
// setting moves the corner.
class OnePoleLowpass final : public UnitBase<OnePoleLowpass> {
 public:
  static constexpr std::uint64_t ID = 0x7f17000000000001ULL;
  explicit OnePoleLowpass(float cutoff_hz) noexcept;

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override;
  void reset() noexcept override { y1_ = 0.0f; }
  void set(const Setting& s) noexcept override;

 private:
  void update() noexcept;
  float cutoff_;
  double rate_{DEFAULT_SAMPLE_RATE};
  float pole_{0};
  float y1_{0};
};

// One-pole DC blocker: y = x - x[n-1] + p y[n-1], p = 1 - 2 pi fc / sr. 1 in, 1 out.
class DcBlocker final : public UnitBase<DcBlocker> {
 public:
  static constexpr std::uint64_t ID = 0x7f17000000000002ULL;
  explicit DcBlocker(float cutoff_hz = 10.0f) noexcept;

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override;
  void reset() noexcept override {
    x1_ = 0.0f;
    y1_ = 0.0f;
  }
  void set(const Setting& s) noexcept override;

 private:
  void update() noexcept;
  float cutoff_;
  double rate_{DEFAULT_SAMPLE_RATE};
  float pole_{0};
  float x1_{0};
  float y1_{0};
};

// Resonant 4-pole ladder lowpass, double precision, last stage saturated by tanh.
// Coefficients from cutoff c, resonance q (0..1, self-oscillating near 1) and rate sr:
//   f = 2 c / sr, p = f (1.8 - 0.8 f), k = 2 sin(pi f / 2) - 1, t = (1 - p) 1.386249,
//   rez = q (t^2 + 12 + 6 t) / (t^2 + 12 - 6 t).
// Per sample: u = x - rez s3; s0 = (u + px) p - k s0; s1 = (s0 + ps0) p - k s1;
//   s2 = (s1 + ps1) p - k s2; s3 = tanh((s2 + ps2) p - k s3); px = u, ps0..2 = s0..2; y = s3.
// Settings: Cutoff, CutoffQ. Guards, so that no setting or rate makes it unstable or NaN: the
// cutoff is held in [0, 0.4999 sr] (NaN counts as 0), the resonance in [-1e6, 1e6] (NaN counts as
// 0) and the rate at 1 Hz or more.
class LadderLowpass final : public UnitBase<LadderLowpass> {
 public:
  static constexpr std::uint64_t ID = 0x7f17000000000003ULL;
  LadderLowpass(float cutoff_hz, float q) noexcept;

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override;
  void reset() noexcept override;
  void set(const Setting& s) noexcept override;

  // Cutoff and resonance as last set (before the guards), the rate, the derived coefficients and
  // the filter output (the fourth stage).
  [[nodiscard]] double cutoff() const noexcept { return cutoff_; }
  [[nodiscard]] double q() const noexcept { return q_; }
  [[nodiscard]] double sample_rate() const noexcept { return rate_; }
  [[nodiscard]] double p() const noexcept { return p_; }
  [[nodiscard]] double k() const noexcept { return k_; }
  [[nodiscard]] double rez() const noexcept { return rez_; }
  [[nodiscard]] double output() const noexcept { return s3_; }

 private:
  void update() noexcept;
  // parameters
  double cutoff_;
  double q_;
  double rate_{DEFAULT_SAMPLE_RATE};
  // derived coefficients
  double rez_{0}, p_{0}, k_{0};
  // state
  double s0_{0}, s1_{0}, s2_{0}, s3_{0}, px_{0}, ps0_{0}, ps1_{0}, ps2_{0};
};

}  // namespace tovix::units
