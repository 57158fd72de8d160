#include "tovix/units/svf.hpp"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "tovix/units/lanes.hpp"
#include "tovix/units/simd.hpp"

// Every helper that takes or gives an eight-lane vector is always inlined, at every optimisation
// level: the AVX and the plain builds of the segmented loop each get their own copy, built for
// their own instruction set, so no 256-bit vector is ever passed between functions compiled for
// different ones (they would disagree on how it is passed). The ABI note about such vectors
// therefore does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tovix::units {

namespace {

constexpr float MIN_Q = 1e-3f;
constexpr float MIN_GAIN = 1e-6f;
constexpr float MAX_GAIN = 1e6f;
constexpr float MAX_Q = 1e6f;
constexpr float MAX_CUTOFF_RATIO = 0.4999f;

// Transfer the mixing law into the state-space rows.
template <class T>
inline SvfCoefficients<T> state_space(T g, T k, T m0, T m1, T m2) noexcept {
  const T a1 = T(1) / (T(1) + g * (g + k));
  const T a2 = g * a1;
  const T a3 = g * a2;
  SvfCoefficients<T> c;
  c.c11 = T(2) * a1 - T(1);
  c.c12 = T(-2) * a2;
  c.b1 = T(2) * a2;
  c.c21 = T(2) * a2;
  c.c22 = T(1) - T(2) * a3;
  c.b2 = T(2) * a3;
  c.d0 = m0 + m1 * a2 + m2 * a3;
  c.d1 = m1 * a1 + m2 * a2;
  c.d2 = m2 * (T(1) - a3) - m1 * a2;
  return c;
}

// The per-response adjustment of g and k and the mode mix, from g = tan(pi fc / sr), k = 1/q and
// the gain.
template <SvfMode M, class T>
inline SvfCoefficients<T> response(T g, T q, T gain, T (*root)(T)) noexcept {
  T k = T(1) / q;
  if constexpr (M == SvfMode::Lowpass) return state_space<T>(g, k, 0, 0, 1);
  if constexpr (M == SvfMode::Highpass) return state_space<T>(g, k, 1, -k, -1);
  if constexpr (M == SvfMode::Bandpass) return state_space<T>(g, k, 0, 1, 0);
  if constexpr (M == SvfMode::Notch) return state_space<T>(g, k, 1, -k, 0);
  if constexpr (M == SvfMode::Peak) return state_space<T>(g, k, 1, -k, -2);
  if constexpr (M == SvfMode::Allpass) return state_space<T>(g, k, 1, T(-2) * k, 0);
  if constexpr (M == SvfMode::Bell) {
    const T a = root(gain);
    k = T(1) / (q * a);
    return state_space<T>(g, k, 1, k * (a * a - T(1)), 0);
  }
  if constexpr (M == SvfMode::Lowshelf) {
    const T a = root(gain);
    return state_space<T>(g / root(a), k, 1, k * (a - T(1)), a * a - T(1));
  }
  if constexpr (M == SvfMode::Highshelf) {
    const T a = root(gain);
    return state_space<T>(g * root(a), k, a * a, k * (T(1) - a) * a, T(1) - a * a);
  }
  return {};
}

double sqrt_d(double x) { return std::sqrt(x); }

template <class T>
SvfCoefficients<T> dispatch(SvfMode mode, T g, T q, T gain, T (*root)(T)) noexcept {
  switch (mode) {
    case SvfMode::Lowpass: return response<SvfMode::Lowpass, T>(g, q, gain, root);
    case SvfMode::Highpass: return response<SvfMode::Highpass, T>(g, q, gain, root);
    case SvfMode::Bandpass: return response<SvfMode::Bandpass, T>(g, q, gain, root);
    case SvfMode::Notch: return response<SvfMode::Notch, T>(g, q, gain, root);
    case SvfMode::Peak: return response<SvfMode::Peak, T>(g, q, gain, root);
    case SvfMode::Allpass: return response<SvfMode::Allpass, T>(g, q, gain, root);
    case SvfMode::Bell: return response<SvfMode::Bell, T>(g, q, gain, root);
    case SvfMode::Lowshelf: return response<SvfMode::Lowshelf, T>(g, q, gain, root);
    case SvfMode::Highshelf: return response<SvfMode::Highshelf, T>(g, q, gain, root);
  }
  return {};
}

// ---- single-precision coefficient rows, several samples at a time ----
//
// Written once over the lane type V (float, or a vector of four or eight floats); every lane
// computes what the scalar code would, so a sample's coefficients are the same whichever path
// computed them.

// tan on [-pi/4, pi/4]: odd minimax polynomial, a couple of ulp. The polynomial in z = x^2 is
// evaluated in pairs of terms (Estrin), which keeps its dependency chain short.
template <class V>
[[gnu::always_inline]] inline V tan_core_v(V x) noexcept {
  const V z = x * x;
  const V z2 = z * z;
  const V z4 = z2 * z2;
  const V p01 = 3.33331568548e-1f + 1.33387994085e-1f * z;
  const V p23 = 5.34112807005e-2f + 2.44301354525e-2f * z;
  const V p45 = 3.11992232697e-3f + 9.38540185543e-3f * z;
  const V p = (p01 + p23 * z2) + p45 * z4;
  return x + x * z * p;
}

template <class V>
[[gnu::always_inline]] inline V lit(float v) noexcept {
  if constexpr (std::is_same_v<V, float>) {
    return v;
  } else {
    return V{} + v;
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

// g = tan(pi fc / sr), with the cutoff held in [0, 0.4999 sr] (NaN -> 0). Above pi/4 the tangent
// is the reciprocal of tan(pi (sr/2 - fc) / sr), taken from the exact difference.
template <class V>
[[gnu::always_inline]] inline V guarded_g_v(V fc, float rate) noexcept {
  const float hi = MAX_CUTOFF_RATIO * rate;
  V f = pick(fc > 0.0f, fc, lit<V>(0.0f));
  f = pick(f < hi, f, lit<V>(hi));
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

template <class V>
struct Row {
  V c11, c12, c21, c22, b1, b2, d0, d1, d2;
};

template <class V>
[[gnu::always_inline]] inline Row<V> state_space_v(V g, V k, V m0, V m1, V m2) noexcept {
  const V a1 = 1.0f / (1.0f + g * (g + k));
  const V a2 = g * a1;
  const V a3 = g * a2;
  Row<V> r;
  r.c11 = 2.0f * a1 - 1.0f;
  r.c12 = -2.0f * a2;
  r.b1 = 2.0f * a2;
  r.c21 = 2.0f * a2;
  r.c22 = 1.0f - 2.0f * a3;
  r.b2 = 2.0f * a3;
  r.d0 = m0 + m1 * a2 + m2 * a3;
  r.d1 = m1 * a1 + m2 * a2;
  r.d2 = m2 * (1.0f - a3) - m1 * a2;
  return r;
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
  if constexpr (M == SvfMode::Lowpass) {
    // The general rows with the lowpass mix (0, 0, 1) folded in by hand (same values).
    const V a1 = 1.0f / (1.0f + g * (g + k));
    const V a2 = g * a1;
    const V a3 = g * a2;
    return Row<V>{2.0f * a1 - 1.0f, -2.0f * a2, 2.0f * a2, 1.0f - 2.0f * a3, 2.0f * a2, 2.0f * a3,
                  a3, a2, 1.0f - a3};
  }
  if constexpr (M == SvfMode::Highpass) return state_space_v<V>(g, k, zero + 1.0f, -k, zero - 1.0f);
  if constexpr (M == SvfMode::Bandpass) return state_space_v<V>(g, k, zero, zero + 1.0f, zero);
  if constexpr (M == SvfMode::Notch) return state_space_v<V>(g, k, zero + 1.0f, -k, zero);
  if constexpr (M == SvfMode::Peak) return state_space_v<V>(g, k, zero + 1.0f, -k, zero - 2.0f);
  if constexpr (M == SvfMode::Allpass) return state_space_v<V>(g, k, zero + 1.0f, -2.0f * k, zero);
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
SvfCoefficients<float> single_row_of(float fc, float q, float gain, float rate) noexcept {
  const Row<float> r = row_v<M, float>(fc, q, gain, rate);
  return SvfCoefficients<float>{r.c11, r.c12, r.c21, r.c22, r.b1, r.b2, r.d0, r.d1, r.d2};
}

// The coefficients of one control setting, by the same code as the block rows (scalar lanes
// compute what vector lanes do).
SvfCoefficients<float> single_row(SvfMode mode, float fc, float q, float gain, float rate) noexcept {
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

// Runs n samples with constant coefficients, two samples per step: the state jumps from s[n] to
// s[n+2] through the squared update matrix, so the recursive dependency is one multiply and two
// adds per pair; the second output of a pair is projected from s[n] directly.
template <class T>
inline void fixed_block(const SvfCoefficients<T>& c, T& state1, T& state2, const float* __restrict in,
                        float* __restrict out, std::size_t n) noexcept {
  const T m11 = c.c11 * c.c11 + c.c12 * c.c21;
  const T m12 = c.c11 * c.c12 + c.c12 * c.c22;
  const T m21 = c.c21 * c.c11 + c.c22 * c.c21;
  const T m22 = c.c21 * c.c12 + c.c22 * c.c22;
  const T e1 = c.c11 * c.b1 + c.c12 * c.b2;
  const T e2 = c.c21 * c.b1 + c.c22 * c.b2;
  // The second output of a pair straight from the first state: D (A s + B x0) = (D A) s + (D B) x0.
  const T da1 = c.d1 * c.c11 + c.d2 * c.c21;
  const T da2 = c.d1 * c.c12 + c.d2 * c.c22;
  const T db = c.d1 * c.b1 + c.d2 * c.b2;
  T s1 = state1;
  T s2 = state2;
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const T x0 = static_cast<T>(in[i]);
    const T x1 = static_cast<T>(in[i + 1]);
    out[i] = static_cast<float>(c.d0 * x0 + c.d1 * s1 + c.d2 * s2);
    out[i + 1] = static_cast<float>((c.d0 * x1 + db * x0) + (da1 * s1 + da2 * s2));
    const T v1 = e1 * x0 + c.b1 * x1;
    const T v2 = e2 * x0 + c.b2 * x1;
    const T n1 = (m11 * s1 + m12 * s2) + v1;
    const T n2 = (m21 * s1 + m22 * s2) + v2;
    s1 = n1;
    s2 = n2;
  }
  if (i < n) {
    const T x = static_cast<T>(in[i]);
    out[i] = static_cast<float>(c.d0 * x + c.d1 * s1 + c.d2 * s2);
    const T n1 = (c.c11 * s1 + c.c12 * s2) + c.b1 * x;
    const T n2 = (c.c21 * s1 + c.c22 * s2) + c.b2 * x;
    s1 = n1;
    s2 = n2;
  }
  state1 = s1;
  state2 = s2;
}

// ---- blocks whose coefficients change within the block ----
//
// The block is cut into eight segments of m = ceil(n / 8) samples that run side by side, one per
// vector lane (lane L holds samples L m .. L m + m - 1). Each lane first runs its segment from a
// zero state, keeping every output, the product P of its update matrices so far and each sample's
// output row times that product (D P). A linear filter's output is its zero-state output plus
// the response to its start state, so once the segments' true start states are known (one 2x2
// step per segment: its end state is P times its start state plus its zero-state end), each
// output adds its projection of its segment's start state. The results equal per-sample ticks up
// to float rounding. Samples past n (in the last lanes) step with the identity, so the state
// after the last lane is the state after sample n - 1.

constexpr std::size_t SEGMENTS = 8;

inline simd::F4 zip_lo(simd::F4 a, simd::F4 b) noexcept { return __builtin_shuffle(a, b, simd::I4{0, 4, 1, 5}); }
inline simd::F4 zip_hi(simd::F4 a, simd::F4 b) noexcept { return __builtin_shuffle(a, b, simd::I4{2, 6, 3, 7}); }
inline simd::F4 low_halves(simd::F4 a, simd::F4 b) noexcept { return __builtin_shuffle(a, b, simd::I4{0, 1, 4, 5}); }
inline simd::F4 high_halves(simd::F4 a, simd::F4 b) noexcept { return __builtin_shuffle(a, b, simd::I4{2, 3, 6, 7}); }

// Transposes four vectors in place (a[i] lane L becomes a[L] lane i).
inline void transpose(simd::F4& a, simd::F4& b, simd::F4& c, simd::F4& d) noexcept {
  const simd::F4 t0 = zip_lo(a, b);
  const simd::F4 t1 = zip_hi(a, b);
  const simd::F4 t2 = zip_lo(c, d);
  const simd::F4 t3 = zip_hi(c, d);
  a = low_halves(t0, t2);
  b = high_halves(t0, t2);
  c = low_halves(t1, t3);
  d = high_halves(t1, t3);
}

// to[S j + L] = from[L m + j] for j < m, L < S: the segments of `from` (S m values) side by side.
[[gnu::always_inline]] inline void to_lanes_of(const float* from, std::size_t m, float* to) noexcept {
  using simd::F4;
  if (m % 4 == 0) {
    for (std::size_t j = 0; j < m; j += 4) {
      for (std::size_t l = 0; l < SEGMENTS; l += 4) {
        F4 a = simd::load(from + l * m + j);
        F4 b = simd::load(from + (l + 1) * m + j);
        F4 c = simd::load(from + (l + 2) * m + j);
        F4 d = simd::load(from + (l + 3) * m + j);
        transpose(a, b, c, d);
        simd::store(to + SEGMENTS * j + l, a);
        simd::store(to + SEGMENTS * (j + 1) + l, b);
        simd::store(to + SEGMENTS * (j + 2) + l, c);
        simd::store(to + SEGMENTS * (j + 3) + l, d);
      }
    }
  } else {
    for (std::size_t j = 0; j < m; ++j) {
      for (std::size_t l = 0; l < SEGMENTS; ++l) to[SEGMENTS * j + l] = from[l * m + j];
    }
  }
}

// to[L m + j] = from[S j + L]: back from side by side to sample order.
[[gnu::always_inline]] inline void from_lanes_of(const float* from, std::size_t m, float* to) noexcept {
  using simd::F4;
  if (m % 4 == 0) {
    for (std::size_t j = 0; j < m; j += 4) {
      for (std::size_t l = 0; l < SEGMENTS; l += 4) {
        F4 a = simd::load(from + SEGMENTS * j + l);
        F4 b = simd::load(from + SEGMENTS * (j + 1) + l);
        F4 c = simd::load(from + SEGMENTS * (j + 2) + l);
        F4 d = simd::load(from + SEGMENTS * (j + 3) + l);
        transpose(a, b, c, d);
        simd::store(to + l * m + j, a);
        simd::store(to + (l + 1) * m + j, b);
        simd::store(to + (l + 2) * m + j, c);
        simd::store(to + (l + 3) * m + j, d);
      }
    }
  } else {
    for (std::size_t j = 0; j < m; ++j) {
      for (std::size_t l = 0; l < SEGMENTS; ++l) to[l * m + j] = from[SEGMENTS * j + l];
    }
  }
}

// The usual block lengths (32 and 64 samples: 4 and 8 per segment) get copies with the segment
// length fixed, so the shuffles run without loop and address arithmetic.
[[gnu::always_inline]] inline void to_lanes(const float* from, std::size_t m, float* to) noexcept {
  if (m == 4) return to_lanes_of(from, 4, to);
  if (m == 8) return to_lanes_of(from, 8, to);
  to_lanes_of(from, m, to);
}
[[gnu::always_inline]] inline void from_lanes(const float* from, std::size_t m, float* to) noexcept {
  if (m == 4) return from_lanes_of(from, 4, to);
  if (m == 8) return from_lanes_of(from, 8, to);
  from_lanes_of(from, m, to);
}

// One step of a segment run from a zero state: the zero-state output and the output row times
// the product of the update matrices so far (D P) stored at yz, dp1 and dp2, then the state (z)
// and the product (p) advanced.
template <class V>
[[gnu::always_inline]] inline void segment_step(const Row<V>& r, V x, V& z1, V& z2, V& p11, V& p12, V& p21, V& p22,
                                                float* yz, float* dp1, float* dp2) noexcept {
  lane_store(yz, r.d0 * x + (r.d1 * z1 + r.d2 * z2));
  lane_store(dp1, r.d1 * p11 + r.d2 * p21);
  lane_store(dp2, r.d1 * p12 + r.d2 * p22);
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
}

// Inputs of a segmented block: x and cutoff, and where they vary Q and gain, each S m values
// side by side (to_lanes); a null q or gain means `q_held` / `gain_held` at every sample.
struct LaneInputs {
  const float* x;
  const float* fc;
  const float* q;
  const float* gain;
  float q_held;
  float gain_held;
};

// Runs n samples as S segments side by side. `x` holds the inputs side by side (to_lanes);
// `row_at(j, rows)` fills in the coefficient rows of step j of every lane, with the identity update for
// samples past n.
template <class RowAt>
[[gnu::always_inline]] inline void run_segments(std::size_t n, const float* x_lanes, RowAt&& row_at,
                                                float& state1, float& state2, float* y) noexcept {
  constexpr std::size_t S = SEGMENTS;
  const std::size_t m = (n + S - 1) / S;
  const F8 zero = F8{} + 0.0f;
  const F8 one = F8{} + 1.0f;

  alignas(32) float yz[MAX_BLOCK];   // zero-state outputs, side by side
  alignas(32) float dp1[MAX_BLOCK];  // D P, side by side
  alignas(32) float dp2[MAX_BLOCK];
  F8 z1 = zero, z2 = zero;
  F8 p11 = one, p12 = zero, p21 = zero, p22 = one;
  for (std::size_t j = 0; j < m; ++j) {
    Row<F8> r;
    row_at(j, r);
    segment_step(r, lane_load<F8>(x_lanes + S * j), z1, z2, p11, p12, p21, p22, yz + S * j, dp1 + S * j, dp2 + S * j);
  }
  // The segments' start states, one from the other.
  alignas(32) float start1[S];
  alignas(32) float start2[S];
  float s1 = state1;
  float s2 = state2;
  for (std::size_t l = 0; l < S; ++l) {
    start1[l] = s1;
    start2[l] = s2;
    const float n1 = (p11[l] * s1 + p12[l] * s2) + z1[l];
    const float n2 = (p21[l] * s1 + p22[l] * s2) + z2[l];
    s1 = n1;
    s2 = n2;
  }
  state1 = s1;
  state2 = s2;
  const F8 t1 = lane_load<F8>(start1);
  const F8 t2 = lane_load<F8>(start2);
  alignas(32) float ys[MAX_BLOCK];
  for (std::size_t j = 0; j < m; ++j) {
    lane_store(ys + S * j, lane_load<F8>(yz + S * j) + (lane_load<F8>(dp1 + S * j) * t1 + lane_load<F8>(dp2 + S * j) * t2));
  }
  if (S * m != n) {
    alignas(32) float ordered[MAX_BLOCK];
    from_lanes(ys, m, ordered);
    simd::copy(y, ordered, n);
  } else {
    from_lanes(ys, m, y);
  }
}

// Samples past n (lanes whose step j lies beyond the block) update with the identity.
[[gnu::always_inline]] inline void hold_past_end(Row<F8>& r, std::size_t n, std::size_t m, std::size_t j) noexcept {
  const auto mi = static_cast<std::int32_t>(m);
  const I8 index = I8{0, 1, 2, 3, 4, 5, 6, 7} * mi + static_cast<std::int32_t>(j);
  const I8 live = index < static_cast<std::int32_t>(n);
  const F8 zero = F8{} + 0.0f;
  const F8 one = F8{} + 1.0f;
  r.c11 = live ? r.c11 : one;
  r.c12 = live ? r.c12 : zero;
  r.c21 = live ? r.c21 : zero;
  r.c22 = live ? r.c22 : one;
  r.b1 = live ? r.b1 : zero;
  r.b2 = live ? r.b2 : zero;
}

// The control-input block: each lane's rows computed from its controls.
template <SvfMode M>
[[gnu::always_inline]] inline void segmented_block_of(std::size_t n, const LaneInputs& in, float rate,
                                                      const float* k_of_q, float& state1, float& state2,
                                                      float* y) noexcept {
  constexpr std::size_t S = SEGMENTS;
  const std::size_t m = (n + S - 1) / S;
  const bool ragged = S * m != n;
  const F8 q_held = F8{} + in.q_held;
  const F8 gain_held = F8{} + in.gain_held;
  auto row_at = [&](std::size_t j, Row<F8>& r) __attribute__((always_inline)) {
    const F8 qv = in.q != nullptr ? lane_load<F8>(in.q + S * j) : q_held;
    const F8 gv = in.gain != nullptr ? lane_load<F8>(in.gain + S * j) : gain_held;
    r = row_v<M, F8>(lane_load<F8>(in.fc + S * j), qv, gv, rate, k_of_q);
    if (ragged) hold_past_end(r, n, m, j);
  };
  run_segments(n, in.x, row_at, state1, state2, y);
}

// 32- and 64-sample blocks (the voice chunk and the whole block) get copies with the length fixed,
// so their loops run without counting and address arithmetic.
template <SvfMode M>
[[gnu::always_inline]] inline void segmented_block(std::size_t n, const LaneInputs& in, float rate,
                                                   const float* k_of_q, float& state1, float& state2,
                                                   float* y) noexcept {
  if (n == 32) return segmented_block_of<M>(32, in, rate, k_of_q, state1, state2, y);
  if (n == 64) return segmented_block_of<M>(64, in, rate, k_of_q, state1, state2, y);
  segmented_block_of<M>(n, in, rate, k_of_q, state1, state2, y);
}

// A block with constant coefficients. x is in sample order; it is padded and put side by side
// here.
[[gnu::always_inline]] inline void constant_segmented_block(const SvfCoefficients<float>& c, float& state1,
                                                            float& state2, const float* x, float* y,
                                                            std::size_t n) noexcept {
  constexpr std::size_t S = SEGMENTS;
  const std::size_t m = (n + S - 1) / S;
  const bool ragged = S * m != n;
  const float* from = x;
  alignas(32) float xpad[MAX_BLOCK];
  if (ragged) {
    simd::copy(xpad, x, n);
    for (std::size_t i = n; i < S * m; ++i) xpad[i] = 0.0f;
    from = xpad;
  }
  alignas(32) float lx[MAX_BLOCK];
  to_lanes(from, m, lx);
  const Row<F8> rows{F8{} + c.c11, F8{} + c.c12, F8{} + c.c21, F8{} + c.c22, F8{} + c.b1,
                     F8{} + c.b2,  F8{} + c.d0,  F8{} + c.d1,  F8{} + c.d2};
  auto row_at = [&](std::size_t j, Row<F8>& r) __attribute__((always_inline)) {
    r = rows;
    if (ragged) hold_past_end(r, n, m, j);
  };
  run_segments(n, lx, row_at, state1, state2, y);
}

template <class... A>
[[gnu::always_inline]] inline void segmented_block_any(SvfMode mode, A&&... a) noexcept {
  switch (mode) {
    case SvfMode::Lowpass: return segmented_block<SvfMode::Lowpass>(a...);
    case SvfMode::Highpass: return segmented_block<SvfMode::Highpass>(a...);
    case SvfMode::Bandpass: return segmented_block<SvfMode::Bandpass>(a...);
    case SvfMode::Notch: return segmented_block<SvfMode::Notch>(a...);
    case SvfMode::Peak: return segmented_block<SvfMode::Peak>(a...);
    case SvfMode::Allpass: return segmented_block<SvfMode::Allpass>(a...);
    case SvfMode::Bell: return segmented_block<SvfMode::Bell>(a...);
    case SvfMode::Lowshelf: return segmented_block<SvfMode::Lowshelf>(a...);
    case SvfMode::Highshelf: return segmented_block<SvfMode::Highshelf>(a...);
  }
}

// Built twice: for x86 machines with 256-bit vectors (AVX), where the eight lanes run as one (the
// upper halves of the vector registers are cleared on the way out, so the four-lane code that
// follows pays no penalty), and for the rest, as two halves. Both compute the same values, so a
// block gives the same output on every machine.
void segmented_block_narrow(SvfMode mode, std::size_t n, const LaneInputs& in, float rate, const float* k_of_q,
                            float& state1, float& state2, float* y) noexcept {
  segmented_block_any(mode, n, in, rate, k_of_q, state1, state2, y);
}

void constant_block_narrow(const SvfCoefficients<float>& c, float& state1, float& state2, const float* x,
                           float* y, std::size_t n) noexcept {
  constant_segmented_block(c, state1, state2, x, y, n);
}

#if defined(__x86_64__) || defined(__i386__)

__attribute__((target("avx"))) void segmented_block_wide(SvfMode mode, std::size_t n, const LaneInputs& in,
                                                         float rate, const float* k_of_q, float& state1,
                                                         float& state2, float* y) noexcept {
  segmented_block_any(mode, n, in, rate, k_of_q, state1, state2, y);
  __builtin_ia32_vzeroupper();
}

__attribute__((target("avx"))) void constant_block_wide(const SvfCoefficients<float>& c, float& state1,
                                                        float& state2, const float* x, float* y,
                                                        std::size_t n) noexcept {
  constant_segmented_block(c, state1, state2, x, y, n);
  __builtin_ia32_vzeroupper();
}

// Read once at load time, so a block pays one load for the choice. (Both builds give the same
// results, so a block run before the flag is set, on the plain build, would be none the worse.)
const bool WIDE_VECTORS = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") != 0;
}();

inline bool has_wide_vectors() noexcept { return WIDE_VECTORS; }

#else

constexpr bool has_wide_vectors() noexcept { return false; }
inline void segmented_block_wide(SvfMode mode, std::size_t n, const LaneInputs& in, float rate,
                                 const float* k_of_q, float& state1, float& state2, float* y) noexcept {
  segmented_block_narrow(mode, n, in, rate, k_of_q, state1, state2, y);
}
inline void constant_block_wide(const SvfCoefficients<float>& c, float& state1, float& state2, const float* x,
                                float* y, std::size_t n) noexcept {
  constant_block_narrow(c, state1, state2, x, y, n);
}

#endif

void segmented_block_for(SvfMode mode, std::size_t n, const LaneInputs& in, float rate, const float* k_of_q,
                         float& state1, float& state2, float* y) noexcept {
  if (has_wide_vectors()) {
    segmented_block_wide(mode, n, in, rate, k_of_q, state1, state2, y);
  } else {
    segmented_block_narrow(mode, n, in, rate, k_of_q, state1, state2, y);
  }
}

// Shortest block that the constant-coefficient path runs as segments; shorter ones step through
// fixed_block, whose setup costs less.
constexpr std::size_t SEGMENTED_MIN = 16;

// n samples with constant single-precision coefficients.
void constant_block(const SvfCoefficients<float>& c, float& state1, float& state2, const float* x, float* y,
                    std::size_t n) noexcept {
  if (n < SEGMENTED_MIN) {
    fixed_block<float>(c, state1, state2, x, y, n);
  } else if (has_wide_vectors()) {
    constant_block_wide(c, state1, state2, x, y, n);
  } else {
    constant_block_narrow(c, state1, state2, x, y, n);
  }
}

// One pass over a block's controls: how many of its n samples have controls that differ from the
// previous sample's (exact comparison; the sample before the first holds the last controls seen),
// and whether Q and the gain stay the same through the block. `gain` is null when the response
// takes none (and then counts as held).
struct ControlScan {
  std::uint64_t changes;
  bool q_held;
  bool gain_held;
};

template <bool HasGain>
[[gnu::always_inline]] inline ControlScan scan_controls_of(std::size_t n, const float* fc, const float* q,
                                                           const float* gain, float last_fc, float last_q,
                                                           float last_gain) noexcept {
  using simd::I4;
  std::uint64_t changes = (fc[0] != last_fc) | (q[0] != last_q);
  if constexpr (HasGain) changes |= gain[0] != last_gain;
  if (n <= simd::LANES) {
    bool q_moves = false;
    bool gain_moves = false;
    for (std::size_t i = 1; i < n; ++i) {
      const bool dq = q[i] != q[i - 1];
      bool dg = false;
      if constexpr (HasGain) dg = gain[i] != gain[i - 1];
      changes += (fc[i] != fc[i - 1]) | dq | dg;
      q_moves |= dq;
      gain_moves |= dg;
    }
    return {changes, !q_moves, !gain_moves};
  }
  // Samples 1 .. n-1 four at a time; the last group overlaps the one before it and counts only
  // the samples that one did not.
  I4 count{0, 0, 0, 0};
  I4 q_moves{0, 0, 0, 0};
  I4 gain_moves{0, 0, 0, 0};
  auto group = [&](std::size_t i, I4 fresh) __attribute__((always_inline)) {
    const I4 dq = (simd::load(q + i) != simd::load(q + i - 1)) & fresh;
    I4 d = ((simd::load(fc + i) != simd::load(fc + i - 1)) & fresh) | dq;
    if constexpr (HasGain) {
      const I4 dg = (simd::load(gain + i) != simd::load(gain + i - 1)) & fresh;
      d |= dg;
      gain_moves |= dg;
    }
    count -= d;
    q_moves |= dq;
  };
  const I4 all{-1, -1, -1, -1};
  std::size_t i = 1;
  for (; i + simd::LANES <= n; i += simd::LANES) group(i, all);
  if (i < n) {
    const std::size_t from = n - simd::LANES;
    const auto skip = static_cast<std::int32_t>(i - from);
    group(from, I4{0, 1, 2, 3} >= skip);
  }
  changes += static_cast<std::uint64_t>(count[0] + count[1] + count[2] + count[3]);
  return {changes, !simd::any(q_moves), !simd::any(gain_moves)};
}

ControlScan scan_controls(std::size_t n, const float* fc, const float* q, const float* gain, float last_fc,
                          float last_q, float last_gain) noexcept {
  if (gain != nullptr) return scan_controls_of<true>(n, fc, q, gain, last_fc, last_q, last_gain);
  return scan_controls_of<false>(n, fc, q, gain, last_fc, last_q, last_gain);
}

}  // namespace

float svf_tan(float x) noexcept {
  const bool upper = x > static_cast<float>(PI / 4.0);
  const float t = tan_core_v<float>(upper ? static_cast<float>(PI / 2.0) - x : x);
  return upper ? 1.0f / t : t;
}

template <class T>
SvfCoefficients<T> svf_coefficients(SvfMode mode, double cutoff_hz, double q, double gain,
                                    double sample_rate) noexcept {
  const double rate = sample_rate >= 1.0 ? sample_rate : 1.0;
  const double hi = static_cast<double>(MAX_CUTOFF_RATIO) * rate;
  double f = cutoff_hz > 0.0 ? cutoff_hz : 0.0;
  f = f < hi ? f : hi;
  const double g = std::tan(PI * f / rate);
  double qq = q >= MIN_Q ? q : MIN_Q;
  qq = qq <= MAX_Q ? qq : MAX_Q;
  double gg = svf_has_gain(mode) ? (gain >= MIN_GAIN ? gain : MIN_GAIN) : 1.0;
  gg = gg <= MAX_GAIN ? gg : MAX_GAIN;
  const SvfCoefficients<double> c = dispatch<double>(mode, g, qq, gg, sqrt_d);
  return SvfCoefficients<T>{T(c.c11), T(c.c12), T(c.c21), T(c.c22), T(c.b1),
                            T(c.b2),  T(c.d0),  T(c.d1),  T(c.d2)};
}

template SvfCoefficients<float> svf_coefficients<float>(SvfMode, double, double, double, double) noexcept;
template SvfCoefficients<double> svf_coefficients<double>(SvfMode, double, double, double, double) noexcept;

// ---- fixed form ----

template <class T>
Svf<T>::Svf(SvfMode mode, float cutoff_hz, float q, float gain) noexcept
    : UnitBase<Svf<T>>(1, 1), mode_(mode), cutoff_(cutoff_hz), q_(q), gain_(gain) {
  update();
}

template <class T>
void Svf<T>::update() noexcept {
  if constexpr (std::is_same_v<T, float>) {
    // The single-precision form takes the same coefficients as the control-input form.
    c_ = single_row(mode_, cutoff_, q_, gain_, static_cast<float>(rate_));
  } else {
    c_ = svf_coefficients<T>(mode_, cutoff_, q_, gain_, rate_);
  }
}

template <class T>
void Svf<T>::tick(const float* input, float* output) noexcept {
  const T x = static_cast<T>(input[0]);
  const T s1 = ic1_;
  const T s2 = ic2_;
  output[0] = static_cast<float>(c_.d0 * x + c_.d1 * s1 + c_.d2 * s2);
  ic1_ = (c_.c11 * s1 + c_.c12 * s2) + c_.b1 * x;
  ic2_ = (c_.c21 * s1 + c_.c22 * s2) + c_.b2 * x;
}

template <class T>
void Svf<T>::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  if constexpr (std::is_same_v<T, float>) {
    constant_block(c_, ic1_, ic2_, input[0], output[0], n);
  } else {
    fixed_block<T>(c_, ic1_, ic2_, input[0], output[0], n);
  }
}

template <class T>
void Svf<T>::set_sample_rate(double rate) {
  rate_ = rate >= 1.0 ? rate : 1.0;
  update();
}

template <class T>
void Svf<T>::reset() noexcept {
  ic1_ = 0;
  ic2_ = 0;
}

template <class T>
void Svf<T>::set(const Setting& s) noexcept {
  switch (s.kind) {
    case SettingKind::Cutoff: cutoff_ = s.a; break;
    case SettingKind::CutoffQ:
      cutoff_ = s.a;
      q_ = s.b;
      break;
    case SettingKind::CutoffQGain:
      cutoff_ = s.a;
      q_ = s.b;
      gain_ = s.c;
      break;
    case SettingKind::Gain: gain_ = s.a; break;
    default: return;
  }
  update();
}

template class Svf<float>;
template class Svf<double>;

// ---- control-input form ----

SvfControl::SvfControl(SvfMode mode) noexcept
    : UnitBase(svf_has_gain(mode) ? 4 : 3, 1), mode_(mode) {
  c_ = single_row(mode_, last_cutoff_, last_q_, last_gain_, rate_);
}

void SvfControl::set_sample_rate(double rate) {
  rate_ = static_cast<float>(rate >= 1.0 ? rate : 1.0);
  c_ = single_row(mode_, last_cutoff_, last_q_, last_gain_, rate_);
  stale_ = false;
}

void SvfControl::reset() noexcept {
  ic1_ = 0.0f;
  ic2_ = 0.0f;
}

void SvfControl::tick(const float* input, float* output) noexcept {
  const float gain = svf_has_gain(mode_) ? input[3] : 1.0f;
  run(1, &input[0], &input[1], &input[2], &gain, nullptr, output);
}

void SvfControl::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  run(n, input[0], input[1], input[2], svf_has_gain(mode_) ? input[3] : nullptr, nullptr, output[0]);
}

void SvfControl::run(std::size_t n, const float* x, const float* fc, const float* q,
                     const float* gain, const float* morph, float* y) noexcept {
  if (n == 0) return;
  if (n > MAX_BLOCK) __builtin_unreachable();  // the block contract; lets the padding below be checked
  const bool has_gain = gain != nullptr && svf_has_gain(mode_);

  // Samples whose controls differ from the previous sample's.
  const ControlScan scan = scan_controls(n, fc, q, has_gain ? gain : nullptr, last_cutoff_, last_q_, last_gain_);
  const std::uint64_t changes = scan.changes;

  if (changes == 0) {
    if (stale_) {
      // The last block changed the controls: their coefficients, by the same code the lanes use.
      c_ = single_row(mode_, last_cutoff_, last_q_, last_gain_, rate_);
      stale_ = false;
    }
    constant_block(c_, ic1_, ic2_, x, y, n);
  } else {
    // A Q held over the block: its reciprocal once (the same value the lanes would compute).
    float k_value = 0.0f;
    const float* k_of_q = nullptr;
    const bool q_held = scan.q_held;
    if (q_held) {
      float qq = q[0] >= MIN_Q ? q[0] : MIN_Q;
      qq = qq <= MAX_Q ? qq : MAX_Q;
      k_value = 1.0f / qq;
      k_of_q = &k_value;
    }
    const bool gain_held = scan.gain_held;
    // Inputs side by side: eight segments of m samples. A block that does not fill the segments
    // is padded: x with zeros, the controls by repeating the last sample.
    const std::size_t m = (n + SEGMENTS - 1) / SEGMENTS;
    const std::size_t whole = SEGMENTS * m;
    alignas(32) float pad[4][MAX_BLOCK];
    auto padded = [&](std::size_t slot, const float* from, bool zeros) -> const float* {
      if (whole == n) return from;
      simd::copy(pad[slot], from, n);
      const float fill = zeros ? 0.0f : from[n - 1];
      for (std::size_t i = n; i < whole; ++i) pad[slot][i] = fill;
      return pad[slot];
    };
    alignas(32) float lx[MAX_BLOCK], lfc[MAX_BLOCK], lq[MAX_BLOCK], lgain[MAX_BLOCK];
    to_lanes(padded(0, x, true), m, lx);
    to_lanes(padded(1, fc, false), m, lfc);
    LaneInputs lanes{lx, lfc, nullptr, nullptr, q[0], has_gain ? gain[0] : last_gain_};
    if (!q_held) {
      to_lanes(padded(2, q, false), m, lq);
      lanes.q = lq;
    }
    if (!gain_held) {
      to_lanes(padded(3, gain, false), m, lgain);
      lanes.gain = lgain;
    }
    segmented_block_for(mode_, n, lanes, rate_, k_of_q, ic1_, ic2_, y);
    stale_ = true;

    const std::size_t l = n - 1;
    last_cutoff_ = fc[l];
    last_q_ = q[l];
    if (has_gain) last_gain_ = gain[l];
    updates_ += changes;
  }
  if (morph != nullptr) {
    for (std::size_t i = 0; i < n; ++i) y[i] = (y[i] + morph[i] * x[i]) * 0.5f;
  }
}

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

  alignas(64) float yz[MAX_BLOCK * W];
  alignas(64) float dp1[MAX_BLOCK * W];
  alignas(64) float dp2[MAX_BLOCK * W];
  V ez1[S], ez2[S], ep11[S], ep12[S], ep21[S], ep22[S];
  for (std::size_t seg = 0; seg < S; ++seg) {
    V z1 = zero, z2 = zero;
    V p11 = one, p12 = zero, p21 = zero, p22 = one;
    for (std::size_t j = 0; j < m; ++j) {
      const std::size_t t = seg * m + j;
      const bool live = !Ragged || t < n;
      // Past the block: the last sample's controls, no input, and the identity update.
      const std::size_t at = (live ? t : n - 1) * W;
      V gv = one;
      if constexpr (GAIN) gv = lane_load<V>(io.gain + at);
      Row<V> r = row_k<M, V>(lane_load<V>(io.fc + at), lane_load<V>(io.q + at), gv, rate, k_of);
      V x = zero;
      if (live) {
        x = lane_load<V>(io.x + t * W);
      } else {
        r.c11 = one;
        r.c12 = zero;
        r.c21 = zero;
        r.c22 = one;
        r.b1 = zero;
        r.b2 = zero;
      }
      segment_step(r, x, z1, z2, p11, p12, p21, p22, yz + t * W, dp1 + t * W, dp2 + t * W);
    }
    ez1[seg] = z1;
    ez2[seg] = z2;
    ep11[seg] = p11;
    ep12[seg] = p12;
    ep21[seg] = p21;
    ep22[seg] = p22;
  }
  // The segments' start states, one from the other, and each output's projection of its own.
  V s1 = lane_load<V>(io.state1);
  V s2 = lane_load<V>(io.state2);
  for (std::size_t seg = 0; seg < S; ++seg) {
    const V t1 = s1;
    const V t2 = s2;
    for (std::size_t j = 0; j < m; ++j) {
      const std::size_t t = seg * m + j;
      if (Ragged && t >= n) break;
      const std::size_t at = t * W;
      lane_store(io.y + at, lane_load<V>(yz + at) + (lane_load<V>(dp1 + at) * t1 + lane_load<V>(dp2 + at) * t2));
    }
    const V n1 = (ep11[seg] * s1 + ep12[seg] * s2) + ez1[seg];
    const V n2 = (ep21[seg] * s1 + ep22[seg] * s2) + ez2[seg];
    s1 = n1;
    s2 = n2;
  }
  lane_store(io.state1, s1);
  lane_store(io.state2, s2);
}

template <SvfMode M, class V>
[[gnu::always_inline]] inline void svf_lanes_of(std::size_t n, float rate, const SvfLaneIo& io) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  constexpr std::size_t S = SEGMENTS;
  constexpr bool GAIN = svf_has_gain(M);
  using Mask = decltype(V{} != V{});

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
  const std::size_t m = (n + S - 1) / S;
  const bool ragged = S * m != n;
  if (held) {
    const V k = 1.0f / guarded_q_v(lane_load<V>(io.q));
    if (!ragged && m == 4) return svf_lanes_body<M, V, true, false>(n, 4, rate, io, k);
    if (!ragged) return svf_lanes_body<M, V, true, false>(n, m, rate, io, k);
    return svf_lanes_body<M, V, true, true>(n, m, rate, io, k);
  }
  if (!ragged) return svf_lanes_body<M, V, false, false>(n, m, rate, io, V{});
  svf_lanes_body<M, V, false, true>(n, m, rate, io, V{});
}

template <class V>
[[gnu::always_inline]] inline void svf_lanes_any(SvfMode mode, std::size_t n, float rate, const SvfLaneIo& io) noexcept {
  switch (mode) {
    case SvfMode::Lowpass: return svf_lanes_of<SvfMode::Lowpass, V>(n, rate, io);
    case SvfMode::Highpass: return svf_lanes_of<SvfMode::Highpass, V>(n, rate, io);
    case SvfMode::Bandpass: return svf_lanes_of<SvfMode::Bandpass, V>(n, rate, io);
    case SvfMode::Notch: return svf_lanes_of<SvfMode::Notch, V>(n, rate, io);
    case SvfMode::Peak: return svf_lanes_of<SvfMode::Peak, V>(n, rate, io);
    case SvfMode::Allpass: return svf_lanes_of<SvfMode::Allpass, V>(n, rate, io);
    case SvfMode::Bell: return svf_lanes_of<SvfMode::Bell, V>(n, rate, io);
    case SvfMode::Lowshelf: return svf_lanes_of<SvfMode::Lowshelf, V>(n, rate, io);
    case SvfMode::Highshelf: return svf_lanes_of<SvfMode::Highshelf, V>(n, rate, io);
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
#else
void svf_lanes_wide(SvfMode mode, std::size_t n, float rate, const SvfLaneIo& io) noexcept {
  (void)mode, (void)n, (void)rate, (void)io;
}
#endif

}  // namespace

class SvfControlLanes final : public LaneUnit {
 public:
  explicit SvfControlLanes(const SvfControl& unit) : mode_(unit.mode_), alone_(unit) {}

  [[nodiscard]] bool accepts(const Unit& unit) const override {
    return unit.type_id() == SvfControl::ID && static_cast<const SvfControl&>(unit).mode_ == mode_;
  }

  void run(std::size_t n, const LaneGroup& group, const float* const* in, float* const* out) noexcept override {
    if (n == 0) return;
    const std::size_t w = group.width;
    auto lane = [&](std::size_t l) { return static_cast<SvfControl*>(group.units[l]); };
    const float rate = lane(0)->rate_;
    bool same_rate = true;
    for (std::size_t l = 1; l < w; ++l) same_rate &= lane(l)->rate_ == rate;
    const bool wide = w == 8 && lane_width() == 8;
    if (n < SEGMENTED_MIN || n > MAX_BLOCK || !same_rate || !(wide || w == 4)) {
      alone_.run(n, group, in, out);
      return;
    }
    const bool has_gain = svf_has_gain(mode_);
    alignas(32) float s1[MAX_LANES], s2[MAX_LANES], lf[MAX_LANES], lq[MAX_LANES], lg[MAX_LANES];
    alignas(32) std::int32_t changes[MAX_LANES];
    for (std::size_t l = 0; l < w; ++l) {
      const SvfControl& u = *lane(l);
      s1[l] = u.ic1_;
      s2[l] = u.ic2_;
      lf[l] = u.last_cutoff_;
      lq[l] = u.last_q_;
      lg[l] = u.last_gain_;
    }
    const SvfLaneIo io{in[0], in[1], in[2], has_gain ? in[3] : nullptr, out[0], s1, s2, changes, lf, lq, lg};
    if (wide) {
      svf_lanes_wide(mode_, n, rate, io);
    } else {
      svf_lanes_narrow(mode_, n, rate, io);
    }
    // Back into the live lanes' units, as their own block would have left them.
    const std::size_t last = (n - 1) * w;
    for (std::size_t l = 0; l < group.count; ++l) {
      SvfControl& u = *lane(l);
      u.ic1_ = s1[l];
      u.ic2_ = s2[l];
      if (changes[l] != 0) {
        u.last_cutoff_ = in[1][last + l];
        u.last_q_ = in[2][last + l];
        if (has_gain) u.last_gain_ = in[3][last + l];
        u.stale_ = true;
        u.updates_ += static_cast<std::uint64_t>(changes[l]);
      } else if (u.stale_) {
        u.c_ = single_row(u.mode_, u.last_cutoff_, u.last_q_, u.last_gain_, u.rate_);
        u.stale_ = false;
      }
    }
  }

 private:
  SvfMode mode_;
  ScalarLanes alone_;
};

std::unique_ptr<LaneUnit> SvfControl::lane_form() const { return std::make_unique<SvfControlLanes>(*this); }

// ---- morphing filter ----

void MorphFilter::tick(const float* input, float* output) noexcept {
  svf_.run(1, &input[0], &input[1], &input[2], nullptr, &input[3], output);
}

void MorphFilter::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  svf_.run(n, input[0], input[1], input[2], nullptr, input[3], output[0]);
}

}  // namespace tovix::units
