#include "tovix/units/svf.hpp"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "svf_rows.hpp"
#include "tovix/units/simd.hpp"

// Every helper that takes or gives an eight-lane vector is always inlined, at every optimisation
// level: the AVX and the plain builds of the segmented loop each get their own copy, built for
// their own instruction set, so no 256-bit vector is ever passed between functions compiled for
// different ones (they would disagree on how it is passed). The ABI note about such vectors
// therefore does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tovix::units {

using namespace svf_detail;

namespace {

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
const bool WIDE_VECTORS = units::simd::has_avx();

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
  hold_.settle();
  rate_ = static_cast<float>(rate >= 1.0 ? rate : 1.0);
  c_ = single_row(mode_, last_cutoff_, last_q_, last_gain_, rate_);
  stale_ = false;
}

void SvfControl::reset() noexcept {
  hold_.settle();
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
  hold_.settle();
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

// ---- morphing filter ----

void MorphFilter::tick(const float* input, float* output) noexcept {
  svf_.run(1, &input[0], &input[1], &input[2], nullptr, &input[3], output);
}

void MorphFilter::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  svf_.run(n, input[0], input[1], input[2], nullptr, input[3], output[0]);
}

}  // namespace tovix::units
