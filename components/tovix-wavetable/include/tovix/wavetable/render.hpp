// Frame arithmetic: additive synthesis, peak and loudness normalisation, and the application of
// one spectral or shape modifier. Recipe::render_frame (recipe.hpp) chains them into frames.
//
// A frame is one cycle of FRAME_SIZE single-precision samples, sample i at phase i / 2048.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "tovix/wavetable/modifier.hpp"

namespace tovix::wavetable {

using Frame = std::vector<float>;

inline constexpr std::size_t FRAME_SIZE = 2048;
inline constexpr std::size_t HARMONIC_COUNT = 256;
inline constexpr double PHASE_STEP = 0.00048828125;  // exactly 1 / 2048
inline constexpr double TWO_PI = 6.283185307179586;
inline constexpr double PI = 3.141592653589793;
// Harmonics quieter than this are skipped; a peak below it normalises to silence.
inline constexpr double SILENCE_FLOOR = 1e-9;
inline constexpr float SILENCE_FLOOR_F32 = 1e-9f;
inline constexpr float LOUDNESS_RMS_TARGET = 0.25f;
inline constexpr float LOUDNESS_PEAK_CAP = 1.4f;
inline constexpr double PULSE_WIDTH_MIN = 0.01;
inline constexpr double PULSE_WIDTH_MAX = 0.99;
inline constexpr std::size_t MIN_TABLE_FRAMES = 2;
inline constexpr std::size_t MAX_TABLE_FRAMES = 64;

// Sums sin(2*pi*n*phase) * amps[n - 1] over the first 256 entries (|a| < 1e-9 skipped; NaN is
// not) into FRAME_SIZE samples and peak-normalises them.
[[nodiscard]] Frame synthesize(std::span<const double> amps);

// Divides every sample by the largest magnitude (NaN samples passed over when finding it) and
// rounds to float; a peak below 1e-9 gives zeros of the same length.
[[nodiscard]] Frame normalize(std::vector<double> samples);

// Scales a frame in place to an rms of 0.25, unless that would lift its peak above 1.4, in which
// case the peak becomes 1.4. Near-silent and empty frames are left alone.
void loudness_normalize(std::span<float> frame) noexcept;

// Multiplies amps[i] (harmonic i + 1) by the modifier's gain at its sweeps' values at `pos`.
void apply_spectral(std::span<double> amps, const SpectralMod& mod, double pos) noexcept;

// Reshapes a frame with the modifier's sweep taken at `pos`, then peak-normalises it. Window and
// warp return FRAME_SIZE samples (an empty input gives silence); fold keeps the input length.
[[nodiscard]] Frame apply_shape(Frame frame, const ShapeMod& mod, double pos);

}  // namespace tovix::wavetable
