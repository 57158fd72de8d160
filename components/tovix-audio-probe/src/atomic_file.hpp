// Replacing a file in one step: the bytes go to a fresh temporary file beside the target, created
// exclusively under a name of its own (process id and a random part), which is then renamed over
// the target. Readers see the old file or the new one, never a part.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "tovix/mcp_rendezvous/io_error.hpp"

namespace tovix::audio_probe {

struct AtomicWriteError {
  enum class Stage : std::uint8_t { Write, Rename };
  Stage stage{Stage::Write};
  mcp_rendezvous::IoError error;
};

// Writes `bytes` to "<target>.<pid>-<random>.tmp" (O_EXCL, mode 0666 before the umask) and
// renames it over `target`. On any failure the temporary file is removed.
[[nodiscard]] std::expected<void, AtomicWriteError> replace_file_atomically(const std::filesystem::path& target,
                                                                          std::span<const std::uint8_t> bytes);

// Creates a folder and its missing parents (0777 before the umask); an existing one is fine.
[[nodiscard]] std::expected<void, mcp_rendezvous::IoError> create_folders(const std::filesystem::path& dir);

}  // namespace tovix::audio_probe
