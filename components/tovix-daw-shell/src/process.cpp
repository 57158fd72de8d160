// The per-block audio path of the plug-in object. Audio thread: no allocation, no blocking lock
// (the engine holder's lock is the one the holder's writers take only to move pointers; the
// overlay and the scope are only try-locked), no logging.
#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tovix/daw_shell/host.hpp"
#include "tovix/daw_shell/output_stage.hpp"
#include "tovix/daw_shell_state/orchestration/transport.hpp"
#include "tovix/plugin_framework_changes/automation.hpp"
#include "tovix/units/denormal.hpp"
#include "tovix/units/simd.hpp"

namespace tovix::daw_shell {

namespace pfc = plugin_framework_changes;
namespace simd = units::simd;
namespace dss = daw_shell_state;
using wire::HostSlot;

namespace {

// 0..1 slot value to gain: -24 dB to +24 dB.
float gain_for(float value) noexcept { return std::pow(10.0f, (value * 48.0f - 24.0f) / 20.0f); }

// to[i] = from[i] × g.
void scale(float* to, const float* from, std::uint32_t n, float g) noexcept {
  const simd::F4 g4 = simd::splat(g);
  std::uint32_t i = 0;
  for (; i + simd::LANES <= n; i += simd::LANES) simd::store(to + i, simd::load(from + i) * g4);
  for (; i < n; ++i) to[i] = from[i] * g;
}

// One frame of the shell stage, or four lanes of frames (T = float or simd::F4, `one` holding 1):
// (1 − b) × mixed + b × dry, where wet = g × the engine's output and mixed = wet when a binding
// drives the mix slot, else m × wet + (1 − m) × dry.
template <class T>
T shell_frame(T out, T dry, T b, T g, T m, bool mix_slot_bound, T one) noexcept {
  const T wet = g * out;
  return (one - b) * (mix_slot_bound ? wet : m * wet + (one - m) * dry) + b * dry;
}

float shell_frame(float out, float dry, float b, float g, float m, bool mix_slot_bound) noexcept {
  return shell_frame(out, dry, b, g, m, mix_slot_bound, 1.0f);
}

// The shell stage of a block whose bypass, output gain and mix hold still, four frames at a time
// with each frame's arithmetic unchanged (the complements 1 − b and 1 − m taken once).
template <bool MixSlotBound>
void shell_stage(float* x, const float* out, const float* dry, std::uint32_t n, float b, float g, float m) noexcept {
  const simd::F4 b4 = simd::splat(b), g4 = simd::splat(g), m4 = simd::splat(m);
  const simd::F4 keep4 = simd::splat(1.0f - b), dry_share4 = simd::splat(1.0f - m);
  std::uint32_t i = 0;
  for (; i + simd::LANES <= n; i += simd::LANES) {
    const simd::F4 d = simd::load(dry + i);
    const simd::F4 wet = g4 * simd::load(out + i);
    const simd::F4 mixed = MixSlotBound ? wet : m4 * wet + dry_share4 * d;
    simd::store(x + i, keep4 * mixed + b4 * d);
  }
  for (; i < n; ++i) x[i] = shell_frame(out[i], dry[i], b, g, m, MixSlotBound);
}

void shell_stage(float* x, const float* out, const float* dry, std::uint32_t n, float b, float g, float m,
                 bool mix_slot_bound) noexcept {
  if (mix_slot_bound) shell_stage<true>(x, out, dry, n, b, g, m);
  else shell_stage<false>(x, out, dry, n, b, g, m);
}

using D2 = double __attribute__((vector_size(16)));

// The four-sample steps of a measure: peaks[l] the largest magnitude of lane l, low and high the
// double sums of lanes 0 and 1 and of lanes 2 and 3, each taken in sample order.
void measure_steps(const float* x, std::size_t steps, simd::F4& peaks, D2& low, D2& high) noexcept {
  for (std::size_t k = 0; k < steps; ++k) {
    const simd::F4 v = simd::load(x + k * simd::LANES);
    const auto magnitude = reinterpret_cast<simd::F4>(reinterpret_cast<simd::I4>(v) & 0x7fffffff);
    peaks = simd::select(peaks < magnitude, magnitude, peaks);
#if defined(__SSE2__)
    low += D2(_mm_cvtps_pd(v));
    high += D2(_mm_cvtps_pd(_mm_movehl_ps(v, v)));
#else
    low += D2{static_cast<double>(v[0]), static_cast<double>(v[1])};
    high += D2{static_cast<double>(v[2]), static_cast<double>(v[3])};
#endif
  }
}

#if defined(__x86_64__) || defined(__i386__)

// The same steps with the four lanes' sums in one AVX vector: each lane adds what it adds above.
__attribute__((target("avx"))) void measure_steps_wide(const float* x, std::size_t steps, simd::F4& peaks, D2& low,
                                                       D2& high) noexcept {
  using D4 = double __attribute__((vector_size(32)));
  D4 sums{low[0], low[1], high[0], high[1]};
  simd::F4 p = peaks;
#pragma GCC unroll 4
  for (std::size_t k = 0; k < steps; ++k) {
    const simd::F4 v = simd::load(x + k * simd::LANES);
    const auto magnitude = reinterpret_cast<simd::F4>(reinterpret_cast<simd::I4>(v) & 0x7fffffff);
    p = simd::select(p < magnitude, magnitude, p);
    sums += __builtin_ia32_cvtps2pd256(v);
  }
  peaks = p;
  low = D2{sums[0], sums[1]};
  high = D2{sums[2], sums[3]};
  __builtin_ia32_vzeroupper();
}

// The instrument's output stage of a still block for one channel, fused with the measure of what
// it writes: to = from × g × keep over n frames (a multiple of 8), eight frames a step, the step's
// two four-frame halves then added to the lanes' sums as measure_steps_wide adds them. The peaks
// run eight lanes wide, lane l and lane l + 4 merged at the end: a largest magnitude does not
// depend on the order it is found in. (The right channel's keep × (g × x) is this same product:
// a multiplication's operands commute exactly.) With Fold, the right channel's pass also writes
// the scope's frames, fold[i] = (left[i] + to[i]) × 0.5, from the left channel written before.
template <bool Fold>
[[gnu::always_inline]] inline __attribute__((target("avx"))) void gain_stage_measured_lanes(
    float* to, const float* from, std::uint32_t n, float g, float keep, simd::F4& peaks, D2& low, D2& high,
    const float* left = nullptr, float* fold = nullptr) noexcept {
  using F8 = float __attribute__((vector_size(32)));
  using I8 = std::int32_t __attribute__((vector_size(32)));
  using D4 = double __attribute__((vector_size(32)));
  const F8 g8 = F8{} + g;
  const F8 keep8 = F8{} + keep;
  const F8 half = F8{} + 0.5f;
  D4 sums{low[0], low[1], high[0], high[1]};
  F8 p = __builtin_shufflevector(peaks, peaks, 0, 1, 2, 3, 0, 1, 2, 3);
#pragma GCC unroll 2
  for (std::uint32_t i = 0; i < n; i += 8) {
    F8 x;
    __builtin_memcpy(&x, from + i, sizeof x);
    const F8 y = x * g8 * keep8;
    __builtin_memcpy(to + i, &y, sizeof y);
    if constexpr (Fold) {
      F8 l;
      __builtin_memcpy(&l, left + i, sizeof l);
      const F8 folded = (l + y) * half;
      __builtin_memcpy(fold + i, &folded, sizeof folded);
    }
    const auto magnitude = reinterpret_cast<F8>(reinterpret_cast<I8>(y) & 0x7fffffff);
    p = p < magnitude ? magnitude : p;
    sums += __builtin_ia32_cvtps2pd256(__builtin_shufflevector(y, y, 0, 1, 2, 3));
    sums += __builtin_ia32_cvtps2pd256(__builtin_shufflevector(y, y, 4, 5, 6, 7));
  }
  const simd::F4 first = __builtin_shufflevector(p, p, 0, 1, 2, 3);
  const simd::F4 second = __builtin_shufflevector(p, p, 4, 5, 6, 7);
  peaks = simd::select(first < second, second, first);
  low = D2{sums[0], sums[1]};
  high = D2{sums[2], sums[3]};
}

// The same as a call of its own (the one-channel stage's).
__attribute__((target("avx"))) void gain_stage_measured_wide(float* to, const float* from, std::uint32_t n, float g,
                                                             float keep, simd::F4& peaks, D2& low, D2& high) noexcept {
  gain_stage_measured_lanes<false>(to, from, n, g, keep, peaks, low, high);
  __builtin_ia32_vzeroupper();
}

// Read once at load time.
const bool WIDE_VECTORS = units::simd::has_avx();

#endif

// The lanes of a measure under way: see TovixAiHost::measure.
struct MeasureLanes {
  simd::F4 peaks;
  D2 low;   // lanes 0 and 1
  D2 high;  // lanes 2 and 3
};

[[gnu::always_inline]] inline MeasureLanes measure_start(float peak, double sum) noexcept {
  return MeasureLanes{simd::splat(peak), D2{sum, 0.0}, D2{0.0, 0.0}};
}

// The four-sample steps of x[from, n & ~3) (from a multiple of 4) into the lanes.
void measure_lanes(MeasureLanes& lanes, const float* x, std::size_t from, std::size_t n) noexcept {
  const std::size_t steps = n / simd::LANES;
  const std::size_t first = from / simd::LANES;
  if (steps <= first) return;
#if defined(__x86_64__) || defined(__i386__)
  if (WIDE_VECTORS) measure_steps_wide(x + from, steps - first, lanes.peaks, lanes.low, lanes.high);
  else measure_steps(x + from, steps - first, lanes.peaks, lanes.low, lanes.high);
#else
  measure_steps(x + from, steps - first, lanes.peaks, lanes.low, lanes.high);
#endif
}

// The lanes folded into one peak and one sum.
[[gnu::always_inline]] inline void measure_fold(const MeasureLanes& lanes, float& peak, double& sum) noexcept {
  float p = lanes.peaks[0];
  for (std::size_t lane = 1; lane < simd::LANES; ++lane) p = std::max(p, lanes.peaks[lane]);
  peak = p;
  sum = (lanes.low[0] + lanes.low[1]) + (lanes.high[0] + lanes.high[1]);
}

// The lanes folded, and the samples past the four-sample steps added.
void measure_finish(const MeasureLanes& lanes, const float* x, std::size_t n, float& peak, double& sum) noexcept {
  float p;
  double s;
  measure_fold(lanes, p, s);
  for (std::size_t i = n & ~(simd::LANES - 1); i < n; ++i) {
    p = std::max(p, std::abs(x[i]));
    s += static_cast<double>(x[i]);
  }
  peak = p;
  sum = s;
}

// The still output stage of one channel, measured as it is written: to = from × g × keep (the
// left form) or keep × (g × from), four frames a step past the eight-frame ones, then the rest.
void stage_measured(float* to, const float* from, std::uint32_t n, float g, float keep, bool left_form,
                    float& peak, double& sum) noexcept {
  MeasureLanes lanes = measure_start(peak, sum);
  std::uint32_t whole = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (WIDE_VECTORS) {
    whole = n & ~7u;
    gain_stage_measured_wide(to, from, whole, g, keep, lanes.peaks, lanes.low, lanes.high);
  }
#endif
  const std::uint32_t steps = n & ~static_cast<std::uint32_t>(simd::LANES - 1);
  if (whole < n) {
    const simd::F4 g4 = simd::splat(g);
    const simd::F4 keep4 = simd::splat(keep);
    if (left_form) {
      for (std::uint32_t i = whole; i < steps; i += simd::LANES) simd::store(to + i, simd::load(from + i) * g4 * keep4);
      for (std::uint32_t i = steps; i < n; ++i) to[i] = from[i] * g * keep;
    } else {
      for (std::uint32_t i = whole; i < steps; i += simd::LANES) simd::store(to + i, keep4 * (g4 * simd::load(from + i)));
      for (std::uint32_t i = steps; i < n; ++i) to[i] = keep * (g * from[i]);
    }
    measure_lanes(lanes, to, whole, n);
  }
  measure_finish(lanes, to, n, peak, sum);
}

#if defined(__x86_64__) || defined(__i386__)
// The still stage of a stereo block of n frames, a multiple of 8, on a machine with AVX, in one
// call: what stage_measured writes and measures on the left channel and then on the right, the
// right channel's pass also writing the scope's frames from the left (see
// gain_stage_measured_lanes). Each channel's lanes are folded (measure_fold) before
// the next channel's sums start from them, so peak and sum come out as two measures in a row give.
__attribute__((target("avx"))) void stereo_stage_measured_eights(float* left, float* right, const float* from_left,
                                                                 const float* from_right, std::uint32_t n, float g,
                                                                 float keep, float* fold, float& peak,
                                                                 double& sum) noexcept {
  // (n has no rest past the four-frame steps: folding the lanes finishes each measure.)
  MeasureLanes lanes = measure_start(peak, sum);
  gain_stage_measured_lanes<false>(left, from_left, n, g, keep, lanes.peaks, lanes.low, lanes.high);
  measure_fold(lanes, peak, sum);
  lanes = measure_start(peak, sum);
  gain_stage_measured_lanes<true>(right, from_right, n, g, keep, lanes.peaks, lanes.low, lanes.high, left, fold);
  measure_fold(lanes, peak, sum);
  __builtin_ia32_vzeroupper();
}
#endif

// The still output stage channel by channel, each measured as it is written (stage_measured):
// the left channel, then the right one when there is one.
[[gnu::noinline]] void stage_measured_channels(float* left, float* right, const float* from_left,
                                               const float* from_right, std::uint32_t n, float g, float keep,
                                               bool stereo, float& peak, double& sum, std::size_t& count) noexcept {
  stage_measured(left, from_left, n, g, keep, true, peak, sum);
  count += n;
  if (stereo) {
    stage_measured(right, from_right, n, g, keep, false, peak, sum);
    count += n;
  }
}

// Silence in the channels of `buffer` from `from` on that the host fed nothing into.
void clear_unfed(const plugin::Buffer& buffer, std::uint32_t from = 0) noexcept {
  for (std::uint32_t c = std::max(from, buffer.fed()); c < buffer.channels(); ++c) {
    const std::span<float> channel = buffer.channel(c);
    std::fill(channel.begin(), channel.end(), 0.0f);
  }
}

}  // namespace

namespace detail {

void stage_measured_pair(float* left, float* right, const float* from_left, const float* from_right, std::uint32_t n,
                         float g, float keep, float& peak, double& sum) noexcept {
  stage_measured(left, from_left, n, g, keep, true, peak, sum);
  stage_measured(right, from_right, n, g, keep, false, peak, sum);
}

bool stage_measured_pair_eights(float* left, float* right, const float* from_left, const float* from_right,
                                std::uint32_t n, float g, float keep, float* fold, float& peak, double& sum) noexcept {
#if defined(__x86_64__) || defined(__i386__)
  if (!WIDE_VECTORS || n % 8 != 0) return false;
  stereo_stage_measured_eights(left, right, from_left, from_right, n, g, keep, fold, peak, sum);
  return true;
#else
  (void)left, (void)right, (void)from_left, (void)from_right, (void)n, (void)g, (void)keep, (void)fold, (void)peak,
      (void)sum;
  return false;
#endif
}

}  // namespace detail

inline TovixAiHost::SlotRead TovixAiHost::block_slot(HostSlot s) noexcept {
  if (!audio_overlay_.empty()) [[unlikely]] {
    if (const std::optional<double> v = audio_overlay_.get(s)) return SlotRead{s, true, static_cast<float>(std::clamp(*v, 0.0, 1.0))};
  }
  const plugin::Smoother& smoother = params_->float_param(s).smoothed;
  if (!smoother.is_smoothing()) [[likely]] return SlotRead{s, true, smoother.current()};
  return SlotRead{s, false, 0.0f};
}

inline float TovixAiHost::read(const SlotRead& r) noexcept {
  return r.fixed ? r.value : pfc::overlay_or_smoothed(audio_overlay_.empty() ? nullptr : &audio_overlay_, r.slot, *params_);
}

inline float TovixAiHost::gain(const SlotRead& r, float& last_value, float& last_gain) noexcept {
  const float v = read(r);
  if (v != last_value) [[unlikely]] {
    last_value = v;
    last_gain = gain_for(v);
  }
  return last_gain;
}

inline void TovixAiHost::meter(Measured m) noexcept {
  const float peak = peak_meter_->load(std::memory_order_relaxed) * 0.85f + m.peak * 0.15f;
  const float mean = m.count > 0 ? static_cast<float>(m.sum / static_cast<double>(m.count)) * 0.15f : 0.0f;
  const float dc = dc_meter_->load(std::memory_order_relaxed) * 0.85f + mean;
  peak_meter_->store(peak, std::memory_order_relaxed);
  dc_meter_->store(dc, std::memory_order_relaxed);
}

plugin::ProcessStatus TovixAiHost::process(plugin::Buffer& buffer, plugin::AuxBuffers& aux,
                                           plugin::ProcessContext& context) {
  // The side chain feeds the engine's external input.
  const std::size_t feeds = std::min(aux.inputs.size(), external_.feeds.size());
  for (std::size_t j = 0; j < feeds; ++j) {
    const plugin::Buffer& in = aux.inputs[j];
    if (in.channels() >= 2) external_.feeds[j]->write_block_stereo(in.channel(0), in.channel(1));
    else if (in.channels() == 1) external_.feeds[j]->write_block(in.channel(0));
  }
  // The audio thread flushes denormals from here on: set at every block (a host may have changed
  // it in between) and not given back.
  units::flush_denormals();
  clock_->publish(dss::orchestration::snapshot_from_host_transport(context.transport()));
  if (pending_resets_.load(std::memory_order_relaxed) != 0 && !reset_posted_.exchange(true, std::memory_order_relaxed)) {
    if (!context.execute_main(plugin::Task{static_cast<std::uint32_t>(ShellTask::LogReset), 0, 0}))
      reset_posted_.store(false, std::memory_order_relaxed);
  }

  const std::uint32_t n = buffer.samples();
  if (buffer.channels() == 0) return plugin::ProcessStatus::normal();
  if (n > scratch_.input_left.size()) {
    clear_unfed(buffer);
    return plugin::ProcessStatus::normal();
  }
  // The effect refuses layouts of more than two channels at initialisation; such a block passes.
  const bool effect_build = variant_.kind == ShellKind::Effect;
  if (effect_build && buffer.channels() > 2) {
    clear_unfed(buffer);
    return plugin::ProcessStatus::normal();
  }
  const BlockClock::Start started = block_clock_.start();

  std::uint32_t voices = 0;
  {
    const runtime::LockedEngine engine = engine_->lock_engine();
    const std::uint32_t latency = engine->current().latency_samples();
    if (latency != last_reported_latency_) [[unlikely]] take_latency(context, latency);
    const dss::SnapshotHandle snapshot = targets_.cell.load_snapshot_full();
    // An overlay that did not change since the last block and holds nothing has nothing to do.
    if (overlay_->changed_since(overlay_seen_) || !audio_overlay_.empty()) [[unlikely]] refresh_overlay(context);
    const dss::SlotOverlay* overlay = audio_overlay_.empty() ? nullptr : &audio_overlay_;
    pfc::TovixParams& params = *params_;
    const pfc::AutomationRouteSet& routes = snapshot->routes;
    auto push = [&params, &routes, overlay]() noexcept { pfc::push_automation_routes_per_sample(params, routes, overlay); };
    auto push_frames = [&params, &routes, overlay](std::size_t frames) noexcept {
      pfc::push_automation_routes_for_frames(params, routes, overlay, frames);
    };
    auto nothing = []() noexcept {};
    auto nothing_for = [](std::size_t) noexcept {};
    // A spec without bindings has nothing to route and no control smoothers to step.
    const bool idle = routes.routes().empty() && (routes.bridge() == nullptr || routes.bridge()->slot_count() == 0);
    const runtime::FrameHook hook = idle ? runtime::FrameHook(nothing, nothing_for) : runtime::FrameHook(push, push_frames);
    // The effect build reads no notes: every spec, instrument or not, runs on its main input.
    if (snapshot->synth && !effect_build) {
      process_instrument(buffer, *engine, hook, context);
    } else {
      // An effect spec reads the block as its dry input: silence where the host fed none.
      clear_unfed(buffer);
      process_effect(buffer, *engine, hook, snapshot->mix_slot_bound);
    }
    voices = static_cast<std::uint32_t>(engine->current().active_voices());
  }

  if (telemetry_) {
    telemetry_->telemetry().note_block(n, static_cast<double>(sample_rate_), block_clock_.elapsed_ns(started),
                                       peak_meter_->load(std::memory_order_relaxed),
                                       dc_meter_->load(std::memory_order_relaxed), voices);
  }
  return plugin::ProcessStatus::normal();
}

// The engine's latency changed: the host hears of it, and the dry lines start over.
void TovixAiHost::take_latency(plugin::ProcessContext& context, std::uint32_t latency) noexcept {
  context.set_latency_samples(latency);
  last_reported_latency_ = latency;
  dry_delay_.reset();
  for (runtime::DryDelay& d : channel_dry_delays_) d.reset();
}

void TovixAiHost::refresh_overlay(plugin::ProcessContext& context) noexcept {
  if (overlay_->refresh(incoming_overlay_, overlay_seen_)) {
    // A slot the overlay let go of continues from its host parameter's value, not from where its
    // smoother stood before the overlay took over.
    for (std::size_t i = 0; i < wire::HOST_SLOT_COUNT; ++i) {
      const auto s = static_cast<HostSlot>(i);
      if (audio_overlay_.get(s) && !incoming_overlay_.get(s)) {
        plugin::FloatParam& p = params_->float_param(s);
        p.smoothed.reset(p.value());
      }
    }
    audio_overlay_ = incoming_overlay_;
  }
  if (!audio_overlay_.empty() && !drain_posted_.exchange(true, std::memory_order_relaxed)) {
    if (!context.execute_main(plugin::Task{static_cast<std::uint32_t>(ShellTask::DrainOverlay), 0, 0}))
      drain_posted_.store(false, std::memory_order_relaxed);
  }
}

void TovixAiHost::process_instrument(plugin::Buffer& buffer, runtime::ActiveEngine& engine, const runtime::FrameHook& hook,
                                     plugin::ProcessContext& context) noexcept {
  const std::uint32_t n = buffer.samples();
  if (engine.installs() != installs_seen_) [[unlikely]] replay_held_notes(engine);
  while (const std::optional<plugin::NoteEvent> e = context.next_event()) take_note_event(engine, *e);
  IoScratch& s = scratch_;
  engine.process_stereo_sample_accurate(s.input_left, s.input_right, s.output_left, s.output_right, n, hook);
  const std::span<float> left = buffer.channel(0);
  const bool stereo = buffer.channels() >= 2;
  const std::span<float> right = stereo ? buffer.channel(1) : std::span<float>();
  const SlotRead bypass = block_slot(HostSlot::Bypass);
  const SlotRead output_gain = block_slot(HostSlot::OutputGainDb);
  Measured m;
  bool scoped = false;  // the scope holds the block already
  if (bypass.fixed && output_gain.fixed) [[likely]] {
    // Both slots at rest: the same arithmetic with the block's values, four samples a step, each
    // channel measured as it is written.
    const float b = bypass.value;
    const float g = gain(output_gain, output_value_, output_gain_);
    const float keep = 1.0f - b;
#if defined(__x86_64__) || defined(__i386__)
    // A stereo block of whole eight-frame steps that the scope's ring takes in one run: the right
    // channel's pass writes the scope's frames too.
    if (stereo && WIDE_VECTORS && n % 8 == 0) [[likely]] {
      dss::OutputScope::Window window = scope_->reserve(n);
      if (window) [[likely]] {
        stereo_stage_measured_eights(left.data(), right.data(), s.output_left.data(), s.output_right.data(), n, g, keep,
                                     window.data(), m.peak, m.sum);
        window.commit();
        m.count += 2 * static_cast<std::size_t>(n);
        scoped = true;
      }
    }
#endif
    if (!scoped) [[unlikely]] {
      stage_measured_channels(left.data(), right.data(), s.output_left.data(), s.output_right.data(), n, g, keep, stereo,
                              m.peak, m.sum, m.count);
    }
  } else {
    stage_moving(left, right, n, stereo, bypass, output_gain, m);
  }
  meter(m);
  if (!scoped) [[unlikely]] scope_->push_samples(left, stereo ? std::optional<std::span<const float>>(right) : std::nullopt);
  // Channels past the stereo pair play nothing.
  if (buffer.channels() > 2) [[unlikely]] clear_unfed(buffer, 2);
}

// An engine swapped in since the last block (an apply, undo, preset or restored session) plays
// on the keys still held: they reach it before this block's events, in the order they were
// pressed, while the engine it replaces fades out with its own voices.
void TovixAiHost::replay_held_notes(runtime::ActiveEngine& engine) noexcept {
  installs_seen_ = engine.installs();
  held_notes_.for_each_key([&](std::uint8_t key, float velocity) { engine.current().note_on(key, velocity); });
}

void TovixAiHost::take_note_event(runtime::ActiveEngine& engine, const plugin::NoteEvent& e) noexcept {
  if (e.key > 127) return;
  switch (e.kind) {
    case plugin::NoteEvent::Kind::NoteOn:
      if (e.key < 0) break;  // a note-on names its key
      held_notes_.press(e.channel, static_cast<std::uint8_t>(e.key), e.note_id, static_cast<float>(e.velocity));
      engine.current().note_on(static_cast<std::uint8_t>(e.key), static_cast<float>(e.velocity));
      break;
    case plugin::NoteEvent::Kind::NoteOff:
    case plugin::NoteEvent::Kind::Choke:
      if (e.key >= 0) {
        // A named key is released whatever its channel or id: the engine lets go of the key on
        // every channel, so no channel holds it any more.
        held_notes_.release(-1, e.key, -1, [](std::uint8_t) {});
        engine.current().note_off(static_cast<std::uint8_t>(e.key));
      } else {
        // Any key: every held note on the addressed channel (-1: any) with the addressed id.
        held_notes_.release(e.channel, e.key, e.note_id, [&](std::uint8_t key) { engine.current().note_off(key); });
      }
      break;
    default: break;
  }
}

// The instrument's output stage while bypass or output gain moves: one smoother step a frame.
void TovixAiHost::stage_moving(std::span<float> left, std::span<float> right, std::uint32_t n, bool stereo,
                               const SlotRead& bypass, const SlotRead& output_gain, Measured& m) noexcept {
  const IoScratch& s = scratch_;
  for (std::uint32_t i = 0; i < n; ++i) {
    const float b = read(bypass);
    const float g = gain(output_gain, output_value_, output_gain_);
    left[i] = s.output_left[i] * g * (1.0f - b);
    if (stereo) right[i] = (1.0f - b) * (g * s.output_right[i]);
  }
  measure(m, left);
  if (stereo) measure(m, right);
}

void TovixAiHost::process_effect(plugin::Buffer& buffer, runtime::ActiveEngine& engine, const runtime::FrameHook& hook,
                                 bool mix_slot_bound) noexcept {
  const std::uint32_t n = buffer.samples();
  const std::uint32_t latency = engine.current().latency_samples();
  dry_delay_.set_delay(latency);
  for (runtime::DryDelay& d : channel_dry_delays_) d.set_delay(latency);
  IoScratch& s = scratch_;
  const SlotRead bypass = block_slot(HostSlot::Bypass);
  const SlotRead input_gain = block_slot(HostSlot::InputGainDb);
  const SlotRead output_gain = block_slot(HostSlot::OutputGainDb);
  const SlotRead mix = block_slot(HostSlot::Mix);

  if (buffer.channels() == 2) {
    const std::span<float> left = buffer.channel(0);
    const std::span<float> right = buffer.channel(1);
    // At unity input gain the engine reads the block itself: x × 1 is x.
    std::span<const float> engine_left = s.input_left;
    std::span<const float> engine_right = s.input_right;
    if (input_gain.fixed) {
      const float g = gain(input_gain, input_value_, input_gain_);
      if (g == 1.0f) {
        engine_left = left;
        engine_right = right;
      } else {
        scale(s.input_left.data(), left.data(), n, g);
        scale(s.input_right.data(), right.data(), n, g);
      }
    } else {
      for (std::uint32_t i = 0; i < n; ++i) {
        const float g = gain(input_gain, input_value_, input_gain_);
        s.input_left[i] = left[i] * g;
        s.input_right[i] = right[i] * g;
      }
    }
    engine.process_stereo_sample_accurate(engine_left, engine_right, s.output_left, s.output_right, n, hook);
    float last_bypass = 0.0f;
    if (bypass.fixed && output_gain.fixed && mix.fixed) {
      // The engine's input scratch is free now (spent, or unused at unity gain): it takes the dry pair.
      dry_delay_.process_block(left.data(), right.data(), s.input_left.data(), s.input_right.data(), n);
      const float b = bypass.value;
      const float g = gain(output_gain, output_value_, output_gain_);
      shell_stage(left.data(), s.output_left.data(), s.input_left.data(), n, b, g, mix.value, mix_slot_bound);
      shell_stage(right.data(), s.output_right.data(), s.input_right.data(), n, b, g, mix.value, mix_slot_bound);
      if (n > 0) last_bypass = b;
    } else {
      for (std::uint32_t i = 0; i < n; ++i) {
        const float b = read(bypass);
        const float g = gain(output_gain, output_value_, output_gain_);
        const float m = read(mix);
        const auto [dl, dr] = dry_delay_.process_frame(left[i], right[i]);
        left[i] = shell_frame(s.output_left[i], dl, b, g, m, mix_slot_bound);
        right[i] = shell_frame(s.output_right[i], dr, b, g, m, mix_slot_bound);
        last_bypass = b;
      }
    }
    const float v = read(block_slot(HostSlot::Width));
    widener_.process(left, right, n, (1.0f - last_bypass) * (2.0f * v - 1.0f) + 1.0f);
    Measured m;
    measure(m, left);
    measure(m, right);
    meter(m);
    scope_->push_samples(left, std::optional<std::span<const float>>(right));
    return;
  }

  // One channel, or each channel of three or more on its own.
  const bool single = buffer.channels() == 1;
  for (std::uint32_t c = 0; c < buffer.channels(); ++c) {
    const std::span<float> ch = buffer.channel(c);
    if (input_gain.fixed) {
      scale(s.input_left.data(), ch.data(), n, gain(input_gain, input_value_, input_gain_));
    } else {
      for (std::uint32_t i = 0; i < n; ++i) s.input_left[i] = ch[i] * gain(input_gain, input_value_, input_gain_);
    }
    engine.process_sample_accurate(s.input_left, s.output_left, n, hook);
    if (single && bypass.fixed && output_gain.fixed && mix.fixed) {
      // The dry lines take the channel on both sides; the spent engine input takes the dry.
      dry_delay_.process_block(ch.data(), ch.data(), s.input_left.data(), s.input_right.data(), n);
      shell_stage(ch.data(), s.output_left.data(), s.input_left.data(), n, bypass.value,
                  gain(output_gain, output_value_, output_gain_), mix.value, mix_slot_bound);
    } else {
      for (std::uint32_t i = 0; i < n; ++i) {
        const float b = read(bypass);
        const float g = gain(output_gain, output_value_, output_gain_);
        const float m = read(mix);
        float d = ch[i];
        if (single) d = dry_delay_.process_frame(ch[i], ch[i]).first;
        else if (c < channel_dry_delays_.size()) d = channel_dry_delays_[c].process_frame(ch[i], 0.0f).first;
        ch[i] = shell_frame(s.output_left[i], d, b, g, m, mix_slot_bound);
      }
    }
    Measured m;
    measure(m, ch);
    meter(m);
    scope_->push_samples(ch, std::nullopt);
  }
}

void TovixAiHost::measure(Measured& m, std::span<const float> samples) noexcept {
  // The largest magnitude (a NaN sample never becomes it, so the lanes' order does not matter) and
  // the sum in double precision, in four interleaved partial sums.
  MeasureLanes lanes = measure_start(m.peak, m.sum);
  measure_lanes(lanes, samples.data(), 0, samples.size());
  measure_finish(lanes, samples.data(), samples.size(), m.peak, m.sum);
  m.count += samples.size();
}

}  // namespace tovix::daw_shell
