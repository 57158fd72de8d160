/*
 * Writes a song to disk as a MIDI file and shows the folder it landed in. A Transfer keeps one
 * target path; revealing exports to that path first and then calls the given revealer, or xdg-open
 * when there is none. Failures come back as text for the user, not as exceptions from the file
 * calls checked here.
 */
#include "tovix/midi_studio/transfer.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <cstring>
#include <vector>

#include "tovix/json/unicode.hpp"
#include "tovix/midi/files.hpp"
#include "tovix/midi/smf.hpp"

extern char** environ;

namespace tovix::midi_studio {

// The pid keeps studios that share a document path from writing to one file: "/a/tune.mid" with
// pid 42 gives "/a/tune-42.mid". A path without a stem uses "song".
std::filesystem::path transfer_path(const std::filesystem::path& doc_path, std::uint32_t pid) {
  std::filesystem::path stem = doc_path.stem();
  if (stem.empty()) stem = "song";
  return doc_path.parent_path() / (stem.native() + "-" + std::to_string(pid) + ".mid");
}

std::string file_name(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  // A path ending in a slash has an empty file name, and the dot names are folders, so these get a
  // default.
  if (name.empty() || name == "." || name == "..") return "song.mid";
  return json::lossy_utf8(name.native());
}

namespace {

// The last line xdg-open wrote (its own complaint comes last), without the line break.
std::string last_line(std::FILE* file) {
  std::string text;
  // The child wrote through a duplicate of this descriptor, which shares its file offset, so
  // reading has to go back to the start.
  std::rewind(file);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    text.append(buffer, n);
    // Only the tail matters, so memory stays bounded however much was printed.
    if (text.size() > 65536) text.erase(0, text.size() - 65536);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const std::size_t start = text.rfind('\n');
  return json::lossy_utf8(start == std::string::npos ? text : text.substr(start + 1));
}

}  // namespace

std::expected<void, std::string> reveal_with_xdg_open(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  // A bare file name has no parent; its folder is the current directory.
  if (folder.empty()) folder = ".";
  // argv needs writable characters, so the strings are local objects that outlive the spawn call.
  std::string program = "xdg-open";
  std::string target = folder.native();
  char* argv[] = {program.data(), target.data(), nullptr};
  // What xdg-open prints goes to a file of its own, read back only when it fails: its complaints
  // (every browser it tried, one by one) never reach the studio's standard error.
  std::unique_ptr<std::FILE, decltype(&std::fclose)> output(std::tmpfile(), &std::fclose);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) {
    posix_spawn_file_actions_adddup2(&actions, fileno(output.get()), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fileno(output.get()), STDERR_FILENO);
  } else {
    // Without a temporary file the output is dropped, and a failure is reported by status alone.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t child = -1;
  const int rc = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself; errno is not consulted.
  if (rc == ENOENT) return std::unexpected(std::string(NO_FILE_MANAGER) + " (xdg-open is not installed)");
  if (rc != 0) return std::unexpected("xdg-open: " + std::string(std::strerror(rc)));
  int status = 0;
  // Blocks until xdg-open ends; a signal that interrupts the wait only restarts it.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return {};  // the child is gone without a status: nothing is known to have failed
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  const std::string said = output ? last_line(output.get()) : std::string();
  std::string reason = WIFEXITED(status) ? "xdg-open exited with status " + std::to_string(WEXITSTATUS(status))
                                         : "xdg-open ended by signal " + std::to_string(WTERMSIG(status));
  if (!said.empty()) reason += ": " + said;
  return std::unexpected(std::string(NO_FILE_MANAGER) + " (" + reason + ")");
}

std::expected<std::size_t, std::string> Transfer::export_song(const midi::Song& song) const {
  // The scratch folder is made by its own function; any other parent is created here with all
  // missing levels. An empty parent is the current directory and needs nothing.
  if (path_.parent_path() == midi::scratch_dir()) {
    if (auto dir = midi::ensure_scratch_dir(); !dir) return std::unexpected(dir.error());
  } else if (!path_.parent_path().empty()) {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  return export_to(song, path_);
}

std::expected<std::size_t, std::string> Transfer::export_to(const midi::Song& song, const std::filesystem::path& path) {
  // The song is encoded in full before the disk is touched, so a song that cannot be encoded
  // leaves an existing file as it was. The result is the size in bytes.
  const auto bytes = midi::to_smf_single(song);
  if (!bytes) return std::unexpected(std::string(midi::write_error_text(bytes.error())));
  if (auto written = midi::write_midi_file(path, *bytes); !written) return std::unexpected(written.error());
  return bytes->size();
}

std::expected<void, std::string> Transfer::reveal(const midi::Song& song, const Revealer& revealer) const {
  // The export runs on each call, so the folder opens on a file that matches the song as it is
  // now.
  if (auto exported = export_song(song); !exported) return std::unexpected(exported.error());
  return revealer ? revealer(path_) : reveal_with_xdg_open(path_);
}

}  // namespace tovix::midi_studio
