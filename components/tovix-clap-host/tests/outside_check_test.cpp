// A host that is not ours: the plug-in scanner of the qtractor package loads the test bundle,
// creates and initialises each plug-in of its factory, and lists the ones that work.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "fixture.hpp"

extern char** environ;

namespace tovix::clap_host {
namespace {

namespace fs = std::filesystem;

fs::path qtractor_scanner() {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/qtractor", "/usr/lib64/qtractor", "/usr/lib/qtractor"}) {
    const fs::path p = fs::path(dir) / "qtractor_plugin_scan";
    if (fs::exists(p)) return p;
  }
  return {};
}

// Runs `program` with `input` on its standard input; its standard output, or nothing when it
// did not finish within a minute or did not exit cleanly (a crash while it unloads the bundle
// counts as a failure even after the lines were printed).
std::optional<std::string> run(const fs::path& program, const std::string& input) {
  const fs::path dir = test::scratch_dir();
  const fs::path in = dir / "qtractor_scan_in.txt";
  const fs::path out = dir / "qtractor_scan_out.txt";
  std::ofstream(in) << input;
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

TEST(OutsideHost, QtractorScannerListsEveryPluginOfTheTestBundle) {
  const fs::path scanner = qtractor_scanner();
  ASSERT_FALSE(scanner.empty()) << "qtractor_plugin_scan not found: install qtractor (scripts/setup.sh)";
  const fs::path not_a_bundle = test::scratch_dir() / "qtractor_not_a_bundle.clap";
  std::ofstream(not_a_bundle) << "plain text";
  const auto output =
      run(scanner, "CLAP:" + std::string(TOVIX_TEST_PLUGIN) + "\nCLAP:" + not_a_bundle.string() + "\n");
  ASSERT_TRUE(output.has_value()) << "the scanner did not finish cleanly";
  std::vector<std::string> lines;
  std::istringstream stream(*output);
  for (std::string line; std::getline(stream, line);)
    if (line.starts_with("CLAP|")) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << *output;
  // CLAP|name|audio ins:outs|midi ins:outs|params|flags|file|index|id hash
  EXPECT_TRUE(lines[0].starts_with("CLAP|Tovix Test FX|2:2|0:0|")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("CLAP|Tovix Test Synth|0:2|1:1|")) << lines[1];
  EXPECT_NE(lines[0].find("GUI"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("|" + std::string(TOVIX_TEST_PLUGIN) + "|0|"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("|" + std::string(TOVIX_TEST_PLUGIN) + "|1|"), std::string::npos) << lines[1];
  EXPECT_EQ(output->find(not_a_bundle.string() + "|"), std::string::npos);
}

}  // namespace
}  // namespace tovix::clap_host
