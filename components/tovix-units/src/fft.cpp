#include "tovix/units/fft.hpp"
#include "tovix/numeric/invariant.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <kissfft/kiss_fft.h>
#include <kissfft/kiss_fftr.h>


namespace tovix::units {

static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>),
              "complex bins are passed to the FFT in place");
static_assert(sizeof(kiss_fft_scalar) == sizeof(float), "the FFT works in single precision");

namespace {

void* make_plan(std::size_t size, bool inverse) {
  kiss_fftr_cfg cfg = kiss_fftr_alloc(static_cast<int>(size), inverse ? 1 : 0, nullptr, nullptr);
  if (cfg == nullptr) numeric::broken_invariant("FFT plan could not be allocated");
  return cfg;
}

}  // namespace

RealFft::RealFft(std::size_t size) : size_(size) {
  if (size < 2 || size % 2 != 0 || size > (1u << 30)) {
    numeric::broken_invariant("real FFT size must be even and at least 2");
  }
  forward_plan_ = make_plan(size, false);
  inverse_plan_ = make_plan(size, true);
}

RealFft::~RealFft() { release(); }

RealFft::RealFft(const RealFft& other) : size_(other.size_) {
  if (size_ != 0) {
    forward_plan_ = make_plan(size_, false);
    inverse_plan_ = make_plan(size_, true);
  }
}

RealFft& RealFft::operator=(const RealFft& other) {
  if (this != &other) {
    RealFft copy(other);
    *this = std::move(copy);
  }
  return *this;
}

RealFft::RealFft(RealFft&& other) noexcept
    : size_(std::exchange(other.size_, 0)),
      forward_plan_(std::exchange(other.forward_plan_, nullptr)),
      inverse_plan_(std::exchange(other.inverse_plan_, nullptr)) {}

RealFft& RealFft::operator=(RealFft&& other) noexcept {
  if (this != &other) {
    release();
    size_ = std::exchange(other.size_, 0);
    forward_plan_ = std::exchange(other.forward_plan_, nullptr);
    inverse_plan_ = std::exchange(other.inverse_plan_, nullptr);
  }
  return *this;
}

void RealFft::release() noexcept {
  if (forward_plan_ != nullptr) kiss_fftr_free(forward_plan_);
  if (inverse_plan_ != nullptr) kiss_fftr_free(inverse_plan_);
  forward_plan_ = nullptr;
  inverse_plan_ = nullptr;
}

void RealFft::forward(const float* time, std::complex<float>* freq) const noexcept {
  kiss_fftr(static_cast<kiss_fftr_cfg>(forward_plan_), time, reinterpret_cast<kiss_fft_cpx*>(freq));
}

void RealFft::inverse(const std::complex<float>* freq, float* time) const noexcept {
  kiss_fftri(static_cast<kiss_fftr_cfg>(inverse_plan_), reinterpret_cast<const kiss_fft_cpx*>(freq),
             time);
}

}  // namespace tovix::units
