/*
 * Brings one cycle to a wanted number of points by linear interpolation that treats the input as
 * periodic, and forwards the unipolar-to-bipolar conversion to dsp_ir.
 */
#include "tovix/control_surface/waveform.hpp"

#include <cmath>

#include "tovix/dsp_ir/cycle.hpp"

namespace tovix::control_surface {

std::vector<float> resample(std::span<const float> cycle, std::size_t points) {
  std::vector<float> out(points, 0.0f);
  const std::size_t n = cycle.size();
  if (n == 0) return out;
  for (std::size_t i = 0; i < points; ++i) {
    const double g = (static_cast<double>(i) / static_cast<double>(points)) * static_cast<double>(n);
    const double whole = std::floor(g);
    const std::size_t k = static_cast<std::size_t>(whole) % n;
    const float f = static_cast<float>(g - whole);
    // The end blends into the start: 4 samples at 8 points give g = 3.5 for i = 7, half cycle[3]
    // and half cycle[0].
    out[i] = f * cycle[(k + 1) % n] + (1.0f - f) * cycle[k];
  }
  return out;
}

std::vector<float> unipolar_to_bipolar(std::span<const float> cycle) { return dsp_ir::unipolar_to_bipolar(cycle); }

}  // namespace tovix::control_surface
