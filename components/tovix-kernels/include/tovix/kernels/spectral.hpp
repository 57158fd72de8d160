// Per-bin processes of the `spectral` leaf, run inside the unit library's FFT resynthesis (window
// 1024, four overlapping windows, 513 bins; the output is the input processed and delayed by one
// window).
//
//   pitch shift  ratio r = max(2^(semitones / 12), 0.001) (32-bit); output bin j takes the whole
//                complex value of bin round(j / r) (halves away from zero), or 0 past bin 512
//   freeze       amount a = clamp(amount, 0, 1); the first processed frame's magnitudes H are
//                held for good; Y = a H (cos phi, sin phi) + (1 - a) X, phi the live phase
//   blur         width w bins (below); each bin's magnitude becomes the mean over bins
//                max(0, j - w) .. min(512, j + w), with its own phase
//   gate         bins whose magnitude is below the threshold become 0 (NaN passes every bin)
#pragma once

#include <cstddef>
#include <cstdint>

#include "tovix/units/unit.hpp"

namespace tovix::kernels {

inline constexpr std::size_t SPECTRAL_WINDOW = 1024;
inline constexpr std::size_t SPECTRAL_BINS = SPECTRAL_WINDOW / 2 + 1;
// Widest blur: a half-width of 512 bins already spans the whole spectrum from any bin.
inline constexpr std::size_t MAX_BLUR_WIDTH = SPECTRAL_BINS - 1;

enum class SpectralProcess : std::uint8_t { Freeze, Blur, Gate };

[[nodiscard]] float pitch_shift_ratio(double semitones) noexcept;
// The source bin of output bin j at ratio r (may lie past the last bin).
[[nodiscard]] std::size_t pitch_source_bin(std::size_t j, float ratio) noexcept;
// The blur half-width: truncated toward zero (negative and NaN give 0), held to MAX_BLUR_WIDTH
// before any integer arithmetic, and 0 made 1.
[[nodiscard]] std::size_t blur_width(double width) noexcept;

// One input, one output, 1024 samples of latency (reported by the resynthesis unit).
[[nodiscard]] units::UnitBox bin_remap_pitch_shift_unit(double semitones);
[[nodiscard]] units::UnitBox spectral_unit(SpectralProcess process, double value);

}  // namespace tovix::kernels
