// A native window drawn by the GUI library on the GPU: a GLFW window with an OpenGL context and
// its own GUI context. It is either a top-level window (the studio) or a child of a window that a
// host owns (a plug-in editor, given the host's X11 window). All calls belong to one thread, the
// one that opened the window.
//
// Opening fails as a value when there is no display, the window system cannot start, the host's
// window does not exist, or the graphics context cannot be set up; callers then carry on without
// a window.
//
// A child window never waits on the host's windows: it is mapped and unmapped without waiting
// for the server to show it (it appears once the host's window is on screen, whichever is mapped
// first) and announces its wish to be shown in its _XEMBED_INFO property, as embedders that follow
// the XEmbed protocol expect. A frame finds out whether the window can be seen at all: while it
// cannot, the GUI runs but nothing is drawn. No X error caused by the window's calls reaches the
// process's error handler (the host's, in a plug-in); when the host destroys its window, the
// child goes with it and the window is `lost`: frames do nothing from then on, and closing it is
// safe.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/design/color.hpp"
#include "tovix/design/context.hpp"
#include "tovix/design/image.hpp"

struct GLFWwindow;

namespace tovix::design {

enum class WindowError : std::uint8_t { NoDisplay, PlatformInit, CreateWindow, GraphicsInit, NoParent };

[[nodiscard]] std::string_view message(WindowError error) noexcept;

struct WindowIcon {
  int width{0};
  int height{0};
  std::vector<std::uint8_t> rgba;  // straight alpha, rows top to bottom
};

struct WindowOptions {
  std::string title{"Tovix"};
  Vec2 size{1200, 576};  // logical points
  std::optional<Vec2> min_size;
  std::optional<Vec2> max_size;
  bool resizable{true};
  bool visible{true};
  // The host's X11 window to open inside, as a child without decorations.
  std::optional<std::uintptr_t> parent;
  std::optional<WindowIcon> icon;
  // Behind everything the GUI draws (premultiplied).
  Color32 clear_color{BLACK};
  // false: the window never sees the system pointer, wherever it rests (pictures that must not
  // depend on which window happens to lie under it).
  bool follow_pointer{true};
  ContextOptions context;
};

enum class Capture : std::uint8_t { No, Yes };

class Window {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<Window>, WindowError> open(const WindowOptions& options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  [[nodiscard]] Context& context() noexcept { return *ctx_; }
  [[nodiscard]] bool should_close() const noexcept;
  void request_close() noexcept;
  // Shows or hides the window (a child window: without waiting for the server); false when the
  // window is lost.
  bool show();
  bool hide();
  // The window is gone from the display (its host window was destroyed).
  [[nodiscard]] bool lost() const noexcept { return lost_; }
  // The X11 window id.
  [[nodiscard]] std::uintptr_t native_handle() const noexcept;
  [[nodiscard]] Vec2 size() const noexcept;
  [[nodiscard]] float content_scale() const noexcept;

  // Handles pending events of every window of the process, waiting up to `wait_seconds` for one
  // when it is positive.
  static void poll_events(double wait_seconds = 0.0);

  // One frame: `build` runs in the root area over the whole window; the result is drawn and shown.
  // With Capture::Yes the drawn pixels are returned as well. A child window that cannot be seen
  // (not shown, or its host's window is not on screen) runs `build` and draws nothing; a lost
  // window does nothing.
  template <class F>
  std::optional<RgbaImage> frame(F&& build, Capture capture = Capture::No) {
    if (!prepare_frame()) return std::nullopt;
    Ui root = begin_frame();
    build(root);
    return end_frame(capture);
  }

  // Frames until the window is asked to close or is lost: events are polled before each frame,
  // waiting up to `wait_seconds` (0 redraws continuously).
  template <class F>
  void run(F&& build, double wait_seconds) {
    while (!should_close() && !lost_) {
      poll_events(wait_seconds);
      frame(build);
    }
  }

 private:
  Window() = default;
  static void install_callbacks(GLFWwindow* w);
  // Whether the window still exists (a child window asks the server), and whether it can be seen.
  bool prepare_frame();
  [[nodiscard]] Ui begin_frame();
  std::optional<RgbaImage> end_frame(Capture capture);
  void set_embed_mapped(bool mapped);
  // show and hide: the one way either goes, through GLFW for a top-level window, else by mapping.
  bool set_shown(bool shown);

  GLFWwindow* window_{nullptr};
  std::unique_ptr<Context> ctx_;
  Color32 clear_{BLACK};
  bool gl_ready_{false};
  bool platform_ready_{false};
  bool embedded_{false};
  bool follow_pointer_{true};
  bool lost_{false};
  bool drawn_{true};  // this frame is drawn (the window can be seen)
};

}  // namespace tovix::design
