// `SpectralMode`: what the FFT-based `spectral` leaf does to each analysed frame, with that
// process's one parameter. No field has a default and nothing is bounded here: the leaf factory
// decides how to apply the value.
//
// JSON: an object tagged by "type" with the variant's one field, e.g.
// {"type": "pitch_shift", "semitones": 7} (the tag anywhere, other keys ignored), or the array
// ["pitch_shift", 7]. In the buffered setting the tag may also be the variant's index (0..3).
// A field that is not finite is written as null, which the reader refuses.
#pragma once

#include <type_traits>
#include <variant>

#include "tovix/json/fwd.hpp"

namespace tovix::dsp_ir {

// The four processes, each with its one number. (Declared outside SpectralMode so that their
// default member initialisers count when the variant asks whether they are default-constructible.)
struct SpectralPitchShift {
  double semitones{0.0};
  friend bool operator==(const SpectralPitchShift&, const SpectralPitchShift&) = default;
};
struct SpectralFreeze {
  double amount{0.0};  // documented range 0..1
  friend bool operator==(const SpectralFreeze&, const SpectralFreeze&) = default;
};
struct SpectralBlur {
  double width{0.0};  // in FFT bins
  friend bool operator==(const SpectralBlur&, const SpectralBlur&) = default;
};
struct SpectralGate {
  double threshold{0.0};
  friend bool operator==(const SpectralGate&, const SpectralGate&) = default;
};

struct SpectralMode {
  using PitchShift = SpectralPitchShift;
  using Freeze = SpectralFreeze;
  using Blur = SpectralBlur;
  using Gate = SpectralGate;

  std::variant<PitchShift, Freeze, Blur, Gate> data;

  [[nodiscard]] static SpectralMode pitch_shift(double semitones) noexcept { return {PitchShift{semitones}}; }
  [[nodiscard]] static SpectralMode freeze(double amount) noexcept { return {Freeze{amount}}; }
  [[nodiscard]] static SpectralMode blur(double width) noexcept { return {Blur{width}}; }
  [[nodiscard]] static SpectralMode gate(double threshold) noexcept { return {Gate{threshold}}; }

  // The variant's one number.
  [[nodiscard]] double value() const noexcept {
    return std::visit(
        [](const auto& m) -> double {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, PitchShift>) return m.semitones;
          if constexpr (std::is_same_v<M, Freeze>) return m.amount;
          if constexpr (std::is_same_v<M, Blur>) return m.width;
          if constexpr (std::is_same_v<M, Gate>) return m.threshold;
        },
        data);
  }

  friend bool operator==(const SpectralMode&, const SpectralMode&) = default;
};

}  // namespace tovix::dsp_ir

namespace tovix::json {
template <>
struct Describe<dsp_ir::SpectralMode> {
  static const Descriptor<dsp_ir::SpectralMode>& get();
};
}  // namespace tovix::json
