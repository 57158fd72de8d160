// Trapezoidal (zero-delay-feedback) state-variable filter in nine responses, a fixed form with
// constant coefficients (32- or 64-bit state), a control-input form whose cutoff, Q and gain are
// signals, and the morphing filter built on its peak response.
//
// Coefficient law, for cutoff fc, Q q, sample rate sr and linear gain G (A = sqrt(G)):
//   g = tan(pi fc / sr), k = 1/q, a1 = 1/(1 + g (g + k)), a2 = g a1, a3 = g a2,
//   output = m0 x + m1 band + m2 low, with per-response g, k and (m0, m1, m2):
//     lowpass   g        1/q       (0, 0, 1)
//     highpass  g        1/q       (1, -k, -1)
//     bandpass  g        1/q       (0, 1, 0)
//     notch     g        1/q       (1, -k, 0)
//     peak      g        1/q       (1, -k, -2)
//     allpass   g        1/q       (1, -2k, 0)
//     bell      g        1/(q A)   (1, k (A^2 - 1), 0)
//     lowshelf  g/sqrt A 1/q       (1, k (A - 1), A^2 - 1)
//     highshelf g sqrt A 1/q       (A^2, k (1 - A) A, 1 - A^2)
//
// The two trapezoidal integrator states (ic1, ic2) advance as
//   v1 = a1 ic1 + a2 (x - ic2);  v2 = ic2 + a2 ic1 + a3 (x - ic2);  ic1' = 2 v1 - ic1;  ic2' = 2 v2 - ic2
// which the units run in the equivalent state-space form (one 2x2 update plus input and output
// rows), so that the per-sample dependency chain is one multiply and two adds. Single-precision
// blocks (of 16 samples or more for constant coefficients, any length for changing ones) run as
// eight segments side by side, each from a zero state, and then add each segment's response to
// its true start state (superposition); the control-input form computes its per-sample
// coefficients eight lanes at a time. Shorter blocks and the double form jump two samples per
// step through the squared update matrix. All give per-sample ticks' results up to float
// rounding, and the same results on every machine.
//
// Guards, so that out-of-range controls never make the filter unstable or NaN: the cutoff is held
// in [0, 0.4999 sr] (NaN counts as 0), Q in [1e-3, 1e6] and the gain in [1e-6, 1e6] (NaN counts
// as the lower bound).
#pragma once

#include <cstdint>

#include "tovix/units/lane_hold.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::units {

enum class SvfMode : std::uint8_t {
  Lowpass,
  Highpass,
  Bandpass,
  Notch,
  Peak,
  Allpass,
  Bell,
  Lowshelf,
  Highshelf,
};

// True for the responses that take a gain (bell and shelves).
[[nodiscard]] constexpr bool svf_has_gain(SvfMode m) noexcept {
  return m == SvfMode::Bell || m == SvfMode::Lowshelf || m == SvfMode::Highshelf;
}

// The state-space coefficients of one setting.
template <class T>
struct SvfCoefficients {
  // state update: ic1' = c11 ic1 + c12 ic2 + b1 x;  ic2' = c21 ic1 + c22 ic2 + b2 x
  T c11{1}, c12{0}, c21{0}, c22{1}, b1{0}, b2{0};
  // output: y = d0 x + d1 ic1 + d2 ic2
  T d0{0}, d1{0}, d2{0};
};

// Coefficients of a response from the law above (computed in double, then narrowed to T).
template <class T>
[[nodiscard]] SvfCoefficients<T> svf_coefficients(SvfMode mode, double cutoff_hz, double q,
                                                  double gain, double sample_rate) noexcept;

// Single-precision tan for x in [0, pi/2): a few ulp from std::tan, with no library call, so
// per-sample cutoff changes stay cheap and vectorise.
[[nodiscard]] float svf_tan(float x) noexcept;

// Fixed form: 1 input, 1 output; coefficients computed once per change (construction, sample
// rate, Cutoff / CutoffQ / CutoffQGain / Gain settings). T is the state precision (float or
// double). The float form computes its coefficients with the same single-precision code as the
// control-input form; the double form computes them in double with std::tan.
template <class T>
class Svf final : public UnitBase<Svf<T>> {
 public:
  static constexpr std::uint64_t ID = sizeof(T) == 4 ? 0x75f0000000000001ULL : 0x75f0000000000002ULL;

  Svf(SvfMode mode, float cutoff_hz, float q, float gain = 1.0f) noexcept;

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override;
  void reset() noexcept override;
  void set(const Setting& s) noexcept override;

  [[nodiscard]] SvfMode mode() const noexcept { return mode_; }
  [[nodiscard]] float cutoff() const noexcept { return cutoff_; }
  [[nodiscard]] float q() const noexcept { return q_; }
  [[nodiscard]] float gain() const noexcept { return gain_; }

 private:
  void update() noexcept;
  // parameters
  SvfMode mode_;
  float cutoff_;
  float q_;
  float gain_;
  double rate_{DEFAULT_SAMPLE_RATE};
  // derived coefficients
  SvfCoefficients<T> c_{};
  // state
  T ic1_{0};
  T ic2_{0};
};

extern template class Svf<float>;
extern template class Svf<double>;

// Control-input form: inputs audio, cutoff (Hz), Q, and for bell and shelves the linear gain;
// 1 output. Coefficients are recomputed at each sample whose controls differ from the previous
// sample's (exact comparison); a block whose controls all equal the last ones runs with fixed
// coefficients (worked out at most once for the whole stretch). Until the first sample arrives the controls are cutoff 440, Q 1, gain 1.
class SvfControl final : public UnitBase<SvfControl> {
 public:
  static constexpr std::uint64_t ID = 0x75f0000000000003ULL;
  explicit SvfControl(SvfMode mode) noexcept;
  SvfControl(const SvfControl&) = default;
  ~SvfControl() override { hold_.settle(); }

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override;
  void reset() noexcept override;
  [[nodiscard]] std::unique_ptr<LaneUnit> lane_form() const override;

  [[nodiscard]] SvfMode mode() const noexcept { return mode_; }
  // How many times the coefficients were recomputed (a per-unit counter for tests and tuning).
  [[nodiscard]] std::uint64_t coefficient_updates() const noexcept {
    hold_.settle();
    return updates_;
  }

 private:
  friend class MorphFilter;
  friend class SvfControlLanes;
  // Runs n samples; `morph` non-null adds (y + morph x) / 2 on the way out.
  void run(std::size_t n, const float* x, const float* fc, const float* q, const float* gain,
           const float* morph, float* y) noexcept;

  // the lane form that keeps the state below while the unit runs in lanes (first, so that a copy
  // brings the original up to date before its state is copied)
  LaneHold hold_;
  // parameters
  SvfMode mode_;
  float rate_{static_cast<float>(DEFAULT_SAMPLE_RATE)};
  // last controls seen and the coefficients they gave; after a block whose controls changed the
  // coefficients are recomputed only when a block with held controls needs them
  float last_cutoff_{440.0f};
  float last_q_{1.0f};
  float last_gain_{1.0f};
  SvfCoefficients<float> c_{};
  bool stale_{false};
  std::uint64_t updates_{0};
  // state
  float ic1_{0};
  float ic2_{0};
};

// Morphing filter: inputs audio, cutoff (Hz), Q, morph; output (peak + morph x) / 2, where peak
// is the SVF peak response. Cutoff and Q follow the control-input rule above; morph acts per
// sample without coefficient work.
class MorphFilter final : public UnitBase<MorphFilter> {
 public:
  static constexpr std::uint64_t ID = 0x75f0000000000004ULL;
  MorphFilter() noexcept : UnitBase(4, 1), svf_(SvfMode::Peak) {}

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override { svf_.set_sample_rate(rate); }
  void reset() noexcept override { svf_.reset(); }

 private:
  SvfControl svf_;
};

}  // namespace tovix::units
