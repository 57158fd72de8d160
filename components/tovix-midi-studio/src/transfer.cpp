#include "tovix/midi_studio/transfer.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tovix/json/unicode.hpp"
#include "tovix/midi/files.hpp"
#include "tovix/midi/smf.hpp"

extern char** environ;

namespace tovix::midi_studio {

namespace {

std::string valid_text(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) json::append_utf8(out, json::next_code_point(bytes, i));
  return out;
}

}  // namespace

std::filesystem::path transfer_path(const std::filesystem::path& doc_path, std::uint32_t pid) {
  std::filesystem::path stem = doc_path.stem();
  if (stem.empty()) stem = "song";
  return doc_path.parent_path() / (stem.native() + "-" + std::to_string(pid) + ".mid");
}

std::string file_name(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return "song.mid";
  return valid_text(name.native());
}

std::expected<void, std::string> reveal_with_xdg_open(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  std::string program = "xdg-open";
  std::string target = folder.native();
  char* argv[] = {program.data(), target.data(), nullptr};
  pid_t child = -1;
  const int rc = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return std::unexpected("xdg-open: " + std::string(std::strerror(rc)));
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return {};
}

std::expected<std::size_t, std::string> Transfer::export_song(const midi::Song& song) const {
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
  const auto bytes = midi::to_smf_single(song);
  if (!bytes) return std::unexpected(std::string(midi::write_error_text(bytes.error())));
  if (auto written = midi::write_midi_file(path, *bytes); !written) return std::unexpected(written.error());
  return bytes->size();
}

std::expected<void, std::string> Transfer::reveal(const midi::Song& song, const Revealer& revealer) const {
  if (auto exported = export_song(song); !exported) return std::unexpected(exported.error());
  return revealer ? revealer(path_) : reveal_with_xdg_open(path_);
}

}  // namespace tovix::midi_studio
