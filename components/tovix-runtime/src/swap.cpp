#include "tovix/runtime/swap.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "tovix/numeric/invariant.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/runtime/compiler.hpp"
#include "tovix/runtime/reaper.hpp"
#include "tovix/units/simd.hpp"

namespace tovix::runtime {

std::uint32_t fade_length(float sample_rate) noexcept {
  const float frames = numeric::max(std::round(sample_rate * 0.008f), 1.0f);
  return numeric::saturating_cast<std::uint32_t>(frames);
}

float guard_sample(float x) noexcept {
  if (!std::isfinite(x)) return 0.0f;
  const float a = std::fabs(x);
  if (a <= 1.5f) return x;
  return std::copysign(1.5f + 0.5f * std::tanh(2.0f * (a - 1.5f)), x);
}

namespace {

#if defined(__x86_64__) || defined(__i386__)

using KneeF8 = float __attribute__((vector_size(32)));
using KneeI8 = std::int32_t __attribute__((vector_size(32)));

// All bits set in the lanes of the eight samples at p that are at or below the knee in magnitude.
__attribute__((target("avx"), always_inline)) inline KneeI8 at_or_below_knee(const float* p) noexcept {
  KneeF8 v;
  __builtin_memcpy(&v, p, sizeof v);
  return reinterpret_cast<KneeF8>(reinterpret_cast<KneeI8>(v) & 0x7fffffff) <= 1.5f;
}

// True when every sample of x[0, n) is at or below the knee in magnitude (a NaN is not): sixteen
// samples a step in two running masks, then eight, then the rest one by one.
__attribute__((target("avx"))) bool within_knee_wide(const float* x, std::size_t n) noexcept {
  KneeI8 inside = KneeI8{} - 1;
  KneeI8 also = KneeI8{} - 1;
  std::size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    inside &= at_or_below_knee(x + k);
    also &= at_or_below_knee(x + k + 8);
  }
  // (A block of whole steps of sixteen, the usual one, leaves nothing for the two below.)
  if (k + 8 <= n) [[unlikely]] {
    inside &= at_or_below_knee(x + k);
    k += 8;
  }
  bool ok = __builtin_ia32_movmskps256(reinterpret_cast<KneeF8>(inside & also)) == 0xff;
  __builtin_ia32_vzeroupper();
  if (k < n) [[unlikely]] {
    for (; k < n; ++k) ok &= std::fabs(x[k]) <= 1.5f;
  }
  return ok;
}

// The same for two blocks of n samples each, in one pass over both.
__attribute__((target("avx"))) bool within_knee_wide(const float* x, const float* y, std::size_t n) noexcept {
  KneeI8 inside = KneeI8{} - 1;
  KneeI8 also = KneeI8{} - 1;
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    inside &= at_or_below_knee(x + k);
    also &= at_or_below_knee(y + k);
  }
  bool ok = __builtin_ia32_movmskps256(reinterpret_cast<KneeF8>(inside & also)) == 0xff;
  __builtin_ia32_vzeroupper();
  for (; k < n; ++k) ok &= std::fabs(x[k]) <= 1.5f && std::fabs(y[k]) <= 1.5f;
  return ok;
}

// Read once at load time.
const bool WIDE_VECTORS = units::simd::has_avx();

#endif

// Whether both blocks lie within the knee (see within_knee).
bool both_within_knee(std::span<const float> left, std::span<const float> right) noexcept {
#if defined(__x86_64__) || defined(__i386__)
  if (WIDE_VECTORS && left.size() == right.size()) return within_knee_wide(left.data(), right.data(), left.size());
#endif
  return within_knee(left) && within_knee(right);
}

}  // namespace

bool within_knee(std::span<const float> samples) noexcept {
  // One branch-free pass, eight samples a step (four without AVX).
  namespace simd = units::simd;
  const float* x = samples.data();
  const std::size_t n = samples.size();
#if defined(__x86_64__) || defined(__i386__)
  if (WIDE_VECTORS) return within_knee_wide(x, n);
#endif
  std::size_t i = 0;
  unsigned beyond = 0;
  const simd::F4 knee = simd::splat(1.5f);
  const simd::I4 magnitude = simd::I4{} + 0x7fffffff;
  simd::I4 inside = simd::I4{} - 1;
  for (; i + simd::LANES <= n; i += simd::LANES)
    inside &= reinterpret_cast<simd::F4>(reinterpret_cast<simd::I4>(simd::load(x + i)) & magnitude) <= knee;
  beyond |= simd::any(~inside) ? 1u : 0u;
  for (; i < n; ++i) beyond |= static_cast<unsigned>(!(std::fabs(x[i]) <= 1.5f));
  return beyond == 0;
}

bool guard_block(std::span<float> samples) noexcept {
  // Almost every block lies within the knee, and only a block with some sample beyond it is
  // rewritten.
  if (within_knee(samples)) return false;
  bool non_finite = false;
  for (float& v : samples) {
    non_finite |= !std::isfinite(v);
    v = guard_sample(v);
  }
  return non_finite;
}

namespace {

bool has_non_finite(std::span<const float> samples) noexcept {
  bool seen = false;
  for (const float x : samples) seen |= !std::isfinite(x);
  return seen;
}

// Mixes the fading engine's frames into the current engine's, old weight remaining / fade_len
// (f32), and returns the frames left. Frames after the fade's end keep the new engine alone.
std::uint32_t crossfade(std::span<float> out, std::span<const float> old, std::uint32_t remaining,
                        float inv_len) noexcept {
  const std::size_t n = std::min<std::size_t>(out.size(), remaining);
  for (std::size_t i = 0; i < n; ++i) {
    const float w = static_cast<float>(remaining) * inv_len;
    out[i] = w * old[i] + (1.0f - w) * out[i];
    --remaining;
  }
  return remaining;
}

}  // namespace

ActiveEngine::ActiveEngine(EngineBox engine, std::size_t max_block, float sample_rate)
    : scratch_left_(std::max<std::size_t>(max_block, 1), 0.0f),
      scratch_right_(std::max<std::size_t>(max_block, 1), 0.0f),
      current_(std::move(engine)),
      fade_len_(fade_length(sample_rate)),
      inv_fade_len_(1.0f / static_cast<float>(fade_len_)) {
  if (!current_) numeric::broken_invariant("the live engine holder needs an engine");
}

EngineBox ActiveEngine::install(EngineBox engine) noexcept {
  if (!engine) numeric::broken_invariant("the live engine holder needs an engine");
  EngineBox dropped;
  if (fading_) dropped = std::move(fading_->engine);
  fading_.emplace(FadeOut{std::move(current_), fade_len_});
  current_ = std::move(engine);
  ++installs_;
  return dropped;
}

void ActiveEngine::finish_block(bool current_fault, bool old_fault) noexcept {
  if (fading_) {
    if (fading_->remaining == 0) {
      EngineBox done = std::move(fading_->engine);
      fading_.reset();
      retire(std::move(done));
    } else if (old_fault) {
      fading_->engine->reset();
    }
  }
  if (current_fault) current_->reset();
}

void ActiveEngine::process_sample_accurate(std::span<const float> input, std::span<float> output,
                                           std::size_t n, FrameHook hook) noexcept {
  if (!fading_) {
    current_->process_sample_accurate(input, output, n, hook);
    // An engine that found its block within the knee leaves nothing for the guard; without a fade
    // and a fault, the block's end has nothing to do either.
    if (current_->take_within_knee()) return;
    finish_block(guard_block(output.first(n)), false);
    return;
  }
  FadeOut& fade = *fading_;
  bool current_fault = false;
  bool old_fault = false;
  if (n == 0) {
    current_->process_sample_accurate(input, output, 0, hook);
    fade.engine->process_sample_accurate(input, scratch_left_, 0, FrameHook::none());
  }
  const std::size_t chunk = scratch_left_.size();
  for (std::size_t done = 0; done < n;) {
    const std::size_t c = std::min(chunk, n - done);
    const auto in = input.subspan(done, c);
    const auto out = output.subspan(done, c);
    current_->process_sample_accurate(in, out, c, hook);
    current_fault |= has_non_finite(out);
    if (fade.remaining > 0) {
      const auto old = std::span<float>(scratch_left_).first(c);
      fade.engine->process_sample_accurate(in, old, c, FrameHook::none());
      old_fault |= has_non_finite(old);
      fade.remaining = crossfade(out, old, fade.remaining, inv_fade_len_);
    }
    done += c;
  }
  guard_block(output.first(n));
  finish_block(current_fault, old_fault);
}

void ActiveEngine::process_stereo_sample_accurate(std::span<const float> left_in,
                                                  std::span<const float> right_in,
                                                  std::span<float> left_out,
                                                  std::span<float> right_out, std::size_t n,
                                                  FrameHook hook) noexcept {
  if (!fading_) {
    current_->process_stereo_sample_accurate(left_in, right_in, left_out, right_out, n, hook);
    // Almost every block lies within the knee on both sides: the engine's own finding, or one
    // look at the pair, passes it over (without a fade or a fault the block's end has nothing to
    // do).
    if (current_->take_within_knee() || both_within_knee(left_out.first(n), right_out.first(n))) return;
    const bool left_fault = guard_block(left_out.first(n));
    const bool right_fault = guard_block(right_out.first(n));
    finish_block(left_fault || right_fault, false);
    return;
  }
  FadeOut& fade = *fading_;
  bool current_fault = false;
  bool old_fault = false;
  if (n == 0) {
    current_->process_stereo_sample_accurate(left_in, right_in, left_out, right_out, 0, hook);
    fade.engine->process_stereo_sample_accurate(left_in, right_in, scratch_left_, scratch_right_,
                                                0, FrameHook::none());
  }
  const std::size_t chunk = scratch_left_.size();
  for (std::size_t done = 0; done < n;) {
    const std::size_t c = std::min(chunk, n - done);
    const auto li = left_in.subspan(done, c);
    const auto ri = right_in.subspan(done, c);
    const auto lo = left_out.subspan(done, c);
    const auto ro = right_out.subspan(done, c);
    current_->process_stereo_sample_accurate(li, ri, lo, ro, c, hook);
    current_fault |= has_non_finite(lo) || has_non_finite(ro);
    if (fade.remaining > 0) {
      const auto old_l = std::span<float>(scratch_left_).first(c);
      const auto old_r = std::span<float>(scratch_right_).first(c);
      fade.engine->process_stereo_sample_accurate(li, ri, old_l, old_r, c, FrameHook::none());
      old_fault |= has_non_finite(old_l) || has_non_finite(old_r);
      // Both channels follow one sequence of weights; the count is stored once.
      crossfade(ro, old_r, fade.remaining, inv_fade_len_);
      fade.remaining = crossfade(lo, old_l, fade.remaining, inv_fade_len_);
    }
    done += c;
  }
  guard_block(left_out.first(n));
  guard_block(right_out.first(n));
  finish_block(current_fault, old_fault);
}

// ---- GraphSwapHandle ----------------------------------------------------------------------------

GraphSwapHandle::GraphSwapHandle(EngineBox engine, std::shared_ptr<ControlBridge> bridge,
                                 CompileOptions options, std::shared_ptr<TransportClock> clock)
    : clock_(std::move(clock)),
      engine_(std::move(engine), options.max_block, options.sample_rate),
      bridge_(std::move(bridge)),
      options_(std::move(options)) {}

std::shared_ptr<GraphSwapHandle> GraphSwapHandle::from_engine(EngineBox engine,
                                                              std::shared_ptr<ControlBridge> bridge,
                                                              CompileOptions options,
                                                              std::shared_ptr<TransportClock> clock) {
  return std::shared_ptr<GraphSwapHandle>(
      new GraphSwapHandle(std::move(engine), std::move(bridge), std::move(options), std::move(clock)));
}

std::expected<std::shared_ptr<GraphSwapHandle>, CompileError>
GraphSwapHandle::from_spec_with_options_and_clock(const spec::TovixSpec& spec,
                                                  CompileOptions options,
                                                  std::shared_ptr<TransportClock> clock) {
  auto staged = build_effect_engine_staged(spec, options, clock);
  if (!staged) return std::unexpected(std::move(staged.error()));
  auto holder = from_engine(std::move(staged->built.engine), std::move(staged->built.bridge),
                            std::move(options), std::move(clock));
  staged->buses.publish();
  return holder;
}

std::expected<void, CompileError> GraphSwapHandle::replace_with_spec(const spec::TovixSpec& spec) {
  const CompileOptions options = compile_options();
  auto staged = build_effect_engine_staged(spec, options, clock_);
  if (!staged) return std::unexpected(std::move(staged.error()));
  replace_engine(std::move(staged->built.engine), std::move(staged->built.bridge));
  staged->buses.publish();
  return {};
}

void GraphSwapHandle::replace_engine(EngineBox engine, std::shared_ptr<ControlBridge> bridge) {
  // The reaper is started here, on a control thread, so the retirement at the end of the fade
  // never creates the thread on the audio thread.
  (void)Reaper::process_wide();
  EngineBox dropped;
  {
    std::lock_guard lock(engine_mutex_);
    dropped = engine_.install(std::move(engine));
  }
  {
    std::lock_guard lock(bridge_mutex_);
    bridge_.swap(bridge);
  }
  // `bridge` (the old handle) and `dropped` are released here, outside both mutexes.
}

CompileOptions GraphSwapHandle::compile_options() const {
  std::lock_guard lock(options_mutex_);
  return options_;
}

void GraphSwapHandle::set_compile_options(CompileOptions options) {
  std::lock_guard lock(options_mutex_);
  options_ = std::move(options);
}

std::shared_ptr<ControlBridge> GraphSwapHandle::control_bridge() const {
  std::lock_guard lock(bridge_mutex_);
  return bridge_;
}

std::uint32_t GraphSwapHandle::latency_samples() const {
  std::lock_guard lock(engine_mutex_);
  return engine_.current().latency_samples();
}

std::size_t GraphSwapHandle::active_voices() const {
  std::lock_guard lock(engine_mutex_);
  return engine_.current().active_voices();
}

void GraphSwapHandle::note_on(std::uint8_t note, float velocity) {
  std::lock_guard lock(engine_mutex_);
  engine_.current().note_on(note, velocity);
}

void GraphSwapHandle::note_off(std::uint8_t note) {
  std::lock_guard lock(engine_mutex_);
  engine_.current().note_off(note);
}

void GraphSwapHandle::process_sample_accurate(std::span<const float> input,
                                              std::span<float> output, std::size_t n,
                                              FrameHook hook) {
  lock_engine()->process_sample_accurate(input, output, n, hook);
}

void GraphSwapHandle::process_stereo_sample_accurate(std::span<const float> left_in,
                                                     std::span<const float> right_in,
                                                     std::span<float> left_out,
                                                     std::span<float> right_out, std::size_t n,
                                                     FrameHook hook) {
  lock_engine()->process_stereo_sample_accurate(left_in, right_in, left_out, right_out, n, hook);
}

}  // namespace tovix::runtime
