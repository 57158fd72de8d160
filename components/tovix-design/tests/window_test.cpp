/*
 * Opens real windows on an X display and checks the open error, separate contexts, drawn pixels,
 * embedding in a host window and a reference screenshot. Tests that need a display begin with
 * TOVIX_REQUIRE_DISPLAY, which may start Xvfb and set DISPLAY for the whole process. Window::open
 * yields either a window or an error, so each result is checked before use. A frame call runs the
 * given function to draw, and returns the pixels when called with Capture::Yes.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/screenshot.hpp"
#include "support/virtual_display.hpp"
#include "tovix/design/layout.hpp"
#include "tovix/design/window.hpp"

namespace d = tovix::design;
using d::Rect;
using d::Vec2;

namespace {

// The tests rely on these values: 320 by 180 is compared with the window and picture size, and the
// clear color is what an undrawn pixel must show.
d::WindowOptions small(std::string title) {
  d::WindowOptions o;
  o.title = std::move(title);
  o.size = {320, 180};
  o.clear_color = d::DEFAULT_THEME.background;
  o.follow_pointer = false;  // pictures must not depend on where the pointer rests
  return o;
}

}  // namespace

TEST(Window, NoDisplayIsAnErrorValue) {
  const char* saved = std::getenv("DISPLAY");
  // Copied because the pointer from getenv may not survive the change to the environment.
  const std::string keep = saved != nullptr ? saved : "";
  unsetenv("DISPLAY");
  const auto w = d::Window::open(small("none"));
  // Restored before the assertions: a failing ASSERT leaves the test at once, and later tests
  // would then run without DISPLAY.
  if (!keep.empty()) setenv("DISPLAY", keep.c_str(), 1);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error(), d::WindowError::NoDisplay);
  EXPECT_EQ(d::message(w.error()), "no display to open a window on");
}

TEST(Window, TopLevelWindowDrawsFramesWithItsOwnContext) {
  TOVIX_REQUIRE_DISPLAY();
  auto a = d::Window::open(small("Tovix MIDI Studio"));
  ASSERT_TRUE(a.has_value()) << d::message(a.error());
  auto b = d::Window::open(small("second"));
  ASSERT_TRUE(b.has_value()) << d::message(b.error());
  EXPECT_NE((*a)->context().imgui(), (*b)->context().imgui());
  EXPECT_EQ((*a)->size(), (Vec2{320, 180}));
  int frames = 0;
  // Frames of both windows alternate, so each call has to work on its own window's context after
  // the other one has drawn.
  for (int i = 0; i < 3; ++i) {
    d::Window::poll_events();
    (*a)->frame([&](d::Ui& ui) {
      ui.painter().rect_filled(Rect{{10, 10}, {110, 60}}, 4, d::DEFAULT_THEME.accent);
      ++frames;
    });
    (*b)->frame([&](d::Ui& ui) { ui.allocate_exact_size({10, 10}, d::Sense::Click); });
  }
  EXPECT_EQ(frames, 3);
  const auto shot = (*a)->frame([](d::Ui& ui) { ui.painter().rect_filled(Rect{{10, 10}, {110, 60}}, 4, d::DEFAULT_THEME.accent); },
                                d::Capture::Yes);
  ASSERT_TRUE(shot.has_value());
  ASSERT_EQ(shot->width, 320u);
  // (60, 35) is the center of the rectangle, clear of its rounded corners, and must show the
  // accent #2e8c7b; (200, 120) lies outside and must show the clear color #e9e6e0.
  const auto inside = shot->at(60, 35);
  const auto outside = shot->at(200, 120);
  EXPECT_EQ((std::array<int, 3>{inside[0], inside[1], inside[2]}), (std::array<int, 3>{0x2e, 0x8c, 0x7b}));
  EXPECT_EQ((std::array<int, 3>{outside[0], outside[1], outside[2]}), (std::array<int, 3>{0xe9, 0xe6, 0xe0}));
}

TEST(Window, OpensAsAChildOfAHostWindow) {
  TOVIX_REQUIRE_DISPLAY();
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  const ::Window host = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 400, 300, 0, 0, 0);
  XMapWindow(x, host);
  // Window::open gets only the host's id, not this connection, so the server must have processed
  // the creation before that id is used.
  XSync(x, False);
  {
    // The inner scope ends the editor's life before the host is destroyed, because XDestroyWindow
    // also destroys the subwindows.
    d::WindowOptions o = small("Tovix");
    o.parent = host;
    auto editor = d::Window::open(o);
    ASSERT_TRUE(editor.has_value()) << d::message(editor.error());
    for (int i = 0; i < 2; ++i) {
      d::Window::poll_events();
      (*editor)->frame([](d::Ui& ui) { ui.allocate_exact_size({20, 20}, d::Sense::Click); });
    }
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(x, static_cast<::Window>((*editor)->native_handle()), &root, &parent, &children, &count));
    // Xlib allocates the child list even though only the parent is of interest here, so it must be
    // freed.
    if (children != nullptr) XFree(children);
    EXPECT_EQ(parent, host);
  }
  XDestroyWindow(x, host);
  XCloseDisplay(x);
}

TEST(Window, LayoutPrimitivesScreenshot) {
  TOVIX_REQUIRE_DISPLAY();
  auto w = d::Window::open(small("layout"));
  ASSERT_TRUE(w.has_value()) << d::message(w.error());
  using Msg = int;
  // Runs once per frame and builds its elements afresh, since each is moved into the column and
  // the column into the panel.
  const auto build = [](d::Ui& ui) {
    ui.painter().rect_filled(ui.max_rect(), 0, d::DEFAULT_THEME.background);
    auto heading = d::make<Msg, d::Text>(std::string("OSCILLATOR ‹1› −3 dB ▶"), std::uint8_t{1});
    auto note = d::make<Msg, d::Text>(std::string("Shapes the tone … gently"), std::uint8_t{2});
    auto value = d::make<Msg, d::Text>(std::string("440.00 Hz"), std::uint8_t{3}, std::uint8_t{3});
    auto column = std::make_unique<d::Stack<Msg>>(d::Stack<Msg>(1, 0, 3).child(std::move(heading)).child(std::move(note)).child(std::move(value)));
    d::Panel<Msg> panel(std::move(column), 4, 3, 2, 1);
    std::vector<Msg> messages;
    panel.paint(ui, d::DEFAULT_THEME, Rect{{12, 12}, {308, 120}}, messages);
    d::Panel<Msg> plain(d::make<Msg, d::Spacer>(10.0f, 10.0f), 0, d::TONE_NONE, 1, 0);
    plain.paint(ui, d::DEFAULT_THEME, Rect{{12, 132}, {160, 168}}, messages);
  };
  (*w)->frame(build);
  // Captures the second frame, after the same layout has already been drawn once.
  const auto shot = (*w)->frame(build, d::Capture::Yes);
  ASSERT_TRUE(shot.has_value());
  // A change to the layout above, or to the theme values it draws with, can alter the picture and
  // so needs a matching reference.
  d::testing::expect_matches_screenshot(*shot, std::string(TOVIX_TEST_DATA_DIR) + "/screenshots", "layout");
}
