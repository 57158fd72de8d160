// Painting and PNG encoding of the wavetable panel.
#include "tovix/wavetable/viz.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "tovix/numeric/rules.hpp"
#include "tovix/numeric/invariant.hpp"

namespace tovix::wavetable {

namespace {

// Rows are offsets from the top of a band, columns are absolute. The trace reaches 34 rows either
// side of row 44, so it covers rows 10 to 78, just above the bar baseline at 79. Its 256 columns
// run from 8 to 263, clear of the bars that start past 272.
constexpr std::size_t ZERO_LINE_OFFSET = 44;
constexpr std::size_t BASELINE_OFFSET = 79;
constexpr std::size_t WAVE_X0 = 8;
constexpr std::size_t WAVE_COLUMNS = 256;
constexpr std::size_t BASELINE_X0 = 272;
constexpr std::size_t BASELINE_X1 = 527;
constexpr float WAVE_LIMIT = 1.2f;
constexpr float WAVE_HALF_HEIGHT = 34.0f;
constexpr float BAR_MAX_HEIGHT = 68.0f;

// Keeps a reference, so the image must outlive the canvas, and its pixels must already be sized to
// width * height * 3.
class Canvas {
 public:
  explicit Canvas(RgbImage& image) : image_(image) {}

  void set(std::size_t x, std::size_t y, Rgb c) {
    // Points outside the image are dropped, so painters need not clip. An unsigned coordinate that
    // wrapped below zero is huge and is dropped here too.
    if (x >= image_.width || y >= image_.height) return;
    const std::size_t o = (y * image_.width + x) * 3;
    image_.pixels[o] = c.r;
    image_.pixels[o + 1] = c.g;
    image_.pixels[o + 2] = c.b;
  }

  // Both ends are painted: x0 = 8 and x1 = 263 cover 256 pixels.
  void hline(std::size_t x0, std::size_t x1, std::size_t y, Rgb c) {
    for (std::size_t x = x0; x <= x1; ++x) set(x, y, c);
  }

 private:
  RgbImage& image_;
};

void paint_wave(Canvas& canvas, const Frame& frame, std::size_t top) {
  if (frame.empty()) return;
  const std::size_t len = frame.size();
  const float zero_line = static_cast<float>(top + ZERO_LINE_OFFSET);
  // Picks one sample per column without averaging: a 2048-sample frame shows each eighth sample,
  // and a frame shorter than 256 repeats samples. Positive values go up, so 1.2 maps to top + 10
  // and -1.2 to top + 78.
  const auto row_of = [&](std::size_t column) -> std::size_t {
    const float v = numeric::clamp(frame[column * len / WAVE_COLUMNS], -WAVE_LIMIT, WAVE_LIMIT);
    const float y = (v / -WAVE_LIMIT) * WAVE_HALF_HEIGHT + zero_line;
    return numeric::saturating_cast<std::uint32_t>(y);
  };
  // Starting from the first column's own row makes that column a single pixel.
  std::size_t prev = row_of(0);
  for (std::size_t j = 0; j < WAVE_COLUMNS; ++j) {
    const std::size_t y = row_of(j);
    // Fills the rows between the previous column and this one, so a jump such as a square wave's
    // edge shows as a vertical line and not as a gap.
    for (std::size_t r = std::min(prev, y); r <= std::max(prev, y); ++r) {
      canvas.set(WAVE_X0 + j, r, PANEL_TRACE);
    }
    prev = y;
  }
}

void paint_bars(Canvas& canvas, const std::vector<float>& harmonics, std::size_t top) {
  const std::size_t count = std::min(PANEL_PARTIALS, harmonics.size());
  const std::size_t baseline = top + BASELINE_OFFSET;
  for (std::size_t i = 0; i < count; ++i) {
    const float a = harmonics[i];
    const float floor_db = static_cast<float>(PANEL_DB_FLOOR);
    const float level = a > 0.0f ? 20.0f * std::log10(a) : -floor_db;
    // Maps 0 dB to a full bar and the floor to an empty one; a level halfway down in dB gives 0.5,
    // or 34 rows. Amplitudes that are not above zero were set to the floor, since their logarithm
    // is of no use here.
    const float fill = numeric::min(1.0f, numeric::max(0.0f, level / floor_db + 1.0f));
    const std::size_t height = numeric::saturating_cast<std::uint32_t>(fill * BAR_MAX_HEIGHT);
    // The loop below includes the baseline row, so without this skip an empty partial would still
    // leave a mark on it.
    if (height == 0) continue;
    const std::size_t k = i + 1;
    for (std::size_t y = baseline - height; y <= baseline; ++y) {
      // Bars are six pixels wide on a pitch of eight: partial 1 takes columns 273 to 278, partial
      // 2 takes 281 to 286. Partial 32 ends at 526, the last that fits before the baseline's end
      // at 527.
      canvas.hline(265 + 8 * k, 270 + 8 * k, y, PANEL_BAR);
    }
  }
}

// The pointer comes back as untyped, so the cast must match the vector handed to png_set_write_fn.
void png_append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Bytes go straight to memory, so there is nothing to flush. It still has to be passed, as libpng
// would otherwise fall back to a flush that takes the pointer for a FILE.
void png_flush(png_structp) {}
void png_quiet(png_structp, png_const_charp) {}

// Runs libpng; false when it reported an error (by longjmp, so no object with a destructor is
// created in this function after setjmp).
bool encode_into(const RgbImage& image, std::vector<png_bytep>& rows, PngCompression compression,
                 std::vector<std::uint8_t>& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, png_quiet);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // A libpng error from here on jumps back to this line with a non-zero value, and both structs
  // are released.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, png_append, png_flush);
  if (compression == PngCompression::Fast) png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // libpng keeps this pointer without copying the rows, so they must stay alive until
  // png_write_png returns.
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

RgbImage paint_panel(std::span<const FrameAnalysis> records, std::span<const Frame> frames) {
  // Surplus records or frames are ignored. With no pairs at all the image still has one band, left
  // as plain background.
  const std::size_t rows = std::min(records.size(), frames.size());
  RgbImage image;
  image.width = PANEL_WIDTH;
  image.height = PANEL_BAND_HEIGHT * std::max<std::size_t>(rows, 1) + PANEL_BOTTOM_MARGIN;
  image.pixels.resize(image.width * image.height * 3);
  for (std::size_t o = 0; o < image.pixels.size(); o += 3) {
    image.pixels[o] = PANEL_BACKGROUND.r;
    image.pixels[o + 1] = PANEL_BACKGROUND.g;
    image.pixels[o + 2] = PANEL_BACKGROUND.b;
  }
  Canvas canvas(image);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t top = PANEL_BAND_HEIGHT * i;
    // The guide lines go down first so that the trace and bars are painted over them.
    canvas.hline(WAVE_X0, WAVE_X0 + WAVE_COLUMNS - 1, top + ZERO_LINE_OFFSET, PANEL_LINE);
    paint_wave(canvas, frames[i], top);
    canvas.hline(BASELINE_X0, BASELINE_X1, top + BASELINE_OFFSET, PANEL_LINE);
    paint_bars(canvas, records[i].harmonics, top);
  }
  return image;
}

std::vector<std::uint8_t> encode_png(const RgbImage& image, PngCompression compression) {
  // The row table is built here and not in encode_into, because a longjmp there would skip its
  // destructor.
  std::vector<png_bytep> rows(image.height);
  for (std::size_t y = 0; y < image.height; ++y) {
    // libpng only reads the rows it is given to write.
    rows[y] = const_cast<png_bytep>(image.pixels.data() + y * image.width * 3);
  }
  std::vector<std::uint8_t> out;
  if (!encode_into(image, rows, compression, out)) numeric::broken_invariant("in-memory PNG encode of a valid RGB buffer cannot fail");
  return out;
}

std::vector<std::uint8_t> render_panel(std::span<const FrameAnalysis> records,
                                       std::span<const Frame> frames) {
  return encode_png(paint_panel(records, frames));
}

// Zero rows are described as one, in line with the single band paint_panel gives an empty input.
std::string legend(std::size_t rows) {
  std::string row_part;
  if (rows >= 2) {
    row_part = std::to_string(rows) + " rows, morph position 0 (top) to 1 (bottom)";
  } else {
    row_part = "1 row (static table \u2014 every morph position is identical)";
  }
  return row_part +
         "; per row: left = one cycle (centre line = zero \u2014 a trace sitting off it is DC), "
         "right = harmonic partials 1.." +
         std::to_string(PANEL_PARTIALS) + " left to right as bars, dB scale floored " +
         std::to_string(PANEL_DB_FLOOR) + " dB below the loudest partial";
}

}  // namespace tovix::wavetable
