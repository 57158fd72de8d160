// The studio's start: the command line, the studio id, the open songs with an optional demo, the
// thread that serves every song to AI clients, and then the window or, without one, a parked
// main thread that leaves all the work to the server.
//
// Every line printed here goes to standard error and starts with "tovix-midi-studio"; only the
// command-line parser writes anything else (its help, or its complaint about a bad command line).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

#include "tovix/midi/document.hpp"

namespace tovix::midi_studio {

struct Args {
  bool demo = false;
  bool headless = false;
};

// The arguments, or the exit status after the parser has printed: 0 after the help, 2 after a bad
// command line.
[[nodiscard]] std::variant<Args, int> parse_args(int argc, const char* const* argv, std::ostream& out,
                                                 std::ostream& err);

// "midi_" and the process id in decimal: every document id of the process starts with it.
[[nodiscard]] std::string studio_id(std::uint32_t pid);

// Sets the focused song's tempo to 120 and, when it has a track, appends to the first one a C-major
// scale from middle C (one note a beat, 0.9 beat long) over a low C held for eight beats.
void seed_demo(const midi::DocSetHandle& docs);

// Prints the serving line and starts the thread "tovix-mcp-server", which serves the documents at
// `descriptor` until serving fails ("tovix-midi-studio: serve failed: {}"). The thread is never
// joined. True once the server has published its descriptor (it is waited for up to
// mcp_server::START_UP_WAIT), false when serving failed first or was not up by then. Fails only
// when the thread cannot be created.
[[nodiscard]] std::expected<bool, std::string> start_mcp_server(midi::DocSetHandle docs,
                                                                std::filesystem::path descriptor);

// One line for each open song, in tab order, naming the MCP instance an AI client reaches it by:
// "tovix-midi-studio: serving the song {name:?} as MCP instance {id}". The headless studio prints
// them once its server is up.
[[nodiscard]] std::vector<std::string> instance_lines(const midi::DocSetHandle& docs);

// The window: blocks until the user closes it, or fails with the desktop shell's error text.
using Launcher = std::function<std::expected<void, std::string>(midi::DocSetHandle docs)>;

// The whole start, from the process's arguments. Returns the exit status: 0 after the window was
// closed, 1 when it could not be opened (no display included) or the server thread could not be
// started, 0 or 2 from the parser. Headless it prints "tovix-midi-studio: headless (MCP only, no
// window)", then, once the server is up, the instance lines, and never returns.
[[nodiscard]] int run(int argc, const char* const* argv, const Launcher& launch);

}  // namespace tovix::midi_studio
