// File-system failures as values, and the few file operations the listen client and the companion's
// configuration edits share: bounded reads, and whole-file replacement that readers never see
// half done.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovix::listen {

// What went wrong, by kind; each kind has a fixed CamelCase name ("NotFound", "PermissionDenied",
// "InvalidData", ...), which some commands print.
enum class IoKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  TimedOut,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  StorageFull,
  FileTooLarge,
  Interrupted,
  Unsupported,
  OutOfMemory,
  Other,
};

[[nodiscard]] std::string_view kind_name(IoKind kind) noexcept;
[[nodiscard]] IoKind kind_of_errno(int e) noexcept;

// One failure: its kind and the text shown to the user.
struct IoFailure {
  IoKind kind = IoKind::Other;
  std::string text;

  // The failure of the last system call: "Permission denied (os error 13)".
  [[nodiscard]] static IoFailure last_os_error();
  [[nodiscard]] static IoFailure from_errno(int e);
  [[nodiscard]] static IoFailure of(IoKind kind, std::string text) { return IoFailure{kind, std::move(text)}; }

  friend bool operator==(const IoFailure&, const IoFailure&) = default;
};

template <class T>
using IoResult = std::expected<T, IoFailure>;

// Largest file any reader here takes in whole; a longer one is refused (FileTooLarge) before it is
// read.
inline constexpr std::size_t MAX_TEXT_FILE_BYTES = std::size_t{64} << 20;

// Reads a regular file whole (links followed), refusing other kinds of file (a FIFO or device is
// never opened for blocking reads), files longer than `max_bytes`, and names holding a NUL byte.
[[nodiscard]] IoResult<std::string> read_regular_file(const std::filesystem::path& path,
                                                      std::size_t max_bytes = MAX_TEXT_FILE_BYTES);
// The same, and the bytes must be UTF-8 text (InvalidData: "stream did not contain valid UTF-8").
[[nodiscard]] IoResult<std::string> read_text_file(const std::filesystem::path& path,
                                                   std::size_t max_bytes = MAX_TEXT_FILE_BYTES);

// Replaces `path` with `text` in one step: a new file ".tmp" + six random letters or digits in the
// same folder (created exclusively, owner-only from the start), written, flushed to the disk, given
// `mode`, then renamed over the target. On any failure the temporary file is removed and the
// target is unchanged. A target that is a symbolic link keeps the link: the file it points to is
// replaced. No parent folder: InvalidInput "... has no parent directory" with `no_parent_text`.
[[nodiscard]] IoResult<void> replace_file(const std::filesystem::path& path, std::string_view text, mode_t mode,
                                          std::string_view no_parent_text);

// The permission bits of an existing file (links followed), or none when it does not exist.
[[nodiscard]] std::optional<mode_t> existing_mode(const std::filesystem::path& path);
// The permission bits a new file gets from this process: 0666 less the umask.
[[nodiscard]] mode_t default_new_file_mode();

// Creates a folder and its missing ancestors (0777 before the umask).
[[nodiscard]] IoResult<void> create_dirs(const std::filesystem::path& dir);

// Deletes a file; a missing one is not an error.
[[nodiscard]] IoResult<void> remove_if_exists(const std::filesystem::path& path);

}  // namespace tovix::listen
