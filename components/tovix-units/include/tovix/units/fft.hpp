// Real FFT of even length: the one FFT the unit library uses (FFT resynthesis, convolution,
// band-limited tables).
//
// Forward and inverse transforms are both unnormalised: inverse(forward(x)) == size() * x.
// Every size takes O(size log size) time and O(size) memory. Plans and the transforms' aligned
// scratch buffers are made at construction (control thread); the transforms themselves allocate
// nothing. They work through the instance's scratch, so one instance serves one thread at a time
// (each unit owns its own); copies are independent.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>

namespace tovix::units {

class RealFft {
 public:
  // The largest size.
  static constexpr std::size_t MAX_SIZE = std::size_t{1} << 30;

  // `size` must be even, at least 2 and at most MAX_SIZE (a broken invariant otherwise, as is
  // memory that cannot be had for the plan).
  explicit RealFft(std::size_t size);
  ~RealFft();
  RealFft(const RealFft& other);
  RealFft& operator=(const RealFft& other);
  RealFft(RealFft&& other) noexcept;
  RealFft& operator=(RealFft&& other) noexcept;

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  // Number of complex bins of a transform: size() / 2 + 1 (DC to Nyquist).
  [[nodiscard]] std::size_t bins() const noexcept { return size_ / 2 + 1; }

  // size() real samples to bins() complex values (DC and Nyquist have imaginary part 0).
  void forward(const float* time, std::complex<float>* freq) const noexcept;
  // bins() complex values to size() real samples (the imaginary parts of DC and Nyquist are
  // ignored). `freq` is left unchanged.
  void inverse(const std::complex<float>* freq, float* time) const noexcept;

 private:
  struct Plan;  // the backend's plans and scratch (defined with the transforms)

  std::size_t size_{0};
  std::unique_ptr<Plan> plan_;
};

}  // namespace tovix::units
