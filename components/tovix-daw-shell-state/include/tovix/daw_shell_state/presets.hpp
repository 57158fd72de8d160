// User presets: session records (with an empty instance id) in one folder of the user's home,
// "<home>/Documents/Tovix Lumen/Presets", named "<name>.txs" (an instrument: the spec has a synth
// section) or "<name>.txf" (an effect). Both builds share the folder; a caller asks for the kind
// it wants.
//
// A preset name is trimmed of white space and sanitised the same way for saving and loading: a
// letter or digit of any script, a space, "-" and "_" stay, every other character (full stop,
// slashes and colon included) becomes "_", so no name leads out of the folder. A save writes a
// temporary file in the folder and renames it over the preset, so a preset is whole or absent.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tovix/daw_shell_state/session.hpp"
#include "tovix/daw_shell_state/session_state.hpp"

namespace tovix::daw_shell_state {

enum class PatchKind : std::uint8_t { Effect, Synth };

// "effect" / "synth"
[[nodiscard]] std::string_view patch_kind_text(PatchKind kind) noexcept;
// ".txf" / ".txs"
[[nodiscard]] std::string_view patch_kind_suffix(PatchKind kind) noexcept;
[[nodiscard]] PatchKind patch_kind_of(const spec::TovixSpec& spec) noexcept;

struct SavedPreset {
  std::filesystem::path path;
  std::string name;  // trimmed and sanitised
  PatchKind kind = PatchKind::Synth;
  bool replaced = false;  // an entry existed at `path` before the write
};

enum class PresetErrorKind : std::uint8_t { EmptyName, NotFound, KindMismatch, Read, Write, Corrupt };

struct PresetError {
  PresetErrorKind kind = PresetErrorKind::EmptyName;
  std::filesystem::path path;  // NotFound, Read; Write: the preset, or the temporary file beside it
                               // when that is what failed
  std::string name;            // KindMismatch: the sanitised name
  PatchKind found = PatchKind::Synth;
  PatchKind requested = PatchKind::Synth;
  std::error_code error;  // Read, Write
  std::string detail;     // Corrupt: the reader's text

  // "preset name is empty", "preset {path:?} not found", "preset {name:?} is a {found} patch, not
  // {requested}", "failed to read {path:?}: {error}", "failed to write {path:?}: {error}",
  // "corrupt preset: {detail}" ({:?}: between double quotes with escapes).
  [[nodiscard]] std::string message() const;
};

// The trimmed name with every character but letters, digits, " ", "-" and "_" replaced by "_"
// (one for one). Malformed UTF-8 becomes "_" per byte.
[[nodiscard]] std::string sanitize(std::string_view name);

class PresetLibrary {
 public:
  explicit PresetLibrary(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // The current user's folder: <home>/Documents/Tovix Lumen/Presets, home resolved as for every
  // per-user file (HOME, else USERPROFILE, else the temporary folder), made absolute when
  // possible. Creates nothing.
  [[nodiscard]] static PresetLibrary user();

  [[nodiscard]] const std::filesystem::path& dir() const noexcept { return dir_; }

  // Saves the live session (spec and slot values, no instance id) under `name`, holding the live
  // spec cell's lock until the file is written.
  [[nodiscard]] std::expected<SavedPreset, PresetError> save(const SwapTargets& targets, std::string_view name) const;
  // The record stored under `name` with `kind`'s suffix.
  [[nodiscard]] std::expected<TovixSessionStateV1, PresetError> load(PatchKind kind, std::string_view name) const;
  // The names of the presets of `kind`, newest first (equal times by name); empty when the folder
  // cannot be listed.
  [[nodiscard]] std::vector<std::string> names(PatchKind kind) const;

 private:
  std::filesystem::path dir_;
};

}  // namespace tovix::daw_shell_state
