// Another host's view of a bundle: the plug-in scanner of the qtractor package, run as a child
// process on a list of CLAP bundles. Each line it prints for a working plug-in reads
//   CLAP|name|audio ins:outs|midi ins:outs|params|flags|file|index|id hash
// Shared by the tests of the host library and of the plug-in bundles.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace tovix::clap_host::test_support {

// The installed scanner, or an empty path.
inline std::filesystem::path qtractor_scanner() {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/qtractor", "/usr/lib64/qtractor", "/usr/lib/qtractor"}) {
    const std::filesystem::path p = std::filesystem::path(dir) / "qtractor_plugin_scan";
    if (std::filesystem::exists(p)) return p;
  }
  return {};
}

// Runs the scanner on `bundles` (its input and output files in `scratch`) and returns what it
// printed; nothing when it is not installed, did not finish within a minute or did not exit
// cleanly (a crash while it unloads a bundle counts as a failure even after the lines were printed).
inline std::optional<std::string> qtractor_scan(const std::vector<std::filesystem::path>& bundles,
                                                const std::filesystem::path& scratch) {
  const std::filesystem::path program = qtractor_scanner();
  if (program.empty()) return std::nullopt;
  const std::filesystem::path in = scratch / "qtractor_scan_in.txt";
  const std::filesystem::path out = scratch / "qtractor_scan_out.txt";
  {
    std::ofstream list(in);
    for (const std::filesystem::path& b : bundles) list << "CLAP:" << b.string() << "\n";
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  // The scanner needs no display; a sanitized bundle needs its sanitizer's runtime loaded first.
  std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen"};
#ifdef TOVIX_SANITIZER_RUNTIME
  env.insert(env.end(), {"LD_PRELOAD=" TOVIX_SANITIZER_RUNTIME, "ASAN_OPTIONS=detect_leaks=0", "TSAN_OPTIONS=report_bugs=0"});
#endif
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view var(*e);
    if (!var.starts_with("QT_QPA_PLATFORM=") && !var.starts_with("LD_PRELOAD=") && !var.starts_with("ASAN_OPTIONS=") &&
        !var.starts_with("TSAN_OPTIONS="))
      env.emplace_back(var);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  return text.str();
}

}  // namespace tovix::clap_host::test_support
