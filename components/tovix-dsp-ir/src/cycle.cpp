/*
 * Renders one cycle of a waveform as n floats from a recipe, a table's recipe, a formula, drawn
 * points or a builtin shape. The renderer picks the first usable source in that order; recipe
 * frames are then resampled to n, while points and shapes are evaluated directly at phase i / n.
 * Two small converters map finished samples between the -1..1 and 0..1 ranges.
 */
#include "tovix/dsp_ir/cycle.hpp"

#include <algorithm>
#include <cmath>

#include "tovix/dsp_ir/error.hpp"
#include "tovix/json/json.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/wavetable/formula.hpp"

namespace tovix::dsp_ir {

std::string_view name_of(BuiltinCycle shape) noexcept {
  switch (shape) {
    case BuiltinCycle::Sine: return "sine";
    case BuiltinCycle::Saw: return "saw";
    case BuiltinCycle::Square: return "square";
    case BuiltinCycle::Pulse: return "pulse";
    case BuiltinCycle::Triangle: return "triangle";
    case BuiltinCycle::SoftSaw: return "soft_saw";
  }
  broken_invariant("BuiltinCycle value out of range");
}

namespace {

// Expects p in [0, 1). Saw climbs from -1 at p = 0 towards 1, and triangle starts at its trough: p
// = 0 gives -1, 0.25 gives 0, 0.5 gives 1. SoftSaw and Pulse share the samples of Saw and Square.
float builtin_sample(BuiltinCycle shape, float p) noexcept {
  switch (shape) {
    case BuiltinCycle::Sine: return std::sin(p * TWO_PI_F32);
    case BuiltinCycle::Saw:
    case BuiltinCycle::SoftSaw: return 2.0f * p - 1.0f;
    case BuiltinCycle::Square:
    case BuiltinCycle::Pulse: return p < 0.5f ? 1.0f : -1.0f;
    case BuiltinCycle::Triangle: return 1.0f - 4.0f * std::fabs(p - 0.5f);
  }
  broken_invariant("BuiltinCycle value out of range");
}

// The fractional part of a phase: the remainder of division by 1, made non-negative.
float unit_phase(float p) noexcept { return numeric::rem_euclid(p, 1.0f); }

// A recipe error goes back to the caller unchanged, whereas an empty frame becomes n zeros, so a
// successful result has n samples.
std::expected<std::vector<float>, wavetable::RecipeError> render_recipe(const wavetable::Recipe& recipe,
                                                                          std::size_t n, double position) {
  auto frame = recipe.render_frame(position);
  if (!frame) return std::unexpected(std::move(frame.error()));
  if (n > 0 && !frame->empty()) return resample_cycle(*frame, n);
  return std::vector<float>(n, 0.0f);
}

}  // namespace

std::vector<float> builtin_bipolar_cycle(BuiltinCycle shape, std::size_t n) {
  std::vector<float> out(n);
  const float denom = static_cast<float>(std::max<std::size_t>(n, 1));
  for (std::size_t i = 0; i < n; ++i) {
    // Dividing by n leaves out phase 1, which would repeat the first sample: n = 4 gives 0, 0.25,
    // 0.5, 0.75. Should float rounding reach 1 for a huge n, the wrap brings it back to 0.
    const float p = unit_phase(static_cast<float>(i) / denom);
    out[i] = builtin_sample(shape, p);
  }
  return out;
}

std::expected<std::vector<float>, wavetable::RecipeError> render_bipolar_cycle(const CycleSource& source,
                                                                                 std::size_t n, double position) {
  // A recipe or table, once set, decides the result even when it fails; the sources below are not
  // tried.
  if (source.recipe != nullptr) return render_recipe(*source.recipe, n, position);
  if (source.table != nullptr) return render_recipe(source.table->recipe(), n, position);
  if (source.formula && !source.formula->empty()) {
    // A formula error is dropped here, and rendering moves on to the points or the fallback shape.
    if (auto samples = wavetable::formula_cycle(*source.formula, n, position)) return std::move(*samples);
  }
  // A single point would only give a constant, so fewer than two points use the fallback.
  if (source.points && source.points->size() >= 2) return points_bipolar_cycle(*source.points, n);
  return builtin_bipolar_cycle(source.fallback, n);
}

std::vector<float> points_bipolar_cycle(std::span<const CurvePoint> points, std::size_t n) {
  std::vector<float> out(n);
  const double denom = static_cast<double>(std::max<std::size_t>(n, 1));
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / denom;
    const float y = static_cast<float>(eval_curve(points, x));
    // Curve heights are read as 0..1, so y = 0.25 becomes -0.5; nothing is clamped, and heights
    // outside that range leave -1..1.
    out[i] = 2.0f * y - 1.0f;
  }
  return out;
}

// Linear interpolation around a closed loop, without filtering: shrinking 4 samples to 2 just
// keeps samples 0 and 2.
std::vector<float> resample_cycle(std::span<const float> frame, std::size_t n) {
  std::vector<float> out(n, 0.0f);
  const std::size_t len = frame.size();
  if (len == 0) return out;
  const float count = static_cast<float>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float phase = unit_phase(static_cast<float>(i) / count);
    const double pos = static_cast<double>(phase) * static_cast<double>(len);
    const double whole = std::floor(pos);
    const std::size_t j = numeric::saturating_cast<std::size_t>(whole) % len;
    // The sample after the last is the first, which joins the cycle's ends: with len = 4, n = 8
    // and i = 7, pos is 3.5 and the output is the mean of frame[3] and frame[0].
    const std::size_t k = j + 1 == len ? 0 : j + 1;
    const float f = static_cast<float>(pos - whole);
    out[i] = frame[j] * (1.0f - f) + frame[k] * f;
  }
  return out;
}

// Maps -1 to 0, 0 to 0.5 and 1 to 1. Clamping after scaling flattens overshoot, so 1.5 becomes 1
// and cannot be recovered by converting back.
std::vector<float> bipolar_to_unipolar(std::span<const float> samples) {
  std::vector<float> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    out[i] = numeric::clamp(0.5f * samples[i] + 0.5f, 0.0f, 1.0f);
  return out;
}

// Clamps before scaling, so the result stays within -1..1; 0.25 becomes -0.5.
std::vector<float> unipolar_to_bipolar(std::span<const float> samples) {
  std::vector<float> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    out[i] = 2.0f * numeric::clamp(samples[i], 0.0f, 1.0f) - 1.0f;
  return out;
}

}  // namespace tovix::dsp_ir

// These strings repeat those of name_of, so a shape added or renamed must change in both places.
const tovix::json::Descriptor<tovix::dsp_ir::BuiltinCycle>& tovix::json::Describe<tovix::dsp_ir::BuiltinCycle>::get() {
  using tovix::dsp_ir::BuiltinCycle;
  static const auto d = json::Enum<BuiltinCycle>("BuiltinCycle", {
                                                                      {BuiltinCycle::Sine, "sine"},
                                                                      {BuiltinCycle::Saw, "saw"},
                                                                      {BuiltinCycle::Square, "square"},
                                                                      {BuiltinCycle::Pulse, "pulse"},
                                                                      {BuiltinCycle::Triangle, "triangle"},
                                                                      {BuiltinCycle::SoftSaw, "soft_saw"},
                                                                  });
  return d;
}
