// The control-input filter in lanes: voices side by side, each lane the unit's own samples.
#include <cstdint>
#include <cstring>

#include "svf_rows.hpp"
#include "tovix/units/lane_hold.hpp"
#include "tovix/units/lanes.hpp"
#include "tovix/units/svf.hpp"

namespace tovix::units {

using namespace svf_detail;

// ---- control-input form in lanes ----
//
// Blocks of 16 samples or more: each lane runs the segmented block above (eight segments of
// m = ceil(n / 8) samples from a zero state, then the segments' start states one from the other
// and each output's projection of its segment's start state), with the vector lanes holding
// voices instead of segments. A block whose controls are the last ones runs the same loop with
// coefficients equal to the stored ones (worked out from the same controls by the same code),
// which is what the constant block does, so every lane gives the scalar unit's samples. Shorter
// blocks, and groups whose rates differ, run one lane after the other.

namespace {

struct SvfLaneIo {
  const float* x;
  const float* fc;
  const float* q;
  const float* gain;  // null for responses without a gain
  float* y;
  float* state1;  // per lane, in and out
  float* state2;
  std::int32_t* changes;  // per lane, out: samples whose controls differ from the one before
  const float* last_fc;   // per lane: the controls of the sample before the block
  const float* last_q;
  const float* last_gain;
  bool q_held;  // Q comes held (its first frame only), with no NaN in any lane
};

// The segmented block over lanes of voices. HeldQ: every lane's Q is the same through the block,
// so each lane's 1/Q is worked out once (the value every sample would compute); Ragged: n is not
// a multiple of the segment count, so the last segment steps past the block with the identity.
template <SvfMode M, class V, bool HeldQ, bool Ragged>
[[gnu::always_inline]] inline void svf_lanes_body(std::size_t n, std::size_t m, float rate, const SvfLaneIo& io,
                                                  V k_held) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  constexpr std::size_t S = SEGMENTS;
  constexpr bool GAIN = svf_has_gain(M);
  const V zero = V{} + 0.0f;
  const V one = V{} + 1.0f;
  const auto k_of = [&](V q) __attribute__((always_inline)) {
    if constexpr (HeldQ) {
      (void)q;
      return k_held;
    } else {
      return 1.0f / q;
    }
  };

  // With Q held and no gain, a frame's rows depend on its cutoff alone: the gains of every frame
  // are worked out first, frame after frame with nothing to wait for.
  // (Frame t's three gains side by side from ga + 3 W t, so that one pointer reaches them.)
  constexpr bool GAINS_FIRST = HeldQ && !GAIN;
  alignas(64) float ga[GAINS_FIRST ? 3 * MAX_BLOCK * W : 1];
  const auto gains_at = [&](std::size_t t) __attribute__((always_inline)) {
    const float* g = ga + 3 * W * t;
    return Gains<V>{lane_load<V>(g), lane_load<V>(g + W), lane_load<V>(g + 2 * W)};
  };
  const float* const xs = io.x;
  const float* const fcs = io.fc;
  float* const ys = io.y;
  if constexpr (GAINS_FIRST) {
    // The control changes on the way (Q holds through the block, so after the first sample only
    // the cutoff can change): the first sample against the last controls seen, each other
    // against the one before. Cutoffs up to a quarter of the rate, the usual case, read their
    // tangent directly; a block with a cutoff above it in any lane goes again the general way.
    using Mask = decltype(V{} != V{});
    const auto gains_first = [&](auto general) __attribute__((always_inline)) {
      constexpr bool GENERAL = decltype(general)::value;
      V before = lane_load<V>(io.last_fc);
      Mask count = Mask{} - ((lane_load<V>(io.q) != lane_load<V>(io.last_q)) & (lane_load<V>(io.fc) == before));
      V opaque_zero = zero;  // (+0 out of the compiler's sight: see lower_x_v)
#if defined(__x86_64__) || defined(__i386__)
      asm("" : "+x"(opaque_zero));
#endif
      V top = zero;
#pragma GCC unroll 4
      for (std::size_t t = 0; t < n; ++t) {
        const V fc = lane_load<V>(fcs + t * W);
        count -= fc != before;
        before = fc;
        const Gains<V> a =
            gains_v(GENERAL ? guarded_g_v(fc, rate) : tan_core_v(lower_x_v(fc, rate, opaque_zero, top)), k_held);
        lane_store(ga + 3 * W * t, a.a1);
        lane_store(ga + 3 * W * t + W, a.a2);
        lane_store(ga + 3 * W * t + 2 * W, a.a3);
      }
      std::memcpy(io.changes, &count, sizeof count);
      return top > static_cast<float>(PI / 4.0);
    };
    // (rare: a cutoff above a quarter of the rate; its pass lies out of the block's hot lines)
    if (any_lane(gains_first(std::false_type{}))) [[unlikely]] gains_first(std::true_type{});
  }
  // The segments one after the other: each runs from a zero state, and as the start state of
  // its lanes is known by then (the end state of the one before), each of its outputs adds its
  // projection of that state at once; the segment's end state follows from its product of
  // update matrices. (The same figures as working out every segment first and every output
  // after, as the unit's own block does.)
  V s1 = lane_load<V>(io.state1);
  V s2 = lane_load<V>(io.state2);
  for (std::size_t seg = 0; seg < S; ++seg) {
    V z1 = zero, z2 = zero;
    V p11 = one, p12 = zero, p21 = zero, p22 = one;
    // A lowpass segment's first step from its zero state, with the products by zeros and ones
    // that the rows' signs fix left out (the same values).
    constexpr bool LOWPASS_FIRST = GAINS_FIRST && !Ragged && M == SvfMode::Lowpass;
    if constexpr (LOWPASS_FIRST) {
      const std::size_t t = seg * m;
      const SegmentOut<V> o = lowpass_first_step(gains_at(t), lane_load<V>(xs + t * W), z1, z2, p11, p12, p21, p22);
      lane_store(ys + t * W, o.yz + (o.dp1 * s1 + o.dp2 * s2));
#pragma GCC unroll 4
      for (std::size_t j = 1; j < m; ++j) {
        const std::size_t u = t + j;
        const SegmentOut<V> q = lowpass_step(gains_at(u), lane_load<V>(xs + u * W), z1, z2, p11, p12, p21, p22);
        lane_store(ys + u * W, q.yz + (q.dp1 * s1 + q.dp2 * s2));
      }
    }
#pragma GCC unroll 4
    for (std::size_t j = 0; j < (LOWPASS_FIRST ? 0 : m); ++j) {
      const std::size_t t = seg * m + j;
      const bool live = !Ragged || t < n;
      // Past the block: the last sample's controls, no input, and the identity update.
      const std::size_t at = (live ? t : n - 1) * W;
      Row<V> r;
      if constexpr (GAINS_FIRST) {
        // (Past the block only the identity update counts: the outputs there are never read.)
        const Gains<V> a = live ? gains_at(at / W) : Gains<V>{zero, zero, zero};
        r = gainless_rows<M>(a, k_held);
      } else {
        V gv = one;
        if constexpr (GAIN) gv = lane_load<V>(io.gain + at);
        r = row_k<M, V>(lane_load<V>(fcs + at), lane_load<V>(io.q + at), gv, rate, k_of);
      }
      V x = zero;
      if (live) {
        x = lane_load<V>(xs + t * W);
      } else {
        r.c11 = one;
        r.c12 = zero;
        r.c21 = zero;
        r.c22 = one;
        r.b1 = zero;
        r.b2 = zero;
      }
      const SegmentOut<V> o = segment_step_values(r, x, z1, z2, p11, p12, p21, p22);
      if (live) lane_store(ys + t * W, o.yz + (o.dp1 * s1 + o.dp2 * s2));
    }
    const V n1 = (p11 * s1 + p12 * s2) + z1;
    const V n2 = (p21 * s1 + p22 * s2) + z2;
    s1 = n1;
    s2 = n2;
  }
  lane_store(io.state1, s1);
  lane_store(io.state2, s2);
}

// ---- the usual block, its gains worked out a segment ahead ----
//
// The segmented block of a response without a gain under a held Q, n a multiple of the segment
// count (what a voice's swept filter runs): svf_lanes_body's values, in another order. A frame's
// tangent takes a long chain of products, and a pass that also waits on each frame's division
// holds too many waiting operations to keep the multipliers busy. So the tangents come first, in
// passes of their own with shorter chains (x and its square, which also counts the control
// changes and finds whether a lane's cutoff passes a quarter of the rate, as svf_lanes_body's
// gains pass does; then the polynomial), and each frame's gains (the division and its two
// products) are worked out from its tangent inside the steps of the segment before, where the
// divider is otherwise idle; segment 0's gains come before the segments.
template <SvfMode M, class V>
[[gnu::always_inline]] inline void svf_ahead_body(std::size_t n, std::size_t m, float rate, const SvfLaneIo& io,
                                                  V k_held) noexcept {
  static_assert(!svf_has_gain(M));
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  constexpr std::size_t S = SEGMENTS;
  using Mask = decltype(V{} != V{});
  const V zero = V{} + 0.0f;
  const V one = V{} + 1.0f;
  const float* const xs = io.x;
  const float* const fcs = io.fc;
  float* const ys = io.y;

  // Each frame's tangent g. Cutoffs up to a quarter of the rate, the usual case, read it
  // directly (x and x * x first, for every frame, then the polynomial); a block with a cutoff
  // above it in any lane goes again the general way. On the way the control changes (Q holds
  // through the block, so after the first sample only the cutoff can change): the first sample
  // against the last controls seen, each other against the one before.
  alignas(64) float gs[MAX_BLOCK * W];
  const auto tangents = [&](auto general) __attribute__((always_inline)) {
    constexpr bool GENERAL = decltype(general)::value;
    V before = lane_load<V>(io.last_fc);
    Mask count = Mask{} - ((lane_load<V>(io.q) != lane_load<V>(io.last_q)) & (lane_load<V>(fcs) == before));
    V opaque_zero = zero;  // (+0 out of the compiler's sight: see lower_x_v)
#if defined(__x86_64__) || defined(__i386__)
    asm("" : "+x"(opaque_zero));
#endif
    V top = zero;
    if constexpr (GENERAL) {
#pragma GCC unroll 4
      for (std::size_t t = 0; t < n; ++t) lane_store(gs + t * W, guarded_g_v(lane_load<V>(fcs + t * W), rate));
    } else {
      alignas(64) float zs[MAX_BLOCK * W];
#pragma GCC unroll 4
      for (std::size_t t = 0; t < n; ++t) {
        const V fc = lane_load<V>(fcs + t * W);
        count -= fc != before;
        before = fc;
        const V x = lower_x_v(fc, rate, opaque_zero, top);
        lane_store(gs + t * W, x);
        lane_store(zs + t * W, x * x);
      }
#pragma GCC unroll 4
      for (std::size_t t = 0; t < n; ++t) {
        lane_store(gs + t * W, tan_core_v(lane_load<V>(gs + t * W), lane_load<V>(zs + t * W)));
      }
    }
    if constexpr (!GENERAL) std::memcpy(io.changes, &count, sizeof count);
    return top > static_cast<float>(PI / 4.0);
  };
  // (rare: a cutoff above a quarter of the rate; its pass lies out of the block's hot lines)
  if (any_lane(tangents(std::false_type{}))) [[unlikely]] tangents(std::true_type{});

  // (Frame t's three gains side by side from ga + 3 W t, so that one pointer reaches them.)
  alignas(64) float ga[3 * MAX_BLOCK * W];
  const auto gains_of = [&](std::size_t t) __attribute__((always_inline)) {
    const Gains<V> a = gains_v(lane_load<V>(gs + t * W), k_held);
    float* const g = ga + 3 * W * t;
    lane_store(g, a.a1);
    lane_store(g + W, a.a2);
    lane_store(g + 2 * W, a.a3);
  };
  const auto gains_at = [&](std::size_t t) __attribute__((always_inline)) {
    const float* g = ga + 3 * W * t;
    return Gains<V>{lane_load<V>(g), lane_load<V>(g + W), lane_load<V>(g + 2 * W)};
  };
  V s1 = lane_load<V>(io.state1);
  V s2 = lane_load<V>(io.state2);
  // Segment `seg` from its zero state, each output adding its projection of the segment's start
  // state (s1, s2) at once, then the next start state; with `ahead`, the next segment's gains on
  // the way, a frame for each step.
  const auto segment = [&](std::size_t seg, auto ahead) __attribute__((always_inline)) {
    constexpr bool AHEAD = decltype(ahead)::value;
    const std::size_t t = seg * m;
    V z1 = zero, z2 = zero;
    V p11 = one, p12 = zero, p21 = zero, p22 = one;
    std::size_t j = 0;
    if constexpr (M == SvfMode::Lowpass) {
      // The first step from the zero state, with the products by zeros and ones that the rows'
      // signs fix left out (the same values).
      if constexpr (AHEAD) gains_of(t + m);
      const SegmentOut<V> o = lowpass_first_step(gains_at(t), lane_load<V>(xs + t * W), z1, z2, p11, p12, p21, p22);
      lane_store(ys + t * W, o.yz + (o.dp1 * s1 + o.dp2 * s2));
      j = 1;
    }
#pragma GCC unroll 4
    for (; j < m; ++j) {
      const std::size_t u = t + j;
      if constexpr (AHEAD) gains_of(u + m);
      SegmentOut<V> o;
      if constexpr (M == SvfMode::Lowpass) {
        o = lowpass_step(gains_at(u), lane_load<V>(xs + u * W), z1, z2, p11, p12, p21, p22);
      } else {
        o = segment_step_values(gainless_rows<M>(gains_at(u), k_held), lane_load<V>(xs + u * W), z1, z2, p11, p12,
                                p21, p22);
      }
      lane_store(ys + u * W, o.yz + (o.dp1 * s1 + o.dp2 * s2));
    }
    const V n1 = (p11 * s1 + p12 * s2) + z1;
    const V n2 = (p21 * s1 + p22 * s2) + z2;
    s1 = n1;
    s2 = n2;
  };
#pragma GCC unroll 4
  for (std::size_t t = 0; t < m; ++t) gains_of(t);
  for (std::size_t seg = 0; seg + 1 < S; ++seg) segment(seg, std::true_type{});
  segment(S - 1, std::false_type{});
  lane_store(io.state1, s1);
  lane_store(io.state2, s2);
}

// ---- eight lanes in sixteen-float vectors ----
//
// On machines with AVX-512 a group of eight lanes runs its usual block (Q held, no gain, n a
// multiple of the segment count) two frames to a vector: the gains pass takes frames t and t + 1
// together, and the segments go in pairs, the two segments of a pair stepping side by side from
// their zero states (neither needs the other's start state for that). Once a pair has run, its
// first segment's start state is known, so is the second's (one step on), and the outputs of
// both add their projections together. Each lane of each frame goes through the same operations
// as in the eight-lane body, so the values are the same.

// (Joined and split with shuffles: built up in memory, a vector of two halves just written would
// wait for both stores before it could be read whole.)
[[gnu::always_inline]] inline F16 joined(F8 lo, F8 hi) noexcept {
  return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
[[gnu::always_inline]] inline F8 low_half(F16 v) noexcept { return __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7); }
[[gnu::always_inline]] inline F8 high_half(F16 v) noexcept {
  return __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
}
// Frames a and b of eight lanes each, side by side.
[[gnu::always_inline]] inline F16 frame_pair(const float* p, std::size_t a, std::size_t b) noexcept {
  return joined(lane_load<F8>(p + a * 8), lane_load<F8>(p + b * 8));
}

template <SvfMode M>
[[gnu::always_inline]] inline void svf_pairs_body(std::size_t n, std::size_t m, float rate, const SvfLaneIo& io,
                                                  F8 k_held) noexcept {
  static_assert(!svf_has_gain(M));
  constexpr std::size_t W = 8;
  constexpr std::size_t S = SEGMENTS;
  const F16 zero = F16{} + 0.0f;
  const F16 one = F16{} + 1.0f;
  const F16 k2 = joined(k_held, k_held);
  alignas(64) float ga1[MAX_BLOCK * W];
  alignas(64) float ga2[MAX_BLOCK * W];
  alignas(64) float ga3[MAX_BLOCK * W];
  const float* const fcs = io.fc;
  // The gains and the control changes, as in the eight-lane body, two frames at a time (n is
  // even here); each frame's cutoff is compared with the frame before, the first with the last
  // controls seen.
  const auto gains_first = [&](auto general) __attribute__((always_inline)) {
    constexpr bool GENERAL = decltype(general)::value;
    const F8 first = lane_load<F8>(fcs);
    I8 count = I8{} - ((lane_load<F8>(io.q) != lane_load<F8>(io.last_q)) & (first == lane_load<F8>(io.last_fc)));
    I16 count2{};
    I16 upper{};
    for (std::size_t t = 0; t < n; t += 2) {
      const F16 fc = lane_load<F16>(fcs + t * W);
      const F16 before = t == 0 ? joined(lane_load<F8>(io.last_fc), first) : lane_load<F16>(fcs + (t - 1) * W);
      count2 -= fc != before;
      const Gains<F16> a = gains_v(GENERAL ? guarded_g_v(fc, rate) : lower_g_v(fc, rate, upper), k2);
      lane_store(ga1 + t * W, a.a1);
      lane_store(ga2 + t * W, a.a2);
      lane_store(ga3 + t * W, a.a3);
    }
    count += __builtin_shufflevector(count2, count2, 0, 1, 2, 3, 4, 5, 6, 7) +
             __builtin_shufflevector(count2, count2, 8, 9, 10, 11, 12, 13, 14, 15);
    std::memcpy(io.changes, &count, sizeof count);
    return upper;
  };
  // (rare: a cutoff above a quarter of the rate; its pass lies out of the block's hot lines)
  if (any_lane(gains_first(std::false_type{}))) [[unlikely]] gains_first(std::true_type{});

  F8 s1 = lane_load<F8>(io.state1);
  F8 s2 = lane_load<F8>(io.state2);
  for (std::size_t seg = 0; seg < S; seg += 2) {
    F16 z1 = zero, z2 = zero;
    F16 p11 = one, p12 = zero, p21 = zero, p22 = one;
    F16 oy[MAX_BLOCK / S], od1[MAX_BLOCK / S], od2[MAX_BLOCK / S];
#pragma GCC unroll 4
    for (std::size_t j = 0; j < m; ++j) {
      const std::size_t ta = seg * m + j;
      const std::size_t tb = ta + m;
      const Gains<F16> a{frame_pair(ga1, ta, tb), frame_pair(ga2, ta, tb), frame_pair(ga3, ta, tb)};
      const Row<F16> r = gainless_rows<M>(a, k2);
      const SegmentOut<F16> o = segment_step_values(r, frame_pair(io.x, ta, tb), z1, z2, p11, p12, p21, p22);
      oy[j] = o.yz;
      od1[j] = o.dp1;
      od2[j] = o.dp2;
    }
    // The pair's start states: the first segment's is known, the second's follows from it.
    const F8 u1 = (low_half(p11) * s1 + low_half(p12) * s2) + low_half(z1);
    const F8 u2 = (low_half(p21) * s1 + low_half(p22) * s2) + low_half(z2);
    const F8 n1 = (high_half(p11) * u1 + high_half(p12) * u2) + high_half(z1);
    const F8 n2 = (high_half(p21) * u1 + high_half(p22) * u2) + high_half(z2);
    const F16 t1 = joined(s1, u1);
    const F16 t2 = joined(s2, u2);
    s1 = n1;
    s2 = n2;
#pragma GCC unroll 4
    for (std::size_t j = 0; j < m; ++j) {
      const F16 y = oy[j] + (od1[j] * t1 + od2[j] * t2);
      const std::size_t ta = seg * m + j;
      lane_store(io.y + ta * W, low_half(y));
      lane_store(io.y + (ta + m) * W, high_half(y));
    }
  }
  lane_store(io.state1, s1);
  lane_store(io.state2, s2);
}

// True when every frame after the first equals it in every lane (a NaN never does).
template <class V>
[[gnu::always_inline]] inline bool frames_hold_in_lanes(const float* x, std::size_t n) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  using Mask = decltype(V{} != V{});
  const V first = lane_load<V>(x);
  Mask same = ~Mask{};
#pragma GCC unroll 2
  for (std::size_t i = 1; i < n; ++i) same &= lane_load<V>(x + i * W) == first;
  return !any_lane(~same);
}

// Pairs: eight lanes built for AVX-512, whose usual blocks run two frames to a vector (above).
template <SvfMode M, class V, bool Pairs = false>
[[gnu::always_inline]] inline void svf_lanes_of(std::size_t n, float rate, const SvfLaneIo& io) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  constexpr std::size_t S = SEGMENTS;
  constexpr bool GAIN = svf_has_gain(M);
  using Mask = decltype(V{} != V{});
  const std::size_t m = (n + S - 1) / S;
  const bool ragged = S * m != n;

  if constexpr (!GAIN) {
    // Q held in every lane through the block (the usual case): each lane's 1/Q once, and the
    // changes counted as the cutoffs are read.
    if (io.q_held || frames_hold_in_lanes<V>(io.q, n)) [[likely]] {
      const V k = 1.0f / guarded_q_v(lane_load<V>(io.q));
      // (A block of four frames a segment is S * 4 frames long: given as a constant, its loops
      // over the frames run whole unrolled steps, with no remainder code between them.)
      if constexpr (Pairs) {
        if (!ragged && m == 4) return svf_pairs_body<M>(S * 4, 4, rate, io, k);
        if (!ragged) return svf_pairs_body<M>(n, m, rate, io, k);
      }
      if constexpr (W <= 8) {
        if (!ragged && m == 4) [[likely]] return svf_ahead_body<M>(S * 4, 4, rate, io, k);
        if (!ragged) return svf_ahead_body<M>(n, m, rate, io, k);
      } else {
        if (!ragged && m == 4) return svf_lanes_body<M, V, true, false>(S * 4, 4, rate, io, k);
        if (!ragged) return svf_lanes_body<M, V, true, false>(n, m, rate, io, k);
      }
      return svf_lanes_body<M, V, true, true>(n, m, rate, io, k);
    }
  }

  // Control changes, lane by lane: the first sample against the last controls seen, then each
  // sample against the one before; and whether any lane's Q moves within the block.
  Mask q_moves{};
  {
    Mask count{};
    Mask d = (lane_load<V>(io.fc) != lane_load<V>(io.last_fc)) | (lane_load<V>(io.q) != lane_load<V>(io.last_q));
    if constexpr (GAIN) d |= lane_load<V>(io.gain) != lane_load<V>(io.last_gain);
    count -= d;
    for (std::size_t i = 1; i < n; ++i) {
      const std::size_t a = i * W;
      const std::size_t b = a - W;
      const Mask dq = lane_load<V>(io.q + a) != lane_load<V>(io.q + b);
      Mask e = (lane_load<V>(io.fc + a) != lane_load<V>(io.fc + b)) | dq;
      if constexpr (GAIN) e |= lane_load<V>(io.gain + a) != lane_load<V>(io.gain + b);
      count -= e;
      q_moves |= dq;
    }
    std::memcpy(io.changes, &count, sizeof count);
  }
  bool held = true;
  for (std::size_t l = 0; l < W; ++l) held &= q_moves[l] == 0;
  if (GAIN && held) {
    const V k = 1.0f / guarded_q_v(lane_load<V>(io.q));
    if (!ragged && m == 4) return svf_lanes_body<M, V, true, false>(n, 4, rate, io, k);
    if (!ragged) return svf_lanes_body<M, V, true, false>(n, m, rate, io, k);
    return svf_lanes_body<M, V, true, true>(n, m, rate, io, k);
  }
  if (!ragged) return svf_lanes_body<M, V, false, false>(n, m, rate, io, V{});
  svf_lanes_body<M, V, false, true>(n, m, rate, io, V{});
}

template <class V, bool Pairs = false>
[[gnu::always_inline]] inline void svf_lanes_any(SvfMode mode, std::size_t n, float rate, const SvfLaneIo& io) noexcept {
  switch (mode) {
    case SvfMode::Lowpass: [[likely]] return svf_lanes_of<SvfMode::Lowpass, V, Pairs>(n, rate, io);
    case SvfMode::Highpass: return svf_lanes_of<SvfMode::Highpass, V, Pairs>(n, rate, io);
    case SvfMode::Bandpass: return svf_lanes_of<SvfMode::Bandpass, V, Pairs>(n, rate, io);
    case SvfMode::Notch: return svf_lanes_of<SvfMode::Notch, V, Pairs>(n, rate, io);
    case SvfMode::Peak: return svf_lanes_of<SvfMode::Peak, V, Pairs>(n, rate, io);
    case SvfMode::Allpass: return svf_lanes_of<SvfMode::Allpass, V, Pairs>(n, rate, io);
    case SvfMode::Bell: return svf_lanes_of<SvfMode::Bell, V, Pairs>(n, rate, io);
    case SvfMode::Lowshelf: return svf_lanes_of<SvfMode::Lowshelf, V, Pairs>(n, rate, io);
    case SvfMode::Highshelf: return svf_lanes_of<SvfMode::Highshelf, V, Pairs>(n, rate, io);
  }
}

void svf_lanes_narrow(SvfMode mode, std::size_t n, float rate, const SvfLaneIo& io) noexcept {
  svf_lanes_any<simd::F4>(mode, n, rate, io);
}

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
__attribute__((target("avx2"))) void svf_lanes_wide(SvfMode mode, std::size_t n, float rate,
                                                    const SvfLaneIo& io) noexcept {
  svf_lanes_any<F8>(mode, n, rate, io);
  __builtin_ia32_vzeroupper();
}

__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void svf_lanes_wide16(SvfMode mode, std::size_t n,
                                                                                    float rate,
                                                                                    const SvfLaneIo& io) noexcept {
  svf_lanes_any<F16>(mode, n, rate, io);
  __builtin_ia32_vzeroupper();
}

// Eight lanes on machines with AVX-512.
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void svf_lanes_pairs(SvfMode mode, std::size_t n,
                                                                                   float rate,
                                                                                   const SvfLaneIo& io) noexcept {
  svf_lanes_any<F8, true>(mode, n, rate, io);
  __builtin_ia32_vzeroupper();
}
#else
void svf_lanes_pairs(SvfMode mode, std::size_t n, float rate, const SvfLaneIo& io) noexcept {
  (void)mode, (void)n, (void)rate, (void)io;
}
void svf_lanes_wide(SvfMode mode, std::size_t n, float rate, const SvfLaneIo& io) noexcept {
  (void)mode, (void)n, (void)rate, (void)io;
}
void svf_lanes_wide16(SvfMode mode, std::size_t n, float rate, const SvfLaneIo& io) noexcept {
  (void)mode, (void)n, (void)rate, (void)io;
}
#endif

}  // namespace

// The lanes' state is kept per group slot while the slot's stamp holds (see LaneHold): the units
// are read when a slot takes them and written when something else needs them.
class SvfControlLanes final : public LaneUnit, public LaneKeeper {
 public:
  explicit SvfControlLanes(const SvfControl& unit)
      : mode_(unit.mode_), alone_(unit), frames_(svf_has_gain(unit.mode_) ? 4 : 3) {}
  SvfControlLanes(const SvfControlLanes&) = delete;
  SvfControlLanes& operator=(const SvfControlLanes&) = delete;
  ~SvfControlLanes() override {
    for (std::size_t s = 0; s < LANE_SLOTS; ++s) give_back(s);
  }

  [[nodiscard]] bool accepts(const Unit& unit) const override {
    return unit.type_id() == SvfControl::ID && static_cast<const SvfControl&>(unit).mode_ == mode_;
  }

  // (rare: a slot's units change, a unit is read, or the group has no stamp)
  [[gnu::cold, gnu::noinline]] void give_back(std::size_t slot) noexcept override {
    Kept& k = kept_[slot];
    k.units.give_back([&](std::size_t l, SvfControl& u) {
      u.ic1_ = k.s1[l];
      u.ic2_ = k.s2[l];
      u.last_cutoff_ = k.lf[l];
      u.last_q_ = k.lq[l];
      u.last_gain_ = k.lg[l];
      u.c_ = k.c[l];
      u.stale_ = k.stale[l] != 0;
      u.updates_ = k.updates[l];
    });
  }

  // Q may come held (a constant control, the usual case).
  static constexpr std::uint32_t HELD_Q = 1u << 2;
  [[nodiscard]] std::uint32_t held_inputs() const noexcept override { return HELD_Q; }

  void run(std::size_t n, const LaneGroup& group, const float* const* in, float* const* out) noexcept override {
    run_held(n, group, in, out, 0, 0);
  }

  void run_held(std::size_t n, const LaneGroup& group, const float* const* in, float* const* out,
                std::uint32_t held_in, std::uint32_t) noexcept override {
    if (n == 0) return;
    const std::size_t w = group.width;
    // A held Q is taken as it comes where the segmented block of a response without a gain runs
    // (the block that finds Q holding through the block); everywhere else it is filled out first,
    // as it is when some lane holds a NaN (which that block never finds holding).
    bool q_held = (held_in & HELD_Q) != 0;
    if (q_held) {
      const bool numbers = !svf_has_gain(mode_) && n >= SEGMENTED_MIN && numbers_in(in[2], w);
      if (!numbers) [[unlikely]] {
        in = frames_.full(n, w, in, HELD_Q);
        q_held = false;
      }
    }
    const std::size_t slot = group.slot % LANE_SLOTS;
    Kept& k = kept_[slot];
    const bool wide = w == 8 && machine_width_ >= 8;
    const bool wide16 = w == 16 && machine_width_ == 16;
    if (!k.units.holds(group)) [[unlikely]] {
      if (!take_or_run_alone(n, group, in, out, q_held, wide || wide16 || w == 4)) return;
    } else if (n < SEGMENTED_MIN || n > MAX_BLOCK) [[unlikely]] {
      give_back_and_run_alone(n, group, in, out);
      return;
    }
    // Idle lanes start from lane 0's state, as a read of lane 0's unit would give.
    if (group.count < w) fill_idle_lanes(k, group.count, w);
    const bool has_gain = svf_has_gain(mode_);
    alignas(64) std::int32_t changes[MAX_LANES];
    const SvfLaneIo io{in[0], in[1], in[2], has_gain ? in[3] : nullptr, out[0], k.s1, k.s2, changes, k.lf, k.lq, k.lg,
                       q_held};
    if (wide16) {
      svf_lanes_wide16(mode_, n, k.rate, io);
    } else if (wide && machine_width_ == 16) {
      svf_lanes_pairs(mode_, n, k.rate, io);
    } else if (wide) {
      svf_lanes_wide(mode_, n, k.rate, io);
    } else {
      svf_lanes_narrow(mode_, n, k.rate, io);
    }
    // What each live lane's unit would have kept after its own block.
    const std::size_t last = (n - 1) * w;
    // A full group of eight whose controls moved in every lane (a swept cutoff, the usual case):
    // the loop below for eight lanes at once.
    if (!(group.count == 8 && wide &&
          keep_changed_eight(k, changes, in[1] + last, in[2] + (q_held ? 0 : last),
                             has_gain ? in[3] + last : nullptr))) {
      keep_lanes(k, group.count, changes, in, last, q_held, has_gain);
    }
    // Without a stamp nothing says the units stay: they get their state back at once.
    if (group.stamp == 0) [[unlikely]] give_back(slot);
  }

 private:
  // One slot's lanes: the units kept (the live lanes of the group), and their state.
  struct Kept {
    alignas(64) float s1[MAX_LANES];
    alignas(64) float s2[MAX_LANES];
    alignas(64) float lf[MAX_LANES];
    alignas(64) float lq[MAX_LANES];
    alignas(64) float lg[MAX_LANES];
    std::uint64_t updates[MAX_LANES];
    std::uint8_t stale[MAX_LANES];
    float rate{0.0f};
    KeptUnits<SvfControl, &SvfControl::hold_> units;
    SvfCoefficients<float> c[MAX_LANES];
  };

  // True when none of the w lanes (4, 8 or 16) of a held frame holds a NaN.
  [[gnu::always_inline]] static bool numbers_in(const float* v, std::size_t w) noexcept {
    using I4 = std::int32_t __attribute__((vector_size(16)));
    const auto nan_in = [&](std::size_t l) __attribute__((always_inline)) {
      const simd::F4 x = lane_load<simd::F4>(v + l);
      return x != x;
    };
    if (w == 8) return !simd::any(nan_in(0) | nan_in(4));
    I4 nan{};
    std::size_t l = 0;
    for (; l + 4 <= w; l += 4) nan |= nan_in(l);
    bool numbers = !simd::any(nan);
    for (; l < w; ++l) numbers &= v[l] == v[l];
    return numbers;
  }

  // What a full group of eight lanes keeps after a block in which every lane's controls changed
  // (the loop of run_held for eight lanes at once, in vectors): the controls of the block's last
  // frame (`fc`, `q`, and `gain` where the response has one) as the last ones seen, every lane
  // stale, each lane's changes counted. False, with nothing kept, where some lane's controls held
  // through the block (and on machines without the vectors: the loop runs then).
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
  __attribute__((target("avx2"))) static bool keep_changed_eight(Kept& k, const std::int32_t* changes,
                                                                 const float* fc, const float* q,
                                                                 const float* gain) noexcept {
    using I8 = std::int32_t __attribute__((vector_size(32)));
    using I4 = std::int32_t __attribute__((vector_size(16)));
    using S4 = std::int64_t __attribute__((vector_size(32)));
    using U4 = std::uint64_t __attribute__((vector_size(32)));
    const I8 c = lane_load<I8>(changes);
    if (__builtin_ia32_movmskps256(reinterpret_cast<F8>(c == I8{})) != 0) return false;
    lane_store(k.lf, lane_load<F8>(fc));
    lane_store(k.lq, lane_load<F8>(q));
    if (gain != nullptr) lane_store(k.lg, lane_load<F8>(gain));
    std::memset(k.stale, 1, 8);
    // (each count widened as the cast of an int32 to uint64 widens it: sign extended)
    const I4 c_lo = __builtin_shufflevector(c, c, 0, 1, 2, 3);
    const I4 c_hi = __builtin_shufflevector(c, c, 4, 5, 6, 7);
    lane_store(k.updates, lane_load<U4>(k.updates) + reinterpret_cast<U4>(__builtin_convertvector(c_lo, S4)));
    lane_store(k.updates + 4, lane_load<U4>(k.updates + 4) + reinterpret_cast<U4>(__builtin_convertvector(c_hi, S4)));
    return true;
  }
#else
  static bool keep_changed_eight(Kept&, const std::int32_t*, const float*, const float*, const float*) noexcept {
    return false;
  }
#endif
  // A group the slot does not hold yet: the units taken into the slot and true; or, for short
  // blocks and mixed rates (and group widths without a segmented block on this machine), the
  // block run unit by unit (each unit settles its hold first) and false.
  // (rare: out of the block's hot lines)
  [[gnu::cold, gnu::noinline]] bool take_or_run_alone(std::size_t n, const LaneGroup& group, const float* const* in,
                                                      float* const* out, bool q_held, bool segmented) noexcept {
    const std::size_t w = group.width;
    auto lane = [&](std::size_t l) { return static_cast<SvfControl*>(group.units[l]); };
    const float rate = lane(0)->rate_;
    bool same_rate = true;
    for (std::size_t l = 1; l < w; ++l) same_rate &= lane(l)->rate_ == rate;
    if (n < SEGMENTED_MIN || n > MAX_BLOCK || !same_rate || !segmented) {
      alone_.run(n, group, q_held ? frames_.full(n, w, in, HELD_Q) : in, out);
      return false;
    }
    take(kept_[group.slot % LANE_SLOTS], group, rate);
    return true;
  }

  // A held group's block too short or too long for the segmented block: unit by unit.
  // (rare: out of the block's hot lines)
  [[gnu::cold, gnu::noinline]] void give_back_and_run_alone(std::size_t n, const LaneGroup& group,
                                                            const float* const* in, float* const* out) noexcept {
    give_back(group.slot % LANE_SLOTS);
    alone_.run(n, group, in, out);
  }

  // Lanes `count` to `w` (idle) take lane 0's state (a call of its own, out of the lines a full
  // group runs).
  [[gnu::noinline]] static void fill_idle_lanes(Kept& k, std::size_t count, std::size_t w) noexcept {
    for (std::size_t l = count; l < w; ++l) {
      k.s1[l] = k.s1[0];
      k.s2[l] = k.s2[0];
      k.lf[l] = k.lf[0];
      k.lq[l] = k.lq[0];
      k.lg[l] = k.lg[0];
    }
  }

  // What each of the `count` live lanes' units would have kept after its own block, lane by lane
  // (`last` the offset of the block's last frame; the eight-lane form above where it applies).
  [[gnu::noinline]] void keep_lanes(Kept& k, std::size_t count, const std::int32_t* changes, const float* const* in,
                                    std::size_t last, bool q_held, bool has_gain) noexcept {
    for (std::size_t l = 0; l < count; ++l) {
      if (changes[l] != 0) {
        k.lf[l] = in[1][last + l];
        k.lq[l] = in[2][(q_held ? 0 : last) + l];
        if (has_gain) k.lg[l] = in[3][last + l];
        k.stale[l] = 1;
        k.updates[l] += static_cast<std::uint64_t>(changes[l]);
      } else if (k.stale[l] != 0) {
        k.c[l] = single_row(mode_, k.lf[l], k.lq[l], k.lg[l], k.rate);
        k.stale[l] = 0;
      }
    }
  }

  // Reads the group's live units into the slot (after giving back what it kept) and holds them.
  void take(Kept& k, const LaneGroup& group, float rate) noexcept {
    give_back(group.slot % LANE_SLOTS);
    const auto units = [&](std::size_t l) -> SvfControl& { return *static_cast<SvfControl*>(group.units[l]); };
    k.units.take(this, group, units, [&](std::size_t l, const SvfControl& u) {
      k.s1[l] = u.ic1_;
      k.s2[l] = u.ic2_;
      k.lf[l] = u.last_cutoff_;
      k.lq[l] = u.last_q_;
      k.lg[l] = u.last_gain_;
      k.c[l] = u.c_;
      k.stale[l] = u.stale_ ? 1 : 0;
      k.updates[l] = u.updates_;
    });
    k.rate = rate;
  }

  SvfMode mode_;
  std::size_t machine_width_{lane_width()};  // (the machine's, read once as the form is made)
  ScalarLanes alone_;
  HeldFrames frames_;  // a held Q filled out, where it cannot go held
  Kept kept_[LANE_SLOTS];
};

std::unique_ptr<LaneUnit> SvfControl::lane_form() const { return std::make_unique<SvfControlLanes>(*this); }

}  // namespace tovix::units
