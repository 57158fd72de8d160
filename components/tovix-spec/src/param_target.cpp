/*
 * Maps a knob position to a parameter value along a curve and finds the position for a given
 * value, then describes both types for JSON. The reverse direction has no formula per curve: it
 * searches with the forward mapping, so a new curve kind needs code in one direction. Ranges may
 * fall as well as rise, and both directions cope with that.
 */
#include "tovix/spec/controls/param_target.hpp"

#include <cmath>

#include "tovix/json/json.hpp"

namespace tovix::spec {

namespace {

double linear(double t, double min, double max) noexcept { return t * (max - min) + min; }

}  // namespace

double ParamTarget::map_normalized(double t) const noexcept {
  // Positions outside 0..1 are pulled to the nearer end, so the formulas below do not extrapolate.
  // NaN fails both tests and passes through.
  if (t < 0.0) {
    t = 0.0;
  } else if (t > 1.0) {
    t = 1.0;
  }
  if (std::holds_alternative<TargetCurve::Log>(curve.data)) {
    // With 200 to 20000 the middle position gives 100^0.5 * 200 = 2000, where a linear knob would
    // give 10100. Two negative ends work as well, since their ratio is positive and the factor min
    // restores the sign. With a zero or with mixed signs the ratio is no use for a power, so the
    // mapping turns linear.
    if ((min > 0.0 && max > 0.0) || (min < 0.0 && max < 0.0)) return std::pow(max / min, t) * min;
    return linear(t, min, max);
  }
  if (const auto* e = std::get_if<TargetCurve::Exp>(&curve.data)) {
    // With tau at zero the formula below would be 0/0, and its limit is the straight line returned
    // here.
    if (std::abs(e->tau) < 1e-9) return linear(t, min, max);
    // The fraction runs from 0 to 1 for either sign of tau. With tau 4 and the knob halfway it is
    // about 6.39 / 53.6 = 0.12, so a range of 0 to 10 yields about 1.2.
    return ((std::exp(t * e->tau) - 1.0) / (std::exp(e->tau) - 1.0)) * (max - min) + min;
  }
  // The curve gives a share of the range: a y of 0.5 on 200 to 1000 yields 600. The points decide
  // the values at the knob's ends, which need not be min and max.
  if (const auto* s = std::get_if<TargetCurve::Stages>(&curve.data))
    return (max - min) * dsp_ir::eval_curve(s->points, t) + min;
  return linear(t, min, max);
}

// Halves the interval 48 times, which narrows it to 2^-48, far finer than a knob needs. The search
// presumes that the curve runs one way between its ends. A value beyond the range ends up next to
// the nearer end.
double ParamTarget::normalized_for(double value) const noexcept {
  constexpr int STEPS = 48;
  // The ends are taken from the mapping and not from min and max, because a Stages curve may start
  // or stop elsewhere.
  const double start = map_normalized(0.0);
  const double end = map_normalized(1.0);
  // A flat mapping gives the same value at both ends, so no position is better than another and 0
  // is returned.
  if (std::abs(end - start) < 0x1p-52) return 0.0;
  const bool rising = end > start;
  double lo = 0.0;
  double hi = 1.0;
  for (int i = 0; i < STEPS; ++i) {
    const double mid = (lo + hi) * 0.5;
    const double y = map_normalized(mid);
    // On a linear range of 0 to 10 with value 2.5, the first middle gives 5 and the upper bound
    // drops to 0.5; the next gives 2.5 and it drops to 0.25, after which the lower bound closes in
    // on 0.25. For a falling range the comparison is turned round.
    if (rising ? value > y : y > value) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const double result = (lo + hi) * 0.5;
  return result < 0.0 ? 0.0 : (result > 1.0 ? 1.0 : result);
}

}  // namespace tovix::spec

namespace tovix::json {

using spec::ParamTarget;
using spec::TargetCurve;

namespace {

constexpr const char* CURVE_DOC =
    "Shape of the knob → parameter-value mapping for one [`ParamTarget`].\n\n"
    "**Why curves at all.** A knob's 0..1 position is most naturally linear, but musically meaningful "
    "parameters (filter cutoff frequencies, decay times, drive amounts) are perceptually non-linear. A "
    "linear filter-cutoff knob with `[200, 20000]` Hz crushes every musically interesting value into the "
    "lower 10% of the throw. A log-mapped knob distributes the audible range evenly across the rotation.\n\n"
    "**Variants:** - [`Linear`](TargetCurve::Linear) — the default; `value = min + n * (max - min)`. Right "
    "for percentages, depths, and any param already in its natural linear unit. - [`Log`](TargetCurve::Log) "
    "— geometric / \"audio taper\" mapping. `value = min * (max/min)^n`. Equal knob turns = equal frequency "
    "ratios (octaves). The natural choice for filter cutoffs and pitch-related parameters. Requires `min > 0` "
    "and `max > 0`; falls back to Linear if either is non-positive. - [`Exp { tau }`](TargetCurve::Exp) — "
    "exponential mapping with tunable steepness. Positive `tau` bunches values near `min` (slow start, fast "
    "end — good for \"decay length\" knobs); negative `tau` bunches near `max` (fast start, slow end). `tau ≈ "
    "±4` is a typical audio-taper feel; the limit `tau → 0` is Linear. - [`Stages { points "
    "}`](TargetCurve::Stages) — piecewise-linear curve. Each `CurvePoint { x, y }` says \"at knob position "
    "`x`, the normalized value (0..1) is `y`,\" interpolated linearly between adjacent points. `y` is then "
    "scaled into `[min, max]`. This is the Velvet Arc shape: one knob doing qualitatively different things "
    "across its travel (knob 0-30% subtle filter movement; 30-60% adds light distortion; 60-100% adds chops "
    "and stutters). Points should be sorted ascending by `x` and span at least `[0.0, 1.0]`; out-of-range "
    "knob positions clamp to the nearest endpoint.";

constexpr const char* PARAM_DOC =
    "The typed binding wire this target drives. Serialises as the bare `\"<slot>__t<n>\"` string (was the "
    "free `param: String` field), so the JSON wire format is unchanged. The runtime keys its `ControlBridge` "
    "slot on this same wire — a mismatch is now a parse/build error rather than a silent dead knob.";

constexpr const char* TARGET_CURVE_DOC =
    "Shape of the knob → value mapping. Defaults to [`TargetCurve::Linear`] so existing specs (and the JSON "
    "wire format) stay backwards-compatible: targets without a `curve` field deserialise as Linear, identical "
    "to the pre-curve behaviour.";

constexpr const char* ARG_DOC =
    "The dsp leaf arg this target drives (e.g. `cutoff_hz`, `q`, `gain`). Display-only — lets the UI format "
    "the readout with the right unit (Hz / dB / …). `param` stays the host-slot wire name for runtime "
    "routing. Empty on legacy/catalog targets; the UI then falls back to `param`.";

}  // namespace

// The kind of curve sits beside its data under the key "type", as in {"type":"exp","tau":4}.
// Linear and log carry no further fields.
const Descriptor<TargetCurve>& Describe<TargetCurve>::get() {
  using V = decltype(TargetCurve::data);
  static const auto d = wrapper(
      "TargetCurve", &TargetCurve::data,
      internally_tagged<V>("TargetCurve", "type", unit_case("linear"), unit_case("log"),
                           struct_case("exp", field("tau", &TargetCurve::Exp::tau)),
                           struct_case("stages", field("points", &TargetCurve::Stages::points)))
          .doc(CURVE_DOC));
  return d;
}

// Curve and arg are left out of the JSON at their defaults, so a plain linear target stays short.
// Min and max are stored as they are, with no rule here that min is the smaller.
const Descriptor<ParamTarget>& Describe<ParamTarget>::get() {
  // Read from text, the positional form stops at its last field, as the control records' do.
  static const auto d = positional_stops_at_end(Record<ParamTarget>(
      "ParamTarget", {
                         field("node_id", &ParamTarget::node_id),
                         field("param", &ParamTarget::param).doc(PARAM_DOC),
                         field("min", &ParamTarget::min),
                         field("max", &ParamTarget::max),
                         field("curve", &ParamTarget::curve).or_default(TargetCurve{}).omit_default().doc(TARGET_CURVE_DOC),
                         field("arg", &ParamTarget::arg).defaulted().omit_default().doc(ARG_DOC),
                     }));
  return d;
}

}  // namespace tovix::json
