// Test support for the editor in a window: an X11 window standing in for a host's (with its child
// windows and their pixels), running without a display, and one frame of a faceplate mode drawn
// the way the editor draws it, compared with a stored picture.
//
// Include it last: the X11 headers' macros clash with names of the other headers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/screenshot.hpp"
#include "tovix/design/window.hpp"
#include "tovix/gui_faceplate/editor.hpp"
#include "tovix/gui_faceplate/theme.hpp"
#include "tovix/gui_faceplate/view.hpp"

#include "support/virtual_display.hpp"
#include <X11/Xutil.h>

namespace tovix::gui_faceplate::testing {

// A connection to the display. An X server started without -noreset (as xvfb-run starts one)
// resets when its last client leaves and refuses connections meanwhile, and the display check
// before a test is such a client: a refused connection is tried again for a moment.
inline Display* open_display() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    if (Display* d = XOpenDisplay(nullptr)) return d;
    if (std::chrono::steady_clock::now() > deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A top-level X11 window of the editor's size, as a host's window that an editor embeds into.
struct HostWindow {
  Display* x{open_display()};
  ::Window window{0};

  HostWindow() {
    if (x == nullptr) return;
    window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, EDITOR_WIDTH, EDITOR_HEIGHT, 0, 0, 0);
    XMapWindow(x, window);
    XSync(x, False);
  }
  ~HostWindow() {
    if (x == nullptr) return;
    XDestroyWindow(x, window);
    XCloseDisplay(x);
  }
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  [[nodiscard]] std::vector<::Window> children() const {
    ::Window root = 0, parent = 0;
    ::Window* list = nullptr;
    unsigned count = 0;
    XSync(x, False);
    if (XQueryTree(x, window, &root, &parent, &list, &count) == 0) return {};
    std::vector<::Window> out(list, list + count);
    if (list != nullptr) XFree(list);
    return out;
  }
  // Waits (briefly) until the window has no children: an editor's window is destroyed through the
  // window library's own connection to the display.
  [[nodiscard]] bool emptied() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!children().empty()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // The pixels of a window of the editor's size as the X server holds them; empty on failure.
  [[nodiscard]] std::vector<char> pixels(::Window w) const {
    XSync(x, False);
    XImage* image = XGetImage(x, w, 0, 0, EDITOR_WIDTH, EDITOR_HEIGHT, AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    std::vector<char> out(image->data, image->data + static_cast<std::ptrdiff_t>(image->bytes_per_line) * image->height);
    XDestroyImage(image);
    return out;
  }
};

// Runs `f` with DISPLAY unset.
template <class F>
void without_display(F&& f) {
  const char* saved = std::getenv("DISPLAY");
  const std::string keep = saved != nullptr ? saved : "";
  unsetenv("DISPLAY");
  f();
  if (!keep.empty()) setenv("DISPLAY", keep.c_str(), 1);
}

// The faceplate of `backend` in `mode`, drawn in a window of the editor's size the way the editor
// draws a frame (the second frame, once sizes settled), compared with `dir`/`name`.png.
inline void expect_mode_matches(faceplate::FaceplateBackend& backend, std::uint8_t mode, const std::string& dir,
                                const std::string& name) {
  design::WindowOptions o;
  o.title = name;
  o.size = {static_cast<float>(EDITOR_WIDTH), static_cast<float>(EDITOR_HEIGHT)};
  o.clear_color = design::DEFAULT_THEME.background;
  o.follow_pointer = false;  // pictures must not depend on where the pointer rests
  auto window = design::Window::open(o);
  ASSERT_TRUE(window.has_value()) << design::message(window.error());
  apply_style_with((*window)->context(), design::DEFAULT_PALETTE);
  FaceplateView view;
  view.handle({FaceplateMsg(gui_widgets::face::msg::SetMode{mode})}, backend);
  const auto build = [&](design::Ui& root) { editor_frame(root, view, backend); };
  (*window)->frame(build);
  const auto shot = (*window)->frame(build, design::Capture::Yes);
  ASSERT_TRUE(shot.has_value());
  design::testing::expect_matches_screenshot(*shot, dir, name);
}

}  // namespace tovix::gui_faceplate::testing
