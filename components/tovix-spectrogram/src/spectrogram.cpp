// Short-time spectra over evenly spread columns, folded into mel or log bands, normalised against
// the loudest cell and drawn through a 16-stop colour map.
#include "tovix/spectrogram/spectrogram.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>

#include "tovix/json/base64.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/units/fft.hpp"
#include "tovix/wavetable/viz.hpp"

namespace tovix::spectrogram {

namespace {

constexpr float TWO_PI = 6.2831855f;

struct Range {
  float bottom;
  float top;
};

// The frequency range of the rows: the top first (the Nyquist frequency unless `max_hz` lies
// below it), then the bottom from it.
Range frequency_range(const SpectrogramOptions& o, float sample_rate) {
  // At least 1 Hz, so a sample rate of 0 still leaves a usable range: the top becomes 1 and the
  // bottom 0.999.
  const float nyquist = numeric::max(0.5f * sample_rate, 1.0f);
  // A NaN max_hz fails both comparisons and so falls back to the Nyquist frequency.
  const float top = (o.max_hz > 0.0f && o.max_hz < nyquist) ? o.max_hz : nyquist;
  // The bottom stays above 0 and below the top, which the logarithmic ratio and the row edges
  // need. With min_hz 20000 and max_hz 8000 it becomes 7992.
  const float bottom = numeric::min(numeric::max(o.min_hz, 1.0f), 0.999f * top);
  return {bottom, top};
}

// True when n has no prime factor above 7: the lengths the transform runs quickly (a large prime
// factor makes it slower by that factor).
bool smooth(std::size_t n) {
  // Divides out each small prime as often as it goes: 1008 ends at 1, while 1002 = 2 × 3 × 167
  // leaves 167. n must not be 0, since 0 divides evenly for ever; fft_length passes 16 or more.
  for (std::size_t p : {2, 3, 5, 7})
    while (n % p == 0) n /= p;
  return n == 1;
}

std::size_t fft_length(const SpectrogramOptions& o) {
  // The clamp comes before the rounding up, so the additions below cannot overflow even for the
  // largest size_t. 1001 becomes 1002, then passes 1004 and 1006 and stops at 1008.
  std::size_t n = std::clamp<std::size_t>(o.fft_size, 16, MAX_FFT_SIZE);
  n += n & 1;                 // the real transform takes even lengths
  while (!smooth(n)) n += 2;  // ends at MAX_FFT_SIZE, a power of two, at the latest
  return n;
}

// compute and to_png share these two limits, so a grid made by hand is held to the same size as a
// computed one.
std::uint32_t columns_of(std::uint32_t columns) {
  return std::clamp<std::uint32_t>(columns, 1, MAX_COLUMNS);
}
std::uint32_t rows_of(std::uint32_t rows) {
  return std::clamp<std::uint32_t>(rows, 1, MAX_ROWS);
}

// "{:.0}" of a number as the legend writes it: no decimals, and NaN for a value that is none.
std::string whole(float x) {
  if (std::isnan(x)) return "NaN";
  // The largest float has 39 digits before the point, so any value fits with its sign.
  std::array<char, 64> buf{};
  std::snprintf(buf.data(), buf.size(), "%.0f", static_cast<double>(x));
  return buf.data();
}

// The two functions are inverses: 1000 Hz is about 1000 mel, and hz_of_mel takes it back.
float mel(float hz) { return 2595.0f * std::log10(1.0f + hz / 700.0f); }
float hz_of_mel(float m) { return 700.0f * (std::pow(10.0f, m / 2595.0f) - 1.0f); }

struct Band {
  std::size_t lo;
  std::size_t hi;  // exclusive
};

// Gives each row the transform bins it draws, as half-open ranges that are never empty and stay
// within bins 1 to n / 2. compute indexes its magnitudes with them unchecked, so both properties
// must hold.
std::vector<Band> row_bands(const SpectrogramOptions& o, std::uint32_t rows, std::size_t n, float sample_rate) {
  const Range range = frequency_range(o, sample_rate);
  // The distance between bins in Hz: 48000 / 1024 = 46.875.
  const float width = sample_rate / static_cast<float>(n);
  const float mel_bottom = mel(range.bottom);
  const float mel_top = mel(range.top);
  // The lower edge of row r in Hz; edge(rows) is the top of the range. Log rows grow by a constant
  // ratio, so 100 to 6400 Hz over 6 rows doubles at each row. Mel rows are equal steps in mel,
  // turned back into Hz.
  auto edge = [&](std::uint32_t r) {
    const float frac = static_cast<float>(r) / static_cast<float>(rows);
    if (o.log_scale) return range.bottom * std::pow(range.top / range.bottom, frac);
    return hz_of_mel(mel_bottom + frac * (mel_top - mel_bottom));
  };
  std::vector<Band> bands(rows);
  for (std::uint32_t r = 0; r < rows; ++r) {
    // Rounding the low edge down and the high edge up keeps bins that a row only partly covers, so
    // neighbouring rows may share a bin.
    std::size_t lo = numeric::saturating_cast<std::size_t>(std::floor(edge(r) / width));
    if (lo == 0) lo = 1;  // the DC bin is never used
    lo = std::min(lo, n / 2);
    std::size_t hi = std::min(numeric::saturating_cast<std::size_t>(std::ceil(edge(r + 1) / width)), n / 2 + 1);
    // Rows narrower than a bin still need one. With the default options at 48000 Hz, row 0 spans
    // about 30 to 40 Hz, which gives lo = 1 and hi = 1, and hi becomes 2.
    if (hi <= lo) hi = lo + 1;
    bands[r] = {lo, hi};
  }
  return bands;
}

// Channel levels from 0 to 255, kept as floats so that to_png can blend two stops without
// conversions.
struct Rgb {
  float r, g, b;
};
// Dark to bright, a magma-like map.
constexpr std::array<Rgb, 16> STOPS{{{0x00, 0x00, 0x04}, {0x0a, 0x07, 0x23}, {0x1c, 0x10, 0x44}, {0x34, 0x10, 0x68},
                                     {0x4f, 0x12, 0x7b}, {0x68, 0x1d, 0x81}, {0x81, 0x25, 0x81}, {0x9b, 0x2e, 0x7f},
                                     {0xb5, 0x36, 0x7a}, {0xcf, 0x44, 0x70}, {0xe5, 0x50, 0x64}, {0xf3, 0x69, 0x5a},
                                     {0xfb, 0x87, 0x61}, {0xfe, 0xa5, 0x71}, {0xfe, 0xc2, 0x87}, {0xfc, 0xfd, 0xbf}}};

// Adding 0.5 before the cast cuts off the fraction rounds to the nearest level, and the clamp
// keeps 255.5 at 255.
std::uint8_t channel(float x) { return static_cast<std::uint8_t>(std::clamp(x + 0.5f, 0.0f, 255.0f)); }

}  // namespace

// Works in two passes. The first stores the raw peak magnitude of each cell and tracks the
// loudest; the second turns the cells into levels, which must wait because the reference is known
// only after the last column.
Spectrogram compute(std::span<const float> samples, const SpectrogramOptions& options, float sample_rate) {
  Spectrogram out;
  out.columns = columns_of(options.columns);
  out.rows = rows_of(options.rows);
  const std::size_t n = fft_length(options);
  const std::vector<Band> bands = row_bands(options, out.rows, n, sample_rate);

  // A Hann window, 0 at the first sample and 1 at n / 2. It fades the block's edges, which would
  // otherwise spread a tone over many bins.
  std::vector<float> window(n);
  for (std::size_t i = 0; i < n; ++i)
    window[i] = 0.5f - 0.5f * std::cos((TWO_PI * static_cast<float>(i)) / static_cast<float>(n));

  const units::RealFft fft(n);
  std::vector<float> block(n);
  std::vector<std::complex<float>> spectrum(fft.bins());
  std::vector<float> magnitude(fft.bins());
  out.cells.assign(static_cast<std::size_t>(out.columns) * out.rows, 0.0f);
  const std::uint64_t length = samples.size();
  // The start of the last column, chosen so that its block ends with the last sample: 48000
  // samples and n = 1024 give 46976. A sound no longer than n gives 0, and every column reads the
  // same block.
  const std::uint64_t span = length > n ? length - n : 0;
  // Starts above 0 so that silence divides 0 by a positive number and ends as level 0.
  float loudest = 1e-9f;
  for (std::uint32_t c = 0; c < out.columns; ++c) {
    // A single column is a case of its own, as the formula would divide by 0. The product is taken
    // in 64 bits.
    const std::uint64_t start = out.columns == 1 ? 0 : (c * span) / (out.columns - 1);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t at = start + i;
      block[i] = (at < length ? samples[at] : 0.0f) * window[i];
    }
    fft.forward(block.data(), spectrum.data());
    for (std::size_t k = 0; k < spectrum.size(); ++k)
      magnitude[k] = std::sqrt(spectrum[k].real() * spectrum[k].real() + spectrum[k].imag() * spectrum[k].imag());
    for (std::uint32_t r = 0; r < out.rows; ++r) {
      float cell = 0.0f;
      // Takes the peak and not the sum, so a pure tone does not look louder in a wide band that
      // holds more bins.
      for (std::size_t k = bands[r].lo; k < bands[r].hi; ++k) cell = numeric::max(cell, magnitude[k]);
      out.cells[static_cast<std::size_t>(r) * out.columns + c] = cell;
      loudest = numeric::max(loudest, cell);
    }
  }
  // Keeps the divisor below at 1 or more, also for a floor of 0 or a positive one.
  const float floor_db = numeric::min(options.floor_db, -1.0f);
  for (float& cell : out.cells) {
    // A cell at a hundredth of the loudest is -40 dB, which a floor of -80 turns into (-40 + 80) /
    // 80 = 0.5. The lower limit of 1e-9 keeps the logarithm finite for empty cells.
    const float db = 20.0f * std::log10(numeric::max(cell / loudest, 1e-9f));
    cell = numeric::clamp_or((db - floor_db) / (0.0f - floor_db), 0.0f, 1.0f,
                             0.0f);  // a floor of -inf: 0
  }
  return out;
}

std::vector<std::uint8_t> to_png(const Spectrogram& s, bool grayscale) {
  wavetable::RgbImage image;
  image.width = columns_of(s.columns);
  image.height = rows_of(s.rows);
  image.pixels.resize(image.width * image.height * 3);
  for (std::size_t y = 0; y < image.height; ++y) {
    // Image rows run from top to bottom but row 0 of the grid is the lowest band, so the order is
    // reversed.
    const std::size_t row = image.height - 1 - y;
    for (std::size_t x = 0; x < image.width; ++x) {
      // The stride is the grid's own column count, not the limited image width, so a grid wider
      // than MAX_COLUMNS is cut at the right and its rows stay aligned.
      const std::size_t at = row * s.columns + x;
      const float v = at < s.cells.size() ? numeric::clamp_or(s.cells[at], 0.0f, 1.0f, 0.0f) : 0.0f;
      std::uint8_t* px = image.pixels.data() + (y * image.width + x) * 3;
      if (grayscale) {
        px[0] = px[1] = px[2] = channel(v * 255.0f);
        continue;
      }
      const float t = v * 15.0f;
      // Capped at 14 so that stop i + 1 exists. At v = 1, t is 15 and i is 14, so f is 1 and the
      // result is exactly the last stop.
      const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(std::floor(t)), 14);
      const float f = t - static_cast<float>(i);
      const Rgb& a = STOPS[i];
      const Rgb& b = STOPS[i + 1];
      px[0] = channel(a.r + (b.r - a.r) * f);
      px[1] = channel(a.g + (b.g - a.g) * f);
      px[2] = channel(a.b + (b.b - a.b) * f);
    }
  }
  return wavetable::encode_png(image, wavetable::PngCompression::Fast);
}

std::vector<std::uint8_t> Spectrogram::to_png(bool grayscale) const {
  // The qualified name is needed: a plain to_png would find this member and not the free function.
  return spectrogram::to_png(*this, grayscale);
}

std::string render_png_base64(std::span<const float> samples, const SpectrogramOptions& options, float sample_rate) {
  return json::base64_encode(to_png(compute(samples, options, sample_rate), options.grayscale));
}

std::string axis_legend(const SpectrogramOptions& options, std::size_t sample_count, float sample_rate) {
  const Range range = frequency_range(options, sample_rate);
  // A rate below 1 counts as 1, which avoids a division by 0: 100 samples at rate 0 read as 100.00
  // s.
  const float seconds = static_cast<float>(sample_count) / numeric::max(sample_rate, 1.0f);
  std::array<char, 64> duration{};
  std::snprintf(duration.data(), duration.size(), "%.2f", static_cast<double>(seconds));
  // The frequencies are the limited ones that the rows use, but the floor is the caller's own
  // number, even where compute draws with -1.
  return std::string("spectrogram axes — x: time 0.00–") + duration.data() +
         "s (left→right); y: frequency, " + (options.log_scale ? "log" : "mel") + " scale, " +
         whole(range.bottom) + " Hz (bottom) → " + whole(range.top) +
         " Hz (top); colour: dB relative to the loudest cell, " + whole(options.floor_db) +
         " dB = black (brighter = louder).";
}

}  // namespace tovix::spectrogram
