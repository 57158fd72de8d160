// Test support: comparing a rendered frame with the stored picture of its widget family.
// TOVIX_UPDATE_SCREENSHOTS=1 stores the rendered frame instead. On a mismatch the rendered frame is
// written next to the test's temporary files for inspection.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tovix/design/image.hpp"

namespace tovix::design::testing {

// Per channel, a pixel may differ by this much (rasteriser rounding) ...
inline constexpr int SCREENSHOT_CHANNEL_TOLERANCE = 24;
// ... and at most this share of the pixels may differ by more.
inline constexpr double SCREENSHOT_MAX_SHARE_OVER = 0.002;

inline void expect_matches_screenshot(const RgbaImage& actual, const std::string& dir, const std::string& name) {
  const std::string stored = dir + "/" + name + ".png";
  const char* update = std::getenv("TOVIX_UPDATE_SCREENSHOTS");
  if (update != nullptr && std::string(update) == "1") {
    ASSERT_TRUE(write_png(stored, actual).has_value()) << "could not write " << stored;
    return;
  }
  const auto expected = read_png(stored);
  const std::string dump = ::testing::TempDir() + name + ".actual.png";
  if (!expected) {
    (void)write_png(dump, actual);
    FAIL() << "no stored screenshot " << stored << " (" << message(expected.error()) << "); rendered frame in " << dump;
  }
  const ImageDiff diff = compare_images(actual, *expected, SCREENSHOT_CHANNEL_TOLERANCE);
  const double share = static_cast<double>(diff.pixels_over) / (static_cast<double>(actual.width) * actual.height);
  const bool ok = diff.same_size && share <= SCREENSHOT_MAX_SHARE_OVER;
  if (!ok) (void)write_png(dump, actual);
  EXPECT_TRUE(ok) << name << ": size match " << diff.same_size << ", " << diff.pixels_over
                  << " pixels beyond tolerance (largest channel difference " << diff.max_channel_diff
                  << ", mean " << diff.mean_abs_diff << "); rendered frame in " << dump;
}

}  // namespace tovix::design::testing
