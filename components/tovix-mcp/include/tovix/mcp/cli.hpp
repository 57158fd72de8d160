// The command line of tovix-mcp. No subcommand: serve MCP on standard input and output. With one:
// register, unregister, install-auth, allowlist, listen-config {set, status, clear, install}.
// Help (-h, --help on every command, or the `help` subcommand) goes to standard output with
// status 0; a parse error goes to standard error with the help, status 2.
#pragma once

#include <string>

#include "tovix/mcp/commands.hpp"

namespace tovix::mcp::cli {

// Parses the arguments and runs the subcommand, or serves; gives the exit status.
[[nodiscard]] int run(int argc, const char* const* argv, Console console);

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view text);

}  // namespace tovix::mcp::cli
