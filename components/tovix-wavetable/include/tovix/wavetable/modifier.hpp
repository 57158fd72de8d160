// Wavetable modifiers: the values a recipe's two chains are made of.
//
//   Sweep        one number for every morph position, or a from/to pair moving linearly with it
//   SpectralMod  a gain curve over the harmonic series: harmonic filter, formant, tilt
//   ShapeMod     a time-domain reshaping of a rendered cycle: fold, window, warp
//
// The arithmetic that applies a modifier (apply_spectral, apply_shape) lives in render.hpp.
//
// JSON (through tovix::json::read / write / from_value / to_value):
//   Sweep        a number (static) or {"from": a, "to": b} (keyed; other members ignored)
//   FilterMode   "lowpass" | "highpass" | "bandpass" | "comb"
//   SpectralMod  {"kind": "harmonic_filter" | "formant" | "tilt", fields...} or [kind, fields...]
//   WindowShape  "rect" | "cosine"
//   ShapeMod     {"kind": "fold" | "window" | "warp", fields...} or [kind, fields...]
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "tovix/json/describe.hpp"

namespace tovix::wavetable {

// ---- Sweep ---------------------------------------------------------------------------------

// The smallest |to - from| at which a keyed sweep counts as moving.
inline constexpr double SWEEP_MOVING_EPSILON = 1e-12;

struct Sweep {
  // The same value at every morph position.
  struct Static {
    double value{0.0};
    friend bool operator==(const Static&, const Static&) = default;
  };
  // `from` at position 0, `to` at position 1, linear in between.
  struct Keyed {
    double from{0.0};
    double to{0.0};
    friend bool operator==(const Keyed&, const Keyed&) = default;
  };

  using Form = std::variant<Static, Keyed>;
  Form form{Static{}};

  constexpr Sweep() noexcept = default;
  constexpr explicit Sweep(Form f) noexcept : form(f) {}
  // A plain number is a static sweep, so modifier fields can be written as numbers.
  constexpr Sweep(double value) noexcept : form(Static{value}) {}  // NOLINT(implicit)
  constexpr Sweep(Static s) noexcept : form(s) {}                  // NOLINT(implicit)
  constexpr Sweep(Keyed k) noexcept : form(k) {}                   // NOLINT(implicit)

  [[nodiscard]] static constexpr Sweep keyed(double from, double to) noexcept {
    return Sweep{Keyed{from, to}};
  }

  [[nodiscard]] bool is_keyed() const noexcept { return form.index() == 1; }

  // Value at morph position p; a keyed sweep takes a position outside 0..1 as the nearer end.
  [[nodiscard]] double value_at(double p) const noexcept;

  // True for a keyed sweep whose ends differ by more than SWEEP_MOVING_EPSILON.
  [[nodiscard]] bool is_moving() const noexcept;

  // Same form and equal numbers (IEEE comparison: NaN never equal, 0 == -0).
  friend bool operator==(const Sweep&, const Sweep&) = default;
};

// ---- Spectral modifiers --------------------------------------------------------------------

enum class FilterMode : std::uint8_t { Lowpass, Highpass, Bandpass, Comb };

// "lowpass", "highpass", "bandpass", "comb".
[[nodiscard]] std::string_view filter_mode_name(FilterMode mode) noexcept;

inline constexpr double DEFAULT_FILTER_WIDTH = 4.0;
inline constexpr double DEFAULT_FORMANT_WIDTH = 2.5;

struct SpectralMod {
  // cutoff: harmonic number (1 = fundamental); width: harmonics.
  struct HarmonicFilter {
    FilterMode mode{FilterMode::Lowpass};
    Sweep cutoff;
    Sweep width{DEFAULT_FILTER_WIDTH};
    friend bool operator==(const HarmonicFilter&, const HarmonicFilter&) = default;
  };
  // Two Gaussian peaks at harmonic numbers f1 (height 1) and f2 (height 0.7), spread `width`.
  struct Formant {
    Sweep f1;
    Sweep f2;
    Sweep width{DEFAULT_FORMANT_WIDTH};
    friend bool operator==(const Formant&, const Formant&) = default;
  };
  // Decibels per doubling of the harmonic number.
  struct Tilt {
    Sweep db_per_octave;
    friend bool operator==(const Tilt&, const Tilt&) = default;
  };

  using Kind = std::variant<HarmonicFilter, Formant, Tilt>;
  Kind kind;

  constexpr explicit SpectralMod(Kind k) noexcept : kind(k) {}
  constexpr SpectralMod(HarmonicFilter m) noexcept : kind(m) {}  // NOLINT(implicit)
  constexpr SpectralMod(Formant m) noexcept : kind(m) {}         // NOLINT(implicit)
  constexpr SpectralMod(Tilt m) noexcept : kind(m) {}            // NOLINT(implicit)

  // True when any of its sweeps moves.
  [[nodiscard]] bool is_moving() const noexcept;

  friend bool operator==(const SpectralMod&, const SpectralMod&) = default;
};

// "harmonic_filter", "formant", "tilt" (by variant index).
[[nodiscard]] std::string_view spectral_kind_name(const SpectralMod& mod) noexcept;

// ---- Shape modifiers -----------------------------------------------------------------------

enum class WindowShape : std::uint8_t { Rect, Cosine };

// "rect", "cosine".
[[nodiscard]] std::string_view window_shape_name(WindowShape shape) noexcept;

struct ShapeMod {
  // Triangle wave-folder; gain 1 + 3 * max(drive, 0).
  struct Fold {
    Sweep drive;
    friend bool operator==(const Fold&, const Fold&) = default;
  };
  // The whole cycle squeezed into the first `width` of the frame (0.05..1), silence after it.
  struct Window {
    Sweep width;
    WindowShape shape{WindowShape::Cosine};
    friend bool operator==(const Window&, const Window&) = default;
  };
  // Power-law warp of the read phase; amount -1..1, 0 = no warp.
  struct Warp {
    Sweep amount;
    friend bool operator==(const Warp&, const Warp&) = default;
  };

  using Kind = std::variant<Fold, Window, Warp>;
  Kind kind;

  constexpr explicit ShapeMod(Kind k) noexcept : kind(k) {}
  constexpr ShapeMod(Fold m) noexcept : kind(m) {}    // NOLINT(implicit)
  constexpr ShapeMod(Window m) noexcept : kind(m) {}  // NOLINT(implicit)
  constexpr ShapeMod(Warp m) noexcept : kind(m) {}    // NOLINT(implicit)

  // The modifier's one swept value (drive, width or amount).
  [[nodiscard]] const Sweep& sweep() const noexcept;

  [[nodiscard]] bool is_moving() const noexcept { return sweep().is_moving(); }

  friend bool operator==(const ShapeMod&, const ShapeMod&) = default;
};

// "fold", "window", "warp" (by variant index).
[[nodiscard]] std::string_view shape_kind_name(const ShapeMod& mod) noexcept;

}  // namespace tovix::wavetable

template <>
struct tovix::json::Describe<tovix::wavetable::Sweep> {
  static const Descriptor<tovix::wavetable::Sweep>& get();
};
template <>
struct tovix::json::Describe<tovix::wavetable::FilterMode> {
  static const Descriptor<tovix::wavetable::FilterMode>& get();
};
template <>
struct tovix::json::Describe<tovix::wavetable::SpectralMod> {
  static const Descriptor<tovix::wavetable::SpectralMod>& get();
};
template <>
struct tovix::json::Describe<tovix::wavetable::WindowShape> {
  static const Descriptor<tovix::wavetable::WindowShape>& get();
};
template <>
struct tovix::json::Describe<tovix::wavetable::ShapeMod> {
  static const Descriptor<tovix::wavetable::ShapeMod>& get();
};
