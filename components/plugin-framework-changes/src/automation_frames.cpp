// A route set's push of several samples at once.
//
// While the set remembers its state (no parameter target moved, the same overlay copy, nothing
// else wrote the bridge), a sample's push only walks the runs that may still change, and each of
// those only steps its smoother, maps the value and stores it. Over a stretch of samples that
// work is taken out of the per-sample walk: every storing route of a ramping run becomes a lane
// holding a copy of its run's smoother ramp, and the lanes step side by side, sample after
// sample, each one performing the scalar walk's operations in its order (the f32 smoother step,
// the clamp, the f64 mapping, the rounding to f32 and the checks that let a run rest). The rows
// of stored values then go to the bridge, which advances its cells over the same samples with
// the stores in between; the smoothers get their ramps back at the end.
//
// When a run rests is known before the samples run: a run that ramps and may change has been
// walked in the sample before with the values it has now, so one whose smoother stands still (or
// that takes the overlay's value) did not rest then and does not now; one whose smoother ramps
// comes to rest on the sample that ends its ramp, at its ramp's target, if that value lets it,
// and the run's stores end with that sample, as the walk's would.

// The eight-lane kernel takes and gives 256-bit vectors only inside one AVX2 function.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "automation_values.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/plugin_framework_changes/automation.hpp"
#include "tovix/units/lanes.hpp"

namespace tovix::plugin_framework_changes {

namespace {

// The lanes as the kernel sees them.
struct LaneView {
  float* current;
  const float* step;
  const float* ramp_target;
  std::uint32_t* steps_left;
  const std::int32_t* fixed;
  const float* fixed_value;
  const double* min;
  const double* span;
  float* rows;
  std::size_t stride;
};

template <class V, class T>
[[gnu::always_inline]] inline V load_as(const T* p) noexcept {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class V, class T>
[[gnu::always_inline]] inline void store_as(T* p, V v) noexcept {
  std::memcpy(p, &v, sizeof v);
}

// One half of the lanes' values, mapped linearly in f64 and rounded to f32.
template <class D, class HF>
[[gnu::always_inline]] inline HF mapped_half(HF value, D min, D span) noexcept {
  return __builtin_convertvector(__builtin_convertvector(value, D) * span + min, HF);
}

// n samples of `count` lanes (a whole number of groups) into the rows, W = four or eight lanes to
// a group: F, I, U are W floats, 32-bit signed and unsigned integers; D and HF half as many
// doubles and floats. Each lane: the smoother's step, the value clamped into 0..1 (a NaN gives
// 0; in f32, which gives what the walk's clamp of the value widened to f64 gives), mapped, or
// the overlay's value.
template <class F, class I, class U, class D, class HF>
[[gnu::always_inline]] inline void step_lanes_of(const LaneView& v, std::size_t count, std::size_t n) noexcept {
  constexpr std::size_t W = sizeof(F) / sizeof(float);
  constexpr std::size_t H = W / 2;
  const F zero{};
  const F one = zero + 1.0f;
  for (std::size_t g = 0; g < count; g += W) {
    F current = load_as<F>(v.current + g);
    const F step = load_as<F>(v.step + g);
    const F ramp_target = load_as<F>(v.ramp_target + g);
    U steps_left = load_as<U>(v.steps_left + g);
    const I fixed = load_as<I>(v.fixed + g);
    const F fixed_value = load_as<F>(v.fixed_value + g);
    const D min_lo = load_as<D>(v.min + g), min_hi = load_as<D>(v.min + g + H);
    const D span_lo = load_as<D>(v.span + g), span_hi = load_as<D>(v.span + g + H);
    float* row = v.rows + g;
    for (std::size_t k = 0; k < n; ++k, row += v.stride) {
      const I active = steps_left != 0;
      steps_left = steps_left + reinterpret_cast<U>(active);
      const F stepped = current + step;
      current = active ? (steps_left == 0 ? ramp_target : stepped) : current;
      F value = current != current ? zero : current;
      value = value < zero ? zero : value;
      value = value > one ? one : value;
      HF lo, hi;
      if constexpr (W == 8) {
        lo = __builtin_shufflevector(value, value, 0, 1, 2, 3);
        hi = __builtin_shufflevector(value, value, 4, 5, 6, 7);
      } else {
        lo = __builtin_shufflevector(value, value, 0, 1);
        hi = __builtin_shufflevector(value, value, 2, 3);
      }
      lo = mapped_half<D, HF>(lo, min_lo, span_lo);
      hi = mapped_half<D, HF>(hi, min_hi, span_hi);
      F out;
      if constexpr (W == 8) {
        out = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
      } else {
        out = __builtin_shufflevector(lo, hi, 0, 1, 2, 3);
      }
      store_as(row, fixed ? fixed_value : out);
    }
    store_as(v.current + g, current);
    store_as(v.steps_left + g, steps_left);
  }
}

using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));
using U4 = std::uint32_t __attribute__((vector_size(16)));
using D2 = double __attribute__((vector_size(16)));
using F2 = float __attribute__((vector_size(8)));

void step_lanes_narrow(const LaneView& v, std::size_t count, std::size_t n) noexcept {
  step_lanes_of<F4, I4, U4, D2, F2>(v, count, n);
}

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
__attribute__((target("avx2"))) void step_lanes_wide(const LaneView& v, std::size_t count, std::size_t n) noexcept {
  using F8 = float __attribute__((vector_size(32)));
  using I8 = std::int32_t __attribute__((vector_size(32)));
  using U8 = std::uint32_t __attribute__((vector_size(32)));
  using D4 = double __attribute__((vector_size(32)));
  step_lanes_of<F8, I8, U8, D4, F4>(v, count, n);
  __builtin_ia32_vzeroupper();
}
#else
void step_lanes_wide(const LaneView& v, std::size_t count, std::size_t n) noexcept { step_lanes_narrow(v, count, n); }
#endif

// What a lane stores, before its rounding to f32, for the run value `value` (not yet clamped), as
// the walk maps it: through the curve, else linearly (`span` being max - min).
double lane_mapped(const spec::ParamTarget* curved, double min, double span, double value) noexcept {
  const double v = numeric::clamp_or(value, 0.0, 1.0, 0.0);
  if (curved != nullptr) return curved->map_normalized(v);
  return v * span + min;
}

}  // namespace

void AutomationRouteSet::push_frames(TovixParams& params, const SlotOverlay* overlay, std::size_t n) const noexcept {
  if (!bridge_) return;
  while (n > 0) {
    if (!remembers(params, overlay, params.smoothing_changes())) {
      push_sample(params, overlay);
      --n;
      continue;
    }
    if (!memory_.moving) {
      bridge_->advance_smoothers(n);
      return;
    }
    const std::size_t m = std::min(n, FRAMES_AT_ONCE);
    if (!lanes_.apart || !push_ramping_frames(overlay, m)) {
      push_sample(params, overlay);
      --n;
      continue;
    }
    n -= m;
  }
}

void AutomationRouteSet::plan_lanes() const noexcept {
  Lanes& lanes = lanes_;
  std::size_t count = 0;
  std::size_t ramping = 0;
  std::size_t index = 0;  // of the run
  Lanes::RampingRun* taken = nullptr;
  const auto add_lane = [&](const Step* step) {
    const std::size_t j = count++;
    const bool linear = step != nullptr && step->curved == nullptr;
    lanes.min[j] = linear ? step->min : 0.0;
    lanes.span[j] = linear ? step->max - step->min : 0.0;
    lanes.cell[j] = step != nullptr ? static_cast<std::uint32_t>(step->cell) : 0;
    lanes.stores[j] = step != nullptr ? 1 : 0;
    lanes.curved[j] = step != nullptr ? step->curved : nullptr;
  };
  const auto close_run = [&] {
    if (taken == nullptr) return;
    if (count == taken->begin) add_lane(nullptr);
    taken->end = static_cast<std::uint32_t>(count);
  };
  for (const Step& step : steps_) {
    if (step.starts_run) {
      close_run();
      Run& run = runs_[index];
      lanes.planned[index] = run.moving ? 1 : 0;
      ++index;
      taken = nullptr;
      if (!run.moving) continue;
      taken = &lanes.runs[ramping++];
      *taken = Lanes::RampingRun{&run, step.slot, static_cast<std::uint32_t>(count), 0};
    }
    if (taken != nullptr && step.stores) add_lane(&step);
  }
  close_run();
  // Spare lanes up to a whole group: a settled ramp of 0 that maps to 0 and stores nothing.
  const std::size_t padded = (count + units::MAX_LANES - 1) / units::MAX_LANES * units::MAX_LANES;
  for (std::size_t j = count; j < padded; ++j) {
    lanes.min[j] = lanes.span[j] = 0.0;
    lanes.stores[j] = 0;
    lanes.curved[j] = nullptr;
    lanes.current[j] = lanes.step[j] = lanes.ramp_target[j] = lanes.fixed_value[j] = 0.0f;
    lanes.steps_left[j] = 0;
    lanes.fixed[j] = 0;
    lanes.frames[j] = 0;
  }
  lanes.ramping = ramping;
  lanes.count = count;
  lanes.valid = true;
}

bool AutomationRouteSet::push_ramping_frames(const SlotOverlay* overlay, std::size_t n) const noexcept {
  Lanes& lanes = lanes_;
  bool same_runs = lanes.valid;
  for (std::size_t r = 0; same_runs && r < runs_.size(); ++r) same_runs = (lanes.planned[r] != 0) == runs_[r].moving;
  if (!same_runs) plan_lanes();

  // The runs' values as this push finds them: a smoother that would start a new ramp is left to
  // the per-sample walk.
  for (std::size_t r = 0; r < lanes.ramping; ++r) {
    Lanes::RampingRun& run = lanes.runs[r];
    std::optional<double> given;
    if (overlay != nullptr) given = overlay->get(run.slot);
    run.fixed = given.has_value();
    if (run.fixed) {
      run.given = numeric::clamp_or(TovixParams::overlay_or_next(overlay, run.slot, *run.run->smoother), 0.0, 1.0, 0.0);
    } else {
      run.ramp = run.run->smoother->ramp();
      if (run.run->smoother->target() != run.ramp.ramp_target) return false;
    }
  }

  bool any_moving = false;
  for (std::size_t r = 0; r < lanes.ramping; ++r) {
    Lanes::RampingRun& run = lanes.runs[r];
    const plugin::Smoother::Ramp& ramp = run.ramp;
    // It rests at the end of its ramp, if that comes within the n samples and its target lets it.
    bool rests = !run.fixed && ramp.steps_left != 0 && ramp.steps_left <= n && !detail::subnormal(ramp.ramp_target);
    for (std::uint32_t j = run.begin; rests && j < run.end; ++j) {
      rests = lanes.stores[j] == 0 || detail::flush_proof(lane_mapped(lanes.curved[j], lanes.min[j], lanes.span[j], static_cast<double>(ramp.ramp_target)));
    }
    const std::uint32_t frames = rests ? ramp.steps_left : static_cast<std::uint32_t>(n);
    run.run->moving = !rests;
    any_moving = any_moving || !rests;
    for (std::uint32_t j = run.begin; j < run.end; ++j) {
      lanes.frames[j] = lanes.stores[j] != 0 ? frames : 0;
      if (run.fixed) {
        lanes.fixed[j] = -1;
        lanes.fixed_value[j] = static_cast<float>(lane_mapped(lanes.curved[j], lanes.min[j], lanes.span[j], run.given));
        lanes.current[j] = lanes.step[j] = lanes.ramp_target[j] = 0.0f;
        lanes.steps_left[j] = 0;
      } else {
        lanes.fixed[j] = 0;
        lanes.current[j] = ramp.current;
        lanes.step[j] = ramp.step;
        lanes.ramp_target[j] = ramp.ramp_target;
        lanes.steps_left[j] = ramp.steps_left;
      }
    }
  }

  // The lanes side by side, then the curved targets one value at a time.
  const std::size_t padded = (lanes.count + units::MAX_LANES - 1) / units::MAX_LANES * units::MAX_LANES;
  const LaneView view{lanes.current.data(), lanes.step.data(), lanes.ramp_target.data(), lanes.steps_left.data(),
                      lanes.fixed.data(),   lanes.fixed_value.data(), lanes.min.data(), lanes.span.data(),
                      lanes.rows.data(),    lanes.stride};
  if (units::lane_width() == 8) {
    step_lanes_wide(view, padded, n);
  } else {
    step_lanes_narrow(view, padded, n);
  }
  for (std::size_t r = 0; r < lanes.ramping; ++r) {
    const Lanes::RampingRun& run = lanes.runs[r];
    for (std::uint32_t j = run.begin; j < run.end; ++j) {
      if (lanes.curved[j] == nullptr || run.fixed) continue;
      plugin::Smoother::Ramp ramp = run.ramp;
      for (std::size_t k = 0; k < n; ++k) {
        if (ramp.steps_left != 0) {
          --ramp.steps_left;
          ramp.current = ramp.steps_left == 0 ? ramp.ramp_target : ramp.current + ramp.step;
        }
        lanes.rows[k * lanes.stride + j] = static_cast<float>(lane_mapped(lanes.curved[j], lanes.min[j], lanes.span[j], static_cast<double>(ramp.current)));
      }
    }
    // The smoother takes its ramp back (past its resting sample a ramp no longer changes).
    if (!run.fixed) run.run->smoother->follow_ramp(lanes.current[run.begin], lanes.steps_left[run.begin]);
  }

  runtime::ControlBridge& bridge = *bridge_;
  bridge.advance_smoothers(n, runtime::ControlBridge::FrameTargets{lanes.cell.data(), lanes.frames.data(), lanes.count,
                                                                   lanes.rows.data(), lanes.stride});
  memory_.moving = any_moving;
  memory_.bridge_writes = bridge.target_writes();
  return true;
}

}  // namespace tovix::plugin_framework_changes
