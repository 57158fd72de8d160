// Test helpers: a temporary home (HOME pointed at it for the scope), and running a body in a child
// process, for the set-up that happens once per process.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace tovix::observability::testing {

struct TempHome {
  std::filesystem::path path;
  std::optional<std::string> saved;
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovix-obs-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
    if (const char* h = std::getenv("HOME")) saved = h;
    ::setenv("HOME", path.c_str(), 1);
  }
  ~TempHome() {
    if (saved) ::setenv("HOME", saved->c_str(), 1);
    else ::unsetenv("HOME");
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  [[nodiscard]] std::filesystem::path logs() const { return path / ".tovix" / "logs"; }
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `body` in a forked child; returns the child's wait status. The body's return value is the
// child's exit code.
inline int run_in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int code = body();
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

inline std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace tovix::observability::testing
