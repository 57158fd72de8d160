// The complex transforms behind the real FFT: an unnormalised DFT of any size in O(n log n).
//
// libavutil's split-radix transforms, in the versions we build against, reach 2^17 points; for a
// longer power of two, or a size that is no power of two, it falls back to a direct O(n^2)
// transform (minutes at 2^18 points). So a transform is one of:
// - direct: libavutil's own, for a power of two up to `largest_direct` points;
// - four-step: a longer power of two n = P x Q as P transforms of Q points, a twiddle pass and
//   Q transforms of P points (both direct);
// - chirp: any other size n by Bluestein's identity nk = (n^2 + k^2 - (k - n)^2) / 2, as a
//   circular convolution of power-of-two length L >= 2n - 1, done with two transforms of L.
//
// Buffers are aligned as av_malloc aligns them; a transform may overwrite its input. Plans and
// scratch are made with the transform (control thread); running it allocates nothing, and one
// instance serves one thread at a time.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>

namespace tovix::units::fft_detail {

using Complex = std::complex<float>;

// The longest power of two libavutil transforms directly (see above).
inline constexpr std::size_t LARGEST_DIRECT = std::size_t{1} << 17;

struct AvFree {
  void operator()(void* p) const noexcept;
};
// Zeroed memory for `count` values aligned for libavutil; null when it cannot be had.
template <class T>
using AvBuffer = std::unique_ptr<T[], AvFree>;
AvBuffer<float> av_floats(std::size_t count);
AvBuffer<Complex> av_complex(std::size_t count);

class ComplexDft {
 public:
  virtual ~ComplexDft() = default;
  ComplexDft(const ComplexDft&) = delete;
  ComplexDft& operator=(const ComplexDft&) = delete;

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  // out[k] = sum over j of in[j] e^(-2 pi i jk / n), and with e^(+...) for `inverse`; `in` and
  // `out` are distinct buffers of size() values, `in` may be overwritten.
  virtual void forward(Complex* out, Complex* in) noexcept = 0;
  virtual void inverse(Complex* out, Complex* in) noexcept = 0;

 protected:
  explicit ComplexDft(std::size_t size) noexcept : size_(size) {}

 private:
  std::size_t size_;
};

// A transform of `size` points (at least 1), as above; nothing when a plan or memory cannot be
// had. `largest_direct` (a power of two, at least 2) only changes for tests, so that the
// four-step and chirp transforms can be checked at small sizes.
[[nodiscard]] std::unique_ptr<ComplexDft> make_complex_dft(std::size_t size,
                                                           std::size_t largest_direct = LARGEST_DIRECT);

// The arithmetic kissfft spends on a complex transform of `size` points: size times the sum of
// the radices it factors size into (4s first, then 2, 3, 5, 7, ...), each radix p costing p
// operations per point. A prime size p costs p^2.
[[nodiscard]] double kissfft_work(std::size_t size) noexcept;
// The same measure for a chirp transform of `size` points: two power-of-two transforms and the
// pointwise passes, in the operations kissfft's radix-2 stage would spend.
[[nodiscard]] double chirp_work(std::size_t size) noexcept;

}  // namespace tovix::units::fft_detail
