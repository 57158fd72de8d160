// Spectra for oscillator and filter tests: an in-place radix-2 FFT (double precision) and the
// frequency response of a one-in, one-out unit measured from its impulse response.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <utility>
#include <vector>

#include "run_unit.hpp"

namespace tovix::units::testing {

// In-place forward FFT; the size must be a power of two.
inline void fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double ang = -2.0 * std::numbers::pi / static_cast<double>(len);
    for (std::size_t i = 0; i < n; i += len) {
      for (std::size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> w = std::polar(1.0, ang * static_cast<double>(k));
        const std::complex<double> u = a[i + k];
        const std::complex<double> v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

// Power per bin (0 .. n/2) of a Blackman-Harris windowed signal of power-of-two length.
inline std::vector<double> power_spectrum(const std::vector<float>& x) {
  const std::size_t n = x.size();
  std::vector<std::complex<double>> a(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
    a[i] = static_cast<double>(x[i]) * w;
  }
  fft(a);
  std::vector<double> p(n / 2 + 1);
  for (std::size_t k = 0; k <= n / 2; ++k) p[k] = std::norm(a[k]);
  return p;
}

// Complex response at `hz` of a unit's impulse response of `frames` samples at `rate`.
inline std::complex<double> response_at(const std::vector<float>& h, double hz, double rate) {
  std::complex<double> sum{0.0, 0.0};
  const double w = -2.0 * std::numbers::pi * hz / rate;
  for (std::size_t i = 0; i < h.size(); ++i) sum += static_cast<double>(h[i]) * std::polar(1.0, w * static_cast<double>(i));
  return sum;
}

}  // namespace tovix::units::testing
