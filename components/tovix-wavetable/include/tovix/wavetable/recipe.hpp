// A wavetable recipe: a base waveform, a spectral chain over its harmonic series and a shape
// chain over each rendered cycle. Its sweeps make one recipe describe every frame of a table.
//
//   Recipe::render_frame   one 2048-sample frame at a morph position
//   Recipe::render_frames  2..64 frames at positions k / (n - 1)
//   Recipe::is_moving      whether any sweep of either chain moves
//   RecipeError            why a recipe does not render
//
// JSON: {"base": ..., "spectral": [...], "shape": [...]} (chains optional, other keys refused) or
// the array [base, spectral, shape] with trailing chains optional; empty chains are not written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "tovix/json/describe.hpp"
#include "tovix/wavetable/base.hpp"
#include "tovix/wavetable/formula.hpp"
#include "tovix/wavetable/modifier.hpp"
#include "tovix/wavetable/render.hpp"

namespace tovix::wavetable {

struct RecipeError {
  enum class Kind : std::uint8_t {
    // "spectral modifiers can't apply to a formula base (no harmonic series) — use a
    //  harmonic_stack base or drop the spectral chain"
    SpectralOnFormula,
    // "formula base failed to render: {}" with the formula's own message
    FormulaFailed,
  };

  Kind kind{Kind::SpectralOnFormula};
  FormulaError formula;  // FormulaFailed only

  [[nodiscard]] static RecipeError spectral_on_formula() { return {}; }
  [[nodiscard]] static RecipeError formula_failed(FormulaError error) {
    return RecipeError{Kind::FormulaFailed, std::move(error)};
  }

  // The display text.
  [[nodiscard]] std::string message() const;

  friend bool operator==(const RecipeError&, const RecipeError&) = default;
};

struct Recipe {
  Base base;
  std::vector<SpectralMod> spectral;  // applied in order to the harmonic series
  std::vector<ShapeMod> shape;        // applied in order to each rendered cycle

  // The frame at morph position `pos` (positions outside 0..1 render like the nearer end).
  // Never holds NaN or infinity.
  [[nodiscard]] std::expected<Frame, RecipeError> render_frame(double pos) const;

  // max(count, 2) frames, at most 64, at positions k / (n - 1); the first error stops the work.
  [[nodiscard]] std::expected<std::vector<Frame>, RecipeError> render_frames(
      std::size_t count) const;

  // True when a keyed sweep of either chain has ends more than 1e-12 apart; the base (a formula
  // using `pos` included) never makes a recipe move.
  [[nodiscard]] bool is_moving() const noexcept;

  // Structural: base, then spectral chain, then shape chain, element by element.
  friend bool operator==(const Recipe&, const Recipe&) = default;
};

}  // namespace tovix::wavetable

template <>
struct tovix::json::Describe<tovix::wavetable::Recipe> {
  static const Descriptor<tovix::wavetable::Recipe>& get();
};
