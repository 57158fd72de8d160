#include "tovix/midi_studio/desktop.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <utility>

#include "tovix/design/file_dialog.hpp"

namespace tovix::midi_studio {

namespace {

class X11Frame final : public studio_audio::EditorFrame {
 public:
  static std::expected<std::unique_ptr<studio_audio::EditorFrame>, std::string> open(const std::string& title) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::unexpected("no X display");
    const int screen = DefaultScreen(display);
    const ::Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 400, 300, 0,
                                                BlackPixel(display, screen), BlackPixel(display, screen));
    XStoreName(display, window, title.c_str());
    Atom close = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &close, 1);
    XFlush(display);
    return std::unique_ptr<studio_audio::EditorFrame>(new X11Frame(display, window, close));
  }
  ~X11Frame() override {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  std::uintptr_t x11_window() const noexcept override { return window_; }
  void fit(std::uint32_t width, std::uint32_t height) override {
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = hints.max_width = static_cast<int>(width);
    hints.min_height = hints.max_height = static_cast<int>(height);
    XSetWMNormalHints(display_, window_, &hints);
    XResizeWindow(display_, window_, width, height);
    XMapRaised(display_, window_);
    XFlush(display_);
  }
  bool close_requested() override {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == close_) closed_ = true;
    }
    return closed_;
  }

 private:
  X11Frame(Display* display, ::Window window, Atom close) : display_(display), window_(window), close_(close) {}
  Display* display_;
  ::Window window_;
  Atom close_;
  bool closed_ = false;
};

}  // namespace

std::expected<std::optional<std::filesystem::path>, std::string> zenity_save_dialog(const std::string& suggested_name) {
  auto chosen = design::run_dialog({"zenity", "--file-selection", "--save", "--confirm-overwrite",
                                    "--title=Export MIDI file", "--filename=" + suggested_name,
                                    "--file-filter=MIDI file | *.mid"});
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  if (!*chosen) return std::nullopt;
  return std::filesystem::path(std::move(**chosen));
}

studio_audio::EditorFrameMaker x11_editor_frames(std::string title) {
  return [title = std::move(title)] { return X11Frame::open(title); };
}

Desktop system_desktop() {
  Desktop desktop;
  desktop.editor_frame = x11_editor_frames("Tovix MIDI Studio \u2014 instrument editor");
  desktop.save_dialog = zenity_save_dialog;
  return desktop;
}

}  // namespace tovix::midi_studio
