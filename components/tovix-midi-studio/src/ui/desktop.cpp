/*
 * Supplies what the studio needs from a Linux desktop: bare X11 windows that host an instrument
 * editor, and a save dialog run as a zenity child process. system_desktop() bundles the two as
 * callables for the app. Each frame has its own X connection, and the dialog call blocks its
 * thread until the user answers.
 */
#include "tovix/midi_studio/desktop.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tovix::midi_studio {

namespace {

constexpr std::size_t MAX_DIALOG_OUTPUT = 64 * 1024;

// Owns one display connection and one window on it. The window stays unmapped until fit() gives it
// a size, and the owner has to poll close_requested() to learn that the user closed it.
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
    // With this protocol set, the close button sends a message instead of having the window
    // manager cut the connection.
    XSetWMProtocols(display, window, &close, 1);
    // Sends the buffered requests now, so the window exists on the server before its id is handed
    // to code that may use another connection.
    XFlush(display);
    return std::unique_ptr<studio_audio::EditorFrame>(new X11Frame(display, window, close));
  }
  ~X11Frame() override {
    // The window goes first, as destroying it needs the open connection.
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  std::uintptr_t x11_window() const noexcept override { return window_; }
  void fit(std::uint32_t width, std::uint32_t height) override {
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize;
    // Equal minimum and maximum sizes ask the window manager not to let the user resize the frame.
    hints.min_width = hints.max_width = static_cast<int>(width);
    hints.min_height = hints.max_height = static_cast<int>(height);
    XSetWMNormalHints(display_, window_, &hints);
    XResizeWindow(display_, window_, width, height);
    XMapRaised(display_, window_);
    XFlush(display_);
  }
  bool close_requested() override {
    // XNextEvent blocks on an empty queue, so XPending is asked first. Once seen, the close
    // request stays set for later calls.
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

// Gives a path when the user chose one, nullopt when the dialog was cancelled or named no file,
// and an error when zenity could not run or failed.
std::expected<std::optional<std::filesystem::path>, std::string> zenity_save_dialog(const std::string& suggested_name) {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 puts on its standard
  // output does not carry the flag.
  if (pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // No shell is involved, so a suggested name with spaces or quotes stays part of one argument.
  std::vector<std::string> args{"zenity", "--file-selection", "--save", "--confirm-overwrite",
                                "--title=Export MIDI file", "--filename=" + suggested_name,
                                "--file-filter=MIDI file | *.mid"};
  std::vector<char*> argv;
  // These pointers lead into args, which must not change until the spawn is done.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  const int rc = posix_spawnp(&child, "zenity", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to close, or the read loop would never see the end of the output.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return std::unexpected("zenity: " + std::string(std::strerror(rc)));
  }
  std::string chosen;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past the limit the output is still read but dropped, so zenity cannot stall on a full pipe.
    if (chosen.size() < MAX_DIALOG_OUTPUT) chosen.append(chunk, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return std::unexpected("zenity ended abnormally");
  if (WEXITSTATUS(status) == 1) return std::nullopt;  // cancelled
  if (WEXITSTATUS(status) != 0) return std::unexpected("zenity exited with status " + std::to_string(WEXITSTATUS(status)));
  while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
  if (chosen.empty()) return std::nullopt;
  return std::filesystem::path(chosen);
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
