/*
 * Checks the picture of a wavetable, one band per row with the waveform on the left and harmonic
 * bars on the right, and the legend text that goes with it. Most tests read pixels straight from
 * paint_panel; others encode with render_panel and decode the PNG through libpng, which shows that
 * the file holds the painted pixels. The coordinates are literal and encode the layout: bands
 * repeat every 80 rows, the trace uses columns 8 to 263 and the bars 272 to 527. A change to that
 * geometry means reworking these numbers together.
 */
#include "tovix/wavetable/viz.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

namespace tovix::wavetable {
namespace {

// A PNG decoded back with libpng.
struct Decoded {
  bool ok{false};
  std::size_t width{0};
  std::size_t height{0};
  int bit_depth{0};
  int color_type{0};
  std::vector<std::uint8_t> rgb;

  // Pixels are packed row by row, three bytes each. In a 536-wide image, pixel (8, 44) starts at
  // byte (44 * 536 + 8) * 3 = 70776. There is no bounds check, so callers must stay inside the
  // image.
  Rgb at(std::size_t x, std::size_t y) const {
    const std::size_t o = (y * width + x) * 3;
    return Rgb{rgb[o], rgb[o + 1], rgb[o + 2]};
  }
};

// Read cursor handed to libpng as its I/O pointer. It borrows the byte vector, which must outlive
// the decode.
struct Reader {
  const std::vector<std::uint8_t>* bytes;
  std::size_t offset;
};

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  // png_error does not return: it jumps back to the setjmp in decode_into, so the copy below never
  // runs past the end of the input.
  if (r->offset + length > r->bytes->size()) png_error(png, "read past end");
  std::memcpy(out, r->bytes->data() + r->offset, length);
  r->offset += length;
}

// The reader, the output and the row list belong to the caller because libpng reports errors with
// longjmp. Jumping over C++ objects that have destructors is undefined behaviour, so none are
// created between setjmp and the libpng calls.
bool decode_into(const std::vector<std::uint8_t>& bytes, Decoded& out, Reader& reader,
                 std::vector<png_bytep>& rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // A libpng error lands here a second time with a non-zero value. Nothing reassigns png and info
  // after this point on the way to an error, so they are still valid to destroy.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, read_bytes);
  png_read_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.bit_depth = png_get_bit_depth(png, info);
  out.color_type = png_get_color_type(png, info);
  // The buffer below is sized for three bytes per pixel. Any other row size is refused before
  // libpng gets to write through the row pointers.
  if (png_get_rowbytes(png, info) != out.width * 3) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  out.rgb.resize(out.width * out.height * 3);
  rows.resize(out.height);
  // The row pointers aim into out.rgb, so they can be taken only after the resize, which may move
  // the storage.
  for (std::size_t y = 0; y < out.height; ++y) rows[y] = out.rgb.data() + y * out.width * 3;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  (void)bytes;
  return true;
}

// Owns the objects that must survive a longjmp inside decode_into. On failure ok is false and the
// other fields may be partly filled, so check ok first.
Decoded decode(const std::vector<std::uint8_t>& bytes) {
  Decoded out;
  Reader reader{&bytes, 0};
  std::vector<png_bytep> rows;
  out.ok = decode_into(bytes, out, reader, rows);
  return out;
}

// Sets just the harmonics, which the bars are drawn from; the other fields keep their defaults.
FrameAnalysis with_harmonics(std::vector<float> h) {
  FrameAnalysis f;
  f.harmonics = std::move(h);
  return f;
}

Frame sine_frame() {
  Frame x(2048);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(std::sin(6.283185307179586 * static_cast<double>(i) / 2048.0));
  }
  return x;
}

TEST(Panel, EncodesAsEightBitRgbOfTheStatedSize) {
  struct Case {
    std::size_t records;
    std::size_t frames;
    std::size_t height;
  };
  // The height is 8 + 80 * rows, where rows is the smaller of the two counts but at least 1: 5
  // records with 2 frames give 168, and no input at all still gives 88.
  const std::vector<Case> cases = {
      {0, 0, 88}, {3, 0, 88}, {0, 3, 88}, {1, 1, 88}, {5, 5, 408}, {5, 2, 168}, {16, 16, 1288},
  };
  for (const Case& c : cases) {
    const std::vector<FrameAnalysis> records(c.records, with_harmonics({1.0f, 0.5f}));
    const std::vector<Frame> frames(c.frames, sine_frame());
    const std::vector<std::uint8_t> png = render_panel(records, frames);
    // png_sig_cmp reads the first 8 bytes, so the size has to be asserted before it. It returns 0
    // on a match.
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(png_sig_cmp(png.data(), 0, 8), 0);
    const Decoded d = decode(png);
    ASSERT_TRUE(d.ok) << c.records << "/" << c.frames;
    EXPECT_EQ(d.width, 536u);
    EXPECT_EQ(d.height, c.height) << c.records << "/" << c.frames;
    EXPECT_EQ(d.bit_depth, 8);
    EXPECT_EQ(d.color_type, PNG_COLOR_TYPE_RGB);
    // The decoded pixels are exactly the painted ones.
    const RgbImage painted = paint_panel(records, frames);
    EXPECT_EQ(d.rgb, painted.pixels);
  }
}

TEST(Panel, EmptyInputIsBackgroundOnly) {
  const RgbImage image = paint_panel({}, {});
  ASSERT_EQ(image.height, 88u);
  for (std::size_t y = 0; y < image.height; ++y) {
    // An empty panel keeps the height of one band but has neither a zero line nor a baseline.
    for (std::size_t x = 0; x < image.width; ++x) ASSERT_EQ(image.at(x, y), PANEL_BACKGROUND);
  }
}

TEST(Panel, SilentFrameLiesOnTheZeroLineWithoutBars) {
  const std::vector<FrameAnalysis> records(2, with_harmonics(std::vector<float>(32, 0.0f)));
  const std::vector<Frame> frames(2, Frame(2048, 0.0f));
  const Decoded d = decode(render_panel(records, frames));
  ASSERT_TRUE(d.ok);
  for (std::size_t band = 0; band < 2; ++band) {
    const std::size_t top = 80 * band;
    for (std::size_t x = 8; x <= 263; ++x) {
      // The trace is painted over the zero line, so row 44 has the trace colour.
      EXPECT_EQ(d.at(x, top + 44), PANEL_TRACE) << x;
      EXPECT_EQ(d.at(x, top + 43), PANEL_BACKGROUND) << x;
    }
    for (std::size_t x = 272; x <= 527; ++x) EXPECT_EQ(d.at(x, top + 79), PANEL_LINE) << x;
    EXPECT_EQ(d.at(273, top + 78), PANEL_BACKGROUND);
  }
  // The columns just outside the two plots must stay background, which fixes their left and right
  // edges.
  EXPECT_EQ(d.at(7, 44), PANEL_BACKGROUND);
  EXPECT_EQ(d.at(264, 44), PANEL_BACKGROUND);
  EXPECT_EQ(d.at(271, 79), PANEL_BACKGROUND);
  EXPECT_EQ(d.at(528, 79), PANEL_BACKGROUND);
}

TEST(Panel, TraceRowsForClampedAndHalfSamples) {
  // Columns 0..255 read every 8th sample; give each quarter of the frame one value.
  struct Case {
    float sample;
    std::size_t row;  // within the band
  };
  // The rows fit 44 - 34 * sample / 1.2 with the fraction dropped: 0.5 gives 29.83 and lands on
  // row 29, -0.5 gives 58.17 and lands on row 58. Samples beyond 1.2 either way stick to rows 10
  // and 78.
  const std::vector<Case> cases = {{1.2f, 10}, {5.0f, 10}, {-1.2f, 78}, {-7.0f, 78},
                                   {0.5f, 29}, {0.0f, 44}, {-0.5f, 58}};
  for (const Case& c : cases) {
    const std::vector<FrameAnalysis> records(2, with_harmonics({}));
    const std::vector<Frame> frames(2, Frame(2048, c.sample));
    const RgbImage image = paint_panel(records, frames);
    for (std::size_t band = 0; band < 2; ++band) {
      const std::size_t y = 80 * band + c.row;
      EXPECT_EQ(image.at(8, y), PANEL_TRACE) << c.sample;
      EXPECT_EQ(image.at(263, y), PANEL_TRACE) << c.sample;
      // A flat trace is one pixel tall, and off the zero line it leaves that line visible.
      EXPECT_NE(image.at(100, y - 1), PANEL_TRACE) << c.sample;
      EXPECT_NE(image.at(100, y + 1), PANEL_TRACE) << c.sample;
      if (c.row != 44) {
        EXPECT_EQ(image.at(100, 80 * band + 44), PANEL_LINE) << c.sample;
      }
    }
  }
}

TEST(Panel, VerticalRunsJoinNeighbouringColumns) {
  // A jump from +1.2 to -1.2 between column 127 and 128 fills rows 10..78 in column 128.
  Frame frame(2048, 1.2f);
  // Column 128 reads sample 128 * 8 = 1024, the first one after the jump.
  for (std::size_t i = 1024; i < 2048; ++i) frame[i] = -1.2f;
  const RgbImage image = paint_panel(std::vector<FrameAnalysis>(1), std::vector<Frame>{frame});
  for (std::size_t y = 10; y <= 78; ++y) EXPECT_EQ(image.at(8 + 128, y), PANEL_TRACE) << y;
  // The connecting run belongs to the later column alone, so its neighbours on both sides remain
  // single pixels.
  EXPECT_EQ(image.at(8 + 127, 11), PANEL_BACKGROUND);
  EXPECT_EQ(image.at(8 + 129, 77), PANEL_BACKGROUND);
  // Column 0 is a single pixel.
  EXPECT_EQ(image.at(8, 10), PANEL_TRACE);
  EXPECT_EQ(image.at(8, 11), PANEL_BACKGROUND);
}

TEST(Panel, BarHeightsOnTheDecibelScale) {
  struct Case {
    float amplitude;
    std::size_t height;  // 0 = no bar
  };
  // The height is 68 * (dB + 48) / 48 with the fraction dropped: 0.5 is about -6.02 dB, which
  // gives 59.5 and so 59. Amplitude 1 is full height and louder values are capped there. A lone
  // 0.5 is not stretched to full height, so the panel does not rescale to the loudest partial.
  const std::vector<Case> cases = {
      {1.0f, 68}, {2.0f, 68}, {0.5f, 59}, {0.0f, 0}, {-1.0f, 0},
      {0.004f, 0},  // about -48 dB
      {0.0042f, 0},  // about -47.5 dB: under one pixel, baseline stays visible
      {0.0045f, 1},
  };
  for (const Case& c : cases) {
    const std::vector<FrameAnalysis> records(2, with_harmonics({c.amplitude}));
    // Empty frames must not disturb the bars, so these cases need no waveform.
    const std::vector<Frame> frames(2, Frame{});
    const RgbImage image = paint_panel(records, frames);
    const std::size_t base = 80 + 79;  // second band
    if (c.height == 0) {
      EXPECT_EQ(image.at(273, base), PANEL_LINE) << c.amplitude;
      EXPECT_EQ(image.at(273, base - 1), PANEL_BACKGROUND) << c.amplitude;
      continue;
    }
    for (std::size_t x = 273; x <= 278; ++x) {
      EXPECT_EQ(image.at(x, base), PANEL_BAR) << c.amplitude;
      // A bar covers the baseline row as well as the rows above it, so a height of 1 paints two
      // rows.
      EXPECT_EQ(image.at(x, base - c.height), PANEL_BAR) << c.amplitude;
      EXPECT_EQ(image.at(x, base - c.height - 1), PANEL_BACKGROUND) << c.amplitude;
    }
    // Each partial has a slot of 8 columns, with a 6-pixel bar and one column free on either side,
    // where the baseline shows.
    EXPECT_EQ(image.at(272, base), PANEL_LINE);
    EXPECT_EQ(image.at(279, base), PANEL_LINE);
  }
}

TEST(Panel, OnlyTheFirst32PartialsAreDrawn) {
  const std::vector<FrameAnalysis> records(1, with_harmonics(std::vector<float>(40, 1.0f)));
  const RgbImage image = paint_panel(records, std::vector<Frame>(1));
  // Partial 32 starts its slot at 272 + 31 * 8 = 520, so its bar runs from 521 to 526. Row 11 is
  // the top of a full bar, 79 - 68.
  EXPECT_EQ(image.at(521, 11), PANEL_BAR);   // partial 32
  EXPECT_EQ(image.at(526, 79), PANEL_BAR);
  EXPECT_EQ(image.at(527, 79), PANEL_LINE);  // nothing beyond partial 32
  EXPECT_EQ(image.at(529, 79), PANEL_BACKGROUND);
  EXPECT_EQ(image.at(530, 50), PANEL_BACKGROUND);

  const std::vector<FrameAnalysis> few(1, with_harmonics({1.0f, 1.0f}));
  const RgbImage two = paint_panel(few, std::vector<Frame>(1));
  EXPECT_EQ(two.at(281, 11), PANEL_BAR);  // partial 2
  // Column 289 would be the first of partial 3. With two harmonics given it holds just the
  // baseline.
  EXPECT_EQ(two.at(289, 11), PANEL_BACKGROUND);
  EXPECT_EQ(two.at(289, 79), PANEL_LINE);
}

TEST(Legend, Texts) {
  const std::string tail =
      "; per row: left = one cycle (centre line = zero \u2014 a trace sitting off it is DC), "
      "right = harmonic partials 1..32 left to right as bars, dB scale floored 48 dB below the "
      "loudest partial";
  const std::string one_row = "1 row (static table \u2014 every morph position is identical)";
  // Zero rows read the same as one, in step with the panel, which is never shorter than one band.
  EXPECT_EQ(legend(0), one_row + tail);
  EXPECT_EQ(legend(1), one_row + tail);
  EXPECT_EQ(legend(5), "5 rows, morph position 0 (top) to 1 (bottom)" + tail);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(legend(16).rfind("16 rows,", 0), 0u);
}

}  // namespace
}  // namespace tovix::wavetable
