#include "tovix/units/fft.hpp"
#include "tovix/numeric/invariant.hpp"
#include "tovix/units/simd.hpp"

#include "fft_dft.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include <kissfft/kiss_fft.h>
#include <kissfft/kiss_fftr.h>


namespace tovix::units {

static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>),
              "complex bins are passed to the FFT in place");
static_assert(sizeof(kiss_fft_scalar) == sizeof(float), "the FFT works in single precision");

// A real transform of size N = 2M runs as one complex transform of size M on the even samples
// (real parts) and odd samples (imaginary parts), split into the N/2 + 1 bins by symmetry.
// (libavutil's own real transform, in the version we build against, costs as much as a complex
// one of the full size, leaves the Nyquist bin's imaginary part unwritten and is wrong for sizes
// whose half is odd.) With
// Z = FFT_M(x[2m] + i x[2m+1]) and W = exp(-2 pi i / N), for 0 <= k <= M:
//   E[k] = (Z[k] + conj Z[M-k]) / 2,  O[k] = (Z[k] - conj Z[M-k]) / 2i,  X[k] = E[k] + W^k O[k]
// and the inverse rebuilds Z[k] = 2E[k] + 2i O[k] from X[k] and conj X[M-k] before an inverse
// complex transform of size M (unnormalised, which gives N x).
//
// The complex transform is libavutil's when M is a power of two (every size the audio thread
// runs), built up from it above 2^17 points, and a chirp transform over powers of two for
// other sizes that kissfft's mixed-radix real transform would spend too long on (fft_dft.hpp).
// kissfft keeps every other size: those whose prime factors it handles in few operations, so
// that the tables built from cycles of any length come out as they always have. "Too long":
// more than KISS_BUDGET operations and more than KISS_SLACK times the chirp transform's, so
// kissfft never spends more than a constant times n log n.
struct RealFft::Plan {
  explicit Plan(std::size_t size);
  ~Plan();
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;

  void forward(const float* in, std::complex<float>* out) noexcept;
  void inverse(const std::complex<float>* in, float* out) noexcept;

  static constexpr double KISS_BUDGET = 16'777'216.0;  // some tens of milliseconds
  static constexpr double KISS_SLACK = 4.0;

  std::size_t half;  // M
  kiss_fftr_cfg kiss_forward{nullptr};
  kiss_fftr_cfg kiss_inverse{nullptr};
  std::unique_ptr<fft_detail::ComplexDft> dft;  // M points
  std::vector<float> twiddle_re;  // W^k for 0 <= k <= M/2
  std::vector<float> twiddle_im;
  fft_detail::AvBuffer<float> time;                // 2M samples = M complex values
  fft_detail::AvBuffer<std::complex<float>> spec;  // M complex values
};

RealFft::Plan::Plan(std::size_t size) : half(size / 2) {
  const bool kiss = !std::has_single_bit(half) &&
                    fft_detail::kissfft_work(half) <= std::max(KISS_BUDGET, KISS_SLACK * fft_detail::chirp_work(half));
  if (kiss) {
    kiss_forward = kiss_fftr_alloc(static_cast<int>(size), 0, nullptr, nullptr);
    kiss_inverse = kiss_fftr_alloc(static_cast<int>(size), 1, nullptr, nullptr);
    if (kiss_forward == nullptr || kiss_inverse == nullptr) {
      numeric::broken_invariant("FFT plan could not be made");
    }
    return;
  }
  dft = fft_detail::make_complex_dft(half);
  time = fft_detail::av_floats(size);
  spec = fft_detail::av_complex(half);
  if (!dft || !time || !spec) numeric::broken_invariant("FFT plan could not be made");
  twiddle_re.resize(half / 2 + 1);
  twiddle_im.resize(half / 2 + 1);
  for (std::size_t k = 0; k <= half / 2; ++k) {
    const double a = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(size);
    twiddle_re[k] = static_cast<float>(std::cos(a));
    twiddle_im[k] = static_cast<float>(-std::sin(a));
  }
}

RealFft::Plan::~Plan() {
  if (kiss_forward != nullptr) kiss_fftr_free(kiss_forward);
  if (kiss_inverse != nullptr) kiss_fftr_free(kiss_inverse);
}

namespace {

using simd::F4;

// Complex values p[0..3] as real and imaginary lanes.
void load_bins(const float* p, F4& re, F4& im) noexcept {
  const F4 a = simd::load(p);
  const F4 b = simd::load(p + 4);
  re = __builtin_shufflevector(a, b, 0, 2, 4, 6);
  im = __builtin_shufflevector(a, b, 1, 3, 5, 7);
}
// Complex values p[3], p[2], p[1], p[0] as lanes 0..3.
void load_bins_reversed(const float* p, F4& re, F4& im) noexcept {
  const F4 a = simd::load(p);
  const F4 b = simd::load(p + 4);
  re = __builtin_shufflevector(a, b, 6, 4, 2, 0);
  im = __builtin_shufflevector(a, b, 7, 5, 3, 1);
}
void store_bins(float* p, F4 re, F4 im) noexcept {
  simd::store(p, __builtin_shufflevector(re, im, 0, 4, 1, 5));
  simd::store(p + 4, __builtin_shufflevector(re, im, 2, 6, 3, 7));
}
void store_bins_reversed(float* p, F4 re, F4 im) noexcept {
  simd::store(p, __builtin_shufflevector(re, im, 3, 7, 2, 6));
  simd::store(p + 4, __builtin_shufflevector(re, im, 1, 5, 0, 4));
}

// For 1 <= k <= M/2: out[k] and out[M-k] (complex, interleaved) from a = in[k], b = conj in[M-k]
// and W^k by `math(ar, ai, br, bi, wr, wi)`, which returns {out[k] re, im, out[M-k] re, im}. Four
// pairs at a time (each lane computes what the scalar form does), then one at a time.
template <class Math>
void for_each_bin_pair(const float* in, float* out, std::size_t m, const float* twiddle_re,
                       const float* twiddle_im, Math math) noexcept {
  std::size_t k = 1;
  for (; k + 3 <= m / 2; k += 4) {
    const std::size_t j = m - k - 3;
    F4 ar, ai, br, bi;
    load_bins(in + 2 * k, ar, ai);
    load_bins_reversed(in + 2 * j, br, bi);
    const auto [kr, ki, jr, ji] =
        math(ar, ai, br, -bi, simd::load(twiddle_re + k), simd::load(twiddle_im + k));
    store_bins(out + 2 * k, kr, ki);
    store_bins_reversed(out + 2 * j, jr, ji);
  }
  for (; k <= m / 2; ++k) {
    const std::size_t j = m - k;
    const auto [kr, ki, jr, ji] =
        math(in[2 * k], in[2 * k + 1], in[2 * j], -in[2 * j + 1], twiddle_re[k], twiddle_im[k]);
    out[2 * k] = kr;
    out[2 * k + 1] = ki;
    out[2 * j] = jr;
    out[2 * j + 1] = ji;
  }
}

}  // namespace

void RealFft::Plan::forward(const float* in, std::complex<float>* out) noexcept {
  if (kiss_forward != nullptr) {
    kiss_fftr(kiss_forward, in, reinterpret_cast<kiss_fft_cpx*>(out));
    return;
  }
  const std::size_t m = half;
  std::copy_n(in, 2 * m, time.get());
  dft->forward(spec.get(), reinterpret_cast<std::complex<float>*>(time.get()));
  const float* z = reinterpret_cast<const float*>(spec.get());
  float* x = reinterpret_cast<float*>(out);
  x[0] = z[0] + z[1];
  x[1] = 0.0f;
  x[2 * m] = z[0] - z[1];
  x[2 * m + 1] = 0.0f;
  // a = Z[k], b = conj Z[M-k]: X[k] = E + W^k O and X[M-k] = conj(E - W^k O).
  for_each_bin_pair(z, x, m, twiddle_re.data(), twiddle_im.data(),
                    [](auto ar, auto ai, auto br, auto bi, auto wr, auto wi) {
                      const auto er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
                      const auto orr = 0.5f * (ai - bi), oi = -0.5f * (ar - br);
                      const auto tr = wr * orr - wi * oi, ti = wr * oi + wi * orr;
                      return std::array{er + tr, ei + ti, er - tr, ti - ei};
                    });
}

void RealFft::Plan::inverse(const std::complex<float>* in, float* out) noexcept {
  if (kiss_inverse != nullptr) {
    kiss_fftri(kiss_inverse, reinterpret_cast<const kiss_fft_cpx*>(in), out);
    return;
  }
  const std::size_t m = half;
  const float* x = reinterpret_cast<const float*>(in);
  float* z = reinterpret_cast<float*>(spec.get());
  // The imaginary parts of DC and Nyquist are left out.
  z[0] = x[0] + x[2 * m];
  z[1] = x[0] - x[2 * m];
  // a = X[k], b = conj X[M-k]: 2E = a + b, 2O = (a - b) conj W^k, Z[k] = 2E + 2i O and
  // Z[M-k] = conj 2E + i conj 2O.
  for_each_bin_pair(x, z, m, twiddle_re.data(), twiddle_im.data(),
                    [](auto ar, auto ai, auto br, auto bi, auto wr, auto wi) {
                      const auto er = ar + br, ei = ai + bi;
                      const auto dr = ar - br, di = ai - bi;
                      const auto orr = dr * wr + di * wi, oi = di * wr - dr * wi;
                      return std::array{er - oi, ei + orr, er + oi, orr - ei};
                    });
  dft->inverse(reinterpret_cast<std::complex<float>*>(time.get()), spec.get());
  std::copy_n(time.get(), 2 * m, out);
}

RealFft::RealFft(std::size_t size) : size_(size) {
  if (size < 2 || size % 2 != 0 || size > MAX_SIZE) {
    numeric::broken_invariant("real FFT size must be even, from 2 to 2^30");
  }
  plan_ = std::make_unique<Plan>(size);
}

RealFft::~RealFft() = default;

RealFft::RealFft(const RealFft& other)
    : size_(other.size_), plan_(other.plan_ ? std::make_unique<Plan>(other.size_) : nullptr) {}

RealFft& RealFft::operator=(const RealFft& other) {
  if (this != &other) {
    RealFft copy(other);
    *this = std::move(copy);
  }
  return *this;
}

RealFft::RealFft(RealFft&& other) noexcept
    : size_(std::exchange(other.size_, 0)), plan_(std::move(other.plan_)) {}

RealFft& RealFft::operator=(RealFft&& other) noexcept {
  if (this != &other) {
    size_ = std::exchange(other.size_, 0);
    plan_ = std::move(other.plan_);
  }
  return *this;
}

void RealFft::forward(const float* time, std::complex<float>* freq) const noexcept {
  plan_->forward(time, freq);
}

void RealFft::inverse(const std::complex<float>* freq, float* time) const noexcept {
  plan_->inverse(freq, time);
}

}  // namespace tovix::units
