// The synth configuration: present in a document that is an instrument, absent in an effect.
#pragma once

#include <cstdint>

#include "tovix/json/fwd.hpp"

namespace tovix::spec {

// The largest number of voices an instrument runs.
inline constexpr std::uint32_t MAX_VOICES = 32;

enum class SynthMode : std::uint8_t { Mono = 0, Poly = 1 };             // "mono", "poly"
enum class PhaseMode : std::uint8_t { Continuous = 0, Retrigger = 1 };  // "continuous", "retrigger"
enum class Oversample : std::uint8_t { Off = 0, X2 = 1, X4 = 2 };       // "off", "x2", "x4"

// Values are stored as given (reading clamps nothing); the setters and `effective_voices` clamp.
// The default (poly, 8 voices, no glide, no legato, continuous phase, x2) fills every absent key.
struct SynthConfig {
  SynthMode mode{SynthMode::Poly};
  std::uint32_t voice_count{8};
  double glide_s{0.0};
  bool legato{false};
  PhaseMode phase_mode{PhaseMode::Continuous};
  Oversample oversample{Oversample::X2};

  // Stores seconds clamped to 0..5 (not a number stores 0).
  void set_glide_s(double seconds) noexcept;
  // Stores n clamped to 1..MAX_VOICES.
  void set_voice_count(std::uint32_t n) noexcept;
  // 1 in mono; voice_count clamped to 1..MAX_VOICES in poly.
  [[nodiscard]] std::uint32_t effective_voices() const noexcept;

  friend bool operator==(const SynthConfig&, const SynthConfig&) = default;
};

// The oversampling factor: 1, 2 or 4.
[[nodiscard]] std::uint32_t factor(Oversample o) noexcept;

}  // namespace tovix::spec

namespace tovix::json {
template <>
struct Describe<spec::SynthMode> {
  static const Descriptor<spec::SynthMode>& get();
};
template <>
struct Describe<spec::PhaseMode> {
  static const Descriptor<spec::PhaseMode>& get();
};
template <>
struct Describe<spec::Oversample> {
  static const Descriptor<spec::Oversample>& get();
};
template <>
struct Describe<spec::SynthConfig> {
  static const Descriptor<spec::SynthConfig>& get();
};
}  // namespace tovix::json
