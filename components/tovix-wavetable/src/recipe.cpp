/*
 * Renders a recipe into normalised single-cycle frames and binds it to JSON. A base with a
 * harmonic series has its amplitudes scaled by the spectral modifiers and is then summed into a
 * cycle; a formula base is sampled instead and admits no spectral modifiers. Both paths then run
 * through the shape modifiers in list order, where order matters because each one reads the
 * previous one's output. A table is a run of such frames over positions 0 to 1, given up at the
 * first error.
 */
#include "tovix/wavetable/recipe.hpp"

#include <cmath>

namespace tovix::wavetable {

namespace {

// Samples a formula at pos = 0 (a recipe's frames never follow `pos` through the base) and
// divides by the float peak when that is above 1e-9; non-finite values become 0.
std::expected<Frame, RecipeError> formula_frame(const std::string& text) {
  auto parsed = Formula::parse(text);
  if (!parsed) return std::unexpected(RecipeError::formula_failed(std::move(parsed.error())));
  Frame frame(FRAME_SIZE, 0.0f);
  float peak = 0.0f;
  for (std::size_t i = 0; i < FRAME_SIZE; ++i) {
    double v = parsed->eval(static_cast<double>(i) * PHASE_STEP, 0.0);
    if (!std::isfinite(v)) v = 0.0;
    frame[i] = static_cast<float>(v);
    const float m = std::fabs(frame[i]);
    if (m > peak) peak = m;
  }
  if (peak > SILENCE_FLOOR_F32) {
    for (float& s : frame) s /= peak;
  }
  return frame;
}

// A frame leaves the renderer finite: values that overflowed on the way become 0.
void zero_non_finite(Frame& frame) noexcept {
  for (float& s : frame) {
    if (!std::isfinite(s)) s = 0.0f;
  }
}

}  // namespace

std::string RecipeError::message() const {
  switch (kind) {
    case Kind::SpectralOnFormula:
      return "spectral modifiers can't apply to a formula base (no harmonic series) \u2014 use a "
             "harmonic_stack base or drop the spectral chain";
    case Kind::FormulaFailed:
      return "formula base failed to render: " + formula.message();
  }
  // Reached only when kind holds neither of the two values handled above.
  return {};
}

std::expected<Frame, RecipeError> Recipe::render_frame(double pos) const {
  Frame frame;
  if (auto series = base.series()) {
    for (const SpectralMod& mod : spectral) apply_spectral(*series, mod, pos);
    frame = synthesize(*series);
  } else {
    // Checked before the formula is parsed, so a recipe with both problems reports this one. The
    // std::get below throws unless a base without a series is a Formula.
    if (!spectral.empty()) return std::unexpected(RecipeError::spectral_on_formula());
    auto sampled = formula_frame(std::get<Base::Formula>(base.kind).formula);
    if (!sampled) return std::unexpected(std::move(sampled.error()));
    frame = std::move(*sampled);
  }
  // Cleared before shaping so that no infinity or NaN enters the interpolation and peak search,
  // and again afterwards because normalize passes over NaN when it looks for the peak and leaves
  // it in the frame.
  zero_non_finite(frame);
  for (const ShapeMod& mod : shape) frame = apply_shape(std::move(frame), mod, pos);
  zero_non_finite(frame);
  return frame;
}

std::expected<std::vector<Frame>, RecipeError> Recipe::render_frames(std::size_t count) const {
  std::size_t n = count < 3 ? MIN_TABLE_FRAMES : count;
  if (n > MAX_TABLE_FRAMES) n = MAX_TABLE_FRAMES;
  std::vector<Frame> frames;
  frames.reserve(n);
  // Positions are k / (n - 1), so both ends are hit exactly: five frames sit at 0, 0.25, 0.5, 0.75
  // and 1. This divisor needs n to be at least 2, which the lower limit has to guarantee.
  const double last = static_cast<double>(n - 1);
  for (std::size_t k = 0; k < n; ++k) {
    auto frame = render_frame(static_cast<double>(k) / last);
    if (!frame) return std::unexpected(std::move(frame.error()));
    frames.push_back(std::move(*frame));
  }
  return frames;
}

// The base is not consulted because rendering never passes it a position; movement can come only
// from the modifiers.
bool Recipe::is_moving() const noexcept {
  for (const SpectralMod& mod : spectral) {
    if (mod.is_moving()) return true;
  }
  for (const ShapeMod& mod : shape) {
    if (mod.is_moving()) return true;
  }
  return false;
}

}  // namespace tovix::wavetable

// ---- JSON ----------------------------------------------------------------------------------

namespace json = tovix::json;
namespace wt = tovix::wavetable;

const json::Descriptor<wt::Recipe>& json::Describe<wt::Recipe>::get() {
  static const auto d = Record<wt::Recipe>(
                            "Recipe",
                            {
                                field("base", &wt::Recipe::base),
                                field("spectral", &wt::Recipe::spectral).defaulted().omit_default(),
                                field("shape", &wt::Recipe::shape).defaulted().omit_default(),
                            })
                            .deny_unknown()
                            .sorted_keys();
  return d;
}
