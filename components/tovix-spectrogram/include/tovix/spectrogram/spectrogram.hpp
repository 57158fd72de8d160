// The spectrogram of a mono buffer: a grid of columns (time) by rows (mel or log frequency bands)
// of levels in dB relative to the loudest cell, drawn as an RGB PNG (a magma-like colour map, or
// grey) with a legend that names the axes. None of the functions fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tovix::spectrogram {

// The largest transform and picture drawn (about half a second of work at most); larger requests
// count as these.
inline constexpr std::size_t MAX_FFT_SIZE = std::size_t{1} << 15;
inline constexpr std::uint32_t MAX_COLUMNS = 2048;
inline constexpr std::uint32_t MAX_ROWS = 2048;

struct SpectrogramOptions {
  std::size_t fft_size{1024};  // 16..MAX_FFT_SIZE; an odd length, or one with a prime factor
                               // above 7, is taken at the next even length without one
  std::uint32_t columns{512};  // image width, 1..MAX_COLUMNS
  std::uint32_t rows{256};     // image height, 1..MAX_ROWS
  float floor_db{-80.0f};      // dB below the loudest cell drawn black; above -1 counts as -1
  float min_hz{30.0f};         // raised to 1, lowered to 0.999 × the top frequency
  float max_hz{0.0f};          // used when above 0 and below the Nyquist frequency
  bool log_scale{false};       // log rows; false: mel rows
  bool grayscale{false};
};

// cells[r × columns + c] in [0, 1]; row 0 is the lowest band.
struct Spectrogram {
  std::vector<float> cells;
  std::uint32_t columns{1};
  std::uint32_t rows{1};

  // The picture, as `to_png` below draws it.
  [[nodiscard]] std::vector<std::uint8_t> to_png(bool grayscale) const;
};

[[nodiscard]] Spectrogram compute(std::span<const float> samples, const SpectrogramOptions& options, float sample_rate);

// The picture: `columns` wide, `rows` high (each 1 at least and at most MAX_COLUMNS or MAX_ROWS),
// 8-bit RGB, low frequencies at the bottom. Cells missing from a grid made by hand draw as 0.
[[nodiscard]] std::vector<std::uint8_t> to_png(const Spectrogram& spectrogram, bool grayscale);

// The PNG of `compute`, drawn with the options' grey flag, as standard padded Base64.
[[nodiscard]] std::string render_png_base64(std::span<const float> samples, const SpectrogramOptions& options,
                                            float sample_rate);

// "spectrogram axes — x: time 0.00–{s}s (left→right); y: frequency, {mel|log} scale, {bottom} Hz
// (bottom) → {top} Hz (top); colour: dB relative to the loudest cell, {floor} dB = black
// (brighter = louder)."
[[nodiscard]] std::string axis_legend(const SpectrogramOptions& options, std::size_t sample_count, float sample_rate);

}  // namespace tovix::spectrogram
