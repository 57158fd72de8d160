// RGBA pictures of frames and their PNG form: what screenshot tests store and compare.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovix::design {

// 8-bit RGBA with straight alpha, rows top to bottom.
struct RgbaImage {
  std::uint32_t width{0};
  std::uint32_t height{0};
  std::vector<std::uint8_t> pixels;

  [[nodiscard]] std::array<std::uint8_t, 4> at(std::uint32_t x, std::uint32_t y) const {
    const std::size_t o = (static_cast<std::size_t>(y) * width + x) * 4;
    return {pixels[o], pixels[o + 1], pixels[o + 2], pixels[o + 3]};
  }
};

enum class ImageError : std::uint8_t { Read, Decode, TooLarge, Encode, Write };

// "could not read the file", "not a PNG picture", ...
[[nodiscard]] std::string_view message(ImageError error) noexcept;

// Pictures larger than this many pixels are refused when decoding.
inline constexpr std::size_t MAX_IMAGE_PIXELS = std::size_t{1} << 26;

[[nodiscard]] std::expected<std::vector<std::uint8_t>, ImageError> encode_png(const RgbaImage& image);
[[nodiscard]] std::expected<RgbaImage, ImageError> decode_png(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<RgbaImage, ImageError> read_png(const std::string& path);
[[nodiscard]] std::expected<void, ImageError> write_png(const std::string& path, const RgbaImage& image);

struct ImageDiff {
  bool same_size{false};
  int max_channel_diff{0};
  std::size_t pixels_over{0};  // pixels with a channel differing by more than the tolerance
  double mean_abs_diff{0};     // over all channels
};

// How far `a` is from `b`; pixels compare channel by channel against `tolerance`.
[[nodiscard]] ImageDiff compare_images(const RgbaImage& a, const RgbaImage& b, int tolerance);

}  // namespace tovix::design
