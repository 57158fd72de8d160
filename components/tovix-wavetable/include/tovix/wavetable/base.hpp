// The base waveform of a wavetable recipe and its harmonic series.
//
// JSON: {"kind": "sine" | "saw" | "square" | "triangle"}, {"kind": "pulse", "width": w},
// {"kind": "harmonic_stack", "amps": [...]}, {"kind": "formula", "formula": "..."}, or the array
// [kind, field]; members a variant does not know are skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovix/json/describe.hpp"

namespace tovix::wavetable {

struct Base {
  struct Sine {
    friend bool operator==(const Sine&, const Sine&) = default;
  };
  struct Saw {
    friend bool operator==(const Saw&, const Saw&) = default;
  };
  struct Square {
    friend bool operator==(const Square&, const Square&) = default;
  };
  struct Triangle {
    friend bool operator==(const Triangle&, const Triangle&) = default;
  };
  // Duty fraction; stored as given, limited to 0.01..0.99 only when the series is built.
  struct Pulse {
    double width{0.5};
    friend bool operator==(const Pulse&, const Pulse&) = default;
  };
  // amps[k] is the amplitude of harmonic k + 1; only the first 256 are rendered.
  struct HarmonicStack {
    std::vector<double> amps;
    friend bool operator==(const HarmonicStack&, const HarmonicStack&) = default;
  };
  // A formula text over `phase` and `pos`, parsed anew at every render.
  struct Formula {
    std::string formula;
    friend bool operator==(const Formula&, const Formula&) = default;
  };

  using Kind = std::variant<Sine, Saw, Square, Triangle, Pulse, HarmonicStack, Formula>;
  Kind kind{Sine{}};

  Base() = default;
  explicit Base(Kind k) : kind(std::move(k)) {}
  Base(Sine v) : kind(v) {}                    // NOLINT(implicit)
  Base(Saw v) : kind(v) {}                     // NOLINT(implicit)
  Base(Square v) : kind(v) {}                  // NOLINT(implicit)
  Base(Triangle v) : kind(v) {}                // NOLINT(implicit)
  Base(Pulse v) : kind(v) {}                   // NOLINT(implicit)
  Base(HarmonicStack v) : kind(std::move(v)) {}  // NOLINT(implicit)
  Base(Formula v) : kind(std::move(v)) {}        // NOLINT(implicit)

  [[nodiscard]] bool is_formula() const noexcept {
    return std::holds_alternative<Formula>(kind);
  }

  // The 256 signed sine-phase amplitudes of harmonics 1..256, or none for a formula base.
  [[nodiscard]] std::optional<std::vector<double>> series() const;

  // Structural equality: same variant, equal payload (IEEE comparison of doubles).
  friend bool operator==(const Base&, const Base&) = default;
};

// The JSON name of a variant by index: "sine", "saw", "square", "triangle", "pulse",
// "harmonic_stack", "formula".
[[nodiscard]] std::string_view base_kind_name(const Base& base) noexcept;

}  // namespace tovix::wavetable

template <>
struct tovix::json::Describe<tovix::wavetable::Base> {
  static const Descriptor<tovix::wavetable::Base>& get();
};
