// The desktop's file dialog, a child program that prints the chosen path (zenity's file
// selection). It is started from an argument vector, looked up in PATH and never through a shell,
// with its standard output on a pipe, its standard input and error on /dev/null, no signal blocked
// and SIGPIPE, SIGTERM and SIGINT at their defaults, whatever the calling process does with them.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovix::design {

// A dialog prints one path; anything longer is not one.
inline constexpr std::size_t MAX_DIALOG_OUTPUT = 64 * 1024;
// The dialog's exit status when the user cancels.
inline constexpr int DIALOG_CANCELLED = 1;

// A dialog that runs: its process id and the read end of its standard output (close-on-exec),
// both the caller's to reap and close.
struct DialogChild {
  int pid = 0;
  int output = -1;
};

// Starts the dialog; fails with the system's error number (ENOENT for an empty vector).
[[nodiscard]] std::expected<DialogChild, int> spawn_dialog(const std::vector<std::string>& argv);

// What a finished dialog said, from its wait status and all it printed: the path (one line end
// after it dropped); none when the user cancelled (exit status 1, or nothing printed); otherwise
// "{program} ended abnormally" or "{program} exited with status {n}".
[[nodiscard]] std::expected<std::optional<std::string>, std::string> dialog_answer(std::string_view program,
                                                                                   int wait_status, std::string output);

// Runs the dialog to its end on this thread and gives its answer. Besides `dialog_answer`'s:
// "{program}: {system text}" when it cannot start, "{program} printed more than a path" when its
// output passes MAX_DIALOG_OUTPUT.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> run_dialog(const std::vector<std::string>& argv);

}  // namespace tovix::design
