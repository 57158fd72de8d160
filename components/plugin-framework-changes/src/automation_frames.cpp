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
// When a run rests is known before the samples run: one whose smoother stands still, or that takes
// the overlay's value, rests from the first sample on if its value lets it, or not at all; one
// whose smoother ramps comes to rest on the sample that ends its ramp, at its ramp's target, if
// that value lets it; and the run's stores end with that sample, as the walk's would. The first
// of the samples may be one in which the walk would go over every run (something changed since
// the last push): then every run gets lanes, and a moved target's ramp is set up first.
//
// Where the routes allow it, a plan has one lane per bridge cell, in the cells' order (the storing
// routes of the runs a push leaves out get lanes that hold their cells' targets): the rows then
// hold every cell's target in every sample, and without curved targets the eight-lane kernel
// smooths the cells itself, sample by sample, in place of the rows. And when nothing stepped the
// smoothers since the last push went through a plan, the next push of as many samples, in which
// no ramp ends, goes on from the lanes as they are (if runs came to rest in the last one, which
// then store no more, only where the kernel smooths the cells). A plan whose kernel smooths the
// cells keeps its copy of them between pushes, and takes them from the bridge again only when the
// bridge's count of value writes shows that something else stepped or stored them since.
//
// Most plans give each run one lane: without an overlay they are filled in by a short loop of
// their own (the moved targets' ramps set up first, so that the loop calls nothing; the runs that
// ramp past the samples take the short way, the others are looked at apart).

// The eight-lane kernel takes and gives 256-bit vectors only inside one AVX2 function.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstring>
#include <type_traits>

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
#include <immintrin.h>
#endif

#include "automation_values.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/plugin_framework_changes/automation.hpp"
#include "tovix/units/lanes.hpp"

namespace tovix::plugin_framework_changes {

namespace {

using detail::LaneView;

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
// The same with eight lanes to an AVX2 register, written out so that the f32/f64 conversions stay
// whole-register ones. The clamp: max(0, v) keeps -0 and a NaN (as the walk's v < 0 test does),
// min(1, v) keeps a NaN, which the ordered mask then turns into 0.
// THROUGH: no lane's ramp ends within the n samples (each one ramps past them, or stands still),
// so a step is current + step, or nothing. SMOOTH: the lanes' cells take the one-pole step of the
// bridge towards each sample's values, in place of the rows; gives whether the last sample's step
// changed a cell's bits.
template <bool FIXED, bool THROUGH, bool SMOOTH>
__attribute__((target("avx2"), always_inline)) inline bool step_group_wide(const LaneView& v, std::size_t g,
                                                                           std::size_t n) noexcept {
  __m256 current = _mm256_loadu_ps(v.current + g);
  const __m256 step = _mm256_loadu_ps(v.step + g);
  const __m256 ramp_target = _mm256_loadu_ps(v.ramp_target + g);
  __m256i steps_left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v.steps_left + g));
  const __m256 fixed = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v.fixed + g)));
  const __m256 fixed_value = _mm256_loadu_ps(v.fixed_value + g);
  const __m256d min_lo = _mm256_loadu_pd(v.min + g), min_hi = _mm256_loadu_pd(v.min + g + 4);
  const __m256d span_lo = _mm256_loadu_pd(v.span + g), span_hi = _mm256_loadu_pd(v.span + g + 4);
  const __m256i zero_i = _mm256_setzero_si256();
  const __m256i one_i = _mm256_set1_epi32(1);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 one = _mm256_set1_ps(1.0f);
  float* row = v.rows + g;
  const __m256i standing = _mm256_cmpeq_epi32(steps_left, zero_i);
  const __m256 c = _mm256_set1_ps(v.coefficient);
  __m256 cell = zero;
  if constexpr (SMOOTH) cell = _mm256_loadu_ps(v.cell_values + g);
  __m256 out = zero;
  const auto frame = [&](float* row) __attribute__((target("avx2"), always_inline)) {
    if constexpr (THROUGH) {
      current = _mm256_blendv_ps(_mm256_add_ps(current, step), current, _mm256_castsi256_ps(standing));
    } else {
      const __m256i idle = _mm256_cmpeq_epi32(steps_left, zero_i);
      steps_left = _mm256_sub_epi32(steps_left, _mm256_andnot_si256(idle, one_i));
      const __m256 done = _mm256_castsi256_ps(_mm256_cmpeq_epi32(steps_left, zero_i));
      const __m256 next = _mm256_blendv_ps(_mm256_add_ps(current, step), ramp_target, done);
      current = _mm256_blendv_ps(next, current, _mm256_castsi256_ps(idle));
    }
    __m256 value = _mm256_min_ps(one, _mm256_max_ps(zero, current));
    value = _mm256_and_ps(value, _mm256_cmp_ps(current, current, _CMP_ORD_Q));
    const __m256d lo = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(value)), span_lo), min_lo);
    const __m256d hi = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(value, 1)), span_hi), min_hi);
    out = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lo)), _mm256_cvtpd_ps(hi), 1);
    if constexpr (FIXED) out = _mm256_blendv_ps(out, fixed_value, fixed);
    if constexpr (SMOOTH) {
      cell = _mm256_add_ps(cell, _mm256_mul_ps(_mm256_sub_ps(out, cell), c));
    } else {
      _mm256_storeu_ps(row, out);
    }
  };
  // The last sample apart, so that only its cells are kept from before its step.
  for (std::size_t k = 1; k < n; ++k, row += v.stride) frame(row);
  const __m256 before = cell;
  if (n != 0) frame(row);
  if constexpr (THROUGH) {
    const __m256i taken = _mm256_andnot_si256(standing, _mm256_set1_epi32(static_cast<std::int32_t>(n)));
    steps_left = _mm256_sub_epi32(steps_left, taken);
  }
  _mm256_storeu_ps(v.current + g, current);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(v.steps_left + g), steps_left);
  if constexpr (!SMOOTH) {
    return false;
  } else {
    _mm256_storeu_ps(v.cell_values + g, cell);
    _mm256_storeu_ps(v.last_stored + g, out);
    const __m256i moved = _mm256_xor_si256(_mm256_castps_si256(before), _mm256_castps_si256(cell));
    return _mm256_testz_si256(moved, moved) == 0;
  }
}

template <bool SMOOTH>
__attribute__((target("avx2"))) bool step_lanes_wide_of(const LaneView& v, std::size_t count, std::size_t n) noexcept {
  const bool fixed = v.any_fixed;
  const bool through = v.through;
  bool changed = false;
  for (std::size_t g = 0; g < count; g += 8) {
    if (fixed) {
      changed |= through ? step_group_wide<true, true, SMOOTH>(v, g, n) : step_group_wide<true, false, SMOOTH>(v, g, n);
    } else {
      changed |= through ? step_group_wide<false, true, SMOOTH>(v, g, n) : step_group_wide<false, false, SMOOTH>(v, g, n);
    }
  }
  _mm256_zeroupper();
  return changed;
}

constexpr bool KERNEL_SMOOTHS = true;
// The lanes into the rows; with cell_values, the cells smoothed instead (see step_group_wide).
bool step_lanes_wide(const LaneView& v, std::size_t count, std::size_t n) noexcept {
  if (v.cell_values != nullptr) return step_lanes_wide_of<true>(v, count, n);
  return step_lanes_wide_of<false>(v, count, n);
}
#else
constexpr bool KERNEL_SMOOTHS = false;
bool step_lanes_wide(const LaneView& v, std::size_t count, std::size_t n) noexcept {
  step_lanes_narrow(v, count, n);
  return false;
}
#endif

// What a lane stores, before its rounding to f32, for the run value `value` (not yet clamped), as
// the walk maps it: through the curve, else linearly (`span` being max - min).
double lane_mapped(const spec::ParamTarget* curved, double min, double span, double value) noexcept {
  const double v = numeric::clamp_or(value, 0.0, 1.0, 0.0);
  if (curved != nullptr) return curved->map_normalized(v);
  return v * span + min;
}

}  // namespace

void AutomationRouteSet::push_frames_walked(TovixParams& params, const SlotOverlay* overlay, std::size_t n) const noexcept {
  if (!bridge_) return;
  while (n > 0) {
    const std::uint64_t changes = params.smoothing_changes();
    const bool every = !remembers(params, overlay, changes);
    if (!every && !memory_.moving) {
      bridge_->advance_smoothers(n);
      return;
    }
    const std::size_t m = std::min(n, FRAMES_AT_ONCE);
    // Nothing stepped the smoothers since the last push went through a plan, which left it
    // repeatable: the lanes go on from where they are, without setting anything up.
    if (!every) {
      if (Lanes* last = repeatable_lanes(m)) {
        push_lanes_again(*last, m);
        n -= m;
        continue;
      }
    }
    if (!lanes_apart_ || !push_lanes(params, overlay, changes, every, m)) {
      push_sample(params, overlay);
      --n;
      continue;
    }
    n -= m;
  }
}

void AutomationRouteSet::plan_lanes(bool every) const noexcept {
  // One lane per cell in cell order where the routes allow it, else the runs' lanes alone.
  plan_lanes(every, true);
  const Lanes& lanes = lanes_[every ? 1 : 0];
  if (!lanes.dense) plan_lanes(every, false);
}

void AutomationRouteSet::plan_lanes(bool every, bool fill) const noexcept {
  Lanes& lanes = lanes_[every ? 1 : 0];
  std::size_t count = 0;
  std::size_t fillers = 0;
  bool own_lane = false;  // a run that stores nothing has a lane of its own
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
    if (count == taken->begin) {
      add_lane(nullptr);
      own_lane = true;
    }
    taken->end = static_cast<std::uint32_t>(count);
    for (std::uint32_t j = taken->begin; j < taken->end; ++j) {
      taken->curved = taken->curved || lanes.curved[j] != nullptr;
      taken->storing += lanes.stores[j];
    }
  };
  for (const Step& step : steps_) {
    if (step.starts_run) {
      close_run();
      Run& run = runs_[index];
      const bool planned = every || run.moving;
      lanes.planned[index] = planned ? 1 : 0;
      ++index;
      taken = nullptr;
      if (!planned) {
        // The run's storing routes hold their cells' targets (filled in by each push).
        if (!fill) continue;
        for (const Step* s = &step; s != steps_.data() + steps_.size() && (s == &step || !s->starts_run); ++s) {
          if (!s->stores) continue;
          lanes.fillers[fillers++] = static_cast<std::uint32_t>(count);
          add_lane(s);
          const std::size_t j = count - 1;
          lanes.stores[j] = 0;
          lanes.min[j] = lanes.span[j] = 0.0;
          lanes.curved[j] = nullptr;
          lanes.current[j] = lanes.step[j] = lanes.ramp_target[j] = lanes.fixed_value[j] = 0.0f;
          lanes.steps_left[j] = 0;
          lanes.fixed[j] = -1;
          lanes.frames[j] = 0;
        }
        continue;
      }
      taken = &lanes.runs[ramping++];
      *taken = Lanes::RampingRun{&run, step.slot, static_cast<std::uint32_t>(count), 0};
    }
    if (taken != nullptr && step.stores) add_lane(&step);
  }
  close_run();
  // Spare lanes up to a whole group: a settled ramp of 0 that maps to 0 and stores nothing.
  const std::size_t padded = (count + detail::ROUTE_LANES - 1) / detail::ROUTE_LANES * detail::ROUTE_LANES;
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
  lanes.filler_count = fillers;
  // Dense: lane j stores into cell j, for every cell.
  bool dense = fill && !own_lane && count == bridge_->slot_count();
  for (std::size_t j = 0; dense && j < count; ++j) dense = lanes.cell[j] == j;
  lanes.dense = dense;
  // One lane to each run, and no curve.
  bool one_lane_runs = true;
  for (std::size_t r = 0; one_lane_runs && r < ramping; ++r) {
    one_lane_runs = lanes.runs[r].end == lanes.runs[r].begin + 1 && !lanes.runs[r].curved;
  }
  lanes.one_lane_runs = one_lane_runs;
  lanes.run_stores = 0;
  for (std::size_t r = 0; r < ramping; ++r) lanes.run_stores += lanes.runs[r].storing;
}

std::optional<AutomationRouteSet::Pushed> AutomationRouteSet::fill_one_lane_runs(Lanes& lanes, std::size_t n) noexcept {
  // A target that is NaN sends the set sample by sample: looked for before anything changes.
  const std::size_t ramping = lanes.ramping;
  for (std::size_t r = 0; r < ramping; ++r) {
    const float target = lanes.runs[r].run->smoother->target();
    if (target != target) return std::nullopt;
  }
  plugin::Smoother** const owners = lanes.owners.data();
  std::uint32_t* const owner_lanes = lanes.owner_lanes.data();
  lanes.owner_count = ramping;
  float* const current = lanes.current.data();
  float* const step = lanes.step.data();
  float* const ramp_target = lanes.ramp_target.data();
  std::uint32_t* const steps_left = lanes.steps_left.data();
  std::int32_t* const fixed = lanes.fixed.data();
  Lanes::RampingRun* const runs = lanes.runs.data();
  const auto samples = static_cast<std::uint32_t>(n);
  // Most runs ramp past these samples: they store in every one of them and stay moving. The others
  // (standing still, or ending their ramp within the samples) are looked at apart.
  struct Others {
    bool through = true;
    std::size_t resting = 0;
    std::uint64_t unwritten = 0;  // stores that the resting runs leave out
  } others;
  const auto other = [&](std::size_t r, std::uint32_t j, const plugin::Smoother::Ramp& ramp) {
    const std::uint32_t left = ramp.steps_left;
    others.through = others.through && left == 0;
    // A ramp rests at its end, on its target; a settled smoother in the first sample.
    const std::uint32_t last = left == 0 ? 0 : left - 1;
    const float at = left == 0 ? ramp.current : ramp.ramp_target;
    const bool stores = lanes.stores[j] != 0;
    const bool rests = !detail::subnormal(at) &&
                       (!stores || detail::flush_proof(lane_mapped(nullptr, lanes.min[j], lanes.span[j], static_cast<double>(at))));
    const std::uint32_t stored = rests ? last + 1 : samples;
    Lanes::RampingRun& run = runs[r];
    if (stored != run.stored) lanes.frames[j] = stores ? stored : 0;
    run.stored = stored;
    run.rests = rests;
    run.run->moving = !rests;
    others.resting += rests ? 1 : 0;
    others.unwritten += stores ? samples - stored : 0;
  };
  std::uint32_t least = ~std::uint32_t{0};
  for (std::size_t r = 0; r < ramping; ++r) {
    // The moved target's ramp set up (all of it inline), in the walk's order.
    plugin::Smoother& smoother = *runs[r].run->smoother;
    smoother.take_target();
    const plugin::Smoother::Ramp ramp = smoother.ramp();
    const std::uint32_t j = runs[r].begin;
    owners[r] = &smoother;
    owner_lanes[r] = j;
    fixed[j] = 0;
    current[j] = ramp.current;
    step[j] = ramp.step;
    ramp_target[j] = ramp.ramp_target;
    steps_left[j] = ramp.steps_left;
    Lanes::RampingRun& run = runs[r];
    run.fixed = false;
    if (ramp.steps_left <= samples) [[unlikely]] {
      other(r, j, ramp);
      continue;
    }
    least = std::min(least, ramp.steps_left - samples);
    if (run.stored != samples) [[unlikely]] {
      lanes.frames[j] = lanes.stores[j] != 0 ? samples : 0;
      run.stored = samples;
    }
    run.rests = false;
    run.run->moving = true;
  }
  // (Nothing below returns early: the runs' moving flags may be set here.)
  Pushed pushed;
  pushed.moving_set = true;
  pushed.any_fixed = lanes.filler_count != 0;
  pushed.through = others.through;
  pushed.any_moving = others.resting != ramping;
  pushed.any_resting = others.resting != 0;
  pushed.writes = static_cast<std::uint64_t>(lanes.run_stores) * samples - others.unwritten;
  pushed.moving_writes = static_cast<std::uint64_t>(ramping - others.resting) * samples;
  pushed.least_steps_left = least;
  return pushed;
}

bool AutomationRouteSet::push_lanes(TovixParams& params, const SlotOverlay* overlay, std::uint64_t changes, bool every,
                                    std::size_t n) const noexcept {
  Lanes& lanes = lanes_[every ? 1 : 0];
  if (every && memory_.params != &params) {
    Run* run = runs_.data();
    for (const Step& step : steps_) {
      if (step.starts_run) (run++)->smoother = &params.float_param(step.slot).smoothed;
    }
  }
  // The runs walked: every run, or the ones that may move; lanes for them, kept while the same
  // runs are walked.
  bool same_runs = lanes.valid;  // (the plan for every run stays)
  for (std::size_t r = 0; !every && same_runs && r < runs_.size(); ++r) same_runs = (lanes.planned[r] != 0) == runs_[r].moving;
  if (!same_runs) plan_lanes(every);

  float* const current = lanes.current.data();
  float* const step = lanes.step.data();
  float* const ramp_target = lanes.ramp_target.data();
  std::uint32_t* const steps_left = lanes.steps_left.data();
  std::int32_t* const fixed = lanes.fixed.data();
  float* const fixed_value = lanes.fixed_value.data();
  std::uint32_t* const frames = lanes.frames.data();
  const std::uint8_t* const stores = lanes.stores.data();
  const spec::ParamTarget* const* const curved = lanes.curved.data();
  const double* const min = lanes.min.data();
  const double* const span = lanes.span.data();
  const auto mapped = [&](std::size_t j, double value) { return lane_mapped(curved[j], min[j], span[j], value); };

  // Each run's value as the first sample finds it (a moved target's ramp set up), and the samples
  // it stores in: all of them, or up to the one at which it comes to rest. A smoother whose target
  // is NaN starts a new ramp in every sample: such a set goes sample by sample (a ramp set up
  // here for another run is the one its next step would set up). What the push leaves is known
  // here as well: which runs still move (a run that comes to rest is one the next walk leaves
  // out), the smoothers that take their ramps back, and the steps left after these samples of
  // the lanes that still ramp then.
  const std::uint64_t samples = n;
  // Without an overlay every run follows its smoother: the moved targets' ramps are set up first,
  // in a loop of their own, so that the loop that fills in the lanes calls nothing.
  const bool ramps_taken = overlay == nullptr;
  if (ramps_taken && !lanes.one_lane_runs) {
    for (std::size_t r = 0; r < lanes.ramping; ++r) {
      plugin::Smoother& smoother = *lanes.runs[r].run->smoother;
      const float target = smoother.target();
      if (target != target) return false;
      smoother.take_target();
    }
  }
  const auto fill_runs = [&](auto taken) -> std::optional<Pushed> {
    // (Kept in locals, gathered into `Pushed` at the end.)
    bool any_fixed = lanes.filler_count != 0;
    bool through = true;
    bool any_curved = false;
    bool any_moving = false;
    bool any_resting = false;
    std::uint64_t writes = 0;
    std::uint64_t moving_writes = 0;
    std::uint32_t least_steps_left = ~std::uint32_t{0};
    plugin::Smoother** const owners = lanes.owners.data();
    std::uint32_t* const owner_lanes = lanes.owner_lanes.data();
    std::size_t owned = 0;
    for (std::size_t r = 0; r < lanes.ramping; ++r) {
      Lanes::RampingRun& run = lanes.runs[r];
      const std::uint32_t begin = run.begin;
      const std::uint32_t end = run.end;
      std::optional<double> given;
      if constexpr (!decltype(taken)::value) given = overlay->get(run.slot);
      run.fixed = given.has_value();
      bool rests = false;
      std::uint32_t last = 0;  // the sample at which it rests
      if (run.fixed) {
        any_fixed = true;
        run.given = numeric::clamp_or(
            TovixParams::overlay_or_next(overlay, run.slot, *run.run->smoother), 0.0, 1.0, 0.0);
        rests = !detail::subnormal(*given);
        for (std::uint32_t j = begin; j < end; ++j) {
          const double value = mapped(j, run.given);
          rests = rests && (stores[j] == 0 || detail::flush_proof(value));
          fixed[j] = -1;
          fixed_value[j] = static_cast<float>(value);
          current[j] = step[j] = ramp_target[j] = 0.0f;
          steps_left[j] = 0;
        }
      } else {
        plugin::Smoother& smoother = *run.run->smoother;
        if constexpr (!decltype(taken)::value) {
          const float target = smoother.target();
          if (target != target) return std::nullopt;
          smoother.take_target();
        }
        const plugin::Smoother::Ramp ramp = smoother.ramp();
        run.ramp = ramp;
        any_curved = any_curved || run.curved;
        // A ramp rests at its end, on its target; a settled smoother in the first sample. Only a
        // run that may rest within these samples has its stored values looked at.
        const bool standing = ramp.steps_left == 0;
        const bool past = ramp.steps_left > n;  // it ramps past these samples
        through = through && (standing || past);
        if (past)
          least_steps_left =
              std::min(least_steps_left, ramp.steps_left - static_cast<std::uint32_t>(n));
        last = standing ? 0 : ramp.steps_left - 1;
        if (last < n) {
          const float at = standing ? ramp.current : ramp.ramp_target;
          rests = !detail::subnormal(at);
          for (std::uint32_t j = begin; rests && j < end; ++j) {
            rests = stores[j] == 0 || detail::flush_proof(mapped(j, static_cast<double>(at)));
          }
        }
        for (std::uint32_t j = begin; j < end; ++j) {
          fixed[j] = 0;
          current[j] = ramp.current;
          step[j] = ramp.step;
          ramp_target[j] = ramp.ramp_target;
          steps_left[j] = ramp.steps_left;
        }
        owners[owned] = &smoother;
        owner_lanes[owned++] = begin;
      }
      const std::uint32_t stored = rests ? last + 1 : static_cast<std::uint32_t>(n);
      if (stored != run.stored) {
        for (std::uint32_t j = begin; j < end; ++j) frames[j] = stores[j] != 0 ? stored : 0;
      }
      run.rests = rests;
      run.stored = stored;
      any_moving = any_moving || !rests;
      any_resting = any_resting || rests;
      writes += static_cast<std::uint64_t>(run.storing) * stored;
      moving_writes += rests ? 0 : static_cast<std::uint64_t>(end - begin) * samples;
    }
    lanes.owner_count = owned;
    return Pushed{any_fixed,   through, any_curved,    any_moving,
                  any_resting, writes,  moving_writes, least_steps_left};
  };
  const std::optional<Pushed> pushed = !ramps_taken          ? fill_runs(std::false_type{})
                                       : lanes.one_lane_runs ? fill_one_lane_runs(lanes, n)
                                                             : fill_runs(std::true_type{});
  if (!pushed) return false;

  // The cells that no run of the plan writes keep their targets over the samples.
  for (std::size_t f = 0; f < lanes.filler_count; ++f) {
    const std::uint32_t j = lanes.fillers[f];
    fixed_value[j] = bridge_->target(lanes.cell[j]);
  }
  finish_lanes(lanes, n, *pushed);
  if (every) {
    memory_.params = &params;
    memory_.params_changes = changes;
    memory_.overlay_stamp = overlay != nullptr ? overlay->stamp() : 0;
  }
  return true;
}

void AutomationRouteSet::push_lanes_again(Lanes& lanes, std::size_t n) const noexcept {
  // The last push left its plan's lanes where the smoothers are, every run of the plan still
  // moving (so the walk takes the same runs, even after a push of every run), and no ramp ends in
  // these samples: every ramp goes on past them, whichever lanes stand still stay so, and the
  // runs that still move are the ones that moved.
  const Stepped stepped = step_lanes(lanes, n, lanes.any_fixed, true, lanes.smooths);
  give_back_ramps(lanes);
  store_lanes(lanes, n, lanes.smooths, stepped, lanes.writes);
  if (lanes.least_steps_left != ~std::uint32_t{0}) lanes.least_steps_left -= static_cast<std::uint32_t>(n);
}

AutomationRouteSet::Stepped AutomationRouteSet::step_lanes(Lanes& lanes, std::size_t n, bool any_fixed, bool through,
                                                           bool smooth) const noexcept {
  const std::size_t padded = (lanes.count + detail::ROUTE_LANES - 1) / detail::ROUTE_LANES * detail::ROUTE_LANES;
  LaneView& view = lanes.view;
  view.any_fixed = any_fixed;
  view.through = through;
  Stepped stepped;
  if (smooth) {
    // The cells as the bridge holds them: still the lanes' own copy when the bridge's values are
    // where the last push through this plan stored them.
    runtime::ControlBridge& bridge = *bridge_;
    view.cell_values = lanes.cell_values.data();
    view.last_stored = lanes.last_stored.data();
    view.coefficient = lanes.values_written == bridge.values_written() ? bridge.coefficient()
                                                                       : bridge.load_values(view.cell_values);
    stepped.coefficient = view.coefficient;
    stepped.changed = step_lanes_wide(view, padded, n);
  } else {
    view.cell_values = nullptr;
    if (wide_) {
      step_lanes_wide(view, padded, n);
    } else {
      step_lanes_narrow(view, padded, n);
    }
  }
  return stepped;
}

void AutomationRouteSet::store_lanes(Lanes& lanes, std::size_t n, bool smooth, Stepped stepped,
                                     std::uint64_t writes) const noexcept {
  runtime::ControlBridge& bridge = *bridge_;
  if (smooth) {
    bridge.store_run(lanes.cell_values.data(), lanes.last_stored.data(), writes, stepped.changed, stepped.coefficient);
    lanes.values_written = bridge.values_written();
  } else {
    bridge.advance_smoothers(n, runtime::ControlBridge::FrameTargets{lanes.cell.data(), lanes.frames.data(), lanes.count,
                                                                     lanes.rows.data(), lanes.stride, lanes.dense});
  }
  memory_.bridge_writes = bridge.target_writes();
  lanes.pushed_at = ++memory_.steps;
}

void AutomationRouteSet::finish_lanes(Lanes& lanes, std::size_t n, const Pushed& pushed) const noexcept {
  // The lanes side by side, then the curved targets one value at a time. With one lane per cell
  // and no curve, the eight-lane kernel smooths the bridge's cells as well (the rows would be the
  // targets, in every sample).
  const bool smooth = KERNEL_SMOOTHS && wide_ && lanes.dense && !pushed.any_curved && pushed.writes != 0;
  const Stepped stepped = step_lanes(lanes, n, pushed.any_fixed, pushed.through, smooth);
  if (pushed.any_curved) {
    for (std::size_t r = 0; r < lanes.ramping; ++r) {
      const Lanes::RampingRun& run = lanes.runs[r];
      if (run.fixed || !run.curved) continue;
      for (std::uint32_t j = run.begin; j < run.end; ++j) {
        const spec::ParamTarget* const curve = lanes.curved[j];
        if (curve == nullptr) continue;
        plugin::Smoother::Ramp ramp = run.ramp;
        for (std::size_t k = 0; k < n; ++k) {
          if (ramp.steps_left != 0) {
            --ramp.steps_left;
            ramp.current = ramp.steps_left == 0 ? ramp.ramp_target : ramp.current + ramp.step;
          }
          lanes.rows[k * lanes.stride + j] = static_cast<float>(lane_mapped(curve, 0.0, 0.0, static_cast<double>(ramp.current)));
        }
      }
    }
  }
  // The smoothers take their ramps back (past its resting sample a ramp no longer changes).
  give_back_ramps(lanes);
  store_lanes(lanes, n, smooth, stepped, pushed.writes);
  // What the next push through this plan may go on from: a run that came to rest stores nothing
  // more, which the bridge's rows show only when the kernel smooths the cells (its lanes hold its
  // cells' targets); then the runs still moving store in every sample (each lane of a
  // one-lane-per-cell plan stores). A push that goes on from the last one changes none of this,
  // and every ramp it steps stays ramping.
  if (!pushed.moving_set) {
    for (std::size_t r = 0; r < lanes.ramping; ++r) lanes.runs[r].run->moving = !lanes.runs[r].rests;
  }
  memory_.moving = pushed.any_moving;
  lanes.repeatable = !pushed.any_curved && (smooth || !pushed.any_resting);
  lanes.smooths = smooth;
  lanes.any_fixed = pushed.any_fixed;
  lanes.samples = n;
  lanes.least_steps_left = pushed.least_steps_left;
  lanes.writes = smooth ? pushed.moving_writes : pushed.writes;
}

}  // namespace tovix::plugin_framework_changes
