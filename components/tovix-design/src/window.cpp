/*
 * Opens a GLFW window with an OpenGL context and its own GUI context, either as a top-level window
 * or as a child of a host's X11 window. A frame is prepare_frame, begin_frame and end_frame in
 * that order, and the first decides whether the last draws anything. A host may destroy its window
 * at any moment, so X requests run under an XErrorTrap; once a failure sets lost_, it stays set,
 * and show, hide and prepare_frame return false from then on.
 */
#include "tovix/design/window.hpp"

#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <X11/Xatom.h>

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <new>

#include "x11_trap.hpp"

namespace tovix::design {

std::string_view message(WindowError error) noexcept {
  switch (error) {
    case WindowError::NoDisplay: return "no display to open a window on";
    case WindowError::PlatformInit: return "the window system could not be started";
    case WindowError::CreateWindow: return "the window could not be created";
    case WindowError::GraphicsInit: return "the graphics context could not be set up";
    case WindowError::NoParent: return "the host's window does not exist";
  }
  return "window error";
}

namespace {

using detail::XErrorTrap;

// The window library's connection to the display; null before the library started.
Display* x_display() noexcept { return glfwGetX11Display(); }

// The flags of an _XEMBED_INFO property (protocol version 0).
constexpr long XEMBED_MAPPED = 1;

Window* owner_of(GLFWwindow* w) { return static_cast<Window*>(glfwGetWindowUserPointer(w)); }

// Platform callbacks reach the window's own GUI context, whichever was current.
template <class F>
void in_context(GLFWwindow* w, F&& f) {
  Window* self = owner_of(w);
  // The destructor clears the user pointer before it destroys the window, so an event arriving in
  // between is dropped here.
  if (self == nullptr) return;
  CurrentContext current(self->context());
  f();
}

}  // namespace

// Stands in for the backend's own callbacks, which open turns off by passing false to its
// initialisation: those would act on whichever GUI context is current. The pointer position has no
// callback, as begin_frame reads it.
void Window::install_callbacks(GLFWwindow* w) {
  glfwSetMouseButtonCallback(w, [](GLFWwindow* win, int button, int action, int mods) {
    in_context(win, [&] { ImGui_ImplGlfw_MouseButtonCallback(win, button, action, mods); });
  });
  glfwSetScrollCallback(w, [](GLFWwindow* win, double x, double y) {
    in_context(win, [&] { ImGui_ImplGlfw_ScrollCallback(win, x, y); });
  });
  glfwSetKeyCallback(w, [](GLFWwindow* win, int key, int scancode, int action, int mods) {
    in_context(win, [&] { ImGui_ImplGlfw_KeyCallback(win, key, scancode, action, mods); });
  });
  glfwSetCharCallback(w, [](GLFWwindow* win, unsigned int c) {
    in_context(win, [&] { ImGui_ImplGlfw_CharCallback(win, c); });
  });
  glfwSetWindowFocusCallback(w, [](GLFWwindow* win, int focused) {
    in_context(win, [&] { ImGui_ImplGlfw_WindowFocusCallback(win, focused); });
  });
  glfwSetCursorEnterCallback(w, [](GLFWwindow* win, int entered) {
    in_context(win, [&] { ImGui_ImplGlfw_CursorEnterCallback(win, entered); });
  });
}

// Builds the window in stages. Once self exists, an early return destroys it, and the destructor
// undoes just the stages reached, going by window_, ctx_, platform_ready_ and gl_ready_. Each of
// these must therefore be set as soon as its stage succeeds.
std::expected<std::unique_ptr<Window>, WindowError> Window::open(const WindowOptions& options) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return std::unexpected(WindowError::NoDisplay);
  // Errors are reported through return values. No callback points into this library: a plug-in's
  // copy of it may be unloaded while the host goes on using the window library.
  glfwSetErrorCallback(nullptr);
  // GLFW stays initialised for the life of the process: another window (of this library or of a
  // plug-in loaded into the same process) may still use it.
  if (glfwInit() != GLFW_TRUE) return std::unexpected(WindowError::PlatformInit);
  Display* x = x_display();
  if (x == nullptr) return std::unexpected(WindowError::PlatformInit);
  XErrorTrap trap(x);
  if (options.parent) {
    XWindowAttributes attributes{};
    const bool exists = XGetWindowAttributes(x, static_cast<::Window>(*options.parent), &attributes) != 0;
    if (!trap.sync() || !exists) return std::unexpected(WindowError::NoParent);
  }

  std::unique_ptr<Window> self;
  try {
    self.reset(new Window());
  } catch (const std::bad_alloc&) {
    return std::unexpected(WindowError::CreateWindow);
  }
  self->clear_ = options.clear_color;
  self->embedded_ = options.parent.has_value();
  self->follow_pointer_ = options.follow_pointer;

  // GLFW refuses sizes below 1, and the limits also keep the conversion to int in range.
  const int width = static_cast<int>(numeric::clamp_total(options.size.x, 1.0f, 16384.0f));
  const int height = static_cast<int>(numeric::clamp_total(options.size.y, 1.0f, 16384.0f));
  const char* glsl = "#version 330 core";
  // Starts from the defaults on each call, so that the second attempt does not inherit the core
  // profile hints of the first. The window is created hidden, as it may still have to move into
  // its host.
  const auto hints = [&](bool core) {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, options.resizable ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, options.parent ? GLFW_FALSE : GLFW_TRUE);
    if (core) {
      glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
      glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
      glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
      glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    } else {
      glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
      glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    }
  };
  hints(true);
  self->window_ = glfwCreateWindow(width, height, options.title.c_str(), nullptr, nullptr);
  if (self->window_ == nullptr) {
    hints(false);
    // The shader version has to match the context: 3.3 core is tried first, then 3.0 with GLSL
    // 1.30.
    glsl = "#version 130";
    self->window_ = glfwCreateWindow(width, height, options.title.c_str(), nullptr, nullptr);
  }
  if (self->window_ == nullptr) return std::unexpected(WindowError::CreateWindow);
  GLFWwindow* w = self->window_;
  // The callbacks find the Window through this pointer. The object lives on the heap, so its
  // address holds when the unique_ptr is returned.
  glfwSetWindowUserPointer(w, self.get());

  if (options.min_size || options.max_size) {
    const auto dim = [](const std::optional<Vec2>& v, bool x) {
      return v ? static_cast<int>(numeric::clamp_total(x ? v->x : v->y, 1.0f, 16384.0f)) : GLFW_DONT_CARE;
    };
    glfwSetWindowSizeLimits(w, dim(options.min_size, true), dim(options.min_size, false),
                            dim(options.max_size, true), dim(options.max_size, false));
  }
  // An icon whose data does not match its size is ignored: 32 by 32 needs exactly 4096 bytes.
  if (options.icon && options.icon->width > 0 && options.icon->height > 0 &&
      options.icon->rgba.size() == static_cast<std::size_t>(options.icon->width) * options.icon->height * 4) {
    GLFWimage image{options.icon->width, options.icon->height,
                    const_cast<unsigned char*>(options.icon->rgba.data())};
    glfwSetWindowIcon(w, 1, &image);
  }
  if (options.parent) {
    const ::Window child = glfwGetX11Window(w);
    if (child == 0) return std::unexpected(WindowError::CreateWindow);
    (void)trap.sync();
    // Xlib buffers requests and reports their errors later, so the outcome is known only after the
    // sync that follows.
    XReparentWindow(x, child, static_cast<::Window>(*options.parent), 0, 0);
    // The host's window may have gone since it was looked at.
    if (!trap.sync()) return std::unexpected(WindowError::NoParent);
    self->set_embed_mapped(false);
  }

  // The swap interval and the renderer's initialisation both act on the current OpenGL context, so
  // this comes first.
  glfwMakeContextCurrent(w);
  glfwSwapInterval(1);
  try {
    self->ctx_ = std::make_unique<Context>(options.context);
  } catch (const std::bad_alloc&) {
    return std::unexpected(WindowError::CreateWindow);
  }
  {
    CurrentContext current(*self->ctx_);
    if (!ImGui_ImplGlfw_InitForOpenGL(w, false)) return std::unexpected(WindowError::PlatformInit);
    self->platform_ready_ = true;
    install_callbacks(w);
    if (!ImGui_ImplOpenGL3_Init(glsl)) return std::unexpected(WindowError::GraphicsInit);
    self->gl_ready_ = true;
  }
  if (options.visible && !self->show()) return std::unexpected(WindowError::NoParent);
  return self;
}

void Window::set_embed_mapped(bool mapped) {
  Display* x = x_display();
  const Atom info = XInternAtom(x, "_XEMBED_INFO", False);
  // Xlib takes data of format 32 as an array of long, even where a long has 64 bits.
  const long value[2] = {0, mapped ? XEMBED_MAPPED : 0};
  XChangeProperty(x, glfwGetX11Window(window_), info, info, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(value), 2);
}

bool Window::show() { return set_shown(true); }

bool Window::hide() { return set_shown(false); }

// A top-level window goes through GLFW and reports success. An embedded one is mapped directly,
// with its _XEMBED_INFO flag kept in step, and a failed request marks it as lost.
bool Window::set_shown(bool shown) {
  if (lost_) return false;
  XErrorTrap trap(x_display());
  if (!embedded_) {
    if (shown) glfwShowWindow(window_);
    else glfwHideWindow(window_);
    return true;
  }
  // Mapped without waiting: the window shows once its host's window is on screen.
  set_embed_mapped(shown);
  if (shown) XMapWindow(x_display(), glfwGetX11Window(window_));
  else XUnmapWindow(x_display(), glfwGetX11Window(window_));
  if (!trap.sync()) lost_ = true;
  return !lost_;
}

Window::~Window() {
  // A lost window's requests fail; the trap keeps them from the process's error handler.
  XErrorTrap trap(window_ != nullptr ? x_display() : nullptr);
  // The renderer frees its OpenGL objects, which needs their context to be current. The order
  // below is the reverse of open: renderer, platform layer, GUI context, and last the window,
  // which takes the OpenGL context with it.
  if (window_ != nullptr) glfwMakeContextCurrent(window_);
  if (ctx_) {
    CurrentContext current(*ctx_);
    if (gl_ready_) ImGui_ImplOpenGL3_Shutdown();
    if (platform_ready_) ImGui_ImplGlfw_Shutdown();
  }
  ctx_.reset();
  if (window_ != nullptr) {
    glfwSetWindowUserPointer(window_, nullptr);
    glfwDestroyWindow(window_);
  }
}

bool Window::should_close() const noexcept { return glfwWindowShouldClose(window_) == GLFW_TRUE; }

void Window::request_close() noexcept { glfwSetWindowShouldClose(window_, GLFW_TRUE); }

std::uintptr_t Window::native_handle() const noexcept { return glfwGetX11Window(window_); }

Vec2 Window::size() const noexcept {
  // A lost window reports a size of zero without asking the server.
  if (lost_) return {};
  XErrorTrap trap(x_display());
  int w = 0, h = 0;
  glfwGetWindowSize(window_, &w, &h);
  return {static_cast<float>(w), static_cast<float>(h)};
}

float Window::content_scale() const noexcept {
  XErrorTrap trap(x_display());
  float x = 1.0f, y = 1.0f;
  glfwGetWindowContentScale(window_, &x, &y);
  return x;
}

// With a wait of zero or less, this handles what is queued and returns; otherwise it sleeps until
// an event arrives or the time is up. GLFW serves all its windows here, not just this one.
void Window::poll_events(double wait_seconds) {
  XErrorTrap trap(x_display());
  if (wait_seconds > 0.0) {
    glfwWaitEventsTimeout(wait_seconds);
  } else {
    glfwPollEvents();
  }
}

// False means that the window is lost. An embedded window that is merely out of sight gives true:
// its frame still runs, but end_frame does not draw it.
bool Window::prepare_frame() {
  if (lost_) return false;
  if (!embedded_) {
    drawn_ = true;
    return true;
  }
  Display* x = x_display();
  XErrorTrap trap(x);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(x, glfwGetX11Window(window_), &attributes) == 0) {
    lost_ = true;
    return false;
  }
  // Nothing is drawn while the window cannot be seen: a swap of a window that is not on screen
  // may wait for a display refresh that never comes.
  drawn_ = attributes.map_state == IsViewable;
  return true;
}

Ui Window::begin_frame() {
  XErrorTrap trap(x_display());
  // Another window may have been current since the last frame, so both contexts are selected again
  // before the backends start theirs.
  glfwMakeContextCurrent(window_);
  ctx_->make_current();
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  // The platform layer follows the pointer only while the window has the keyboard focus; a child
  // of a host window often has not, so the pointer is read whenever it is over the window.
  ImGuiIO& io = ImGui::GetIO();
  if (!follow_pointer_) {
    // ImGui takes this position to mean that there is no pointer, so nothing is hovered.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  } else if (glfwGetWindowAttrib(window_, GLFW_HOVERED) == GLFW_TRUE) {
    double x = 0, y = 0;
    glfwGetCursorPos(window_, &x, &y);
    io.MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
  }
  return ctx_->begin_frame();
}

std::optional<RgbaImage> Window::end_frame(Capture capture) {
  ctx_->end_frame();
  // The GUI frame is closed before this check, because ImGui needs each frame that was begun to be
  // ended. An undrawn frame yields no capture.
  if (!drawn_) return std::nullopt;
  XErrorTrap trap(x_display());
  glfwMakeContextCurrent(window_);
  CurrentContext current(*ctx_);
  int fw = 0, fh = 0;
  glfwGetFramebufferSize(window_, &fw, &fh);
  glViewport(0, 0, fw, fh);
  const std::uint32_t c = clear_.to_straight();
  // Red is in the lowest byte: 0xff804020 gives red 0x20, green 0x40, blue 0x80 and alpha 0xff.
  glClearColor(static_cast<float>(c & 0xff) / 255.0f, static_cast<float>((c >> 8) & 0xff) / 255.0f,
               static_cast<float>((c >> 16) & 0xff) / 255.0f, static_cast<float>(c >> 24) / 255.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  std::optional<RgbaImage> shot;
  if (capture == Capture::Yes && fw > 0 && fh > 0) {
    RgbaImage image;
    image.width = static_cast<std::uint32_t>(fw);
    image.height = static_cast<std::uint32_t>(fh);
    std::vector<std::uint8_t> flipped(static_cast<std::size_t>(fw) * fh * 4);
    // Makes OpenGL pack the rows without gaps, as the row size below assumes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The picture is read before the swap, after which the back buffer's content is undefined.
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, fw, fh, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
    image.pixels.resize(flipped.size());
    const std::size_t row = static_cast<std::size_t>(fw) * 4;
    // OpenGL delivers the bottom row first, so the rows are turned over: with a height of 100, row
    // 0 of the image comes from row 99.
    for (int y = 0; y < fh; ++y) {
      std::copy_n(flipped.data() + static_cast<std::size_t>(fh - 1 - y) * row, row,
                  image.pixels.data() + static_cast<std::size_t>(y) * row);
    }
    shot = std::move(image);
  }
  glfwSwapBuffers(window_);
  return shot;
}

}  // namespace tovix::design
