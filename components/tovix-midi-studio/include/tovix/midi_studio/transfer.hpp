// Getting a song out of the studio as a file: the format-0 Standard MIDI File of the focused song,
// written to the document's drag-out file or to a place the user chose, and shown in the file
// manager.
//
// The drag-out file lies in the studio's per-user scratch folder and carries the process id in
// its name ("{document file stem}-{pid}.mid"), so two studios running at once never write each
// other's files. It is rewritten at every reveal and drag-out.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "tovix/midi/song.hpp"

namespace tovix::midi_studio {

// The drag-out file of a document whose own path is `doc_path`.
[[nodiscard]] std::filesystem::path transfer_path(const std::filesystem::path& doc_path, std::uint32_t pid);

// The path's last component as text (invalid UTF-8 replaced), or "song.mid" when it has none.
[[nodiscard]] std::string file_name(const std::filesystem::path& path);

// Shows a file in the system's file manager; the error is the reason it could not be started.
using Revealer = std::function<std::expected<void, std::string>(const std::filesystem::path& file)>;

// What this platform calls the program that shows files, as the studio's texts name it.
inline constexpr const char* FILE_MANAGER = "the file manager";

// The start of the reveal's error when nothing could show the folder.
inline constexpr const char* NO_FILE_MANAGER = "no file manager to show it";

// The system's revealer: runs `xdg-open` on the file's folder (a program started with an argument
// vector, never through a shell) and waits for it to end, keeping what it prints to itself. Fails
// with "no file manager to show it (xdg-open is not installed)" when there is no xdg-open, "no file
// manager to show it (xdg-open exited with status {n}: {its last line})" when it fails, and
// "xdg-open: {reason}" when it cannot be started.
[[nodiscard]] std::expected<void, std::string> reveal_with_xdg_open(const std::filesystem::path& file);

class Transfer {
 public:
  explicit Transfer(std::filesystem::path path) : path_(std::move(path)) {}
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

  // Writes the song to the drag-out file (the private scratch folder made first when missing);
  // the number of bytes written, or the reason it failed.
  [[nodiscard]] std::expected<std::size_t, std::string> export_song(const midi::Song& song) const;
  // Writes the song to `path`; creates no folder.
  [[nodiscard]] static std::expected<std::size_t, std::string> export_to(const midi::Song& song,
                                                                         const std::filesystem::path& path);
  // Exports, then shows the file.
  [[nodiscard]] std::expected<void, std::string> reveal(const midi::Song& song, const Revealer& revealer) const;

 private:
  std::filesystem::path path_;
};

}  // namespace tovix::midi_studio
