// The file dialog as a child program, played by small shell commands: what it prints and how it
// ends become a path, a cancel or an error text.
#include "tovix/design/file_dialog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovix::design {
namespace {

using Answer = std::expected<std::optional<std::string>, std::string>;

TEST(FileDialog, WhatTheDialogPrintsAndHowItEnds) {
  struct Case {
    std::vector<std::string> argv;
    Answer answer;
  };
  const std::string long_path(MAX_DIALOG_OUTPUT + 1, 'a');
  const Case cases[] = {
      // The path, its line end dropped; arguments reach the program as they are, never a shell.
      {{"printf", "%s\n", "/tmp/a song $(echo x);*.mid"}, std::optional<std::string>("/tmp/a song $(echo x);*.mid")},
      {{"printf", "%s", "/no/line/end"}, std::optional<std::string>("/no/line/end")},
      // Cancelled, or nothing chosen; standard input is empty, so a dialog that reads it ends.
      {{"sh", "-c", "exit 1"}, std::optional<std::string>()},
      {{"cat"}, std::optional<std::string>()},
      {{"sh", "-c", "echo oops >&2; exit 3"}, std::unexpected(std::string("sh exited with status 3"))},
      {{"sh", "-c", "kill -9 $$"}, std::unexpected(std::string("sh ended abnormally"))},
      {{"printf", "%s", long_path}, std::unexpected(std::string("printf printed more than a path"))},
      {{"tovix-no-such-dialog"}, std::unexpected(std::string("tovix-no-such-dialog: No such file or directory"))},
      {{}, std::unexpected(std::string(": No such file or directory"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? std::string("(empty)") : c.argv.back());
    EXPECT_EQ(run_dialog(c.argv), c.answer);
  }
}

}  // namespace
}  // namespace tovix::design
