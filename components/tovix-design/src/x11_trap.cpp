/*
 * Counts X errors through one process-wide handler and a record all traps share. The outermost
 * trap installs and removes the handler, while inner ones only raise the depth. Each trap finds
 * its own failures by comparing the running count with its mark.
 */
#include "x11_trap.hpp"

namespace tovix::design::detail {
namespace {

// The state of the traps in force (main thread only).
struct TrapState {
  Display* display = nullptr;
  XErrorHandler previous = nullptr;
  unsigned long errors = 0;
  int depth = 0;
};

TrapState& state() {
  static TrapState s;
  return s;
}

int on_error(Display* display, XErrorEvent* event) {
  TrapState& s = state();
  if (display == s.display) {
    ++s.errors;
    return 0;
  }
  return s.previous != nullptr ? s.previous(display, event) : 0;
}

}  // namespace

XErrorTrap::XErrorTrap(Display* display) noexcept : display_(display), mark_(0), outermost_(false) {
  if (display_ == nullptr) return;
  TrapState& s = state();
  if (s.depth == 0) {
    s.display = display_;
    s.previous = XSetErrorHandler(on_error);
    outermost_ = true;
    XSync(display_, False);  // errors of earlier requests are caught, but are not this trap's
  }
  ++s.depth;
  // The count is not reset between traps, so this value, not zero, is the base `sync` compares
  // with.
  mark_ = s.errors;
}

XErrorTrap::~XErrorTrap() {
  if (display_ == nullptr) return;
  // Must precede the restore: a late error would otherwise reach the previous handler.
  XSync(display_, False);
  TrapState& s = state();
  --s.depth;
  if (outermost_) {
    XSetErrorHandler(s.previous);
    s.previous = nullptr;
    s.display = nullptr;
  }
}

bool XErrorTrap::sync() noexcept {
  if (display_ == nullptr) return true;
  XSync(display_, False);
  TrapState& s = state();
  const bool clean = s.errors == mark_;
  mark_ = s.errors;
  return clean;
}

}  // namespace tovix::design::detail
