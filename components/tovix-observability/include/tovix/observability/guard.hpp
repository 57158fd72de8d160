// The top of every thread the system starts: what escapes the thread's body is caught there, so
// that a failure ends that thread's work and never the process.
//
//   std::thread([] {
//     set_thread_name("tovix-telemetry");
//     (void)observability::run_guarded("tovix-telemetry", [] { ... });
//   });
#pragma once

#include <exception>
#include <functional>
#include <string_view>

namespace tovix::observability {

// Logs the PANIC line of a failure caught at the top of the thread named `thread`:
// "PANIC: {description}" with the location "thread {name}". Never throws; a line that cannot be
// written is passed over.
void log_thread_panic(std::string_view thread, std::exception_ptr failure) noexcept;

// Runs `body` on the calling thread. An exception that escapes it is logged once as a PANIC line
// and ends the body: the result is then false, and the caller lets its thread finish.
template <class Body>
[[nodiscard]] bool run_guarded(std::string_view thread, Body&& body) noexcept {
  try {
    std::invoke(std::forward<Body>(body));
    return true;
  } catch (...) {
    log_thread_panic(thread, std::current_exception());
    return false;
  }
}

}  // namespace tovix::observability
