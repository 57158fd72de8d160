// The control-input filter's single-precision coefficient rows, shared by the unit (its blocks
// and segments) and its lane form: every path computes a sample's coefficients with this code, so
// they agree bit for bit.
//
// Every helper that takes or gives an eight-lane vector is always inlined, at every optimisation
// level: each caller built for its own instruction set gets its own copy, so no 256-bit vector is
// ever passed between functions compiled for different ones (they would disagree on how it is
// passed). The ABI note about such vectors therefore does not apply.
#pragma once

#pragma GCC diagnostic ignored "-Wpsabi"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "tovix/units/lanes.hpp"
#include "tovix/units/simd.hpp"
#include "tovix/units/svf.hpp"

namespace tovix::units::svf_detail {

constexpr float MIN_Q = 1e-3f;
constexpr float MIN_GAIN = 1e-6f;
constexpr float MAX_GAIN = 1e6f;
constexpr float MAX_Q = 1e6f;
constexpr float MAX_CUTOFF_RATIO = 0.4999f;

// ---- single-precision coefficient rows, several samples at a time ----
//
// Written once over the lane type V (float, or a vector of four, eight or sixteen floats); every lane
// computes what the scalar code would, so a sample's coefficients are the same whichever path
// computed them.

// tan on [-pi/4, pi/4]: odd minimax polynomial, a couple of ulp. The polynomial in z = x^2 is
// evaluated in pairs of terms (Estrin), which keeps its dependency chain short. (Here with z = x * x
// given, as a pass that works out the squares first hands it on.)
template <class V>
[[gnu::always_inline]] inline V tan_core_v(V x, V z) noexcept {
  const V z2 = z * z;
  const V z4 = z2 * z2;
  const V p01 = 3.33331568548e-1f + 1.33387994085e-1f * z;
  const V p23 = 5.34112807005e-2f + 2.44301354525e-2f * z;
  const V p45 = 3.11992232697e-3f + 9.38540185543e-3f * z;
  const V p = (p01 + p23 * z2) + p45 * z4;
  return x + x * z * p;
}
// (z = x * x worked out here)
template <class V>
[[gnu::always_inline]] inline V tan_core_v(V x) noexcept {
  return tan_core_v(x, x * x);
}

// v in every lane (a plain broadcast: the compiler then sees a clamp to it as a min or max).
template <class V>
[[gnu::always_inline]] inline V lit(float v) noexcept {
  if constexpr (std::is_same_v<V, float>) {
    return v;
  } else {
    V r;
    for (std::size_t l = 0; l < sizeof(V) / sizeof(float); ++l) r[l] = v;
    return r;
  }
}

// Eight lanes, for the segmented block loop below (two four-lane halves where the machine has
// no wider vectors; each lane computes the same values either way).
using F8 = float __attribute__((vector_size(32)));
using I8 = std::int32_t __attribute__((vector_size(32)));

[[gnu::always_inline]] inline float pick(bool m, float a, float b) noexcept { return m ? a : b; }
template <class M, class V>
[[gnu::always_inline]] inline V pick(M m, V a, V b) noexcept {
  return m ? a : b;
}
inline float root(float v) noexcept { return std::sqrt(v); }
inline simd::F4 root(simd::F4 v) noexcept { return simd::sqrt(v); }
[[gnu::always_inline]] inline F8 root(F8 v) noexcept {
  simd::F4 lo, hi;
  std::memcpy(&lo, &v, sizeof lo);
  std::memcpy(&hi, reinterpret_cast<const char*>(&v) + sizeof lo, sizeof hi);
  lo = simd::sqrt(lo);
  hi = simd::sqrt(hi);
  F8 r;
  std::memcpy(&r, &lo, sizeof lo);
  std::memcpy(reinterpret_cast<char*>(&r) + sizeof lo, &hi, sizeof hi);
  return r;
}
inline bool any_lane(simd::I4 m) noexcept { return simd::any(m); }
[[gnu::always_inline]] inline bool any_lane(I8 m) noexcept {
  simd::I4 lo, hi;
  std::memcpy(&lo, &m, sizeof lo);
  std::memcpy(&hi, reinterpret_cast<const char*>(&m) + sizeof lo, sizeof hi);
  return simd::any(lo | hi);
}

// Sixteen lanes, for the lane form on machines with AVX-512. The helpers are plain code over
// halves (the square roots as four-lane ones, which every x86 build has): built into the AVX-512
// function that inlines them, they take its instructions.
using F16 = float __attribute__((vector_size(64)));
using I16 = std::int32_t __attribute__((vector_size(64)));

[[gnu::always_inline]] inline F16 root(F16 v) noexcept {
  F8 lo, hi;
  std::memcpy(&lo, &v, sizeof lo);
  std::memcpy(&hi, reinterpret_cast<const char*>(&v) + sizeof lo, sizeof hi);
  return __builtin_shufflevector(root(lo), root(hi), 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
[[gnu::always_inline]] inline bool any_lane(I16 m) noexcept {
  I8 lo, hi;
  std::memcpy(&lo, &m, sizeof lo);
  std::memcpy(&hi, reinterpret_cast<const char*>(&m) + sizeof lo, sizeof hi);
  return any_lane(lo | hi);
}

// The cutoff held in [0, 0.4999 sr] (NaN -> 0).
template <class V>
[[gnu::always_inline]] inline V held_cutoff_v(V fc, float rate) noexcept {
  const float hi = MAX_CUTOFF_RATIO * rate;
  const V f = pick(fc > 0.0f, fc, lit<V>(0.0f));
  return pick(f < hi, f, lit<V>(hi));
}

// g = tan(pi fc / sr), with the cutoff held in [0, 0.4999 sr] (NaN -> 0). Above pi/4 the tangent
// is the reciprocal of tan(pi (sr/2 - fc) / sr), taken from the exact difference.
template <class V>
[[gnu::always_inline]] inline V guarded_g_v(V fc, float rate) noexcept {
  const V f = held_cutoff_v(fc, rate);
  const float scale = static_cast<float>(PI) / rate;
  const V x = f * scale;
  const auto upper = x > static_cast<float>(PI / 4.0);
  const V y = (0.5f * rate - f) * scale;
  const V t = tan_core_v(pick(upper, y, x));
  if constexpr (std::is_same_v<V, float>) {
    return upper ? 1.0f / t : t;
  } else {
    if (!any_lane(upper)) return t;  // the usual case: no division
    return pick(upper, 1.0f / t, t);
  }
}

// guarded_g_v for cutoffs up to a quarter of the rate, where the tangent is read directly: the
// same value there. Lanes past that quarter are marked in `upper` (and their value is not g).
template <class V, class M>
[[gnu::always_inline]] inline V lower_g_v(V fc, float rate, M& upper) noexcept {
  const V x = held_cutoff_v(fc, rate) * (static_cast<float>(PI) / rate);
  upper |= x > static_cast<float>(PI / 4.0);
  return tan_core_v(x);
}

// x = pi f / sr of the held cutoff, for the cutoffs up to a quarter of the rate that lower_g_v
// reads: the lower bound taken as the maximum against `zero` (+0 in every lane, out of the
// compiler's sight so that it keeps the maximum rather than a mask; fc > 0 ? fc : 0 either way,
// NaN -> 0), and x's largest value so far kept in `top` (x is never NaN), where lower_g_v marks
// the lanes past the quarter.
template <class V>
[[gnu::always_inline]] inline V lower_x_v(V fc, float rate, V zero, V& top) noexcept {
  const float hi = MAX_CUTOFF_RATIO * rate;
  const V low = pick(fc > zero, fc, zero);
  const V f = pick(low < hi, low, lit<V>(hi));
  const V x = f * (static_cast<float>(PI) / rate);
  top = pick(x > top, x, top);
  return x;
}

template <class V>
struct Row {
  V c11, c12, c21, c22, b1, b2, d0, d1, d2;
};

// The three gains of the update, a1 = 1 / (1 + g (g + k)), a2 = g a1 and a3 = g a2, from which
// every row below is built.
template <class V>
struct Gains {
  V a1, a2, a3;
};

template <class V>
[[gnu::always_inline]] inline Gains<V> gains_v(V g, V k) noexcept {
  const V a1 = 1.0f / (1.0f + g * (g + k));
  const V a2 = g * a1;
  const V a3 = g * a2;
  return Gains<V>{a1, a2, a3};
}

// The rows of the mix (m0, m1, m2) of input, band and low outputs. (Twice a gain is written as a
// sum, the same exact value, so that it takes an adder rather than a multiplier, the busier of the
// two in the segment loop.)
template <class V>
[[gnu::always_inline]] inline Row<V> mixed_rows(const Gains<V>& a, V m0, V m1, V m2) noexcept {
  const V twice2 = a.a2 + a.a2;
  const V twice3 = a.a3 + a.a3;
  Row<V> r;
  r.c11 = (a.a1 + a.a1) - 1.0f;
  r.c12 = -twice2;
  r.b1 = twice2;
  r.c21 = twice2;
  r.c22 = 1.0f - twice3;
  r.b2 = twice3;
  r.d0 = m0 + m1 * a.a2 + m2 * a.a3;
  r.d1 = m1 * a.a1 + m2 * a.a2;
  r.d2 = m2 * (1.0f - a.a3) - m1 * a.a2;
  return r;
}

// The lowpass rows: the mix (0, 0, 1) folded in by hand (same values).
template <class V>
[[gnu::always_inline]] inline Row<V> lowpass_rows(const Gains<V>& a) noexcept {
  const V twice2 = a.a2 + a.a2;
  const V twice3 = a.a3 + a.a3;
  return Row<V>{(a.a1 + a.a1) - 1.0f, -twice2, twice2, 1.0f - twice3, twice2, twice3, a.a3, a.a2, 1.0f - a.a3};
}

template <class V>
[[gnu::always_inline]] inline Row<V> state_space_v(V g, V k, V m0, V m1, V m2) noexcept {
  return mixed_rows(gains_v(g, k), m0, m1, m2);
}

// The rows of a response without a gain from its gains and k = 1/Q.
template <SvfMode M, class V>
[[gnu::always_inline]] inline Row<V> gainless_rows(const Gains<V>& a, V k) noexcept {
  static_assert(!svf_has_gain(M));
  const V zero = lit<V>(0.0f);
  if constexpr (M == SvfMode::Lowpass) return lowpass_rows(a);
  if constexpr (M == SvfMode::Highpass) return mixed_rows<V>(a, zero + 1.0f, -k, zero - 1.0f);
  if constexpr (M == SvfMode::Bandpass) return mixed_rows<V>(a, zero, zero + 1.0f, zero);
  if constexpr (M == SvfMode::Notch) return mixed_rows<V>(a, zero + 1.0f, -k, zero);
  if constexpr (M == SvfMode::Peak) return mixed_rows<V>(a, zero + 1.0f, -k, zero - 2.0f);
  if constexpr (M == SvfMode::Allpass) return mixed_rows<V>(a, zero + 1.0f, -2.0f * k, zero);
}

// Q held in [MIN_Q, MAX_Q] (NaN -> MIN_Q).
template <class V>
[[gnu::always_inline]] inline V guarded_q_v(V q_in) noexcept {
  const V q = pick(q_in >= MIN_Q, q_in, lit<V>(MIN_Q));
  return pick(q <= MAX_Q, q, lit<V>(MAX_Q));
}

// The rows of one setting; `k_of(q)` gives 1/q for the guarded q (computed there, or the caller's
// value of it when q is the same for the whole block).
template <SvfMode M, class V, class KOf>
[[gnu::always_inline]] inline Row<V> row_k(V fc, V q_in, V gain_in, float rate, KOf&& k_of) noexcept {
  const V g = guarded_g_v(fc, rate);
  const V zero = lit<V>(0.0f);
  const V q = guarded_q_v(q_in);
  V k = k_of(q);
  if constexpr (!svf_has_gain(M)) return gainless_rows<M>(gains_v(g, k), k);
  V gain = pick(gain_in >= MIN_GAIN, gain_in, lit<V>(MIN_GAIN));
  gain = pick(gain <= MAX_GAIN, gain, lit<V>(MAX_GAIN));
  const V a = root(gain);
  if constexpr (M == SvfMode::Bell) {
    k = 1.0f / (q * a);
    return state_space_v<V>(g, k, zero + 1.0f, k * (a * a - 1.0f), zero);
  }
  if constexpr (M == SvfMode::Lowshelf) {
    return state_space_v<V>(g / root(a), k, zero + 1.0f, k * (a - 1.0f), a * a - 1.0f);
  }
  if constexpr (M == SvfMode::Highshelf) {
    return state_space_v<V>(g * root(a), k, a * a, k * (1.0f - a) * a, 1.0f - a * a);
  }
  return state_space_v<V>(g, k, zero, zero, zero + 1.0f);
}

template <SvfMode M, class V>
[[gnu::always_inline]] inline Row<V> row_v(V fc, V q_in, V gain_in, float rate, const float* k_of_q = nullptr) noexcept {
  return row_k<M, V>(fc, q_in, gain_in, rate, [k_of_q](V q) __attribute__((always_inline)) {
    return k_of_q != nullptr ? lit<V>(*k_of_q) : 1.0f / q;
  });
}

template <SvfMode M>
inline SvfCoefficients<float> single_row_of(float fc, float q, float gain, float rate) noexcept {
  const Row<float> r = row_v<M, float>(fc, q, gain, rate);
  return SvfCoefficients<float>{r.c11, r.c12, r.c21, r.c22, r.b1, r.b2, r.d0, r.d1, r.d2};
}

// The coefficients of one control setting, by the same code as the block rows (scalar lanes
// compute what vector lanes do).
inline SvfCoefficients<float> single_row(SvfMode mode, float fc, float q, float gain, float rate) noexcept {
  switch (mode) {
    case SvfMode::Lowpass: return single_row_of<SvfMode::Lowpass>(fc, q, gain, rate);
    case SvfMode::Highpass: return single_row_of<SvfMode::Highpass>(fc, q, gain, rate);
    case SvfMode::Bandpass: return single_row_of<SvfMode::Bandpass>(fc, q, gain, rate);
    case SvfMode::Notch: return single_row_of<SvfMode::Notch>(fc, q, gain, rate);
    case SvfMode::Peak: return single_row_of<SvfMode::Peak>(fc, q, gain, rate);
    case SvfMode::Allpass: return single_row_of<SvfMode::Allpass>(fc, q, gain, rate);
    case SvfMode::Bell: return single_row_of<SvfMode::Bell>(fc, q, gain, rate);
    case SvfMode::Lowshelf: return single_row_of<SvfMode::Lowshelf>(fc, q, gain, rate);
    case SvfMode::Highshelf: return single_row_of<SvfMode::Highshelf>(fc, q, gain, rate);
  }
  return {};
}

// Blocks whose coefficients change run as eight segments side by side (see svf.cpp).
constexpr std::size_t SEGMENTS = 8;

// Shortest block that the constant-coefficient path runs as segments; shorter ones step through
// fixed_block, whose setup costs less.
constexpr std::size_t SEGMENTED_MIN = 16;

// One step of a segment run from a zero state: the zero-state output and the output row times
// the product of the update matrices so far (D P), given back (or stored at yz, dp1 and dp2),
// then the state (z) and the product (p) advanced.
template <class V>
struct SegmentOut {
  V yz, dp1, dp2;
};

template <class V>
[[gnu::always_inline]] inline SegmentOut<V> segment_step_values(const Row<V>& r, V x, V& z1, V& z2, V& p11, V& p12,
                                                                V& p21, V& p22) noexcept {
  const SegmentOut<V> o{r.d0 * x + (r.d1 * z1 + r.d2 * z2), r.d1 * p11 + r.d2 * p21, r.d1 * p12 + r.d2 * p22};
  const V n1 = (r.c11 * z1 + r.c12 * z2) + r.b1 * x;
  const V n2 = (r.c21 * z1 + r.c22 * z2) + r.b2 * x;
  z1 = n1;
  z2 = n2;
  const V q11 = r.c11 * p11 + r.c12 * p21;
  const V q12 = r.c11 * p12 + r.c12 * p22;
  const V q21 = r.c21 * p11 + r.c22 * p21;
  const V q22 = r.c21 * p12 + r.c22 * p22;
  p11 = q11;
  p12 = q12;
  p21 = q21;
  p22 = q22;
  return o;
}

// segment_step_values for the first step of a lowpass segment (z = +0, p the identity) from the
// step's gains: the same values, with the products by the zero state and by the identity's zeros
// and ones, whose results the rows' signs fix, written as those results.
//
// With g >= +0 (the held cutoff's tangent) and k > 0, a1 is in (0, 1] and a2, a3, twice2 and
// twice3 are +0 or positive, so c21 = b1 = twice2 >= +0, c12 = -twice2 <= -0, d0 = a3 >= +0 and
// d1 = a2 >= +0; c11 = 2 a1 - 1 and c22 = 1 - twice3 and d2 = 1 - a3 are never -0 (x - 1 and
// 1 - x give +0 at 1). Then, each product by +0 taking its sign from the row:
//   d1 z1 + d2 z2 = +0 + (+-0) = +0, so yz = d0 x + 0;
//   dp1 = d1 1 + d2 0 = a2 + (+-0) = a2;  dp2 = d1 0 + d2 1 = +0 + d2 = d2;
//   c11 z1 + c12 z2 = c11 0 + (-0) = c11 0, so z1 = c11 0 + b1 x;
//   c21 z1 + c22 z2 = +0 + (+-0) = +0, so z2 = 0 + b2 x;
//   p11 = c11 1 + c12 0 = c11 + (-0) = c11;  p12 = c11 0 + c12 1 = c11 0 - twice2;
//   p21 = c21 1 + c22 0 = twice2 + (+-0) = twice2;  p22 = c21 0 + c22 1 = +0 + c22 = c22.
template <class V>
[[gnu::always_inline]] inline SegmentOut<V> lowpass_first_step(const Gains<V>& a, V x, V& z1, V& z2, V& p11, V& p12,
                                                               V& p21, V& p22) noexcept {
  const V zero = lit<V>(0.0f);
  const V twice2 = a.a2 + a.a2;
  const V twice3 = a.a3 + a.a3;
  const V c11 = (a.a1 + a.a1) - 1.0f;
  const V c11_zero = c11 * zero;
  const SegmentOut<V> o{a.a3 * x + zero, a.a2, 1.0f - a.a3};
  z1 = c11_zero + twice2 * x;
  z2 = zero + twice3 * x;
  p11 = c11;
  p12 = c11_zero - twice2;
  p21 = twice2;
  p22 = 1.0f - twice3;
  return o;
}

// segment_step_values over the lowpass rows of gains `a`, with each product by c12 = -twice2
// added as the product by twice2 taken away (x + (-t) z is x - t z, the same value).
template <class V>
[[gnu::always_inline]] inline SegmentOut<V> lowpass_step(const Gains<V>& a, V x, V& z1, V& z2, V& p11, V& p12, V& p21,
                                                         V& p22) noexcept {
  const V twice2 = a.a2 + a.a2;
  const V twice3 = a.a3 + a.a3;
  const V c11 = (a.a1 + a.a1) - 1.0f;
  const V c22 = 1.0f - twice3;
  const V d2 = 1.0f - a.a3;
  const SegmentOut<V> o{a.a3 * x + (a.a2 * z1 + d2 * z2), a.a2 * p11 + d2 * p21, a.a2 * p12 + d2 * p22};
  const V n1 = (c11 * z1 - twice2 * z2) + twice2 * x;
  const V n2 = (twice2 * z1 + c22 * z2) + twice3 * x;
  z1 = n1;
  z2 = n2;
  const V q11 = c11 * p11 - twice2 * p21;
  const V q12 = c11 * p12 - twice2 * p22;
  const V q21 = twice2 * p11 + c22 * p21;
  const V q22 = twice2 * p12 + c22 * p22;
  p11 = q11;
  p12 = q12;
  p21 = q21;
  p22 = q22;
  return o;
}

template <class V>
[[gnu::always_inline]] inline void segment_step(const Row<V>& r, V x, V& z1, V& z2, V& p11, V& p12, V& p21, V& p22,
                                                float* yz, float* dp1, float* dp2) noexcept {
  const SegmentOut<V> o = segment_step_values(r, x, z1, z2, p11, p12, p21, p22);
  lane_store(yz, o.yz);
  lane_store(dp1, o.dp1);
  lane_store(dp2, o.dp2);
}

}  // namespace tovix::units::svf_detail
