// The starter instrument's faceplate in its four modes, drawn in a 1200 × 576 window the way the
// editor draws it, compared with the stored pictures.
#include <gtest/gtest.h>

#include <string>

#include "test_backend.hpp"
#include "support/editor_window.hpp"  // last: X11

namespace gf = tovix::gui_faceplate;

namespace {

void check_mode(std::uint8_t mode, const std::string& name) {
  gf::testing::TestBackend backend;
  gf::testing::expect_mode_matches(backend, mode, std::string(TOVIX_TEST_DATA_DIR) + "/screenshots", name);
}

}  // namespace
TEST(FaceplateScreenshots, Sound) {
  TOVIX_REQUIRE_DISPLAY();
  check_mode(gf::MODE_SOUND, "starter_sound");
}

TEST(FaceplateScreenshots, Routing) {
  TOVIX_REQUIRE_DISPLAY();
  check_mode(gf::MODE_ROUTING, "starter_routing");
}

TEST(FaceplateScreenshots, Matrix) {
  TOVIX_REQUIRE_DISPLAY();
  check_mode(gf::MODE_MATRIX, "starter_matrix");
}

TEST(FaceplateScreenshots, Global) {
  TOVIX_REQUIRE_DISPLAY();
  check_mode(gf::MODE_GLOBAL, "starter_global");
}
