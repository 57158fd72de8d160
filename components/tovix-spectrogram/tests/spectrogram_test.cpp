/*
 * Checks the spectrogram from samples to pixels by decoding the PNG with libpng and comparing
 * exact colours. Some tests run compute on sine waves or silence, where the right band or level is
 * known beforehand; others fill a grid by hand so that only the drawing is tested. The rest cover
 * the limits on sizes, frequencies and floor, often by checking that an out-of-range option gives
 * the same cells as the limit itself. The legend is compared as text.
 */
#include "tovix/spectrogram/spectrogram.hpp"

#include <png.h>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tovix/json/base64.hpp"

namespace tovix::spectrogram {
namespace {

// A PNG read back with libpng's simplified reader, as 8-bit RGB.
struct Picture {
  // These stay 0 when libpng refuses the data, so the size checks of a test fail as well.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bit_depth = 0;
  std::uint32_t color_type = 0;
  std::vector<std::uint8_t> rgb;
  // Packs a pixel as 0xRRGGBB, the form of the expected colours. y counts from the top of the
  // picture.
  [[nodiscard]] std::uint32_t at(std::uint32_t x, std::uint32_t y) const {
    const std::size_t o = (static_cast<std::size_t>(y) * width + x) * 3;
    return (static_cast<std::uint32_t>(rgb[o]) << 16) | (rgb[o + 1] << 8) | rgb[o + 2];
  }
};

Picture decode(const std::vector<std::uint8_t>& png) {
  Picture p;
  png_image image{};
  // libpng checks this field before it reads anything, so it must be set first.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    ADD_FAILURE() << "libpng refused the image: " << image.message;
    return p;
  }
  p.width = image.width;
  p.height = image.height;
  p.color_type = image.format;
  // Asks for the output layout. It must be set before PNG_IMAGE_SIZE, which works out the buffer
  // size from it.
  image.format = PNG_FORMAT_RGB;
  p.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) ADD_FAILURE() << image.message;
  // The header's own fields: bit depth at byte 24, colour type at byte 25.
  p.bit_depth = png[24];
  // Read from the raw bytes because the decoded pixels are RGB whatever the file stores. The 8
  // signature bytes, the chunk's length and type and the width and height, 4 bytes each, come to
  // 24 bytes before the bit depth.
  p.color_type = png[25];
  return p;
}

// The amplitude of 0.5 does not show in the result, since cells are relative to the loudest one.
std::vector<float> sine(std::size_t n, double hz, double rate) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * i / rate));
  return v;
}

// The colour map written out a second time, so a changed stop in the drawing code makes these
// tests fail.
constexpr std::uint32_t STOPS[16] = {0x000004, 0x0a0723, 0x1c1044, 0x341068, 0x4f127b, 0x681d81, 0x812581, 0x9b2e7f,
                                     0xb5367a, 0xcf4470, 0xe55064, 0xf3695a, 0xfb8761, 0xfea571, 0xfec287, 0xfcfdbf};

TEST(Spectrogram, CallersOptionsGiveTheStatedPictureAndLegend) {
  const SpectrogramOptions o;
  const std::vector<float> s = sine(48000, 1000.0, 48000.0);
  const Spectrogram g = compute(s, o, 48000);
  EXPECT_EQ(g.columns, 512u);
  EXPECT_EQ(g.rows, 256u);
  ASSERT_EQ(g.cells.size(), 512u * 256u);
  const Picture p = decode(to_png(g, false));
  EXPECT_EQ(p.width, 512u);
  EXPECT_EQ(p.height, 256u);
  EXPECT_EQ(p.bit_depth, 8u);
  EXPECT_EQ(p.color_type, 2u);  // RGB, no alpha
  EXPECT_EQ(axis_legend(o, s.size(), 48000),
            "spectrogram axes — x: time 0.00–1.00s (left→right); y: frequency, mel scale, 30 Hz (bottom) → 24000 Hz "
            "(top); colour: dB relative to the loudest cell, -80 dB = black (brighter = louder).");
  // The loudest row of a column is the band that holds 1 kHz, and it is drawn at full brightness.
  std::uint32_t loudest = 0;
  // Searches column 100 for its highest cell. The strict comparison keeps the lowest row when
  // several share the peak bin.
  for (std::uint32_t r = 0; r < g.rows; ++r)
    if (g.cells[r * g.columns + 100] > g.cells[loudest * g.columns + 100]) loudest = r;
  const auto mel = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
  // The mel scale puts 1000 Hz at about row 61.5 of 256. The tolerance is needed because a bin is
  // 46.875 Hz wide and rows there are only about 23 Hz high, so neighbouring rows show the same
  // bin.
  EXPECT_NEAR(static_cast<double>(loudest), 256.0 * (mel(1000) - mel(30)) / (mel(24000) - mel(30)), 2.0);
  EXPECT_NEAR(g.cells[loudest * g.columns + 100], 1.0f, 1e-3f);
  // Grid row r is drawn at y = 255 - r.
  EXPECT_EQ(p.at(100, 255 - loudest), STOPS[15]);
  // The Base64 form is the same picture.
  EXPECT_EQ(json::base64_decode(render_png_base64(s, o, 48000)).value(), to_png(g, false));
}

TEST(Spectrogram, SilenceIsTheFirstStopOrBlack) {
  SpectrogramOptions o;
  o.columns = 16;
  o.rows = 8;
  // Zeros and no samples at all must look alike, because reads past the end of the sound count as
  // 0.
  for (const std::vector<float>& quiet : {std::vector<float>(5000, 0.0f), std::vector<float>{}}) {
    const Spectrogram g = compute(quiet, o, 44100);
    for (float c : g.cells) EXPECT_EQ(c, 0.0f);
    const Picture colour = decode(to_png(g, false));
    const Picture grey = decode(to_png(g, true));
    for (std::uint32_t y = 0; y < 8; ++y)
      for (std::uint32_t x = 0; x < 16; ++x) {
        EXPECT_EQ(colour.at(x, y), 0x000004u);
        EXPECT_EQ(grey.at(x, y), 0u);
      }
  }
}

TEST(Spectrogram, ColourStopsAndGreyLevelsExactly) {
  Spectrogram g;
  g.columns = 18;
  g.rows = 1;
  // k / 15 falls on stop k, so the first 16 pixels need no blending.
  for (int k = 0; k < 16; ++k) g.cells.push_back(static_cast<float>(k) / 15.0f);
  g.cells.push_back(0.5f);
  g.cells.push_back(7.0f);  // out of range: clamped to 1
  const Picture p = decode(to_png(g, false));
  for (std::uint32_t k = 0; k < 16; ++k) EXPECT_EQ(p.at(k, 0), STOPS[k]) << k;
  // 0.5 × 15 = 7.5 lies halfway between stops 7 and 8. Red is (155 + 181) / 2 = 168, green is 50,
  // and blue is 124.5, rounded up to 125: 0xa8, 0x32, 0x7d.
  EXPECT_EQ(p.at(16, 0), 0xa8327du);
  EXPECT_EQ(p.at(17, 0), STOPS[15]);
  const Picture grey = decode(to_png(g, true));
  // 0.5 × 255 = 127.5 rounds up to 128, which is 0x80 in each channel.
  EXPECT_EQ(grey.at(16, 0), 0x808080u);
  EXPECT_EQ(grey.at(15, 0), 0xffffffu);
}

TEST(Spectrogram, LowRowsAtTheBottomAndTimeLeftToRight) {
  Spectrogram g;
  g.columns = 3;
  g.rows = 2;
  g.cells = {1.0f, 0.0f, 0.0f,   // row 0, the lowest band
             0.0f, 0.0f, 1.0f};  // row 1
  const Picture p = decode(to_png(g, true));
  // y = 1 is the bottom line of a picture two pixels high, so grid row 0 must appear there.
  EXPECT_EQ(p.at(0, 1), 0xffffffu);
  EXPECT_EQ(p.at(2, 0), 0xffffffu);
  EXPECT_EQ(p.at(0, 0), 0u);
}

TEST(Spectrogram, ColumnsSpreadOverTheSound) {
  SpectrogramOptions o;
  o.columns = 8;
  o.rows = 16;
  // Shorter than the transform: every column reads the same block from sample 0.
  const Spectrogram short_sound = compute(sine(500, 700.0, 8000.0), o, 8000);
  // 500 samples are fewer than the 1024 of the transform, so the start of each column is 0 and the
  // cells must match exactly.
  for (std::uint32_t r = 0; r < 16; ++r)
    for (std::uint32_t c = 1; c < 8; ++c) EXPECT_EQ(short_sound.cells[r * 8 + c], short_sound.cells[r * 8]);
  // One column sits at the start: a sound that begins after the first block shows nothing.
  std::vector<float> late(20000, 0.0f);
  const std::vector<float> tail = sine(10000, 700.0, 8000.0);
  // The tone starts at sample 10000, far beyond the 1024 samples that a single column reads.
  std::copy(tail.begin(), tail.end(), late.begin() + 10000);
  o.columns = 1;
  for (float c : compute(late, o, 8000).cells) EXPECT_EQ(c, 0.0f);
  // Sizes of 0 count as 1, so even this request gives a grid with one cell.
  o.columns = 0;
  o.rows = 0;
  const Spectrogram tiny = compute(late, o, 8000);
  EXPECT_EQ(tiny.columns, 1u);
  EXPECT_EQ(tiny.rows, 1u);
}

TEST(Spectrogram, RangeAndFloorClamps) {
  SpectrogramOptions o;
  // Zero, a negative number, the Nyquist frequency itself and a number above it all leave the top
  // at 24000 Hz.
  for (float top : {0.0f, -5.0f, 24000.0f, 90000.0f}) {
    o.max_hz = top;
    EXPECT_NE(axis_legend(o, 48000, 48000).find("30 Hz (bottom) → 24000 Hz (top)"), std::string::npos) << top;
  }
  o.max_hz = 8000.0f;
  o.min_hz = 0.0f;
  o.log_scale = true;
  EXPECT_NE(axis_legend(o, 24000, 48000).find("0.00–0.50s (left→right); y: frequency, log scale, 1 Hz (bottom) → 8000 Hz (top)"),
            std::string::npos);
  o.min_hz = 20000.0f;
  // The bottom is held to 0.999 × 8000 = 7992 Hz, so the range never closes up or turns over.
  EXPECT_NE(axis_legend(o, 0, 48000).find("7992 Hz (bottom) → 8000 Hz (top)"), std::string::npos);
  // At a rate of 0 the duration is worked out as if the rate were 1.
  EXPECT_NE(axis_legend(o, 100, 0.0f).find("time 0.00–100.00s"), std::string::npos);

  // A floor above -1 dB draws as -1 dB, while the legend shows the caller's value.
  SpectrogramOptions shallow;
  shallow.columns = 4;
  shallow.rows = 32;
  shallow.floor_db = -0.5f;
  SpectrogramOptions one = shallow;
  one.floor_db = -1.0f;
  const std::vector<float> s = sine(4096, 440.0, 48000.0);
  EXPECT_EQ(compute(s, shallow, 48000).cells, compute(s, one, 48000).cells);
  // Printing -0.5 without decimals rounds to the even neighbour and keeps the sign, hence -0.
  EXPECT_NE(axis_legend(shallow, 4096, 48000).find(", -0 dB = black"), std::string::npos);
  // No floor at all leaves no cell outside [0, 1].
  shallow.floor_db = -std::numeric_limits<float>::infinity();
  for (float c : compute(s, shallow, 48000).cells) EXPECT_TRUE(c >= 0.0f && c <= 1.0f) << c;
}

TEST(Spectrogram, HostileSizesDrawWithinTheLimits) {
  const std::vector<float> s = sine(3000, 440.0, 8000.0);
  SpectrogramOptions o;
  o.columns = 4;
  o.rows = 4;
  for (std::size_t fft :
       {std::numeric_limits<std::size_t>::max(), std::size_t{1} << 40, MAX_FFT_SIZE + 1}) {
    // The largest size_t would wrap round to a tiny number if it were rounded up before being
    // clamped.
    o.fft_size = fft;
    SpectrogramOptions largest = o;
    largest.fft_size = MAX_FFT_SIZE;
    EXPECT_EQ(compute(s, o, 8000).cells, compute(s, largest, 8000).cells) << fft;
  }
  // A length with a large prime factor (2 × 16381) would make each transform thousands of times
  // slower: it is taken at the next length without one, like an odd length.
  for (const auto& [asked, taken] :
       {std::pair<std::size_t, std::size_t>{32762, 32768}, {1001, 1008}, {1000, 1000}}) {
    // 1001 is odd and moves up to 1008 = 16 × 9 × 7, while 1000 = 8 × 125 has only small factors
    // and stays as it is.
    o.fft_size = asked;
    SpectrogramOptions same = o;
    same.fft_size = taken;
    EXPECT_EQ(compute(s, o, 8000).cells, compute(s, same, 8000).cells) << asked;
  }
  // The counter-check: 1000 and 1024 give different cells, so the equalities above really do tell
  // transform lengths apart.
  o.fft_size = 1000;
  SpectrogramOptions power = o;
  power.fft_size = 1024;
  EXPECT_NE(compute(s, o, 8000).cells, compute(s, power, 8000).cells);
  o.fft_size = 64;
  o.columns = std::numeric_limits<std::uint32_t>::max();
  o.rows = 1;
  const Spectrogram wide_grid = compute(s, o, 8000);
  EXPECT_EQ(wide_grid.columns, MAX_COLUMNS);
  EXPECT_EQ(wide_grid.cells.size(), std::size_t{MAX_COLUMNS});
  o.columns = 1;
  o.rows = std::numeric_limits<std::uint32_t>::max();
  const Spectrogram tall_grid = compute(s, o, 8000);
  EXPECT_EQ(tall_grid.rows, MAX_ROWS);
  EXPECT_EQ(tall_grid.cells.size(), std::size_t{MAX_ROWS});

  // Grids made by hand: too few cells draw as 0, no size draws one pixel, an oversized one is cut.
  Spectrogram hollow;
  hollow.columns = 3;
  hollow.rows = 2;
  // One cell for six pixels: it is row 0, column 0, so it shows at the bottom left and the others
  // draw as 0.
  hollow.cells = {1.0f};
  const Picture p = decode(hollow.to_png(true));
  EXPECT_EQ(p.at(0, 1), 0xffffffu);
  EXPECT_EQ(p.at(1, 1), 0u);
  EXPECT_EQ(p.at(2, 0), 0u);
  Spectrogram empty;
  empty.columns = 0;
  empty.rows = 0;
  const Picture dot = decode(to_png(empty, false));
  EXPECT_EQ(dot.width, 1u);
  EXPECT_EQ(dot.height, 1u);
  EXPECT_EQ(dot.at(0, 0), STOPS[0]);
  Spectrogram wide;
  // The width is cut, not scaled: the last pixel drawn shows cell 2047.
  wide.columns = 2000000;
  wide.rows = 1;
  wide.cells.assign(2000000, 1.0f);
  const Picture cut = decode(to_png(wide, false));
  EXPECT_EQ(cut.width, MAX_COLUMNS);
  EXPECT_EQ(cut.at(MAX_COLUMNS - 1, 0), STOPS[15]);
}

TEST(Spectrogram, LegendWritesWhatIsNoNumberAsNaN) {
  SpectrogramOptions o;
  o.floor_db = std::nanf("");
  EXPECT_NE(axis_legend(o, 48000, 48000).find(", NaN dB = black"), std::string::npos);
  o.floor_db = -std::numeric_limits<float>::infinity();
  // Half of an infinite rate is an infinite Nyquist frequency, which becomes the top because
  // max_hz is 0. The duration is still a number, as 48000 divided by infinity is 0.
  EXPECT_NE(axis_legend(o, 48000, std::numeric_limits<float>::infinity()).find("→ inf Hz (top)"),
            std::string::npos);
  EXPECT_NE(axis_legend(o, 48000, 48000).find(", -inf dB = black"), std::string::npos);
}

}  // namespace
}  // namespace tovix::spectrogram
