// Single cycles: one period of a bipolar waveform (samples nominally in [-1, 1]) rendered from a
// recipe, a factory table, a formula, a drawn curve or one of the built-in analog shapes. The
// leaf factory renders static wavetable sources and the shapes of LFO and curve modulators with
// these; the control surface renders the same cycles to draw them.
//
// Everything here is a pure function: results are freshly allocated lists, nothing is cached.
//
// JSON of a BuiltinCycle: its name ("sine", "saw", "square", "pulse", "triangle", "soft_saw");
// read from the name or {"name": null} ({} too in the buffered setting).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tovix/dsp_ir/curve.hpp"
#include "tovix/wavetable/catalog.hpp"
#include "tovix/wavetable/recipe.hpp"
#include "tovix/json/fwd.hpp"

namespace tovix::dsp_ir {

// The built-in analog cycle shapes. The single-cycle renderers take no width or softness:
// `Pulse` renders at 50 % duty and `SoftSaw` as the plain saw.
enum class BuiltinCycle : std::uint8_t { Sine, Saw, Square, Pulse, Triangle, SoftSaw };

// "sine", "saw", "square", "pulse", "triangle", "soft_saw".
[[nodiscard]] std::string_view name_of(BuiltinCycle shape) noexcept;

// 2π rounded to a 32-bit float: the sine's phase factor.
inline constexpr float TWO_PI_F32 = 6.2831855f;

// What one cycle is drawn from: a borrowed view that must not outlive the data it names. The
// parts are tried in the order recipe, table, formula, points; `fallback` renders when none of
// them yields a cycle.
struct CycleSource {
  const wavetable::Recipe* recipe{nullptr};
  const wavetable::TableRef* table{nullptr};
  std::optional<std::string_view> formula;
  std::optional<std::span<const CurvePoint>> points;
  BuiltinCycle fallback{BuiltinCycle::Sine};
};

// n samples of a built-in shape, sample i at phase i / max(n, 1) (32-bit arithmetic).
[[nodiscard]] std::vector<float> builtin_bipolar_cycle(BuiltinCycle shape, std::size_t n);

// n samples of one cycle at morph `position`. A recipe or table renders its frame (a render error
// is returned unchanged, no fallback tried) brought to n samples; a non-empty formula that parses
// renders through the formula; at least two points draw the cycle; else the fallback shape.
[[nodiscard]] std::expected<std::vector<float>, wavetable::RecipeError> render_bipolar_cycle(
    const CycleSource& source, std::size_t n, double position);

// A drawn cycle: the curve read as a unipolar shape over one period (x = i / max(n, 1)) and
// mapped to bipolar as 2y - 1; y outside [0, 1] is not clamped.
[[nodiscard]] std::vector<float> points_bipolar_cycle(std::span<const CurvePoint> points, std::size_t n);

// A rendered frame brought to n samples by linear interpolation around the cycle (the last
// sample interpolates towards the first). n equal to the frame length returns the frame. An
// empty frame gives n zeros.
[[nodiscard]] std::vector<float> resample_cycle(std::span<const float> frame, std::size_t n);

// clamp(0.5x + 0.5, 0, 1) per sample; NaN passes through.
[[nodiscard]] std::vector<float> bipolar_to_unipolar(std::span<const float> samples);
// 2 clamp(x, 0, 1) - 1 per sample; NaN passes through.
[[nodiscard]] std::vector<float> unipolar_to_bipolar(std::span<const float> samples);

}  // namespace tovix::dsp_ir

namespace tovix::json {
template <>
struct Describe<dsp_ir::BuiltinCycle> {
  static const Descriptor<dsp_ir::BuiltinCycle>& get();
};
}  // namespace tovix::json
