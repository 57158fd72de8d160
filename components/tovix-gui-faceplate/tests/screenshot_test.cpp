// The starter instrument's faceplate in its four modes, drawn in a 1200 × 576 window the way the
// editor draws it, compared with the stored pictures.
#include <gtest/gtest.h>

#include <string>

#include "support/screenshot.hpp"
#include "test_backend.hpp"
#include "tovix/design/window.hpp"
#include "tovix/gui_faceplate/editor.hpp"
#include "tovix/gui_faceplate/theme.hpp"
#include "support/virtual_display.hpp"  // X11 last: its macros clash with the names above

namespace d = tovix::design;
namespace gf = tovix::gui_faceplate;
namespace msg = tovix::gui_widgets::face::msg;

namespace {

// Opens a real window of the editor's size, puts a fresh view into the given mode and compares one
// captured frame with the stored picture called name.
void check_mode(std::uint8_t mode, const std::string& name) {
  d::WindowOptions o;
  o.title = name;
  o.size = {static_cast<float>(gf::EDITOR_WIDTH), static_cast<float>(gf::EDITOR_HEIGHT)};
  o.clear_color = d::DEFAULT_THEME.background;
  auto window = d::Window::open(o);
  ASSERT_TRUE(window.has_value()) << d::message(window.error());
  // The style belongs to the window's context, so it can only be applied once the window is open,
  // and must be in place before the first frame.
  gf::apply_style_with((*window)->context(), d::DEFAULT_PALETTE);
  gf::testing::TestBackend backend;
  gf::FaceplateView view;
  view.handle({gf::FaceplateMsg(msg::SetMode{mode})}, backend);
  // Both frames share this view and backend, so whatever the first one settles carries over into
  // the second, which is the one captured.
  const auto build = [&](d::Ui& root) { gf::editor_frame(root, view, backend); };
  (*window)->frame(build);
  const auto shot = (*window)->frame(build, d::Capture::Yes);
  ASSERT_TRUE(shot.has_value());
  d::testing::expect_matches_screenshot(*shot, std::string(TOVIX_TEST_DATA_DIR) + "/screenshots", name);
}

}  // namespace

TEST(FaceplateScreenshots, Sound) {
  // The display check comes first because check_mode opens a window and would fail without a
  // display.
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
