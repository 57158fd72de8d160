/*
 * Checks the debug text and equality of path segments, which are either a numeric index or a named
 * argument, and the bracketed list that a whole path prints as.
 */
#include "tovix/dsp_ir/error.hpp"

#include <gtest/gtest.h>

namespace tovix::dsp_ir {
namespace {

TEST(PathSeg, DebugTexts) {
  const std::uint32_t positions[] = {0, 2};
  EXPECT_EQ(debug_string(path_from_indices(positions)), "[Index(0), Index(2)]");
  EXPECT_EQ(debug_string(Path{}), "[]");
  EXPECT_EQ(debug_string(PathSeg::arg("mix")), "Arg(\"mix\")");
  // The largest 32-bit unsigned value must print unsigned, not as -1.
  EXPECT_EQ(debug_string(PathSeg::index(4294967295u)), "Index(4294967295)");
  const Path mixed{PathSeg::index(1), PathSeg::arg("cutoff_hz"), PathSeg::index(0)};
  EXPECT_EQ(debug_string(mixed), "[Index(1), Arg(\"cutoff_hz\"), Index(0)]");
  // Names are debug-quoted: a quote inside the name is escaped.
  EXPECT_EQ(debug_string(PathSeg::arg("a\"b")), "Arg(\"a\\\"b\")");
}

TEST(PathSeg, Equality) {
  EXPECT_EQ(PathSeg::index(3), PathSeg::index(3));
  EXPECT_NE(PathSeg::index(3), PathSeg::index(4));
  // The kind of segment counts, not just its text.
  EXPECT_NE(PathSeg::arg("3"), PathSeg::index(3));
}

}  // namespace
}  // namespace tovix::dsp_ir
