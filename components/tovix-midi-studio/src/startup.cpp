/*
 * Takes the studio from its command line to a running program: it parses the arguments, creates
 * the documents, optionally seeds a melody, starts the MCP server on a detached thread, then
 * either parks or hands the documents to the launcher. The main thread and the server thread share
 * the documents through one handle, guarded by the set's mutex and a mutex per song. Where both
 * are needed, the set's is taken first.
 */
#include "tovix/midi_studio/startup.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <system_error>
#include <thread>

#include "tovix/json/error.hpp"
#include "tovix/mcp_rendezvous/paths.hpp"
#include "tovix/mcp_server/serve.hpp"
#include "tovix/midi/handler.hpp"
#include "tovix/observability/guard.hpp"
#include "tovix/observability/thread_name.hpp"

namespace tovix::midi_studio {

namespace {

constexpr const char* SERVER_THREAD_NAME = "tovix-mcp-server";

void say(const std::string& line) {
  // The line and its break go out in one fwrite, so lines from the main and server threads do not
  // mix midway.
  const std::string whole = line + "\n";
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

[[noreturn]] void park_forever() {
  // pause() returns after a signal handler has run, hence the loop.
  for (;;) ::pause();
}

void run_headless(const midi::DocSetHandle& docs, bool serving) {
  say("tovix-midi-studio: headless (MCP only, no window)");
  if (serving)
    for (const std::string& line : instance_lines(docs)) say(line);
  park_forever();
}

}  // namespace

std::variant<Args, int> parse_args(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"Standalone MIDI studio \u2014 MCP authorship, live piano-roll, .mid export", "tovix-midi-studio"};
  Args args;
  // Plain flags: "--demo=yes" is refused, not read as a value.
  app.add_flag("--demo", args.demo, "Seed the focused document with a demo melody")->disable_flag_override();
  app.add_flag("--headless", args.headless, "Run MCP only, no window (for tests / no display)")->disable_flag_override();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A request for help also arrives here as a ParseError, with exit code 0; every other code is
    // folded into 2.
    return app.exit(e, out, err) == 0 ? 0 : 2;
  }
  return args;
}

std::string studio_id(std::uint32_t pid) { return "midi_" + std::to_string(pid); }

void seed_demo(const midi::DocSetHandle& docs) {
  std::lock_guard set_lock(docs->mutex);
  const midi::DocSet& set = docs->set;
  // Without a focused document there is nothing to seed; the check also keeps the index below in
  // range.
  if (set.focused >= set.documents.size()) return;
  const midi::SongHandle& slot = set.documents[set.focused].song;
  std::lock_guard song_lock(slot->mutex);
  midi::Song& song = slot->song;
  song.bpm = 120.0;
  if (song.tracks.empty()) return;
  const std::uint64_t ppq = song.ppq;
  const std::uint8_t scale[] = {60, 62, 64, 65, 67, 69, 71, 72};
  std::vector<midi::Note>& notes = song.tracks.front().notes;
  // Each note sounds for nine tenths of its beat, leaving a gap before the next: with ppq 480 the
  // starts are 0, 480, 960 and the length is 432.
  for (std::uint64_t beat = 0; beat < 8; ++beat) notes.push_back({beat * ppq, ppq * 9 / 10, scale[beat], 100});
  notes.push_back({0, 8 * ppq, 48, 78});
}

// Returns finished strings, so the caller prints them after the mutex is released.
std::vector<std::string> instance_lines(const midi::DocSetHandle& docs) {
  std::vector<std::string> lines;
  std::lock_guard lock(docs->mutex);
  for (const midi::Document& d : docs->set.documents)
    lines.push_back("tovix-midi-studio: serving the song " + json::debug_quoted(d.name) + " as MCP instance " + d.id);
  return lines;
}

// An error means the thread could not be created; false means the server did not publish within
// START_UP_WAIT or stopped before it could; true means it is published.
std::expected<bool, std::string> start_mcp_server(midi::DocSetHandle docs, std::filesystem::path descriptor) {
  say("tovix-midi-studio [" + docs->set.studio_id + "] serving MCP at " + descriptor.string());
  // The studio may end right after this (no window to open): wait for the server's start-up so
  // that the exit never meets a thread still writing its descriptor.
  {
    // The lock ends with this block, before docs is moved into the thread.
    std::lock_guard lock(docs->mutex);
    docs->set.descriptor = descriptor;  // songs that come and go tell the clients from now on
  }
  // Both are shared because the wait below can time out and return while the detached thread still
  // uses them.
  auto start_up = std::make_shared<mcp_server::StartUp>();
  auto published = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread([docs = std::move(docs), descriptor = std::move(descriptor), start_up, published]() mutable {
      observability::set_thread_name(SERVER_THREAD_NAME);
      (void)observability::run_guarded(SERVER_THREAD_NAME, [&] {
        midi::StudioHandler handler(std::move(docs));
        const mcp_server::IoError error = mcp_server::serve_bound(descriptor, handler, {}, [&] {
          // The flag is stored before finish() wakes the waiter, so a normal start-up is not read
          // as a failure.
          published->store(true, std::memory_order_release);
          start_up->finish();
        });
        say("tovix-midi-studio: serve failed: " + error.text());
      });
      // Reached when serving has ended. If it ended before publishing, this releases the waiter at
      // once, with the flag still false.
      start_up->finish();
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("spawn MCP server thread: ") + e.what());
  }
  return start_up->wait_for(mcp_server::START_UP_WAIT) && published->load(std::memory_order_acquire);
}

int run(int argc, const char* const* argv, const Launcher& launch) {
  const auto parsed = parse_args(argc, argv, std::cout, std::cerr);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const Args args = std::get<Args>(parsed);

  const midi::DocSetHandle docs = midi::new_docs(studio_id(static_cast<std::uint32_t>(::getpid())));
  // Seeding comes before the server starts, so no client sees the song without its melody.
  if (args.demo) seed_demo(docs);
  const auto started = start_mcp_server(docs, mcp_rendezvous::image_rendezvous_path());
  if (!started) {
    say("tovix-midi-studio: " + started.error());
    return 1;
  }

  // Does not return: everything below is for the windowed studio.
  if (args.headless) run_headless(docs, *started);
  if (auto shown = launch(docs); !shown) {
    say("tovix-midi-studio: window error: " + shown.error());
    return 1;
  }
  return 0;
}

}  // namespace tovix::midi_studio
