// The studio's files on disk: its per-user scratch folder, and the safe writing and reading of
// MIDI files.
//
// The scratch folder is "tovix-studio-{uid}" in the system temporary directory: created with mode
// 0700, and used only when it is a real folder (not a symbolic link) owned by this user, so that
// on a shared temporary directory no other user can plant or read the studio's files.
//
// Writing never follows a symbolic link at the final path component, goes through a new
// temporary file in the target's folder that is renamed over the target, and refuses to replace
// an existing file that is not a MIDI file. Reading takes regular files only, up to
// MAX_MIDI_FILE_BYTES.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tovix::midi {

// The largest file the studio reads.
inline constexpr std::uintmax_t MAX_MIDI_FILE_BYTES = 64ull * 1024 * 1024;

// The scratch folder's path; nothing is created.
[[nodiscard]] std::filesystem::path scratch_dir();
// Creates the scratch folder when missing and checks it: "{reason}" when it cannot be made or is
// not a private folder of this user.
[[nodiscard]] std::expected<std::filesystem::path, std::string> ensure_scratch_dir();
// Where export_mid writes without a path: "song.mid" in the scratch folder.
[[nodiscard]] std::filesystem::path default_export_path();

// Writes the bytes to `target` as described above; the error is the reason (the system's error
// text or the refusal), without the path.
[[nodiscard]] std::expected<void, std::string> write_midi_file(const std::filesystem::path& target,
                                                               std::span<const std::uint8_t> bytes);
// Reads a whole regular file of at most MAX_MIDI_FILE_BYTES; the error is the reason.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_midi_file(const std::filesystem::path& path);

}  // namespace tovix::midi
