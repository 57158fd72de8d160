#include "tovix/units/svf.hpp"

#include <cmath>
#include <type_traits>

#include "tovix/units/simd.hpp"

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

// ---- single-precision coefficient rows, four samples at a time ----
//
// Written once over the lane type V (float or simd::F4); every lane computes what the scalar
// code would, so a sample's coefficients are the same whichever path computed them.

// tan on [-pi/4, pi/4]: odd minimax polynomial, a couple of ulp. The polynomial in z = x^2 is
// evaluated in pairs of terms (Estrin), which keeps its dependency chain short.
template <class V>
inline V tan_core_v(V x) noexcept {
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
inline V lit(float v) noexcept {
  if constexpr (std::is_same_v<V, float>) {
    return v;
  } else {
    return simd::splat(v);
  }
}

inline float pick(bool m, float a, float b) noexcept { return m ? a : b; }
inline simd::F4 pick(simd::I4 m, simd::F4 a, simd::F4 b) noexcept { return simd::select(m, a, b); }
inline float root(float v) noexcept { return std::sqrt(v); }
inline simd::F4 root(simd::F4 v) noexcept { return simd::sqrt(v); }

// g = tan(pi fc / sr), with the cutoff held in [0, 0.4999 sr] (NaN -> 0). Above pi/4 the tangent
// is the reciprocal of tan(pi (sr/2 - fc) / sr), taken from the exact difference.
template <class V>
inline V guarded_g_v(V fc, float rate) noexcept {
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
    if (!simd::any(upper)) return t;  // the usual case: no division
    return pick(upper, 1.0f / t, t);
  }
}

template <class V>
struct Row {
  V c11, c12, c21, c22, b1, b2, d0, d1, d2;
};

template <class V>
inline Row<V> state_space_v(V g, V k, V m0, V m1, V m2) noexcept {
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

template <SvfMode M, class V>
inline Row<V> row_v(V fc, V q_in, V gain_in, float rate, const float* k_of_q = nullptr) noexcept {
  const V g = guarded_g_v(fc, rate);
  const V zero = lit<V>(0.0f);
  V q = pick(q_in >= MIN_Q, q_in, lit<V>(MIN_Q));
  q = pick(q <= MAX_Q, q, lit<V>(MAX_Q));
  // 1/q, or the caller's value of it when q is the same for the whole block.
  V k = k_of_q != nullptr ? lit<V>(*k_of_q) : 1.0f / q;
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

// One block of coefficient rows, one per sample, for the control-input form. Sized for whole
// groups of four.
struct CoefficientRows {
  alignas(16) float c11[MAX_BLOCK], c12[MAX_BLOCK], c21[MAX_BLOCK], c22[MAX_BLOCK];
  alignas(16) float b1[MAX_BLOCK], b2[MAX_BLOCK], d0[MAX_BLOCK], d1[MAX_BLOCK], d2[MAX_BLOCK];
};

template <SvfMode M>
void fill_rows(std::size_t groups, const float* fc, const float* q, const float* gain, float rate,
               CoefficientRows& r, const float* k_of_q) noexcept {
  using simd::F4;
  for (std::size_t gi = 0; gi < groups; ++gi) {
    const std::size_t i = gi * simd::LANES;
    const Row<F4> c = row_v<M, F4>(simd::load(fc + i), simd::load(q + i), simd::load(gain + i), rate, k_of_q);
    simd::store(r.c11 + i, c.c11);
    simd::store(r.c12 + i, c.c12);
    simd::store(r.c21 + i, c.c21);
    simd::store(r.c22 + i, c.c22);
    simd::store(r.b1 + i, c.b1);
    simd::store(r.b2 + i, c.b2);
    simd::store(r.d0 + i, c.d0);
    simd::store(r.d1 + i, c.d1);
    simd::store(r.d2 + i, c.d2);
  }
}

// Rows for `groups` groups of four samples; fc, q and gain hold 4 * groups values each.
void fill_rows_for(SvfMode mode, std::size_t groups, const float* fc, const float* q, const float* gain,
                   float rate, CoefficientRows& r, const float* k_of_q = nullptr) noexcept {
  switch (mode) {
    case SvfMode::Lowpass: return fill_rows<SvfMode::Lowpass>(groups, fc, q, gain, rate, r, k_of_q);
    case SvfMode::Highpass: return fill_rows<SvfMode::Highpass>(groups, fc, q, gain, rate, r, k_of_q);
    case SvfMode::Bandpass: return fill_rows<SvfMode::Bandpass>(groups, fc, q, gain, rate, r, k_of_q);
    case SvfMode::Notch: return fill_rows<SvfMode::Notch>(groups, fc, q, gain, rate, r, k_of_q);
    case SvfMode::Peak: return fill_rows<SvfMode::Peak>(groups, fc, q, gain, rate, r, k_of_q);
    case SvfMode::Allpass: return fill_rows<SvfMode::Allpass>(groups, fc, q, gain, rate, r, k_of_q);
    case SvfMode::Bell: return fill_rows<SvfMode::Bell>(groups, fc, q, gain, rate, r, k_of_q);
    case SvfMode::Lowshelf: return fill_rows<SvfMode::Lowshelf>(groups, fc, q, gain, rate, r, k_of_q);
    case SvfMode::Highshelf: return fill_rows<SvfMode::Highshelf>(groups, fc, q, gain, rate, r, k_of_q);
  }
}

// The coefficients of one control setting, by the same lane code as the block rows.
SvfCoefficients<float> single_row(SvfMode mode, float fc, float q, float gain, float rate) noexcept {
  const float f4[4] = {fc, fc, fc, fc};
  const float q4[4] = {q, q, q, q};
  const float g4[4] = {gain, gain, gain, gain};
  CoefficientRows r;
  fill_rows_for(mode, 1, f4, q4, g4, rate, r);
  return SvfCoefficients<float>{r.c11[0], r.c12[0], r.c21[0], r.c22[0], r.b1[0],
                                r.b2[0],  r.d0[0],  r.d1[0],  r.d2[0]};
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

// Everything the two-sample recursion and its output pass need per pair of samples (2j, 2j+1),
// from the coefficient rows of both samples: M = A[2j+1] A[2j], v = A[2j+1] B[2j] x[2j] +
// B[2j+1] x[2j+1], the projection of the second output from the pair's first state
// (D[2j+1] A[2j], D[2j+1] B[2j]), and the even/odd split of the inputs and output rows. These are
// the products fixed_block forms from constant coefficients, in the same order, so the two paths
// give the same values.
struct PairRows {
  alignas(16) float m11[MAX_BLOCK / 2], m12[MAX_BLOCK / 2], m21[MAX_BLOCK / 2], m22[MAX_BLOCK / 2];
  alignas(16) float v1[MAX_BLOCK / 2], v2[MAX_BLOCK / 2];
  alignas(16) float da1[MAX_BLOCK / 2], da2[MAX_BLOCK / 2], db[MAX_BLOCK / 2];
  alignas(16) float d0e[MAX_BLOCK / 2], d1e[MAX_BLOCK / 2], d2e[MAX_BLOCK / 2], d0o[MAX_BLOCK / 2];
  alignas(16) float xe[MAX_BLOCK / 2], xo[MAX_BLOCK / 2];
};

inline void split(const float* row, std::size_t i, simd::F4& even, simd::F4& odd) noexcept {
  const simd::F4 a = simd::load(row + i);
  const simd::F4 b = simd::load(row + i + 4);
  even = __builtin_shuffle(a, b, simd::I4{0, 2, 4, 6});
  odd = __builtin_shuffle(a, b, simd::I4{1, 3, 5, 7});
}

void fill_pairs(std::size_t octets, const CoefficientRows& r, const float* x, PairRows& p) noexcept {
  using simd::F4;
  for (std::size_t k = 0; k < octets; ++k) {
    const std::size_t i = 8 * k;
    const std::size_t j = 4 * k;
    F4 c11a, c11b, c12a, c12b, c21a, c21b, c22a, c22b, b1a, b1b, b2a, b2b;
    F4 d0a, d0b, d1a, d1b, d2a, d2b, xa, xb;
    split(r.c11, i, c11a, c11b);
    split(r.c12, i, c12a, c12b);
    split(r.c21, i, c21a, c21b);
    split(r.c22, i, c22a, c22b);
    split(r.b1, i, b1a, b1b);
    split(r.b2, i, b2a, b2b);
    split(r.d0, i, d0a, d0b);
    split(r.d1, i, d1a, d1b);
    split(r.d2, i, d2a, d2b);
    split(x, i, xa, xb);
    simd::store(p.m11 + j, c11b * c11a + c12b * c21a);
    simd::store(p.m12 + j, c11b * c12a + c12b * c22a);
    simd::store(p.m21 + j, c21b * c11a + c22b * c21a);
    simd::store(p.m22 + j, c21b * c12a + c22b * c22a);
    const F4 e1 = c11b * b1a + c12b * b2a;
    const F4 e2 = c21b * b1a + c22b * b2a;
    simd::store(p.v1 + j, e1 * xa + b1b * xb);
    simd::store(p.v2 + j, e2 * xa + b2b * xb);
    simd::store(p.da1 + j, d1b * c11a + d2b * c21a);
    simd::store(p.da2 + j, d1b * c12a + d2b * c22a);
    simd::store(p.db + j, d1b * b1a + d2b * b2a);
    simd::store(p.d0e + j, d0a);
    simd::store(p.d1e + j, d1a);
    simd::store(p.d2e + j, d2a);
    simd::store(p.d0o + j, d0b);
    simd::store(p.xe + j, xa);
    simd::store(p.xo + j, xb);
  }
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
  fixed_block<T>(c_, ic1_, ic2_, input[0], output[0], n);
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
  using simd::F4;
  using simd::I4;
  if (n == 0) return;
  const bool has_gain = gain != nullptr && svf_has_gain(mode_);

  // Controls with the previous sample in front (index 0), padded to whole groups of sixteen by
  // repeating the last sample, so padded lanes never count as changes.
  const std::size_t padded = (n + 15) & ~std::size_t{15};
  struct Controls {
    alignas(16) float fc[MAX_BLOCK + 4], q[MAX_BLOCK + 4], gain[MAX_BLOCK + 4];
  } ctl;
  ctl.fc[0] = last_cutoff_;
  ctl.q[0] = last_q_;
  ctl.gain[0] = last_gain_;
  simd::copy(ctl.fc + 1, fc, n);
  simd::copy(ctl.q + 1, q, n);
  if (has_gain) {
    simd::copy(ctl.gain + 1, gain, n);
  } else {
    simd::fill(ctl.gain + 1, n, last_gain_);
  }
  for (std::size_t i = n; i < padded; ++i) {
    ctl.fc[i + 1] = ctl.fc[n];
    ctl.q[i + 1] = ctl.q[n];
    ctl.gain[i + 1] = ctl.gain[n];
  }
  // Samples whose controls differ from the previous sample's.
  I4 count{0, 0, 0, 0};
  for (std::size_t i = 0; i < padded; i += simd::LANES) {
    const I4 changed = (simd::load(ctl.fc + i + 1) != simd::load(ctl.fc + i)) |
                       (simd::load(ctl.q + i + 1) != simd::load(ctl.q + i)) |
                       (simd::load(ctl.gain + i + 1) != simd::load(ctl.gain + i));
    count -= changed;
  }
  const auto changes = static_cast<std::uint64_t>(count[0] + count[1] + count[2] + count[3]);

  if (changes == 0) {
    fixed_block<float>(c_, ic1_, ic2_, x, y, n);
  } else {
    CoefficientRows r;
    // A Q held over the block: its reciprocal once (the same value the lanes would compute).
    float k_value = 0.0f;
    const float* k_of_q = nullptr;
    if (simd::all_equal(ctl.q + 1, padded)) {
      float qq = ctl.q[1] >= MIN_Q ? ctl.q[1] : MIN_Q;
      qq = qq <= MAX_Q ? qq : MAX_Q;
      k_value = 1.0f / qq;
      k_of_q = &k_value;
    }
    fill_rows_for(mode_, padded / simd::LANES, ctl.fc + 1, ctl.q + 1, ctl.gain + 1, rate_, r, k_of_q);
    alignas(16) float xpad[MAX_BLOCK];
    simd::copy(xpad, x, n);
    for (std::size_t i = n; i < padded; ++i) xpad[i] = 0.0f;
    PairRows pr;
    fill_pairs(padded / 8, r, xpad, pr);

    // Quads: the jump over four samples, Q = M[p+1] M[p] and w = M[p+1] v[p] + v[p+1] for the
    // pairs p = 2k and p + 1, sixteen samples (four quads) at a time.
    struct QuadRows {
      alignas(16) float q11[MAX_BLOCK / 4], q12[MAX_BLOCK / 4], q21[MAX_BLOCK / 4], q22[MAX_BLOCK / 4];
      alignas(16) float w1[MAX_BLOCK / 4], w2[MAX_BLOCK / 4];
    } qr;
    for (std::size_t k = 0; k < padded / 16; ++k) {
      const std::size_t j = 8 * k;
      F4 m11a, m11b, m12a, m12b, m21a, m21b, m22a, m22b, v1a, v1b, v2a, v2b;
      split(pr.m11, j, m11a, m11b);
      split(pr.m12, j, m12a, m12b);
      split(pr.m21, j, m21a, m21b);
      split(pr.m22, j, m22a, m22b);
      split(pr.v1, j, v1a, v1b);
      split(pr.v2, j, v2a, v2b);
      const std::size_t o = 4 * k;
      simd::store(qr.q11 + o, m11b * m11a + m12b * m21a);
      simd::store(qr.q12 + o, m11b * m12a + m12b * m22a);
      simd::store(qr.q21 + o, m21b * m11a + m22b * m21a);
      simd::store(qr.q22 + o, m21b * m12a + m22b * m22a);
      simd::store(qr.w1 + o, (m11b * v1a + m12b * v2a) + v1b);
      simd::store(qr.w2 + o, (m21b * v1a + m22b * v2a) + v2b);
    }

    // The recursion, four samples per step; the state after the first pair of each quad hangs
    // off the chain. Each pair's first state is kept for the output pass.
    const std::size_t pairs = n / 2;
    alignas(16) float st1[MAX_BLOCK / 2];
    alignas(16) float st2[MAX_BLOCK / 2];
    for (std::size_t j = pairs; j < ((pairs + 3) & ~std::size_t{3}); ++j) {
      st1[j] = 0.0f;  // lanes past the last pair, computed and dropped by the output pass
      st2[j] = 0.0f;
    }
    float s1 = ic1_;
    float s2 = ic2_;
    std::size_t j = 0;
    for (; j + 2 <= pairs; j += 2) {
      const std::size_t k = j / 2;
      st1[j] = s1;
      st2[j] = s2;
      st1[j + 1] = (pr.m11[j] * s1 + pr.m12[j] * s2) + pr.v1[j];
      st2[j + 1] = (pr.m21[j] * s1 + pr.m22[j] * s2) + pr.v2[j];
      const float n1 = (qr.q11[k] * s1 + qr.q12[k] * s2) + qr.w1[k];
      const float n2 = (qr.q21[k] * s1 + qr.q22[k] * s2) + qr.w2[k];
      s1 = n1;
      s2 = n2;
    }
    if (j < pairs) {
      st1[j] = s1;
      st2[j] = s2;
      const float n1 = (pr.m11[j] * s1 + pr.m12[j] * s2) + pr.v1[j];
      const float n2 = (pr.m21[j] * s1 + pr.m22[j] * s2) + pr.v2[j];
      s1 = n1;
      s2 = n2;
    }
    // Outputs of whole pairs, four pairs at a time, interleaved back into sample order.
    alignas(16) float ytmp[MAX_BLOCK];
    for (std::size_t j = 0; j < pairs; j += simd::LANES) {
      const F4 xe = simd::load(pr.xe + j);
      const F4 xo = simd::load(pr.xo + j);
      const F4 t1 = simd::load(st1 + j);
      const F4 t2 = simd::load(st2 + j);
      const F4 ye = simd::load(pr.d0e + j) * xe + simd::load(pr.d1e + j) * t1 + simd::load(pr.d2e + j) * t2;
      const F4 yo = (simd::load(pr.d0o + j) * xo + simd::load(pr.db + j) * xe) +
                    (simd::load(pr.da1 + j) * t1 + simd::load(pr.da2 + j) * t2);
      simd::store(ytmp + 2 * j, __builtin_shuffle(ye, yo, I4{0, 4, 1, 5}));
      simd::store(ytmp + 2 * j + 4, __builtin_shuffle(ye, yo, I4{2, 6, 3, 7}));
    }
    simd::copy(y, ytmp, 2 * pairs);
    if (n % 2 != 0) {
      const std::size_t i = n - 1;
      y[i] = r.d0[i] * x[i] + r.d1[i] * s1 + r.d2[i] * s2;
      const float n1 = (r.c11[i] * s1 + r.c12[i] * s2) + r.b1[i] * x[i];
      const float n2 = (r.c21[i] * s1 + r.c22[i] * s2) + r.b2[i] * x[i];
      s1 = n1;
      s2 = n2;
    }
    ic1_ = s1;
    ic2_ = s2;

    const std::size_t l = n - 1;
    c_ = SvfCoefficients<float>{r.c11[l], r.c12[l], r.c21[l], r.c22[l], r.b1[l],
                                r.b2[l],  r.d0[l],  r.d1[l],  r.d2[l]};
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
