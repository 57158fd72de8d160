// A native window drawn by the GUI library on the GPU: a GLFW window with an OpenGL context and
// its own GUI context. It is either a top-level window (the studio) or a child of a window that a
// host owns (a plug-in editor, given the host's X11 window). All calls belong to one thread, the
// one that opened the window.
//
// Opening fails as a value when there is no display, the window system cannot start, or the
// graphics context cannot be set up; callers then carry on without a window.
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

enum class WindowError : std::uint8_t { NoDisplay, PlatformInit, CreateWindow, GraphicsInit };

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
  // The X11 window id.
  [[nodiscard]] std::uintptr_t native_handle() const noexcept;
  [[nodiscard]] Vec2 size() const noexcept;
  [[nodiscard]] float content_scale() const noexcept;

  // Handles pending events of every window of the process, waiting up to `wait_seconds` for one
  // when it is positive.
  static void poll_events(double wait_seconds = 0.0);

  // One frame: `build` runs in the root area over the whole window; the result is drawn and shown.
  // With Capture::Yes the drawn pixels are returned as well.
  template <class F>
  std::optional<RgbaImage> frame(F&& build, Capture capture = Capture::No) {
    Ui root = begin_frame();
    build(root);
    return end_frame(capture);
  }

  // Frames until the window is asked to close: events are polled before each frame, waiting up
  // to `wait_seconds` (0 redraws continuously).
  template <class F>
  void run(F&& build, double wait_seconds) {
    while (!should_close()) {
      poll_events(wait_seconds);
      frame(build);
    }
  }

  [[nodiscard]] Ui begin_frame();
  std::optional<RgbaImage> end_frame(Capture capture);

 private:
  Window() = default;
  static void install_callbacks(GLFWwindow* w);

  GLFWwindow* window_{nullptr};
  std::unique_ptr<Context> ctx_;
  Color32 clear_{BLACK};
  bool gl_ready_{false};
  bool platform_ready_{false};
  bool embedded_{false};
  bool follow_pointer_{true};
};

}  // namespace tovix::design
