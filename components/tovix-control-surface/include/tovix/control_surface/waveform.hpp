// Small helpers on drawn cycles: periodic resampling to a point count, and the bipolar form of a
// stored unipolar shape (so the faceplate can draw a modulator's shape as a wave).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tovix::control_surface {

// `points` values of the periodic cycle `cycle` (at least one value): point i sits at
// g = (i / points) · n in doubles, between samples ⌊g⌋ mod n and the next one around the cycle,
// weighted by the fraction of g as a 32-bit real. The last point interpolates towards the first
// sample. An empty cycle gives `points` zeros.
[[nodiscard]] std::vector<float> resample(std::span<const float> cycle, std::size_t points);

// 2 · clamp(x, 0, 1) − 1 per point.
[[nodiscard]] std::vector<float> unipolar_to_bipolar(std::span<const float> cycle);

}  // namespace tovix::control_surface
