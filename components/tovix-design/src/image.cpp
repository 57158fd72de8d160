/*
 * Converts between PNG data and RGBA pictures through libpng's simplified interface, and measures
 * how far two pictures differ. read_png and write_png add the file access around decode_png and
 * encode_png. Pixels are four bytes each with no padding between rows, which is what a row stride
 * of 0 tells libpng. Failures come back as an ImageError, whose text message supplies.
 */
#include "tovix/design/image.hpp"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tovix::design {

std::string_view message(ImageError error) noexcept {
  switch (error) {
    case ImageError::Read: return "could not read the picture file";
    case ImageError::Decode: return "not a PNG picture";
    case ImageError::TooLarge: return "the picture is too large";
    case ImageError::Encode: return "the picture could not be encoded";
    case ImageError::Write: return "could not write the picture file";
  }
  // Reached only by a value outside the enumerators. With no default label, compilers can warn
  // when a new one is not handled.
  return "picture error";
}

std::expected<std::vector<std::uint8_t>, ImageError> encode_png(const RgbaImage& image) {
  // libpng is not told the length of the pixel buffer and would read past a short one. The cast
  // widens the product before it is multiplied out.
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return std::unexpected(ImageError::Encode);
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer this call only works out the size; the second call writes the data.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
    return std::unexpected(ImageError::Encode);
  }
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    return std::unexpected(ImageError::Encode);
  }
  // The second call leaves the number of bytes really written in size.
  out.resize(size);
  return out;
}

std::expected<RgbaImage, ImageError> decode_png(std::span<const std::uint8_t> bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    return std::unexpected(ImageError::Decode);
  }
  // Only the header has been read so far, so an oversized picture is refused before its pixels are
  // allocated.
  if (png.width == 0 || png.height == 0 ||
      static_cast<std::size_t>(png.width) * png.height > MAX_IMAGE_PIXELS) {
    // Giving up after a successful begin leaves libpng's read state allocated, so it is released
    // here.
    png_image_free(&png);
    return std::unexpected(ImageError::TooLarge);
  }
  // Makes libpng convert grey, palette and 16-bit pictures to RGBA. It must be set before
  // PNG_IMAGE_SIZE, which depends on the format.
  png.format = PNG_FORMAT_RGBA;
  RgbaImage image;
  image.width = png.width;
  image.height = png.height;
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::unexpected(ImageError::Decode);
  }
  return image;
}

std::expected<RgbaImage, ImageError> read_png(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(ImageError::Read);
  // The stream-buffer iterators keep whitespace bytes, and the extra parentheses stop the line
  // from being parsed as a function declaration.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return decode_png(bytes);
}

std::expected<void, ImageError> write_png(const std::string& path, const RgbaImage& image) {
  // Encoding comes before the file is opened, so a picture that cannot be encoded leaves an
  // existing file untouched.
  auto bytes = encode_png(image);
  if (!bytes) return std::unexpected(bytes.error());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(ImageError::Write);
  out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  if (!out) return std::unexpected(ImageError::Write);
  return {};
}

// The mean is taken over channels, but pixels_over counts a pixel once however many of its
// channels exceed the tolerance. Two pictures of two pixels that differ by 3 and 5 in one pixel,
// at tolerance 2, give a maximum of 5, one pixel over and a mean of 8 / 8 = 1.
ImageDiff compare_images(const RgbaImage& a, const RgbaImage& b, int tolerance) {
  ImageDiff d;
  d.same_size = a.width == b.width && a.height == b.height && a.pixels.size() == b.pixels.size();
  if (!d.same_size) return d;
  double sum = 0;
  for (std::size_t p = 0; p + 3 < a.pixels.size(); p += 4) {
    bool over = false;
    for (std::size_t c = 0; c < 4; ++c) {
      const int diff = std::abs(static_cast<int>(a.pixels[p + c]) - static_cast<int>(b.pixels[p + c]));
      sum += diff;
      if (diff > d.max_channel_diff) d.max_channel_diff = diff;
      if (diff > tolerance) over = true;
    }
    if (over) ++d.pixels_over;
  }
  d.mean_abs_diff = a.pixels.empty() ? 0.0 : sum / static_cast<double>(a.pixels.size());
  return d;
}

}  // namespace tovix::design
