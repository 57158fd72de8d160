#include "tovix/runtime_synth/voice_bank.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "tovix/numeric/invariant.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/runtime/swap.hpp"
#include "tovix/units/denormal.hpp"
#include "tovix/units/simd.hpp"

#include "rare_path.hpp"

// The eight-lane helpers below take and give 256-bit vectors only between always-inlined functions
// built into the same AVX function, so the ABI note about passing such vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tovix::runtime_synth {

namespace {

constexpr std::uint64_t elapsed(std::uint64_t now, std::uint64_t stamp) noexcept {
  return now > stamp ? now - stamp : 0;
}

// trunc(seconds x rate) samples, for the release ages compared against.
std::uint64_t samples_for(float seconds, float rate) noexcept {
  return numeric::saturating_cast<std::uint64_t>(std::trunc(seconds * rate));
}

using units::simd::F4;
using units::simd::LANES;
using units::simd::load;
using units::simd::splat;
using units::simd::store;

// Whole four-lane groups of n; the rest runs scalar.
constexpr std::size_t whole(std::size_t n) noexcept { return n & ~(LANES - 1); }

F4 abs4(F4 v) noexcept {
  using units::simd::U4;
  return reinterpret_cast<F4>(reinterpret_cast<U4>(v) & U4{0x7fffffffu, 0x7fffffffu, 0x7fffffffu, 0x7fffffffu});
}

// x - x is 0 for every finite x and NaN for an infinity or NaN.
bool all_finite(const float* x, std::size_t n) noexcept {
  F4 acc = splat(0.0f);
  F4 acc2 = splat(0.0f);
  const std::size_t w = whole(n);
  std::size_t i = 0;
  for (; i + 2 * LANES <= w; i += 2 * LANES) {
    const F4 v = load(x + i);
    const F4 u = load(x + i + LANES);
    acc += v - v;
    acc2 += u - u;
  }
  acc += acc2;
  for (; i < w; i += LANES) {
    const F4 v = load(x + i);
    acc += v - v;
  }
  float rest = 0.0f;
  for (std::size_t i = w; i < n; ++i) rest += x[i] - x[i];
  return !units::simd::any(acc != splat(0.0f)) && rest == 0.0f;
}

// dst[i] += src[i] * k  (k == 1 adds src exactly).
void add_scaled(float* dst, const float* src, float k, std::size_t n) noexcept {
  const std::size_t w = whole(n);
  const F4 k4 = splat(k);
  for (std::size_t i = 0; i < w; i += LANES) store(dst + i, load(dst + i) + load(src + i) * k4);
  for (std::size_t i = w; i < n; ++i) dst[i] += src[i] * k;
}

void add(float* dst, const float* src, std::size_t n) noexcept {
  const std::size_t w = whole(n);
  for (std::size_t i = 0; i < w; i += LANES) store(dst + i, load(dst + i) + load(src + i));
  for (std::size_t i = w; i < n; ++i) dst[i] += src[i];
}

// dst[i] += (a[i] + b[i]) * 0.5
void add_mean(float* dst, const float* a, const float* b, std::size_t n) noexcept {
  const std::size_t w = whole(n);
  const F4 half = splat(0.5f);
  for (std::size_t i = 0; i < w; i += LANES) store(dst + i, load(dst + i) + (load(a + i) + load(b + i)) * half);
  for (std::size_t i = w; i < n; ++i) dst[i] += (a[i] + b[i]) * 0.5f;
}

// dst[i] = (a[i] + b[i]) * 0.5
void mean_into(float* dst, const float* a, const float* b, std::size_t n) noexcept {
  const std::size_t w = whole(n);
  const F4 half = splat(0.5f);
  for (std::size_t i = 0; i < w; i += LANES) store(dst + i, (load(a + i) + load(b + i)) * half);
  for (std::size_t i = w; i < n; ++i) dst[i] = (a[i] + b[i]) * 0.5f;
}

// dst[i] = src[i] * k
void scale_into(float* dst, const float* src, float k, std::size_t n) noexcept {
  const std::size_t w = whole(n);
  const F4 k4 = splat(k);
  for (std::size_t i = 0; i < w; i += LANES) store(dst + i, load(src + i) * k4);
  for (std::size_t i = w; i < n; ++i) dst[i] = src[i] * k;
}

void scale_in_place(float* x, float k, std::size_t n) noexcept { scale_into(x, x, k, n); }

// The largest of four lanes that hold no NaN.
[[gnu::always_inline]] inline float lane_max(F4 p) noexcept {
  const F4 q = __builtin_shuffle(p, units::simd::I4{2, 3, 0, 1});
  p = units::simd::select(q > p, q, p);
  const F4 r = __builtin_shuffle(p, units::simd::I4{1, 0, 3, 2});
  p = units::simd::select(r > p, r, p);
  return p[0];
}

// dst[i] += src[i] * g, returning the largest of `peak` and every |src[i] * g|; a NaN never wins.
float add_gained(float* dst, const float* src, float g, std::size_t n, float peak) noexcept {
  const std::size_t w = whole(n);
  const F4 g4 = splat(g);
  F4 p = splat(peak);
  for (std::size_t i = 0; i < w; i += LANES) {
    const F4 x = load(src + i) * g4;
    store(dst + i, load(dst + i) + x);
    const F4 a = abs4(x);
    p = units::simd::select(a > p, a, p);
  }
  for (std::size_t i = w; i < n; ++i) {
    const float x = src[i] * g;
    dst[i] += x;
    const float a = std::fabs(x);
    peak = a > peak ? a : peak;
  }
  // The lanes hold no NaN (a NaN never wins a lane), so their largest is the same in any order.
  const float m = lane_max(p);
  return m > peak ? m : peak;
}

// The steady-gain mix of one voice chunk whose samples have not been checked yet, in one pass over
// them: every x = src[i] * g is kept, checked for finiteness (x - x is 0 only for finite x) and
// folded into the peak; only when every sample of both channels is finite do they reach the mix
// (dst += x) and the peak. Returns false, leaving mix and peak alone, on a non-finite sample.
// `right` and `mix_r` are used only for a stereo signal. n is at most CAP.
// UNIT: g is 1 (the usual steady gain), and x is src[i] as it stands.
template <std::size_t CAP, bool STEREO, bool UNIT>
[[gnu::always_inline]] inline bool add_gained_checked(float* mix_l, float* mix_r, const float* left,
                                                      const float* right, float g, std::size_t n,
                                                      float& peak) noexcept {
  constexpr std::size_t GROUPS = CAP / LANES;
  const std::size_t w = whole(n);
  const std::size_t groups = std::min(w / LANES, GROUPS);
  const F4 g4 = splat(g);
  F4 xl[GROUPS]{};
  F4 xr[STEREO ? GROUPS : 1]{};
  F4 bad = splat(0.0f);
  F4 p = splat(0.0f);
  // Finite samples only reach the peak, so a plain maximum is exact here.
  const auto scan = [&](const float* src, F4* xs) __attribute__((always_inline)) {
#pragma GCC unroll 8
    for (std::size_t k = 0; k < groups; ++k) {
      const F4 x = UNIT ? load(src + k * LANES) : load(src + k * LANES) * g4;
      xs[k] = x;
      bad += x - x;
      const F4 a = abs4(x);
      p = units::simd::select(a > p, a, p);
    }
  };
  scan(left, xl);
  if constexpr (STEREO) scan(right, xr);
  float rest = 0.0f;
  float tail_peak = 0.0f;
  for (std::size_t i = w; i < n; ++i) {
    const float x = left[i] * g;
    rest += x - x;
    const float a = std::fabs(x);
    tail_peak = a > tail_peak ? a : tail_peak;
    if constexpr (STEREO) {
      const float y = right[i] * g;
      rest += y - y;
      const float b = std::fabs(y);
      tail_peak = b > tail_peak ? b : tail_peak;
    }
  }
  if (units::simd::any(bad != splat(0.0f)) || rest != 0.0f) return false;
#pragma GCC unroll 8
  for (std::size_t k = 0; k < groups; ++k) store(mix_l + k * LANES, load(mix_l + k * LANES) + xl[k]);
  for (std::size_t i = w; i < n; ++i) mix_l[i] += left[i] * g;
  if constexpr (STEREO) {
#pragma GCC unroll 8
    for (std::size_t k = 0; k < groups; ++k) store(mix_r + k * LANES, load(mix_r + k * LANES) + xr[k]);
    for (std::size_t i = w; i < n; ++i) mix_r[i] += right[i] * g;
  }
  const float m = lane_max(p);
  const float whole_max = m > tail_peak ? m : tail_peak;
  peak = whole_max > peak ? whole_max : peak;
  return true;
}

// The usual chunk, mono, whole and at unit gain. On x86 built twice and picked at load time: with
// eight-sample (AVX) vectors where the machine has them. Both give the same values.
bool add_chunk_checked_narrow(float* mix, const float* src, float& peak) noexcept {
  constexpr std::size_t N = VoiceBank::CHUNK;
  return add_gained_checked<N, false, true>(mix, nullptr, src, nullptr, 1.0f, N, peak);
}

#if defined(__x86_64__) || defined(__i386__)

// Eight samples per step: the same sums and maxima as four per step, lane by lane.
__attribute__((target("avx"))) bool add_chunk_checked_wide(float* mix, const float* src,
                                                           float& peak) noexcept {
  using F8 = float __attribute__((vector_size(32)));
  using U8 = std::uint32_t __attribute__((vector_size(32)));
  constexpr std::size_t STEP = 8;
  constexpr std::size_t GROUPS = VoiceBank::CHUNK / STEP;
  F8 x[GROUPS];
  F8 bad{};
  F8 p{};
  const U8 magnitude = U8{} + 0x7fffffffu;
#pragma GCC unroll 8
  for (std::size_t k = 0; k < GROUPS; ++k) {
    __builtin_memcpy(&x[k], src + k * STEP, sizeof x[k]);
    bad += x[k] - x[k];
    const F8 a = reinterpret_cast<F8>(reinterpret_cast<U8>(x[k]) & magnitude);
    p = a > p ? a : p;
  }
  const bool ok = !__builtin_ia32_movmskps256(reinterpret_cast<F8>(bad != F8{}));
  if (ok) {
#pragma GCC unroll 8
    for (std::size_t k = 0; k < GROUPS; ++k) {
      F8 sum;
      __builtin_memcpy(&sum, mix + k * STEP, sizeof sum);
      sum += x[k];
      __builtin_memcpy(mix + k * STEP, &sum, sizeof sum);
    }
    const F4 lo = {p[0], p[1], p[2], p[3]};
    const F4 hi = {p[4], p[5], p[6], p[7]};
    const float m = lane_max(units::simd::select(hi > lo, hi, lo));
    peak = m > peak ? m : peak;
  }
  __builtin_ia32_vzeroupper();
  return ok;
}

// Read once at load time.
const bool WIDE_VECTORS = units::simd::has_avx();

bool add_chunk_checked(float* mix, const float* src, float& peak) noexcept {
  return WIDE_VECTORS ? add_chunk_checked_wide(mix, src, peak) : add_chunk_checked_narrow(mix, src, peak);
}

#else

bool add_chunk_checked(float* mix, const float* src, float& peak) noexcept {
  return add_chunk_checked_narrow(mix, src, peak);
}

#endif

// Below this magnitude the soft limiter passes its input unchanged.
constexpr float SOFT_KNEE = 1.5f;

// The limiter above the knee over n rendered samples, in place: the knee test four at a time,
// which leaves almost every sample as it is. (A NaN is not at or below the knee: it takes the
// limiter, as it would alone.)
[[gnu::noinline]] void limit_steps(float* out, std::size_t n) noexcept {
  const F4 knee = splat(SOFT_KNEE);
  const std::size_t w = whole(n);
  for (std::size_t k = 0; k < w; k += LANES) {
    if (!units::simd::any(~(abs4(load(out + k)) <= knee))) continue;
    for (std::size_t j = k; j < k + LANES; ++j) out[j] = std::fabs(out[j]) <= SOFT_KNEE ? out[j] : soft_limit(out[j]);
  }
  for (std::size_t k = w; k < n; ++k) out[k] = std::fabs(out[k]) <= SOFT_KNEE ? out[k] : soft_limit(out[k]);
}

// True when the block lay within the knee, and so is left as it was.
bool limit_block(float* out, std::size_t n) noexcept {
  // Most blocks lie within the knee: one look passes them over.
  if (runtime::within_knee({out, n})) [[likely]] return true;
  detail::rarely([=] { limit_steps(out, n); });
  return false;
}

}  // namespace

float note_frequency(std::uint8_t note) noexcept {
  return 440.0f * std::exp2((static_cast<float>(note) - 69.0f) / 12.0f);
}

NoteCells NoteCells::make() { return std::move(LegCells::make_many(1)[0].note); }

std::vector<LegCells> LegCells::make_many(std::size_t count) {
  struct Leg {
    units::Cell note_hz{440.0f};
    units::Cell gate{0.0f};
    units::Cell velocity{1.0f};
    units::Cell beats;
    units::Cell playing;
    units::Cell bpm;
  };
  std::vector<LegCells> cells;
  if (count == 0) return cells;
  const runtime::TransportCells fresh = runtime::TransportCells::fresh();
  const std::shared_ptr<Leg[]> block(new Leg[count]);
  cells.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Leg& leg = block[i];
    leg.beats.set(fresh.beats->get());
    leg.playing.set(fresh.playing->get());
    leg.bpm.set(fresh.bpm->get());
    const auto at = [&](units::Cell& cell) { return units::SharedCell(block, &cell); };
    cells.push_back({NoteCells{at(leg.note_hz), at(leg.gate), at(leg.velocity)},
                     runtime::TransportCells{at(leg.beats), at(leg.playing), at(leg.bpm)}});
  }
  return cells;
}

UnisonLeg UnisonLeg::over(units::UnitBox unit, NoteCells cells, runtime::TransportCells transport,
                          std::vector<runtime::BoundSlot> bound) {
  UnisonLeg leg;
  leg.bound = std::move(bound);
  leg.unit = std::move(unit);
  leg.note_hz = std::move(cells.note_hz);
  leg.gate = std::move(cells.gate);
  leg.velocity = std::move(cells.velocity);
  leg.transport = std::move(transport);
  return leg;
}

Voice Voice::single(UnisonLeg leg) {
  std::vector<UnisonLeg> legs;
  legs.push_back(std::move(leg));
  return Voice(std::move(legs));
}

// ---------------------------------------------------------------------------------------------
// Voice
// ---------------------------------------------------------------------------------------------

void Voice::start_note(std::uint8_t n, std::uint64_t stamp, bool retrigger, float vel) noexcept {
  active = true;
  note = n;
  current_hz = target_hz = note_frequency(n);
  write_velocity(vel);
  if (retrigger) reset_units();
  clear_note_state();
  start_stamp = stamp;
  gate = true;
  retrigger_pulse = true;
}

void Voice::clear_note_state() noexcept {
  release_stamp.reset();
  quiet_count = 0;
  fade_gain = 1.0f;
  declick_gain = 1.0f;
  gate = false;
  retrigger_pulse = false;
  fading = false;
  declicking = false;
  queued = false;
  queued_note = 0;
  queued_velocity = 0.0f;
  queued_released = false;
}

void Voice::free() noexcept {
  active = false;
  clear_note_state();
  peak = 0.0f;
}

void Voice::reset_and_free() noexcept {
  reset_units();
  free();
}

void Voice::reset_units() noexcept {
  for (auto& leg : legs) leg.unit->reset();
}

void Voice::write_velocity(float vel) const noexcept {
  for (const auto& leg : legs) leg.velocity->set(vel);
}

// ---------------------------------------------------------------------------------------------
// VoiceBank
// ---------------------------------------------------------------------------------------------

void VoiceBank::reset() noexcept {
  roster_held_ = false;
  transport_held_ = false;
  for (auto& v : voices_) v.reset_and_free();
  held_.clear();
  if (fx_) fx_->unit().reset();
  dc_x_[0] = dc_x_[1] = 0.0f;
  dc_y_[0] = dc_y_[1] = 0.0f;
  active_count_ = 0;
}

VoiceBank::VoiceBank(std::vector<Voice> voices, std::optional<FxSection> fx, BankSettings settings,
                     std::shared_ptr<runtime::ControlBridge> bridge,
                     std::shared_ptr<runtime::TransportClock> transport)
    : voices_(std::move(voices)),
      fx_(std::move(fx)),
      bridge_(std::move(bridge)),
      transport_(std::move(transport)),
      settings_(settings) {
  const float rate = settings_.sample_rate;
  rated_.fade_after = samples_for(10.0f, rate);
  rated_.glide =
      settings_.glide_s > 0.0 ? static_cast<float>(1.0 - std::exp(-1.0 / (settings_.glide_s * rate))) : 1.0f;
  rated_.hold = numeric::saturating_cast<std::uint32_t>(std::trunc(0.005f * rate));
  rated_.fade_step = 1.0f / std::max(0.05f * rate, 1.0f);
  rated_.declick_step = 1.0f / std::max(0.004f * rate, 1.0f);
  if (voices_.empty()) numeric::broken_invariant("voice bank without voices");
  if (!bridge_ || !transport_) numeric::broken_invariant("voice bank without bridge or clock");
  std::size_t widest = 2;
  for (const auto& v : voices_) {
    if (v.legs.empty()) numeric::broken_invariant("voice without a leg");
    for (const auto& leg : v.legs) widest = std::max(widest, leg.unit->outputs());
  }
  held_.reserve(256);
  leg_out_.resize(widest);
  voice_out_.assign(voices_.size() * 2 * CHUNK, 0.0f);
  lane_panned_.assign(CHUNK * units::MAX_LANES, 0.0f);
  lane_ran_.assign(voices_.size(), 0);
  lane_able_.assign(voices_.size(), 0);
  lane_members_.assign(voices_.size(), 0);
  lane_at_.assign(voices_.size(), nullptr);
  lane_units_.assign(voices_.size(), nullptr);
  lane_pans_.assign(voices_.size(), 0.0f);
  prepare_lanes();
}

// Poly allocation, first match wins: a free voice; a voice released over 2 s ago; the released
// voice with the oldest release; the oldest note (voice 0 in a one-voice bank).
std::size_t VoiceBank::pick_poly_voice() const noexcept {
  const std::size_t count = voices_.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (!voices_[i].active) return i;
  }
  const std::uint64_t long_ago = samples_for(2.0f, settings_.sample_rate);
  for (std::size_t i = 0; i < count; ++i) {
    const Voice& v = voices_[i];
    if (!v.gate && v.release_stamp && elapsed(counter_, *v.release_stamp) > long_ago) return i;
  }
  std::optional<std::size_t> released;
  std::uint64_t oldest_release = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Voice& v = voices_[i];
    if (v.gate) continue;
    const std::uint64_t stamp = v.release_stamp.value_or(0);
    if (!released || stamp < oldest_release) {
      released = i;
      oldest_release = stamp;
    }
  }
  if (released) return *released;
  if (count == 1) return 0;
  std::size_t oldest = 0;
  for (std::size_t i = 1; i < count; ++i) {
    if (voices_[i].start_stamp < voices_[oldest].start_stamp) oldest = i;
  }
  return oldest;
}

void VoiceBank::remove_held(std::uint8_t n) noexcept {
  held_.erase(std::remove(held_.begin(), held_.end(), n), held_.end());
}

// Voice 0 takes `n` as its sounding note and target pitch; glide moves it there.
void VoiceBank::mono_apply_held(std::uint8_t n) noexcept {
  Voice& v = voices_[0];
  v.active = true;
  v.note = n;
  v.target_hz = note_frequency(n);
}

void VoiceBank::note_on(std::uint8_t n, float velocity) noexcept {
  roster_held_ = false;
  transport_held_ = false;
  if (settings_.mono) {
    remove_held(n);
    held_.push_back(n);  // never reallocates: at most 256 distinct notes, reserved
    Voice& v = voices_[0];
    const bool was_gated = v.gate;
    mono_apply_held(n);
    if (!(v.current_hz > 0.0f)) v.current_hz = v.target_hz;
    v.write_velocity(velocity);
    v.start_stamp = counter_;
    if (settings_.legato && was_gated) return;
    if (settings_.retrigger) v.reset_units();
    v.gate = true;
    v.retrigger_pulse = true;
    v.release_stamp.reset();
    return;
  }
  Voice& v = voices_[pick_poly_voice()];
  if (v.active && v.peak >= SILENCE) {
    // Audible: fade the old note out first; the new one starts when the declick ends.
    v.queued = true;
    v.queued_note = n;
    v.queued_velocity = velocity;
    v.queued_released = false;
    v.declicking = true;
    v.declick_gain = std::min(v.declick_gain, 1.0f);
    return;
  }
  v.start_note(n, counter_, settings_.retrigger, velocity);
}

void VoiceBank::note_off(std::uint8_t n) noexcept {
  roster_held_ = false;
  transport_held_ = false;
  if (settings_.mono) {
    remove_held(n);
    Voice& v = voices_[0];
    if (held_.empty()) {
      v.gate = false;
      v.release_stamp = counter_;
      return;
    }
    mono_apply_held(held_.back());
    if (settings_.legato) return;
    if (settings_.retrigger) v.reset_units();
    v.gate = true;
    v.retrigger_pulse = true;
    v.release_stamp.reset();
    return;
  }
  for (auto& v : voices_) {
    if (v.active && v.gate && v.note == n) {
      v.gate = false;
      v.release_stamp = counter_;
    }
    if (v.queued && v.queued_note == n) v.queued_released = true;
  }
}

void VoiceBank::all_notes_off() noexcept {
  roster_held_ = false;
  held_.clear();
  for (auto& v : voices_) {
    if (v.gate) {
      v.gate = false;
      v.release_stamp = counter_;
    }
    if (v.queued) v.queued_released = true;
  }
}

[[gnu::always_inline]] inline bool VoiceBank::run_voice(Voice& v, std::size_t len, float gate_value,
                                                         bool stereo_bank, bool stereo_out,
                                                         VoiceSignal& signal) noexcept {
  static constexpr const float* NO_INPUT[1] = {nullptr};
  float* vl = voice_l_.data();
  float* vr = voice_r_.data();
  // One leg (the usual voice): its outputs are the voice's signal as they stand, with no
  // accumulation pass; the voice buffers only hold what has to be computed (pans, a mean).
  const bool single = v.legs.size() == 1;
  if (!single) {
    units::simd::fill(vl, len, 0.0f);
    if (stereo_out) units::simd::fill(vr, len, 0.0f);
  }
  if (single) {
    write_cells(v, gate_value);
    units::Unit& unit = *v.legs[0].unit;
    unit.process(len, NO_INPUT, leg_out_.outputs());
    const bool two = unit.outputs() >= 2;
    return leg_signal(v.legs[0], two, leg_out_.channel(0), leg_out_.channel(two ? 1 : 0), len, stereo_bank,
                      stereo_out, signal);
  }
  for (auto& leg : v.legs) {
    leg.note_hz->set(v.current_hz * leg.ratio);
    leg.gate->set(gate_value);
    if (!leg.bound.empty()) write_slot_cells(leg, bridge_->values_written());
    units::Unit& unit = *leg.unit;
    unit.process(len, NO_INPUT, leg_out_.outputs());
    const bool two = unit.outputs() >= 2;
    const float* o0 = leg_out_.channel(0);
    const float* o1 = two ? leg_out_.channel(1) : o0;
    if (!all_finite(o0, len) || (two && !all_finite(o1, len))) return false;
    if (stereo_bank) {
      if (stereo_out) {
        add(vl, o0, len);
        add(vr, o1, len);
      } else {
        add_mean(vl, o0, o1, len);
      }
    } else if (stereo_out) {
      add_scaled(vl, o0, leg.pan_left, len);
      add_scaled(vr, o0, leg.pan_right, len);
    } else {
      add(vl, o0, len);
    }
  }
  signal = {vl, stereo_out ? vr : nullptr};
  return true;
}

bool VoiceBank::leg_signal(const UnisonLeg& leg, bool two, const float* o0, const float* o1, std::size_t len,
                           bool stereo_bank, bool stereo_out, VoiceSignal& signal) noexcept {
  float* vl = voice_l_.data();
  float* vr = voice_r_.data();
  if (!two) o1 = o0;
  // A voice whose signal is its one leg's outputs as they stand leaves their check to the mix
  // pass (which still keeps a faulty chunk out of the mix); every other form is checked here.
  if (stereo_bank ? stereo_out : !stereo_out && !two) {
    signal = {o0, stereo_out ? o1 : nullptr, false};
    return true;
  }
  if (!all_finite(o0, len) || (two && !all_finite(o1, len))) return false;
  // 0 + x is x for every x but -0, and a -0 in the voice reads as 0 everywhere after (in the
  // mix, the peak and the quiet count): the sums below need no cleared buffer.
  if (stereo_bank) {
    if (stereo_out) {
      signal = {o0, o1};
    } else {
      mean_into(vl, o0, o1, len);
      signal = {vl, nullptr};
    }
  } else if (stereo_out) {
    scale_into(vl, o0, leg.pan_left, len);
    scale_into(vr, o0, leg.pan_right, len);
    signal = {vl, vr};
  } else {
    signal = {o0, nullptr};
  }
  return true;
}

namespace {

// The DC blocker's recursion y[k] = DC_POLE * y[k - 1] + d[k] over a chunk into out, from y (y[-1]);
// gives the last y.
[[gnu::always_inline]] inline float dc_recursion(const float* d, float* out, float y, std::size_t len) noexcept {
#pragma GCC unroll 4
  for (std::size_t k = 0; k < len; ++k) {
    y = VoiceBank::DC_POLE * y + d[k];
    out[k] = y;
  }
  return y;
}

bool same_bits(float a, float b) noexcept { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// out[0, CHUNK) = +0 in plain stores (a known length: a few stores, no library call).
[[gnu::always_inline]] inline void clear_chunk(float* out) noexcept {
#pragma GCC unroll 8
  for (std::size_t k = 0; k < VoiceBank::CHUNK; k += LANES) store(out + k, F4{});
}

// dc_recursion for a chunk that may be silence at rest: from y = +0 over differences that are all
// zeros (of either sign) every step gives +0 (0.9995 x +0 + ±0 is +0), so the chunk is +0
// throughout without stepping. Any other chunk steps as above.
[[gnu::always_inline]] inline float dc_recursion_from(const float* d, float* out, float y, std::size_t len) noexcept {
  if (same_bits(y, 0.0f) && len == VoiceBank::CHUNK) {
    using units::simd::U4;
    U4 bits{};
#pragma GCC unroll 8
    for (std::size_t k = 0; k < VoiceBank::CHUNK; k += LANES) bits |= reinterpret_cast<U4>(load(d + k));
    if (((bits[0] | bits[1] | bits[2] | bits[3]) & 0x7fffffffu) == 0) {
      clear_chunk(out);
      return 0.0f;
    }
  }
  return dc_recursion(d, out, y, len);
}

// The DC blocker's differences x[i] - x[i - 1] of a chunk, four at a time.
void dc_differences(const float* mix, float* d, float x_prev, std::size_t len) noexcept {
  const std::size_t w = whole(len);
  if (len > 0) d[0] = mix[0] - x_prev;
  std::size_t i = 1;
  for (; i < 4 && i < len; ++i) d[i] = mix[i] - mix[i - 1];
  for (; i < w; i += LANES) store(d + i, load(mix + i) - load(mix + i - 1));
  for (; i < len; ++i) d[i] = mix[i] - mix[i - 1];
}

// The differences of the chunk x[0, n) scaled by g, d[i] = x[i]·g − x[i − 1]·g with prev for
// x[−1]·g (the products the scaled chunk holds): each product is made once, then the differences
// of neighbours, a vector of V at a time; with `other`, also whether other[0, n) holds the bits of
// x[0, n). n <= VoiceBank::CHUNK.
template <class V, class I, bool Compare>
[[gnu::always_inline]] inline bool scaled_differences_of(const float* x, const float* other, float g, float prev,
                                                         float* d, std::size_t n) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  const auto load_v = [](const float* p) __attribute__((always_inline)) {
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
  };
  const auto store_v = [](float* p, V v) __attribute__((always_inline)) { __builtin_memcpy(p, &v, sizeof v); };
  // products[i + 1] = x[i]·g, products[0] = prev.
  alignas(32) float products[VoiceBank::CHUNK + 1];
  products[0] = prev;
  const std::size_t w = n & ~(W - 1);
  const V gv = V{} + g;
  I differ{};
  for (std::size_t i = 0; i < w; i += W) {
    const V v = load_v(x + i);
    if constexpr (Compare) differ |= reinterpret_cast<I>(v) ^ reinterpret_cast<I>(load_v(other + i));
    store_v(products + 1 + i, v * gv);
  }
  bool same = true;
  for (std::size_t i = w; i < n; ++i) {
    products[1 + i] = x[i] * g;
    if constexpr (Compare) same &= same_bits(x[i], other[i]);
  }
  for (std::size_t i = 0; i < w; i += W) store_v(d + i, load_v(products + 1 + i) - load_v(products + i));
  for (std::size_t i = w; i < n; ++i) d[i] = products[1 + i] - products[i];
  if constexpr (!Compare) return false;
  for (std::size_t k = 0; k < W; ++k) same &= differ[k] == 0;
  return same;
}

template <bool Compare>
bool scaled_differences_narrow(const float* x, const float* other, float g, float prev, float* d,
                               std::size_t n) noexcept {
  return scaled_differences_of<F4, units::simd::I4, Compare>(x, other, g, prev, d, n);
}

#if defined(__x86_64__) || defined(__i386__)

// Eight lanes a step where the machine has AVX: the same products and differences.
template <bool Compare>
__attribute__((target("avx"))) bool scaled_differences_wide(const float* x, const float* other, float g, float prev,
                                                            float* d, std::size_t n) noexcept {
  using F8 = float __attribute__((vector_size(32)));
  using I8 = std::int32_t __attribute__((vector_size(32)));
  const bool same = scaled_differences_of<F8, I8, Compare>(x, other, g, prev, d, n);
  __builtin_ia32_vzeroupper();
  return same;
}

template <bool Compare>
bool scaled_differences(const float* x, const float* other, float g, float prev, float* d, std::size_t n) noexcept {
  return WIDE_VECTORS ? scaled_differences_wide<Compare>(x, other, g, prev, d, n)
                      : scaled_differences_narrow<Compare>(x, other, g, prev, d, n);
}

#else

template <bool Compare>
bool scaled_differences(const float* x, const float* other, float g, float prev, float* d, std::size_t n) noexcept {
  return scaled_differences_narrow<Compare>(x, other, g, prev, d, n);
}

#endif

}  // namespace

bool VoiceBank::write_output(float* left, float* right, std::size_t offset, std::size_t len, bool right_is_left,
                             bool write_copy) noexcept {
  const float gain = output_gain_;
  // y[i] = DC_POLE * y[i - 1] + (x[i] - x[i - 1]) in two passes: the differences four at a time,
  // then the recursion, the only step that has to go sample by sample. The limiter waits for the
  // end of the render (see limit_block), so that nothing here waits on the recursion's samples.
  alignas(16) float d[CHUNK];
  const auto dc_block = [len, &d](const float* mix, float* out, float& x_prev, float& y_prev) {
    dc_differences(mix, d, x_prev, len);
    const float y = dc_recursion(d, out, y_prev, len);
    if (len > 0) x_prev = mix[len - 1];
    y_prev = y;
  };
  if (right != nullptr && !fx_) {
    // Without a master section the gain goes into the differences, and a right mix equal to the
    // left bit for bit with the same blocker state gives the left's samples: it runs once and is
    // copied. Otherwise both channels' recursions step together: two chains that do not wait on
    // each other.
    float* out_l = left + offset;
    float* out_r = right + offset;
    const float* ml = mix_l_.data();
    const float* mr = right_is_left ? ml : mix_r_.data();
    const bool same_mix =
        right_is_left ? (scaled_differences<false>(ml, nullptr, gain, dc_x_[0], d, len), true)
                      : scaled_differences<true>(ml, mr, gain, dc_x_[0], d, len);
    const bool same = same_mix && same_bits(dc_x_[0], dc_x_[1]) && same_bits(dc_y_[0], dc_y_[1]);
    if (same) {
      const float y = dc_recursion_from(d, out_l, dc_y_[0], len);
      if (write_copy) std::copy_n(out_l, len, out_r);
      if (len > 0) dc_x_[0] = dc_x_[1] = ml[len - 1] * gain;
      dc_y_[0] = dc_y_[1] = y;
      return true;
    }
    alignas(16) float e[CHUNK];
    (void)scaled_differences<false>(mr, nullptr, gain, dc_x_[1], e, len);
    float yl = dc_y_[0];
    float yr = dc_y_[1];
#pragma GCC unroll 4
    for (std::size_t k = 0; k < len; ++k) {
      yl = DC_POLE * yl + d[k];
      yr = DC_POLE * yr + e[k];
      out_l[k] = yl;
      out_r[k] = yr;
    }
    if (len > 0) {
      dc_x_[0] = ml[len - 1] * gain;
      dc_x_[1] = mr[len - 1] * gain;
    }
    dc_y_[0] = yl;
    dc_y_[1] = yr;
    return false;
  }
  if (right != nullptr) {
    scale_in_place(mix_l_.data(), gain, len);
    scale_in_place(mix_r_.data(), gain, len);
    fx_->process_block(len, mix_l_.data(), mix_r_.data());
    dc_block(mix_l_.data(), left + offset, dc_x_[0], dc_y_[0]);
    dc_block(mix_r_.data(), right + offset, dc_x_[1], dc_y_[1]);
    return false;
  }
  if (!fx_) {
    // The gain goes into the differences, as above: the scaled mix is never written out.
    const float* ml = mix_l_.data();
    (void)scaled_differences<false>(ml, nullptr, gain, dc_x_[0], d, len);
    const float y = dc_recursion_from(d, left + offset, dc_y_[0], len);
    if (len > 0) dc_x_[0] = ml[len - 1] * gain;
    dc_y_[0] = y;
    return false;
  }
  scale_in_place(mix_l_.data(), gain, len);
  std::copy_n(mix_l_.data(), len, mix_r_.data());
  fx_->process_block(len, mix_l_.data(), mix_r_.data());
  mean_into(mix_l_.data(), mix_l_.data(), mix_r_.data(), len);
  dc_block(mix_l_.data(), left + offset, dc_x_[0], dc_y_[0]);
  return false;
}

// Scales the voice's chunk by its fade and declick gains into the mix, and keeps its peak and
// quiet count. A mono render has no right signal: it counts as silence there.
void VoiceBank::apply_gains(Voice& v, const VoiceSignal& signal, std::size_t len, float fade_step,
                            float declick_step) noexcept {
  const float* vl = signal.left;
  const float* vr = signal.right;
  float* ml = mix_l_.data();
  float* mr = mix_r_.data();
  if (!v.fading && !v.declicking) {
    // Steady gains: one factor for the whole chunk (x * 1 is x).
    const float g = v.fade_gain * v.declick_gain;
    float peak = add_gained(ml, vl, g, len, v.peak);
    if (vr != nullptr) peak = add_gained(mr, vr, g, len, peak);
    v.peak = peak;
    steady_quiet(v, signal, len, g);
    return;
  }
  ramp_gains(v, signal, len, fade_step, declick_step);
}

[[gnu::always_inline]] inline void VoiceBank::steady_quiet(Voice& v, const VoiceSignal& signal,
                                                           std::size_t len, float g) noexcept {
  const float* vl = signal.left;
  const float* vr = signal.right;
  if (v.gate) {
    v.quiet_count = 0;
    return;
  }
  std::uint32_t quiet = v.quiet_count;
  for (std::size_t i = 0; i < len; ++i) {
    const float r = vr != nullptr ? std::fabs(vr[i] * g) : 0.0f;
    const float a = numeric::max(std::fabs(vl[i] * g), r);
    quiet = a < SILENCE ? (quiet < std::numeric_limits<std::uint32_t>::max() ? quiet + 1 : quiet) : 0;
  }
  v.quiet_count = quiet;
}

// The steady-gain mix of a signal not checked yet, with the quiet count: false (nothing mixed) on
// a non-finite sample.
[[gnu::always_inline]] inline bool VoiceBank::mix_steady_checked(Voice& v, const VoiceSignal& signal,
                                                                 std::size_t len) noexcept {
  const float g = v.fade_gain * v.declick_gain;
  float* ml = mix_l_.data();
  float* mr = mix_r_.data();
  const float* vl = signal.left;
  const float* vr = signal.right;
  // A whole mono chunk at unit gain, the usual case, takes the fastest form the machine has.
  bool ok;
  if (vr != nullptr) {
    ok = add_gained_checked<CHUNK, true, false>(ml, mr, vl, vr, g, len, v.peak);
  } else if (len == CHUNK && g == 1.0f) {
    ok = add_chunk_checked(ml, vl, v.peak);
  } else {
    ok = add_gained_checked<CHUNK, false, false>(ml, mr, vl, vr, g, len, v.peak);
  }
  if (ok) steady_quiet(v, signal, len, g);
  return ok;
}

void VoiceBank::ramp_gains(Voice& v, const VoiceSignal& signal, std::size_t len, float fade_step,
                           float declick_step) noexcept {
  const float* vl = signal.left;
  const float* vr = signal.right;
  float* ml = mix_l_.data();
  float* mr = mix_r_.data();
  float peak = v.peak;
  for (std::size_t i = 0; i < len; ++i) {
    if (v.fading) v.fade_gain = std::max(v.fade_gain - fade_step, 0.0f);
    if (v.declicking) v.declick_gain = std::max(v.declick_gain - declick_step, 0.0f);
    const float g = v.fade_gain * v.declick_gain;
    const float l = vl[i] * g;
    const float r = vr != nullptr ? vr[i] * g : 0.0f;
    ml[i] += l;
    if (vr != nullptr) mr[i] += r;
    const float a = numeric::max(std::fabs(l), std::fabs(r));
    peak = a > peak ? a : peak;
    if (!v.declicking) {
      if (a < SILENCE && !v.gate) {
        if (v.quiet_count < std::numeric_limits<std::uint32_t>::max()) ++v.quiet_count;
      } else {
        v.quiet_count = 0;
      }
    }
  }
  v.peak = peak;
}

// Built into the render, its only caller: the usual chunk of a settled roster goes straight to its
// groups.
[[gnu::always_inline]] inline bool VoiceBank::run_lane_voices(std::size_t len, float glide, std::uint32_t hold,
                                                              bool stereo_out) noexcept {
  const std::uint64_t written = bridge_->values_written();
  if (roster_held_ && roster_settled_ && roster_stereo_ == stereo_out) {
    // The held roster settled (see roster_settled_): its cells are as the last chunk left them but
    // for the bound slots, which can have newer values.
    if (written != roster_written_) [[unlikely]] detail::rarely([=, this] { write_settled_slots(written); });
    // Most often: groups of eight, every voice gated, none alone in a group.
    if (roster_eights_) {
      return run_lane_groups<true, true>(len, glide, hold, stereo_out, true, false, true, written);
    }
    return run_lane_groups<true, false>(len, glide, hold, stereo_out, true, roster_released_, true, written);
  }
  return detail::rarely([=, this] { return run_lane_roster(len, glide, hold, stereo_out, written); });
}

bool VoiceBank::begin_held_block(const runtime::TransportValues& transport, std::uint64_t fade_after,
                                 bool released, bool written) noexcept {
  Voice* const* const at = lane_at_.data();
  bool ramps = false;
  for (std::size_t k = 0; k < roster_count_; ++k) {
    Voice& v = *at[k];
    if (released && !v.gate && !v.fading && v.release_stamp && elapsed(counter_, *v.release_stamp) > fade_after) {
      v.fading = true;
      roster_held_ = false;
      ramps = true;
    }
    v.peak = 0.0f;
    if (!written) write_transport(v.legs[0].transport, transport);
  }
  return ramps;
}

VoiceBank::Ramps VoiceBank::begin_voices_block(const runtime::TransportValues& transport,
                                                std::uint64_t fade_after) noexcept {
  bool pulse = false;
  bool ramps = false;
  // (The vectors' data are read once: the cell writes could otherwise make the compiler read them
  // again for every voice.)
  Voice* const voices = voices_.data();
  const std::size_t voice_count = voices_.size();
  std::uint8_t* const able = lane_able_.data();
  const units::Unit* const* const lane_unit = lane_unit_.data();
  const bool lanes = lanes_ != nullptr;
  for (std::size_t i = 0; i < voice_count; ++i) {
    Voice& v = voices[i];
    const bool same = lanes && v.legs.size() == 1 && v.legs[0].unit.get() == lane_unit[i];
    able[i] = same || (lanes && lane_takes(i));
    if (!v.active) continue;
    if (!v.gate && !v.fading && v.release_stamp && elapsed(counter_, *v.release_stamp) > fade_after) {
      v.fading = true;
    }
    pulse |= v.retrigger_pulse;
    ramps |= v.fading || v.declicking;
    v.peak = 0.0f;
    for (const auto& leg : v.legs) write_transport(leg.transport, transport);
  }
  return {pulse, ramps};
}

std::size_t VoiceBank::ramp_chunk_length(std::size_t len, float fade_step, float declick_step) const noexcept {
  for (const auto& v : voices_) {
    if (!v.active) continue;
    if (v.fading && v.fade_gain > 0.0f) {
      len = std::min(len, std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(v.fade_gain / fade_step))));
    }
    if (v.declicking && v.declick_gain > 0.0f) {
      len = std::min(len, std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(v.declick_gain / declick_step))));
    }
  }
  return len;
}

VoiceBank::MixedVoices VoiceBank::mix_voices(std::size_t len, float glide, std::uint32_t hold, bool stereo_bank,
                                             bool stereo_out, float fade_step, float declick_step,
                                             std::uint64_t start) noexcept {
  std::uint64_t ended = 0;
  bool pulse = false;
  bool ramps = false;
  for (std::size_t index = 0; index < voices_.size(); ++index) {
    Voice& v = voices_[index];
    if (!v.active || (lanes_ && lane_ran_[index] == MIXED)) continue;
    const float target_hz = v.target_hz;
    const bool steady = !v.fading && !v.declicking;
    bool ok = true;
    VoiceSignal signal;
    if (lanes_ && lane_ran_[index] == RAN) {
      const UnisonLeg& leg = v.legs[0];
      // A lane voice's unit has the lane form's outputs (the bank checked them when it made it).
      ok = leg_signal(leg, lane_out_.channels() >= 2, voice_out(index, 0), voice_out(index, 1), len, stereo_bank,
                      stereo_out, signal);
    } else {
      const float gate_value = begin_chunk(v, glide);
      ok = run_voice(v, len, gate_value, stereo_bank, stereo_out, signal);
    }
    if (ok && !signal.checked) {
      if (steady) {
        ok = mix_steady_checked(v, signal, len);
      } else {
        ok = all_finite(signal.left, len) && (signal.right == nullptr || all_finite(signal.right, len));
        if (ok) apply_gains(v, signal, len, fade_step, declick_step);
      }
    } else if (ok) {
      apply_gains(v, signal, len, fade_step, declick_step);
    }
    if (!ok) {
      v.reset_and_free();
      ++ended;
      continue;
    }
    if (steady) {
      // Neither fading nor declicking: only the quiet release can end the note. The pulse was
      // taken at the chunk's start, and nothing here starts a fade or a declick.
      end_steady_chunk(v, target_hz, len, glide, hold);
      continue;
    }
    // Once the pitch has arrived, further glide steps leave it unchanged.
    float hz = v.current_hz;
    if (hz != target_hz) {
      for (std::size_t i = 1; i < len && hz != target_hz; ++i) hz += (target_hz - hz) * glide;
      v.current_hz = hz;
    }
    if (v.declicking && v.declick_gain <= 0.0f) {
      if (v.queued) {
        const bool released = v.queued_released;
        v.start_note(v.queued_note, start, true, v.queued_velocity);
        if (released) {
          v.gate = false;
          v.release_stamp = start;
        }
      } else {
        v.declicking = false;
        v.declick_gain = 1.0f;
      }
    } else if (!v.declicking && v.fading && v.fade_gain * v.declick_gain <= 0.0f) {
      v.reset_and_free();
      ++ended;
    }
    pulse |= v.active && v.retrigger_pulse;
    ramps |= v.active && (v.fading || v.declicking);
  }
  return {ended, {pulse, ramps}};
}

void VoiceBank::render(float* left, float* right, std::size_t n, runtime::FrameHook hook) noexcept {
  const units::DenormalGuard denormals;
  const std::uint64_t start = counter_;

  // Block start: transport, forced fades of long-released voices, peaks, glide and step sizes.
  const runtime::TransportValues transport = transport_->values();
  // The same look finds which voices can run in lanes for the whole render, and what the first
  // chunk's length depends on: a retrigger pulse, a fade or a declick.
  const std::uint64_t fade_after = rated_.fade_after;
  bool pulse = false;
  bool ramps = false;
  if (roster_held_) [[likely]] {
    // The lanes' voices are the active ones, each of one leg whose unit the lanes took (as they
    // still do: no unit has changed since), none fading, declicking or with a pulse (which only a
    // note gives): only a released one can start its forced fade.
    const bool released = roster_released_;
    // Their transport cells already hold the clock's values when these are the ones written last
    // (into every active voice) and no voice has become active or been replaced since.
    const bool written = transport_held_ && same_bits(transport.beats, transport_written_.beats) &&
                         same_bits(transport.playing, transport_written_.playing) &&
                         same_bits(transport.bpm, transport_written_.bpm);
    if (!released && written) [[likely]] {
      // All gated and their cells as they were: only the peaks start afresh.
      Voice* const* const at = lane_at_.data();
      for (std::size_t k = 0; k < roster_count_; ++k) at[k]->peak = 0.0f;
    } else {
      ramps = detail::rarely([=, this] { return begin_held_block(transport, fade_after, released, written); });
    }
  } else {
    const Ramps found = detail::rarely([=, this] { return begin_voices_block(transport, fade_after); });
    pulse = found.pulse;
    ramps = found.ramps;
  }
  transport_written_ = transport;
  transport_held_ = true;
  const float glide = rated_.glide;
  if (fx_) [[unlikely]] {
    detail::rarely([=, this] { fx_->sync(*bridge_, transport.beats, transport.playing, transport.bpm); });
  }
  const bool stereo_bank = voices_[0].legs[0].unit->outputs() >= 2;
  const bool stereo_out = right != nullptr;
  const std::uint32_t hold = rated_.hold;
  const float fade_step = rated_.fade_step;
  const float declick_step = rated_.declick_step;

  std::uint64_t ended = 0;
  std::size_t offset = 0;
  bool first_chunk = true;
  bool right_copied = true;
  while (offset < n) {
    const std::size_t left_over = n - offset;
    std::size_t len = std::min(CHUNK, left_over);
    // A retrigger pulse makes the chunk one sample long; otherwise fades and declicks end exactly
    // on a chunk boundary. (`pulse` and `ramps` are what the active voices hold now: found at the
    // block start, then at the end of each chunk.)
    if (pulse) [[unlikely]] {
      len = 1;
    } else if (ramps && left_over >= 2) [[unlikely]] {
      len = detail::rarely([=, this] { return ramp_chunk_length(len, fade_step, declick_step); });
    }

    hook.frames(len);
    if (len == CHUNK) [[likely]] {
      clear_chunk(mix_l_.data());
    } else {
      detail::rarely([=, this] { units::simd::fill(mix_l_.data(), len, 0.0f); });
    }
    if (stereo_out && !lanes_) [[unlikely]] {
      detail::rarely([=, this] { units::simd::fill(mix_r_.data(), len, 0.0f); });
    }

    if (first_chunk) {
      // A held roster is every active voice.
      if (roster_held_) [[likely]] {
        active_count_ = roster_count_;
      } else {
        active_count_ = detail::rarely([this] {
          return static_cast<std::size_t>(
              std::count_if(voices_.begin(), voices_.end(), [](const Voice& v) { return v.active; }));
        });
      }
      first_chunk = false;
    }

    // Voices that can run side by side run first, each into its own buffers; every voice is
    // then mixed and updated in order, as if it had run in its turn (a voice's units see only
    // its own cells). A voice mixed with its lane group was checked there, has its peak and quiet
    // count, and ended its chunk there (it was steady): the bank's pass skips it, and it leaves
    // nothing for the next chunk's length.
    pulse = false;
    ramps = false;
    // Without a master section, a chunk that the lanes mix whole needs nothing else before the
    // blocker: the last group may run it (with both sides' blockers alike in a stereo render, when
    // the right's samples are the left's).
    const bool dc_in_lanes =
        lanes_ && !fx_ && (!stereo_out || (same_bits(dc_x_[0], dc_x_[1]) && same_bits(dc_y_[0], dc_y_[1])));
    dc_run_ = DcRun{dc_in_lanes ? left + offset : nullptr, output_gain_, dc_x_[0], dc_y_[0], false};
    const bool all_mixed = lanes_ && run_lane_voices(len, glide, hold, stereo_out);
    // The lanes' direct mix adds to the left mix only: its voices are panned alike on both sides,
    // so the right mix is the same sum. It is written out only for what adds to it or reads it
    // in place (the voices mixed below, a master section).
    const bool right_is_left = stereo_out && all_mixed && !fx_;
    if (stereo_out && lanes_ && !right_is_left) [[unlikely]] {
      detail::rarely([=, this] { units::simd::copy(mix_r_.data(), mix_l_.data(), len); });
    }

    if (!all_mixed) [[unlikely]] {
      const MixedVoices mixed = detail::rarely(
          [=, this] { return mix_voices(len, glide, hold, stereo_bank, stereo_out, fade_step, declick_step, start); });
      ended += mixed.ended;
      pulse = mixed.ramps.pulse;
      ramps = mixed.ramps.ramps;
    }

    // While every chunk so far gave the left's samples on the right too, the right waits for one
    // copy of the whole block; the first chunk that differs gets the chunks before it copied.
    bool same;
    if (dc_run_.written) [[likely]] {
      same = take_dc_run(left, right, offset, len, !right_copied);
    } else {
      same = detail::rarely([=, this] { return write_output(left, right, offset, len, right_is_left, !right_copied); });
    }
    if (right_copied && !same && right != nullptr && right != left) [[unlikely]] {
      detail::rarely([=] { units::simd::copy(right, left, offset); });
    }
    right_copied &= same;
    offset += len;
  }
  // The limiter holds no state: each sample's turn is the same after the whole block, and a
  // right channel that is a copy of the left throughout is the limited left.
  // A block the limiter left as it was lies within the knee (the output guard's too): the engine
  // says so, and the guard need not look again. A limited block is not looked at again here.
  bool within = limit_block(left, n);
  if (right != nullptr) {
    if (right_copied && right != left) [[likely]] {
      units::simd::copy(right, left, n);
    } else {
      within = detail::rarely([=] { return limit_block(right, n); }) && within;
    }
  }
  report_within_knee(within);

  counter_ += n;
  ended_count_ += ended;
}

// ---------------------------------------------------------------------------------------------
// Engine interface
// ---------------------------------------------------------------------------------------------

namespace {
void require_room(std::span<float> output, std::size_t n) noexcept {
  if (output.size() < n) numeric::broken_invariant("instrument output shorter than the frame count");
}
}  // namespace

void VoiceBank::process(std::span<const float>, std::span<float> output, std::size_t n) noexcept {
  process_sample_accurate({}, output, n, runtime::FrameHook::none());
}

void VoiceBank::process_stereo(std::span<const float>, std::span<const float>, std::span<float> left_out,
                               std::span<float> right_out, std::size_t n) noexcept {
  process_stereo_sample_accurate({}, {}, left_out, right_out, n, runtime::FrameHook::none());
}

void VoiceBank::process_sample_accurate(std::span<const float>, std::span<float> output, std::size_t n,
                                        runtime::FrameHook hook) noexcept {
  require_room(output, n);
  render(output.data(), nullptr, n, hook);
}

void VoiceBank::process_stereo_sample_accurate(std::span<const float>, std::span<const float>,
                                               std::span<float> left_out, std::span<float> right_out,
                                               std::size_t n, runtime::FrameHook hook) noexcept {
  require_room(left_out, n);
  require_room(right_out, n);
  render(left_out.data(), right_out.data(), n, hook);
}

}  // namespace tovix::runtime_synth
