// Test support: an X display for tests that open real windows. The display named by DISPLAY is
// used when it answers; otherwise an Xvfb server is started for this test process and stopped
// when the process ends. When neither works, `available()` is false and `why_not()` says why, so
// the test can skip with that message.
#pragma once

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tovix::design::testing {

class VirtualDisplay {
 public:
  static VirtualDisplay& instance() {
    static VirtualDisplay display;
    return display;
  }
  [[nodiscard]] bool available() const noexcept { return available_; }
  [[nodiscard]] const std::string& why_not() const noexcept { return why_not_; }

  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

 private:
  VirtualDisplay() {
    if (answers()) {
      available_ = true;
      return;
    }
    start_xvfb();
  }

  static bool answers() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return false;
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    XCloseDisplay(d);
    return true;
  }

  void start_xvfb() {
    int fds[2];
    if (pipe(fds) != 0) {
      why_not_ = "no X display: DISPLAY is unset or does not answer, and no pipe for Xvfb";
      return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      why_not_ = "no X display: DISPLAY is unset or does not answer, and Xvfb could not be started";
      return;
    }
    pid_ = pid;
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0) {
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) {
      why_not_ = "no X display: DISPLAY is unset or does not answer, and Xvfb (package xvfb) did not start";
      return;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    available_ = answers();
    if (!available_) why_not_ = "no X display: the Xvfb server started but does not answer";
  }

  pid_t pid_{-1};
  bool available_{false};
  std::string why_not_;
};

}  // namespace tovix::design::testing

// Skips the current test when no X display can be had.
#define TOVIX_REQUIRE_DISPLAY()                                                           \
  do {                                                                                    \
    auto& tovix_display = ::tovix::design::testing::VirtualDisplay::instance();           \
    if (!tovix_display.available()) GTEST_SKIP() << tovix_display.why_not();              \
  } while (false)
