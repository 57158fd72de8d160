#include "fft_dft.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <new>
#include <numbers>
#include <vector>

extern "C" {
#include <libavutil/tx.h>
}

namespace tovix::units::fft_detail {

static_assert(sizeof(AVComplexFloat) == sizeof(Complex), "complex values are passed to libavutil in place");

namespace {

// libavutil's widest vector code wants 64-byte alignment at most. The buffers are not taken
// from av_malloc, which refuses blocks of 2 GiB and more.
constexpr std::align_val_t ALIGNMENT{64};

void* aligned_zeroed(std::size_t bytes) noexcept {
  void* p = ::operator new(bytes, ALIGNMENT, std::nothrow);
  if (p != nullptr) std::fill_n(static_cast<unsigned char*>(p), bytes, 0);
  return p;
}

// e^(-2 pi i k / n) in f64.
std::complex<double> root(std::uint64_t k, std::uint64_t n) noexcept {
  const double a = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
  return {std::cos(a), std::sin(a)};
}

// a × b, spelled out: std::complex's own product goes through the library's NaN-careful routine.
Complex times(Complex a, Complex b) noexcept {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
Complex times(Complex a, std::complex<double> b) noexcept {
  const double re = static_cast<double>(a.real()) * b.real() - static_cast<double>(a.imag()) * b.imag();
  const double im = static_cast<double>(a.real()) * b.imag() + static_cast<double>(a.imag()) * b.real();
  return {static_cast<float>(re), static_cast<float>(im)};
}
std::complex<double> times(std::complex<double> a, std::complex<double> b) noexcept {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// ---- direct: libavutil's split-radix transform ----------------------------------------------

class DirectDft final : public ComplexDft {
 public:
  explicit DirectDft(std::size_t size) noexcept : ComplexDft(size) {
    const float scale = 1.0f;  // unnormalised both ways
    const int n = static_cast<int>(size);
    made_ = av_tx_init(&forward_tx_, &forward_fn_, AV_TX_FLOAT_FFT, 0, n, &scale, 0) >= 0 &&
            av_tx_init(&inverse_tx_, &inverse_fn_, AV_TX_FLOAT_FFT, 1, n, &scale, 0) >= 0;
  }
  ~DirectDft() override {
    av_tx_uninit(&forward_tx_);
    av_tx_uninit(&inverse_tx_);
  }
  [[nodiscard]] bool made() const noexcept { return made_; }

  void forward(Complex* out, Complex* in) noexcept override { forward_fn_(forward_tx_, out, in, sizeof(Complex)); }
  void inverse(Complex* out, Complex* in) noexcept override { inverse_fn_(inverse_tx_, out, in, sizeof(Complex)); }

 private:
  bool made_ = false;
  AVTXContext* forward_tx_ = nullptr;
  AVTXContext* inverse_tx_ = nullptr;
  av_tx_fn forward_fn_ = nullptr;
  av_tx_fn inverse_fn_ = nullptr;
};

// ---- four-step: n = P x Q, both direct --------------------------------------------------------
//
// With j = s + P t (s < P, t < Q) and k = a + Q b (a < Q, b < P):
//   X[a + Q b] = sum over s of W_P^(s b) (W_n^(s a) Y_s[a]),  Y_s = DFT_Q of x[s + P t] over t,
// so: for each s a transform of the column x[s + P t] into row s of a P x Q table, each entry
// turned by W_n^(s a); then for each a a transform of column a of the table into X[a + Q b].
// Columns are gathered eight at a time, one cache line of each row. The twiddle W_n^e (e = s a,
// below n) is W_n^(hi B) W_n^lo with e = hi B + lo, from two tables of about sqrt(n) f64 values.
class FourStepDft final : public ComplexDft {
 public:
  FourStepDft(std::size_t size, std::size_t largest_direct) noexcept
      : ComplexDft(size),
        p_(std::size_t{1} << (std::countr_zero(size) / 2)),
        q_(size / p_),
        p_stride_(round_up(p_)),
        q_stride_(round_up(q_)),
        lo_bits_((std::countr_zero(size) + 1) / 2),
        rows_(make_complex_dft(q_, largest_direct)),
        columns_(make_complex_dft(p_, largest_direct)),
        table_(av_complex(size)),
        row_in_(av_complex(LINE * q_stride_)),
        row_out_(av_complex(q_stride_)),
        column_in_(av_complex(LINE * p_stride_)),
        column_out_(av_complex(LINE * p_stride_)) {
    const std::size_t lo_count = std::size_t{1} << lo_bits_;
    lo_.resize(lo_count);
    hi_.resize(size / lo_count);
    for (std::size_t i = 0; i < lo_.size(); ++i) lo_[i] = root(i, size);
    for (std::size_t i = 0; i < hi_.size(); ++i) hi_[i] = root(i * lo_count, size);
  }
  [[nodiscard]] bool made() const noexcept {
    return rows_ && columns_ && table_ && row_in_ && row_out_ && column_in_ && column_out_;
  }

  void forward(Complex* out, Complex* in) noexcept override { run(out, in, false); }
  void inverse(Complex* out, Complex* in) noexcept override { run(out, in, true); }

 private:
  static constexpr std::size_t LINE = 8;  // complex values in a cache line
  // Sub-buffers start on a cache line, as libavutil's vector code wants.
  static std::size_t round_up(std::size_t count) noexcept { return (count + LINE - 1) / LINE * LINE; }

  // W_n^(-e), or W_n^(+e) for the inverse.
  std::complex<double> twiddle(std::size_t e, bool inverse) const noexcept {
    const std::complex<double> w = times(hi_[e >> lo_bits_], lo_[e & ((std::size_t{1} << lo_bits_) - 1)]);
    return inverse ? std::conj(w) : w;
  }

  static void transform(ComplexDft& dft, Complex* out, Complex* in, bool inverse) noexcept {
    if (inverse) {
      dft.inverse(out, in);
    } else {
      dft.forward(out, in);
    }
  }

  void run(Complex* out, const Complex* in, bool inverse) noexcept {
    Complex* const table = table_.get();
    for (std::size_t s0 = 0; s0 < p_; s0 += LINE) {
      const std::size_t count = std::min(LINE, p_ - s0);
      for (std::size_t t = 0; t < q_; ++t) {
        const Complex* from = in + s0 + p_ * t;
        for (std::size_t r = 0; r < count; ++r) row_in_[r * q_stride_ + t] = from[r];
      }
      for (std::size_t r = 0; r < count; ++r) {
        transform(*rows_, row_out_.get(), row_in_.get() + r * q_stride_, inverse);
        const std::size_t s = s0 + r;
        Complex* const row = table + s * q_;
        for (std::size_t a = 0; a < q_; ++a) row[a] = times(row_out_[a], twiddle(s * a, inverse));
      }
    }
    for (std::size_t a0 = 0; a0 < q_; a0 += LINE) {
      const std::size_t count = std::min(LINE, q_ - a0);
      for (std::size_t s = 0; s < p_; ++s) {
        const Complex* from = table + s * q_ + a0;
        for (std::size_t c = 0; c < count; ++c) column_in_[c * p_stride_ + s] = from[c];
      }
      for (std::size_t c = 0; c < count; ++c) {
        transform(*columns_, column_out_.get() + c * p_stride_, column_in_.get() + c * p_stride_, inverse);
      }
      for (std::size_t b = 0; b < p_; ++b) {
        Complex* to = out + a0 + q_ * b;
        for (std::size_t c = 0; c < count; ++c) to[c] = column_out_[c * p_stride_ + b];
      }
    }
  }

  std::size_t p_;
  std::size_t q_;
  std::size_t p_stride_;
  std::size_t q_stride_;
  int lo_bits_;
  std::unique_ptr<ComplexDft> rows_;     // Q points
  std::unique_ptr<ComplexDft> columns_;  // P points
  AvBuffer<Complex> table_;              // P rows of Q
  AvBuffer<Complex> row_in_;             // LINE columns of the input
  AvBuffer<Complex> row_out_;
  AvBuffer<Complex> column_in_;          // LINE columns of the table
  AvBuffer<Complex> column_out_;
  std::vector<std::complex<double>> lo_;  // W_n^lo
  std::vector<std::complex<double>> hi_;  // W_n^(hi B)
};

// ---- chirp: Bluestein over a power of two -----------------------------------------------------
//
// With c[j] = e^(-i pi j^2 / n): X[k] = c[k] × sum over j of (x[j] c[j]) conj(c[k - j]), a
// circular convolution of length L >= 2n - 1 done by transforms of L points, against the
// transform of conj(c) laid out circularly (scaled by 1/L, which is exact). The inverse is
// the conjugate of the forward transform of the conjugate input.
class ChirpDft final : public ComplexDft {
 public:
  ChirpDft(std::size_t size, std::size_t largest_direct) noexcept
      : ComplexDft(size),
        length_(std::bit_ceil(2 * size - 1)),
        dft_(make_complex_dft(length_, largest_direct)),
        chirp_(av_complex(size)),
        kernel_(av_complex(length_)),
        work_(av_complex(length_)),
        spectrum_(av_complex(length_)) {
    if (!made()) return;
    const std::uint64_t n = size;
    for (std::uint64_t j = 0; j < n; ++j) {
      // j^2 mod 2n keeps the angle small and exact (j < 2^29, so j^2 fits in 64 bits).
      const std::uint64_t e = (j * j) % (2 * n);
      const double a = -std::numbers::pi * static_cast<double>(e) / static_cast<double>(n);
      chirp_[j] = Complex(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
    }
    for (std::size_t j = 0; j < size; ++j) {
      work_[j] = std::conj(chirp_[j]);
      if (j > 0) work_[length_ - j] = std::conj(chirp_[j]);
    }
    dft_->forward(kernel_.get(), work_.get());
    const float scale = 1.0f / static_cast<float>(length_);
    for (std::size_t k = 0; k < length_; ++k) kernel_[k] *= scale;
  }
  [[nodiscard]] bool made() const noexcept { return dft_ && chirp_ && kernel_ && work_ && spectrum_; }

  void forward(Complex* out, Complex* in) noexcept override { run(out, in, false); }
  void inverse(Complex* out, Complex* in) noexcept override { run(out, in, true); }

 private:
  void run(Complex* out, const Complex* in, bool inverse) noexcept {
    const std::size_t n = size();
    Complex* const work = work_.get();
    Complex* const spectrum = spectrum_.get();
    for (std::size_t j = 0; j < n; ++j) work[j] = times(inverse ? std::conj(in[j]) : in[j], chirp_[j]);
    std::fill(work + n, work + length_, Complex{});
    dft_->forward(spectrum, work);
    for (std::size_t k = 0; k < length_; ++k) spectrum[k] = times(spectrum[k], kernel_[k]);
    dft_->inverse(work, spectrum);
    for (std::size_t k = 0; k < n; ++k) {
      const Complex x = times(work[k], chirp_[k]);
      out[k] = inverse ? std::conj(x) : x;
    }
  }

  std::size_t length_;
  std::unique_ptr<ComplexDft> dft_;  // length_ points
  AvBuffer<Complex> chirp_;          // c[j], j < n
  AvBuffer<Complex> kernel_;         // DFT of conj(c) laid out circularly, over L
  AvBuffer<Complex> work_;
  AvBuffer<Complex> spectrum_;
};

template <class T>
std::unique_ptr<ComplexDft> if_made(std::unique_ptr<T> dft) {
  if (!dft || !dft->made()) return nullptr;
  return dft;
}

}  // namespace

void AvFree::operator()(void* p) const noexcept { ::operator delete(p, ALIGNMENT); }

AvBuffer<float> av_floats(std::size_t count) {
  if (count > SIZE_MAX / sizeof(float)) return nullptr;
  return AvBuffer<float>(static_cast<float*>(aligned_zeroed(count * sizeof(float))));
}

AvBuffer<Complex> av_complex(std::size_t count) {
  if (count > SIZE_MAX / sizeof(Complex)) return nullptr;
  return AvBuffer<Complex>(static_cast<Complex*>(aligned_zeroed(count * sizeof(Complex))));
}

std::unique_ptr<ComplexDft> make_complex_dft(std::size_t size, std::size_t largest_direct) {
  if (size == 0 || size > (std::size_t{1} << 31)) return nullptr;
  if (!std::has_single_bit(size)) return if_made(std::make_unique<ChirpDft>(size, largest_direct));
  if (size <= largest_direct) return if_made(std::make_unique<DirectDft>(size));
  return if_made(std::make_unique<FourStepDft>(size, largest_direct));
}

double kissfft_work(std::size_t size) noexcept {
  double radices = 0.0;
  std::size_t n = size;
  const auto take = [&](std::size_t p) {
    while (n % p == 0) {
      n /= p;
      radices += static_cast<double>(p);
    }
  };
  take(4);
  take(2);
  for (std::size_t p = 3; p * p <= n; p += 2) take(p);
  if (n > 1) radices += static_cast<double>(n);
  return static_cast<double>(size) * radices;
}

double chirp_work(std::size_t size) noexcept {
  const double length = static_cast<double>(std::bit_ceil(2 * size - 1));
  return 2.0 * length * std::log2(length) + 4.0 * length;
}

}  // namespace tovix::units::fft_detail
