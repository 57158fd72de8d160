// Dynamics processors as networks: the downward and upward compressors over one shared chain
// (rectifier, attack/release follower, optional side-chain key, gain law, multiplication of the
// input by the gain), the bare soft-knee gain computer and the one-knob bus compressor `glue`.
//
// Gain laws, per sample, on a level L, a threshold T (dB), a ratio R and a fourth input:
//   D = 20 log10(max(|L|, 1e-6))  (silence reads -120 dB),  S = 1 / max(R, 1) - 1
//   downward   G = (S (D - T) when D > T, else 0) + makeup
//   upward     G = makeup + min((T - D)(1 - 1 / max(R, 1)), 24) when D < T, else makeup
//   soft knee  with O = D - T and K = max(knee, 0): 0 when -K >= 2 O; S (O + K/2)^2 / (2K) when
//              K > 2 O; S O otherwise
// and the gain is 10^(G / 20).
#pragma once

#include <optional>
#include <variant>

#include "tovix/kernels/effect_net.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/net.hpp"

namespace tovix::kernels {

enum class GainLaw : unsigned char { Downward, Upward };

[[nodiscard]] float downward_gain(float level, float threshold_db, float ratio,
                                  float makeup_db) noexcept;
[[nodiscard]] float upward_gain(float level, float threshold_db, float ratio,
                                float makeup_db) noexcept;
[[nodiscard]] float soft_knee_gain(float level, float threshold_db, float ratio,
                                   float knee_db) noexcept;

// A slot's cell standing for a follower time.
struct SlotTime {
  units::SharedCell cell;
};

// A follower time: a fixed number of seconds, a network with one input (the detector's input,
// which it may ignore) and one output, or a slot.
using TimeParam = std::variant<float, units::Net, SlotTime>;

// One audio input, one output: input x gain. `threshold`, `ratio` and `makeup` are networks with
// no input and one output. With both times fixed the level follower is the unit library's
// attack/release follower (halfway times, starting from 0). Where a slot stands for a time and
// the other is fixed or a slot too, it is that follower built from the slots' present values,
// each slot set into it as a number once a block when it moved. Otherwise a LiveAsymFollower fed
// by the two time networks (a slot's as its cell read every sample). With a `key` (one input,
// one output, fed the unit's input) the detector reads the key's output instead of the input.
[[nodiscard]] units::Net dynamics_unit(units::Net threshold, units::Net ratio, units::Net makeup,
                                       TimeParam attack, TimeParam release,
                                       std::optional<units::Net> key, GainLaw law);

// One input (a level), one output (the soft-knee law's linear gain, 1 below the knee).
[[nodiscard]] units::Net gain_computer_unit(units::Net threshold, units::Net ratio,
                                            units::Net knee);

// Glue's parameter maps of the amount a, clamped to [0, 1] first (NaN counts as 0).
struct GlueSettings {
  float threshold_db;  // -12 - 12 a
  float ratio;         // 2 a + 1.5
  float makeup_db;     // 4 a
  float drive;         // 0.6 a + 1
};
[[nodiscard]] GlueSettings glue_settings(float amount) noexcept;

// Attack and release of glue's follower, seconds.
inline constexpr float GLUE_ATTACK_S = 0.03f;
inline constexpr float GLUE_RELEASE_S = 0.15f;

// One input, one output: the downward compressor with glue's settings, then tanh(x drive).
[[nodiscard]] units::Net glue_unit(const Control& amount);

// normalize's gain stage for a slot's target, two inputs (signal x, level l), one output:
// x min(target / max(l, 0.001), 4), the target held at 0 and above as `held` holds a number's.
// A Value setting gives it a new target. It hashes as the per-sample map a number's stage is, so
// that the network around it gives its other members the seeds it gives them around the number.
class NormalizeGain final : public units::FrameUnit<NormalizeGain, 2, 1> {
 public:
  static constexpr std::uint64_t ID = units::Map<2, 1, float (*)(float, float)>::ID;

  explicit NormalizeGain(float target) noexcept : target_(held(target)) {}

  void step(const float* in, float* out) noexcept {
    out[0] = in[0] * numeric::min(target_ / numeric::max(in[1], 0.001f), 4.0f);
  }
  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }
  void set(const units::Setting& setting) noexcept override {
    if (setting.kind == units::SettingKind::Value) target_ = held(setting.a);
  }
  [[nodiscard]] static float held(float target) noexcept { return numeric::max(target, 0.0f); }

 private:
  float target_;
};

}  // namespace tovix::kernels
