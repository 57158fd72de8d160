// X errors of the window library's own requests, kept from the process's error handler.
//
// Xlib reports a failed request (a window that no longer exists, say) to one error handler per
// process, and its default handler ends the process. A plug-in's editor lives in a host's process
// and works with windows the host may destroy at any moment, so every call into the window system
// runs inside an `XErrorTrap`: while it lives, errors raised on the window library's connection
// are counted here; errors on any other connection go on to the handler that was installed
// before, and that handler is put back, untouched, when the outermost trap ends. A trap ends with
// XSync, so no error of its requests is left for someone else to read.
//
// Main thread only (the handler is the process's); traps nest.
#pragma once

#include <X11/Xlib.h>

namespace tovix::design::detail {

class XErrorTrap {
 public:
  // `display` may be null (no connection yet): the trap then does nothing.
  explicit XErrorTrap(Display* display) noexcept;
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits until the server has handled every request sent so far; true when none of those sent
  // since the trap began (or since the last `sync`) failed.
  [[nodiscard]] bool sync() noexcept;

 private:
  Display* display_;
  unsigned long mark_;
  bool outermost_;
};

}  // namespace tovix::design::detail
