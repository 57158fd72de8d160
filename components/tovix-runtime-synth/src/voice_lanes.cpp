// The voice bank's lanes: voices whose units share one lane form run side by side, group by
// group, before the bank mixes every voice in its turn.
#include "tovix/runtime_synth/voice_bank.hpp"

// The wide scans take and give 256- and 512-bit vectors only between always-inlined helpers built
// into the same AVX2 or AVX-512 function, so the ABI note about passing such vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <cstring>
#include <limits>

#include "tovix/units/lane_transpose.hpp"
#include "tovix/units/lanes.hpp"

#include "rare_path.hpp"

namespace tovix::runtime_synth {

namespace {

// What a group's lanes hold over a chunk, lane by lane: `bad` has bit l set when lane l holds a
// sample that is not finite (its sum of every x - x is not 0), `peak` the largest |x| (meaningful
// when finite) and `quiet` the quiet count carried on from its value on entry, as the mix of one
// voice counts it (a sample below the silence floor adds one, up to the counter's top; any other
// sets it to 0). A scan without the quiet count leaves `quiet` alone.
struct LaneScan {
  std::uint32_t bad{0};
  alignas(64) float sums[units::MAX_LANES];  // the sums of x - x, lane by lane, before `bad` is made
  alignas(64) float peak[units::MAX_LANES];
  alignas(64) std::uint32_t quiet[units::MAX_LANES];
};

// Fills `sums`, `peak` and (with QUIET) `quiet`; the caller makes `bad` from `sums`.
template <class V, class U, bool QUIET>
[[gnu::always_inline]] inline void scan_lanes_of(const float* x, std::size_t n, std::size_t width,
                                                 LaneScan& scan) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  const U magnitude = U{} + 0x7fffffffu;
  const U top = U{} + std::numeric_limits<std::uint32_t>::max();
  const V silence = V{} + VoiceBank::SILENCE;
  const auto at = [&](std::size_t i, std::size_t h) __attribute__((always_inline)) {
    V v;
    std::memcpy(&v, x + i * width + h, sizeof v);
    return v;
  };
  for (std::size_t h = 0; h < width; h += W) {
    // Without a quiet count, four frames a step into four sums and maxima: a sum of x - x is 0
    // in any order exactly when every x is finite, and the largest of finite values is the same
    // in any order.
    V bad[4]{};
    V peak[4]{};
    std::size_t i = 0;
    if constexpr (!QUIET) {
      for (; i + 4 <= n; i += 4) {
#pragma GCC unroll 4
        for (std::size_t k = 0; k < 4; ++k) {
          const V v = at(i + k, h);
          bad[k] += v - v;
          const V a = reinterpret_cast<V>(reinterpret_cast<U>(v) & magnitude);
          peak[k] = a > peak[k] ? a : peak[k];
        }
      }
    }
    U quiet{};
    if constexpr (QUIET) std::memcpy(&quiet, scan.quiet + h, sizeof quiet);
    for (; i < n; ++i) {
      const V v = at(i, h);
      bad[0] += v - v;
      const V a = reinterpret_cast<V>(reinterpret_cast<U>(v) & magnitude);
      peak[0] = a > peak[0] ? a : peak[0];
      if constexpr (QUIET) quiet = reinterpret_cast<U>(a < silence) & (quiet - reinterpret_cast<U>(quiet != top));
    }
    const V bad_all = (bad[0] + bad[1]) + (bad[2] + bad[3]);
    const V p01 = peak[1] > peak[0] ? peak[1] : peak[0];
    const V p23 = peak[3] > peak[2] ? peak[3] : peak[2];
    const V peak_all = p23 > p01 ? p23 : p01;
    std::memcpy(scan.sums + h, &bad_all, sizeof bad_all);
    std::memcpy(scan.peak + h, &peak_all, sizeof peak_all);
    if constexpr (QUIET) std::memcpy(scan.quiet + h, &quiet, sizeof quiet);
  }
}

using F4 = float __attribute__((vector_size(16)));
using U4 = std::uint32_t __attribute__((vector_size(16)));

template <bool QUIET>
void scan_lanes_narrow(const float* x, std::size_t n, std::size_t width, LaneScan& scan) noexcept {
  scan_lanes_of<F4, U4, QUIET>(x, n, width, scan);
  scan.bad = 0;
  for (std::size_t l = 0; l < width; ++l) scan.bad |= (scan.sums[l] != 0.0f ? 1u : 0u) << l;
}

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
// Eight lanes to a vector (groups of eight or sixteen, where the machine has AVX2).
template <bool QUIET>
__attribute__((target("avx2"))) void scan_lanes_wide(const float* x, std::size_t n, std::size_t width,
                                                     LaneScan& scan) noexcept {
  using F8 = float __attribute__((vector_size(32)));
  using U8 = std::uint32_t __attribute__((vector_size(32)));
  scan_lanes_of<F8, U8, QUIET>(x, n, width, scan);
  scan.bad = 0;
  for (std::size_t h = 0; h < width; h += 8) {
    F8 sums;
    std::memcpy(&sums, scan.sums + h, sizeof sums);
    scan.bad |= static_cast<std::uint32_t>(__builtin_ia32_movmskps256(reinterpret_cast<F8>(sums != F8{}))) << h;
  }
  __builtin_ia32_vzeroupper();
}

// scan_add_eight (below), built for LIVE live lanes when it is known (8, a full group), for
// `count` when LIVE is 0.
// Two maxima of the eight frames of a step are enough: the largest of finite values is the same in
// any order.
// DC: also the DC blocker over the sums (see scan_add_eight).
template <bool PANNED, std::size_t LIVE, bool DC>
__attribute__((target("avx2"), always_inline)) inline bool scan_add_eight_of(const float* x, const float* pan,
                                                                            std::size_t n, std::size_t count,
                                                                            float* mix, LaneScan& scan,
                                                                            DcRun* dc) noexcept {
  using F8 = float __attribute__((vector_size(32)));
  using U8 = std::uint32_t __attribute__((vector_size(32)));
  const std::size_t live = LIVE != 0 ? LIVE : count;
  const U8 magnitude = U8{} + 0x7fffffffu;
  F8 factors{};
  if constexpr (PANNED) std::memcpy(&factors, pan, sizeof factors);
  const auto at = [&](std::size_t i) __attribute__((always_inline)) {
    F8 v;
    std::memcpy(&v, x + i * 8, sizeof v);
    if constexpr (PANNED) v *= factors;
    return v;
  };
  alignas(32) float sums[VoiceBank::CHUNK];
  F8 bad{};
  F8 peak[2]{};
  // The blocker's products sum * gain (lane 7 of `before`: the one ahead of the next frame) and
  // its output y, as write_output makes them.
  float* const out = DC ? dc->out : nullptr;
  const float gain1 = DC ? dc->gain : 0.0f;
  const F8 gain = F8{} + gain1;
  F8 before = F8{} + (DC ? dc->x : 0.0f);
  float y = DC ? dc->y : 0.0f;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    F8 r[8];
#pragma GCC unroll 8
    for (std::size_t k = 0; k < 8; ++k) {
      r[k] = at(i + k);
      const F8 a = reinterpret_cast<F8>(reinterpret_cast<U8>(r[k]) & magnitude);
      peak[k % 2] = a > peak[k % 2] ? a : peak[k % 2];
    }
    F8 lanes[8];
    units::lane_transpose::transpose_rows(r, lanes);
    F8 sum;
    std::memcpy(&sum, mix + i, sizeof sum);
    sum = units::lane_transpose::add_in_lane_order(sum, lanes, live);
    bad += sum - sum;
    std::memcpy(sums + i, &sum, sizeof sum);
    if constexpr (DC) {
      // The differences of neighbouring products at once, then the recursion, which steps while
      // the next frames are scanned and summed.
      const F8 products = sum * gain;
      const F8 d = products - __builtin_shufflevector(before, products, 7, 8, 9, 10, 11, 12, 13, 14);
      before = products;
#pragma GCC unroll 8
      for (std::size_t k = 0; k < 8; ++k) {
        y = VoiceBank::DC_POLE * y + d[k];
        out[i + k] = y;
      }
    }
  }
  float rest = 0.0f;
  [[maybe_unused]] float product = before[7];
  for (; i < n; ++i) {
    const F8 v = at(i);
    const F8 a = reinterpret_cast<F8>(reinterpret_cast<U8>(v) & magnitude);
    peak[0] = a > peak[0] ? a : peak[0];
    float sum = mix[i];
    for (std::size_t l = 0; l < live; ++l) sum += v[l];
    rest += sum - sum;
    sums[i] = sum;
    if constexpr (DC) {
      const float next = sum * gain1;
      y = VoiceBank::DC_POLE * y + (next - product);
      out[i] = y;
      product = next;
    }
  }
  const F8 peak_all = peak[1] > peak[0] ? peak[1] : peak[0];
  std::memcpy(scan.peak, &peak_all, sizeof peak_all);
  const bool ok = __builtin_ia32_movmskps256(reinterpret_cast<F8>(bad != F8{})) == 0 && rest == 0.0f;
  if (ok) {
    i = 0;
    for (; i + 8 <= n; i += 8) std::memcpy(mix + i, sums + i, 8 * sizeof(float));
    for (; i < n; ++i) mix[i] = sums[i];
    if constexpr (DC) {
      dc->x = product;
      dc->y = y;
      dc->written = true;
    }
  }
  return ok;
}

// The scan without a quiet count of a group of eight, fused with its mix: each block of eight
// frames is read once and kept in `peak` as scan_lanes_wide<false> keeps it (the largest |x|),
// then turned into lanes and added to eight samples of the mix in lane order, as units::add_lanes
// adds them. The sums go to a scratch copy of the mix, written back only when every sum is finite;
// false, the mix unchanged, otherwise. A live lane (below `count`) holding a sample that is not
// finite makes its frame's sum infinite or NaN, so the group is never mixed then; sums of finite
// lanes that overflow also send it to its voices, whose pass adds the same values in the same
// order. `scan.bad` is left alone. n <= VoiceBank::CHUNK.
// PANNED: each frame is first multiplied lane by lane by `pan` (what units::scale_lanes makes of
// it), and the products are what is checked, kept and mixed; the frames stay as they are.
//
// DC: the sums are the chunk's whole mix, and the DC blocker runs over them on the way, from its
// state in `dc`, into dc->out: each frame's product sum * gain less the one before, then the
// recursion y = DC_POLE * y + d, the operations write_output makes of the mix, in its order. Its
// one-sample chain steps while later frames are scanned. Only a mixed group's run counts: then
// dc->x and dc->y are the state after the chunk and dc->written is set; otherwise dc is left
// alone, and what went to dc->out is written again by the render.
//
// A group with idle lanes runs its own copy of the loop, apart: the full group's stays dense.
template <bool PANNED, bool DC>
__attribute__((target("avx2"), noinline)) bool scan_add_idle(const float* x, const float* pan, std::size_t n,
                                                             std::size_t count, float* mix, LaneScan& scan,
                                                             DcRun* dc) noexcept {
  return scan_add_eight_of<PANNED, 0, DC>(x, pan, n, count, mix, scan, dc);
}

template <bool PANNED, bool DC>
__attribute__((target("avx2"))) bool scan_add_eight(const float* x, const float* pan, std::size_t n,
                                                    std::size_t count, float* mix, LaneScan& scan,
                                                    DcRun* dc) noexcept {
  const bool ok = count == 8 ? scan_add_eight_of<PANNED, 8, DC>(x, pan, n, count, mix, scan, dc)
                             : scan_add_idle<PANNED, DC>(x, pan, n, count, mix, scan, dc);
  __builtin_ia32_vzeroupper();
  return ok;
}

#define TOVIX_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))

using F16 = float __attribute__((vector_size(64)));
using U16 = std::uint32_t __attribute__((vector_size(64)));
using I16 = std::int32_t __attribute__((vector_size(64)));
using F8x = float __attribute__((vector_size(32)));
using U8x = std::uint32_t __attribute__((vector_size(32)));

// Bit k for each lane k of v that is not 0.
[[gnu::always_inline]] inline TOVIX_AVX512 std::uint32_t nonzero_lanes(F16 v) noexcept {
  return static_cast<std::uint32_t>(__builtin_ia32_cvtd2mask512(reinterpret_cast<I16>(v != F16{})));
}
[[gnu::always_inline]] inline TOVIX_AVX512 std::uint32_t nonzero_lanes(F8x v) noexcept {
  return static_cast<std::uint32_t>(__builtin_ia32_movmskps256(reinterpret_cast<F8x>(v != F8x{})));
}

// Eight lanes' quiet counts carried over one frame: `below` is all ones in the lanes whose sample
// is below the silence floor.
[[gnu::always_inline]] inline TOVIX_AVX512 U8x count_quiet(U8x quiet, U8x below) noexcept {
  const U8x top = U8x{} + std::numeric_limits<std::uint32_t>::max();
  return below & (quiet - reinterpret_cast<U8x>(quiet != top));
}

// A group of eight with two frames to a 512-bit vector: frame i in the low half, frame i + 1 in the
// high half. The sums of x - x and the maxima fold the halves together at the end (the same zero
// test and the same largest value, as above); the quiet count takes the low half's frame, then the
// high half's, so it steps through the frames in their order.
template <bool QUIET>
[[gnu::always_inline]] inline TOVIX_AVX512 void scan_frame_pairs(const float* x, std::size_t n,
                                                                 LaneScan& scan) noexcept {
  const U16 magnitude = U16{} + 0x7fffffffu;
  const F16 silence = F16{} + VoiceBank::SILENCE;
  const auto at = [&](std::size_t i) __attribute__((always_inline)) {
    F16 v;
    std::memcpy(&v, x + i * 8, sizeof v);
    return v;
  };
  F16 bad[4]{};
  F16 peak[4]{};
  std::size_t i = 0;
  if constexpr (!QUIET) {
    for (; i + 8 <= n; i += 8) {
#pragma GCC unroll 4
      for (std::size_t k = 0; k < 4; ++k) {
        const F16 v = at(i + 2 * k);
        bad[k] += v - v;
        const F16 a = reinterpret_cast<F16>(reinterpret_cast<U16>(v) & magnitude);
        peak[k] = a > peak[k] ? a : peak[k];
      }
    }
  }
  U8x quiet{};
  if constexpr (QUIET) std::memcpy(&quiet, scan.quiet, sizeof quiet);
  for (; i + 2 <= n; i += 2) {
    const F16 v = at(i);
    bad[0] += v - v;
    const F16 a = reinterpret_cast<F16>(reinterpret_cast<U16>(v) & magnitude);
    peak[0] = a > peak[0] ? a : peak[0];
    if constexpr (QUIET) {
      const U16 below = reinterpret_cast<U16>(a < silence);
      quiet = count_quiet(quiet, __builtin_shufflevector(below, below, 0, 1, 2, 3, 4, 5, 6, 7));
      quiet = count_quiet(quiet, __builtin_shufflevector(below, below, 8, 9, 10, 11, 12, 13, 14, 15));
    }
  }
  const F16 bad_all = (bad[0] + bad[1]) + (bad[2] + bad[3]);
  const F16 p01 = peak[1] > peak[0] ? peak[1] : peak[0];
  const F16 p23 = peak[3] > peak[2] ? peak[3] : peak[2];
  const F16 peak_all = p23 > p01 ? p23 : p01;
  F8x bad8 = __builtin_shufflevector(bad_all, bad_all, 0, 1, 2, 3, 4, 5, 6, 7) +
             __builtin_shufflevector(bad_all, bad_all, 8, 9, 10, 11, 12, 13, 14, 15);
  const F8x peak_lo = __builtin_shufflevector(peak_all, peak_all, 0, 1, 2, 3, 4, 5, 6, 7);
  const F8x peak_hi = __builtin_shufflevector(peak_all, peak_all, 8, 9, 10, 11, 12, 13, 14, 15);
  F8x peak8 = peak_hi > peak_lo ? peak_hi : peak_lo;
  // An odd frame count leaves one frame on its own.
  if (i < n) {
    F8x v;
    std::memcpy(&v, x + i * 8, sizeof v);
    bad8 += v - v;
    const F8x a = reinterpret_cast<F8x>(reinterpret_cast<U8x>(v) & (U8x{} + 0x7fffffffu));
    peak8 = a > peak8 ? a : peak8;
    if constexpr (QUIET) quiet = count_quiet(quiet, reinterpret_cast<U8x>(a < VoiceBank::SILENCE));
  }
  scan.bad = nonzero_lanes(bad8);
  std::memcpy(scan.peak, &peak8, sizeof peak8);
  if constexpr (QUIET) std::memcpy(scan.quiet, &quiet, sizeof quiet);
}

// Where the machine has AVX-512: sixteen lanes to a vector, or a group of eight two frames at a time.
template <bool QUIET>
TOVIX_AVX512 void scan_lanes_512(const float* x, std::size_t n, std::size_t width, LaneScan& scan) noexcept {
  if (width == 16) {
    scan_lanes_of<F16, U16, QUIET>(x, n, width, scan);
    F16 sums;
    std::memcpy(&sums, scan.sums, sizeof sums);
    scan.bad = nonzero_lanes(sums);
  } else {
    scan_frame_pairs<QUIET>(x, n, scan);
  }
  __builtin_ia32_vzeroupper();
}
#undef TOVIX_AVX512
#else
template <bool PANNED, bool DC>
bool scan_add_eight(const float*, const float*, std::size_t, std::size_t, float*, LaneScan&, DcRun*) noexcept {
  return false;
}
#endif

template <bool QUIET>
void scan_lanes(const float* x, std::size_t n, std::size_t width, LaneScan& scan) noexcept {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
  if (width >= 8 && units::lane_width() == 16) return scan_lanes_512<QUIET>(x, n, width, scan);
  if (width >= 8 && units::has_eight_lanes()) return scan_lanes_wide<QUIET>(x, n, width, scan);
#endif
  scan_lanes_narrow<QUIET>(x, n, width, scan);
}

// Whether the units of a[0, width) and b[0, width) differ anywhere; WIDTH, when not 0, is width.
template <std::size_t WIDTH>
[[gnu::always_inline]] inline bool units_differ(units::Unit* const* a, units::Unit* const* b,
                                                std::size_t width) noexcept {
  using Pair = std::uintptr_t __attribute__((vector_size(2 * sizeof(std::uintptr_t))));
  const std::size_t n = WIDTH != 0 ? WIDTH : width;
  Pair pairs{};
  std::size_t l = 0;
#pragma GCC unroll 8
  for (; l + 2 <= n; l += 2) {
    Pair x;
    Pair y;
    std::memcpy(&x, a + l, sizeof x);
    std::memcpy(&y, b + l, sizeof y);
    pairs |= x ^ y;
  }
  std::uintptr_t differ = pairs[0] | pairs[1];
  for (; l < n; ++l) differ |= reinterpret_cast<std::uintptr_t>(a[l]) ^ reinterpret_cast<std::uintptr_t>(b[l]);
  return differ != 0;
}

}  // namespace

void VoiceBank::prepare_lanes() {
  roster_held_ = false;
  lanes_.reset();
  std::fill(std::begin(lane_group_stamps_), std::end(lane_group_stamps_), 0);
  lane_unit_.assign(voices_.size(), nullptr);
  lane_seen_.assign(voices_.size(), nullptr);
  const units::Unit& first = *voices_[0].legs[0].unit;
  if (first.outputs() == 0 || first.outputs() > 2 || first.inputs() != 0) return;
  lanes_ = first.lane_form();
  if (!lanes_) return;
  lane_out_.resize(first.outputs());
  for (std::size_t i = 0; i < voices_.size(); ++i) (void)lane_takes(i);
}

bool VoiceBank::lane_would_take(std::size_t i) const noexcept {
  const Voice& v = voices_[i];
  if (!lanes_ || v.legs.size() != 1) return false;
  const units::Unit* unit = v.legs[0].unit.get();
  if (unit == lane_unit_[i]) return true;
  if (unit == lane_seen_[i]) return false;
  return unit->outputs() == lane_out_.channels() && unit->inputs() == 0 && lanes_->accepts(*unit);
}

bool VoiceBank::lane_takes(std::size_t i) noexcept {
  const Voice& v = voices_[i];
  if (!lanes_ || v.legs.size() != 1) return false;
  const units::Unit* unit = v.legs[0].unit.get();
  if (unit == lane_unit_[i]) [[likely]] return true;
  if (unit == lane_seen_[i]) return false;
  // A unit not looked at yet (the voice's unit was replaced): one look, read-only and without
  // allocating, decides for as long as the voice keeps it.
  const bool takes = lane_would_take(i);
  lane_seen_[i] = unit;
  lane_unit_[i] = takes ? unit : nullptr;
  return takes;
}

std::size_t VoiceBank::lane_voices() const noexcept {
  std::size_t n = 0;
  for (std::size_t i = 0; i < voices_.size(); ++i) n += lane_would_take(i) ? 1 : 0;
  return n;
}

std::uint64_t VoiceBank::group_stamp(std::size_t slot, units::Unit* const* group, std::size_t width) noexcept {
  if (slot >= units::LANE_SLOTS) return 0;
  units::Unit** last = lane_group_units_[slot];
  // One look at every lane, two at a time and without a library call.
  const bool differ = width == 8    ? units_differ<8>(group, last, width)
                      : width == 16 ? units_differ<16>(group, last, width)
                                    : units_differ<0>(group, last, width);
  if (lane_group_stamps_[slot] != 0 && !differ) return lane_group_stamps_[slot];
  std::copy(group, group + width, last);
  std::fill(last + width, last + units::MAX_LANES, nullptr);
  lane_group_stamps_[slot] = ++lane_stamp_count_;
  return lane_group_stamps_[slot];
}

// Built into run_lane_voices, its only caller: a call less per group.
[[gnu::always_inline]] inline bool VoiceBank::mix_lane_group(std::size_t len, std::size_t width,
                                                             const std::size_t* members, Voice* const* at,
                                                             const float* pans,
                                                             std::size_t count, bool released, float glide,
                                                             std::uint32_t hold, bool stereo_out,
                                                             bool settled, bool dc, bool eights) noexcept {
  LaneScan scan;
  bool any_released = false;
  if (released) {
    for (std::size_t l = 0; l < count; ++l) any_released |= !at[l]->gate;
  }
  const float* frames = lane_out_.channel(0);
  // The bank's pass mixes x = lane * pan (times a steady gain of 1) on each side of a stereo
  // render; its checks, peak and quiet count look at those products, and so do the scans below.
  // The lanes' own outputs stay as they are for a group that has to go to its voices after all.
  alignas(64) float pan[units::MAX_LANES];
  const float* factors = pans;
  if (stereo_out && count < width) {
    for (std::size_t l = 0; l < width; ++l) pan[l] = l < count ? pans[l] : 1.0f;
    factors = pan;
  }
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
  constexpr bool FUSED = true;
#else
  constexpr bool FUSED = false;
#endif
  // (A group of eights is such a group: nothing to look at.)
  if (FUSED && (eights || (!any_released && width == 8 && machine_width_ == 8))) {
    // A group of eight with no quiet count to keep, where the machine has eight-float vectors:
    // the pans, the check and the mix in one pass.
    float* const mix = mix_l_.data();
    DcRun* const run = dc ? &dc_run_ : nullptr;
    // (A mono render is the rare one here: its scans are called from out of the hot lines.)
    bool ok;
    if (stereo_out) [[likely]] {
      ok = dc ? scan_add_eight<true, true>(frames, factors, len, count, mix, scan, run)
              : scan_add_eight<true, false>(frames, factors, len, count, mix, scan, run);
    } else {
      ok = detail::rarely([=, &scan] {
        return dc ? scan_add_eight<false, true>(frames, nullptr, len, count, mix, scan, run)
                  : scan_add_eight<false, false>(frames, nullptr, len, count, mix, scan, run);
      });
    }
    if (!ok) [[unlikely]] return false;
  } else {
    if (stereo_out) {
      float* panned = lane_panned_.data();
      units::scale_lanes(frames, len, width, factors, panned);
      frames = panned;
    }
    if (any_released) {
      for (std::size_t l = 0; l < width; ++l) scan.quiet[l] = l < count ? at[l]->quiet_count : 0;
      scan_lanes<true>(frames, len, width, scan);
    } else {
      scan_lanes<false>(frames, len, width, scan);
    }
    // The idle lanes are not looked at.
    if ((scan.bad & ((std::uint32_t{1} << count) - 1)) != 0) return false;
    units::add_lanes(frames, len, width, count, mix_l_.data());
  }
  // (A stereo render's right mix is the same sum: the render copies it once, where needed.)
  if (settled && !any_released && (eights || hold > 0)) {
    // Every voice gated with its pitch at its target: the end of its chunk leaves it as it is. Its
    // quiet count is 0, below `hold`, as the chunk before left it (this group's, or the chunks'
    // since the roster was made: a gated voice's count is 0 after each, and a gate changes only
    // with a note, which lets the roster go).
    const auto keep_peak = [&](std::size_t l) __attribute__((always_inline)) {
      Voice& v = *at[l];
      v.peak = scan.peak[l] > v.peak ? scan.peak[l] : v.peak;
    };
    if (count == 8) {
      // A full group of eight, the usual one, without a loop.
#pragma GCC unroll 8
      for (std::size_t l = 0; l < 8; ++l) keep_peak(l);
    } else {
      for (std::size_t l = 0; l < count; ++l) keep_peak(l);
    }
    return true;
  }
  std::uint8_t* const ran = lane_ran_.data();
  for (std::size_t l = 0; l < count; ++l) {
    Voice& v = *at[l];
    v.peak = scan.peak[l] > v.peak ? scan.peak[l] : v.peak;
    v.quiet_count = v.gate ? 0 : scan.quiet[l];
    ran[members[l]] = MIXED;
    end_steady_chunk(v, v.target_hz, len, glide, hold);
  }
  return true;
}

bool VoiceBank::run_lane_roster(std::size_t len, float glide, std::uint32_t hold, bool stereo_out,
                                std::uint64_t written) noexcept {
  // One look at the voices: the cells of those that run in lanes, in order, and whether their
  // groups can go straight into the mix. The vectors' data are read once: the cell writes below
  // could otherwise make the compiler read them again for every voice.
  Voice* const voices = voices_.data();
  const std::size_t voice_count = voices_.size();
  std::uint8_t* const ran = lane_ran_.data();
  const std::uint8_t* const able = lane_able_.data();
  std::size_t* const members = lane_members_.data();
  Voice** const at = lane_at_.data();
  units::Unit** const units = lane_units_.data();
  float* const pans = lane_pans_.data();
  // Mono voices go straight into the mix, of a mono render or of a stereo one whose voices are
  // each panned alike on both sides (a one-leg voice is centred).
  bool direct = lane_out_.channels() == 1;
  bool released = false;
  const bool carried = roster_held_ && roster_stereo_ == stereo_out;
  if (carried) {
    // The last chunk's voices, groups and pans, every group mixed at once (the roster is held only
    // then): the voices that do not run in lanes are still marked 0 and those in lanes MIXED from
    // the chunks before (a group that is not mixed marks its voices below).
    direct = true;
    released = roster_released_;
    for (std::size_t k = 0; k < roster_count_; ++k) {
      Voice& v = *at[k];
      const float gate_value = begin_chunk(v, glide);
      write_leg_cells(v.legs[0], v.current_hz, gate_value, written);
    }
  } else {
    bool all_in_lanes = true;
    std::size_t lane_count = 0;
    for (std::size_t i = 0; i < voice_count; ++i) {
      Voice& v = voices[i];
      ran[i] = 0;
      if (!v.active) continue;
      if (!able[i]) {
        all_in_lanes = false;
        continue;
      }
      direct = direct && !v.fading && !v.declicking && v.fade_gain * v.declick_gain == 1.0f;
      // A voice in lanes has one leg.
      const UnisonLeg& leg = v.legs[0];
      direct = direct && (!stereo_out || leg.pan_left == leg.pan_right);
      released |= !v.gate;
      const float gate_value = begin_chunk(v, glide);
      ran[i] = RAN;
      pans[lane_count] = leg.pan_left;
      units[lane_count] = leg.unit.get();
      at[lane_count] = &v;
      members[lane_count++] = i;
      write_leg_cells(leg, v.current_hz, gate_value, written);
    }
    direct = direct && all_in_lanes;
    roster_stereo_ = stereo_out;
    roster_released_ = released;
    roster_count_ = lane_count;
    roster_eights_ = machine_width_ == 8 && !released && hold > 0 && lane_count % 8 != 1;
  }
  return run_lane_groups<false, false>(len, glide, hold, stereo_out, direct, released, carried, written);
}

template <bool SETTLED, bool EIGHTS>
bool VoiceBank::run_lane_groups(std::size_t len, float glide, std::uint32_t hold, bool stereo_out, bool direct,
                                bool released, bool carried, std::uint64_t written) noexcept {
  static_assert(SETTLED || !EIGHTS);
  if constexpr (EIGHTS) released = false;
  // A settled roster is a carried one.
  if constexpr (SETTLED) carried = true;
  static constexpr const float* NO_INPUT[1] = {nullptr};
  const std::size_t* const members = lane_members_.data();
  Voice* const* const at = lane_at_.data();
  units::Unit* const* const units = lane_units_.data();
  const float* const pans = lane_pans_.data();
  const std::size_t lane_count = roster_count_;
  const std::size_t widest = EIGHTS ? 8 : machine_width_;
  std::size_t slot = 0;
  for (std::size_t first = 0, width = widest; first < lane_count; first += width) {
    // Sixteen lanes where more than eight voices are left, eight for the rest: a half-empty group
    // of sixteen costs what a full one does.
    width = widest == 16 && lane_count - first <= 8 ? 8 : widest;
    const std::size_t* group_members = members + first;
    const std::size_t count = std::min(width, lane_count - first);
    if (!EIGHTS && count == 1) {
      // One voice alone runs on its own.
      float* const out[2] = {voice_out(group_members[0], 0), voice_out(group_members[0], 1)};
      units[first]->process(len, NO_INPUT, out);
      direct = false;
      continue;
    }
    // A full group's units are the members' units as they stand; idle lanes repeat lane 0's.
    units::Unit* padded[units::MAX_LANES];
    units::Unit* const* group = units + first;
    if (count < width) {
      std::copy_n(group, count, padded);
      std::fill(padded + count, padded + width, group[0]);
      group = padded;
    }
    // Carried lanes run the groups of the last chunk in the same slots: their stamps stand.
    const std::uint64_t stamp =
        carried && slot < units::LANE_SLOTS ? lane_group_stamps_[slot] : group_stamp(slot, group, width);
    lanes_->run(len, units::LaneGroup{group, count, width, slot, stamp}, NO_INPUT, lane_out_.outputs());
    ++slot;
    // A group that cannot go straight into the mix sends every later group to the voices' outputs
    // too, so that the mix still adds the voices in their order.
    // The last group of a chunk whose every voice is mixed here gives the chunk's whole mix: it
    // may run the DC blocker too (see dc_run_).
    const bool dc = direct && dc_run_.out != nullptr && first + count == lane_count;
    direct = direct && mix_lane_group(len, width, group_members, at + first, pans + first, count, released, glide, hold,
                                         stereo_out, SETTLED, dc, EIGHTS);
    if (direct) [[likely]] continue;
    detail::rarely([=, this] { hand_out_lanes(len, width, group_members, count); });
  }
  // The next chunk may run the same lanes when every voice was mixed and none was freed: a voice
  // is freed only after a quiet count of `hold`, which a gated voice's stays below unless `hold`
  // is 0.
  bool held = direct;
  if (held && (released || (!EIGHTS && hold == 0))) {
    for (std::size_t k = 0; k < lane_count; ++k) held = held && at[k]->active;
  }
  // Settled once a carried chunk (whose gate values have no pulse: a pulse comes with a note,
  // which lets the roster go) leaves every voice's pitch at its target: a glide step from a finite
  // positive pitch equal to its target gives the same pitch, so the next chunk's cell writes would
  // repeat this one's.
  bool settled = held && carried;
  if (!SETTLED && settled) {
    for (std::size_t k = 0; k < lane_count; ++k) {
      const float hz = at[k]->current_hz;
      settled = settled && hz == at[k]->target_hz && hz > 0.0f &&
                hz <= std::numeric_limits<float>::max();
    }
  }
  roster_held_ = held;
  roster_settled_ = settled;
  roster_written_ = written;
  // Every active voice mixed: none is left for the bank's pass.
  return direct;
}

void VoiceBank::hand_out_lanes(std::size_t len, std::size_t width, const std::size_t* members,
                               std::size_t count) noexcept {
  std::uint8_t* const ran = lane_ran_.data();
  for (std::size_t l = 0; l < count; ++l) ran[members[l]] = RAN;
  for (std::size_t c = 0; c < lane_out_.channels(); ++c) {
    float* to[units::MAX_LANES];
    for (std::size_t l = 0; l < count; ++l) to[l] = voice_out(members[l], c);
    units::take_lanes(lane_out_.channel(c), len, width, count, to);
  }
}

void VoiceBank::write_settled_slots(std::uint64_t written) noexcept {
  Voice* const* const at = lane_at_.data();
  for (std::size_t k = 0; k < roster_count_; ++k) {
    const UnisonLeg& leg = at[k]->legs[0];
    if (!leg.bound.empty()) write_slot_cells(leg, written);
  }
}

template bool VoiceBank::run_lane_groups<true, false>(std::size_t, float, std::uint32_t, bool, bool, bool, bool,
                                                      std::uint64_t) noexcept;
template bool VoiceBank::run_lane_groups<true, true>(std::size_t, float, std::uint32_t, bool, bool, bool, bool,
                                                     std::uint64_t) noexcept;

}  // namespace tovix::runtime_synth
