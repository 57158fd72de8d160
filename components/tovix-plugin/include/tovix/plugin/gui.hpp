// The plug-in editor and its GUI context.
//
// What it offers:
// - `Editor`: what a plug-in returns when it has a window: its size in logical pixels, the scale
//   factor, and `spawn`, which opens the window inside the host's parent window (X11 embedding:
//   the parent is an X11 window id) and returns a handle that keeps it open.
// - `EditorHandle`: the open window; it is dropped when the host closes the editor. Timer ticks
//   and file-descriptor readiness registered through the context arrive here on the main thread,
//   which is how an embedded editor runs its event loop without owning the host's.
// - `GuiContext`: the editor's way back to the plug-in and the host: parameter gestures (begin,
//   set, end; the host is told through the next process or flush), resize requests, timers and
//   file descriptors on the host's main-thread loop, rescans of parameter information, changes of
//   the parameter list hosts see, host log.
//
// Editor objects and handles are used on the host's main thread; a context's gesture operations
// may also be called from an editor thread of the plug-in's own. A host may close the editor (and
// open a new one) from inside a call the editor makes to it: a handle is never dropped while one
// of its own calls runs, only once that call has returned. `spawn` gives no handle when the
// host's window cannot take the editor (it does not exist): the host's set_parent then fails.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "tovix/plugin/process.hpp"

namespace tovix::plugin {

class FloatParam;

struct EditorSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const EditorSize&, const EditorSize&) = default;
};

struct ParentWindow {
  enum class Api : std::uint8_t { X11 };
  Api api = Api::X11;
  unsigned long x11_window = 0;  // the host's X11 window id
};

class EditorHandle {
 public:
  virtual ~EditorHandle() = default;
  virtual bool show() { return true; }
  virtual bool hide() { return true; }
  // A new size in logical pixels (resizable editors only); false refuses it.
  virtual bool set_size(EditorSize size) { (void)size; return false; }
  virtual void on_timer(std::uint32_t timer_id) { (void)timer_id; }
  // `flags`: CLAP_POSIX_FD_READ / WRITE / ERROR bits that occurred.
  virtual void on_fd(int fd, std::uint32_t flags) { (void)fd; (void)flags; }
};

class GuiContext {
 public:
  virtual ~GuiContext() = default;

  // A user's adjustment of one parameter: begin, any number of sets, end. The parameter changes
  // at once; the host receives the gesture and the values.
  virtual void begin_set_parameter(const FloatParam& param) = 0;
  virtual void set_parameter_normalized(const FloatParam& param, float normalized) = 0;
  virtual void end_set_parameter(const FloatParam& param) = 0;

  // Asks the host to resize the window (logical pixels); false when it refused.
  virtual bool request_resize(EditorSize size) = 0;

  // Main thread only. A periodic timer (its id), or nothing when the host offers no timers.
  virtual std::optional<std::uint32_t> register_timer(std::uint32_t period_ms) = 0;
  virtual bool unregister_timer(std::uint32_t timer_id) = 0;
  // Main thread only. Watch a file descriptor for CLAP_POSIX_FD_* events.
  virtual bool register_fd(int fd, std::uint32_t flags) = 0;
  virtual bool modify_fd(int fd, std::uint32_t flags) = 0;
  virtual bool unregister_fd(int fd) = 0;

  // Asks the host to read parameter information again (CLAP_PARAM_RESCAN_* flags); from any
  // thread but the audio thread, carried out on a later turn of the host's main thread (never
  // inside the call that asks). CLAP_PARAM_RESCAN_ALL while the instance is active asks for a
  // restart and rescans at the deactivation.
  virtual void request_param_rescan(std::uint32_t flags) = 0;
  // The answers of the plug-in's parameter information hook changed (which parameters, their
  // order, names or modules); from any thread but the audio thread. The framework compares the
  // list hosts would now see with the one they have and tells them of a difference (plugin.hpp,
  // "The list hosts see"); nothing when they are the same. A context without a host to tell
  // ignores it.
  virtual void param_list_changed() {}
  [[nodiscard]] virtual const HostInfo& host_info() const = 0;
  virtual void log(LogSeverity severity, std::string_view message) = 0;
};

class Editor {
 public:
  virtual ~Editor() = default;
  // Size in logical pixels; hosts that count physical pixels get it times the scale factor.
  [[nodiscard]] virtual EditorSize size() const = 0;
  virtual bool set_scale_factor(float factor) = 0;
  [[nodiscard]] virtual bool can_resize() const { return false; }
  // Parameter values changed outside the editor (host automation, a state load); main thread.
  virtual void param_values_changed() {}
  // Opens the window; nothing when it could not be opened.
  virtual std::unique_ptr<EditorHandle> spawn(const ParentWindow& parent, std::shared_ptr<GuiContext> context) = 0;
};

}  // namespace tovix::plugin
