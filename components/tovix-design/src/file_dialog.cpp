/*
 * Runs an external dialog program and turns its outcome into a chosen path, no choice, or an error
 * text. run_dialog starts the child with its standard output on a pipe, reads to the end, reaps
 * it, and lets dialog_answer interpret exit status and output. It blocks until the dialog closes.
 * Whoever calls spawn_dialog directly takes over both the process and the descriptor, and must
 * wait for the one and close the other.
 */
#include "tovix/design/file_dialog.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace tovix::design {

std::expected<DialogChild, int> spawn_dialog(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(ENOENT);
  // posix_spawnp takes mutable char pointers, hence the copy. args must not change after its
  // addresses are collected.
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);

  int out[2] = {-1, -1};
  // Close-on-exec keeps the pipe's own descriptors out of the child; the duplicate made on
  // standard output does not inherit the flag and stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(errno);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Blocked and ignored signals survive exec, so the child gets an empty mask and default actions
  // whatever this process has set.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, pointers[0], &actions, &attr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    // posix_spawnp returns the error number itself instead of setting errno.
    return std::unexpected(spawned);
  }
  return DialogChild{pid, out[0]};
}

std::expected<std::optional<std::string>, std::string> dialog_answer(std::string_view program, int wait_status,
                                                                     std::string output) {
  // The exit status has meaning only after a normal exit, so death by a signal is sorted out
  // first.
  if (!WIFEXITED(wait_status)) return std::unexpected(std::string(program) + " ended abnormally");
  // Must precede the non-zero test, or a cancelled dialog would be reported as a failure.
  if (WEXITSTATUS(wait_status) == DIALOG_CANCELLED) return std::nullopt;
  if (WEXITSTATUS(wait_status) != 0)
    return std::unexpected(std::string(program) + " exited with status " + std::to_string(WEXITSTATUS(wait_status)));
  // Removes a single newline, the one that ends the printed line; a file name may itself end in
  // one.
  if (!output.empty() && output.back() == '\n') output.pop_back();
  if (output.empty()) return std::nullopt;
  return output;
}

std::expected<std::optional<std::string>, std::string> run_dialog(const std::vector<std::string>& argv) {
  const std::string program = argv.empty() ? std::string() : argv.front();
  const auto child = spawn_dialog(argv);
  if (!child) return std::unexpected(program + ": " + std::error_code(child.error(), std::generic_category()).message());
  std::string output;
  bool overflow = false;
  char chunk[4096];
  for (;;) {
    // Returns 0 once no write end is open, which is why spawn_dialog closes the parent's copy.
    const ssize_t n = ::read(child->output, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (output.size() + static_cast<std::size_t>(n) > MAX_DIALOG_OUTPUT) {
      overflow = true;  // read on to the end, so the dialog is never stuck on a full pipe
    } else {
      output.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(child->output);
  int status = 0;
  // A signal can interrupt the wait; without the retry the child would stay a zombie.
  while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (overflow) return std::unexpected(program + " printed more than a path");
  return dialog_answer(program, status, std::move(output));
}

}  // namespace tovix::design
