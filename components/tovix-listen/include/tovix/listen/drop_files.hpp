// Hosted listen settings handed over as files: one-line drop files (`listen_url`, `listen_api_key`,
// or the same names with ".txt", matched without regard to ASCII case) saved to Downloads or
// Desktop, and whole listen.toml files from auth bundles. Installing copies a file's setting into
// the primary configuration through the store (config.hpp); the source files are only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tovix/listen/config.hpp"
#include "tovix/listen/io.hpp"

namespace tovix::listen {

enum class ListenConfigFile : std::uint8_t { ListenUrl, ListenApiKey };

inline constexpr std::string_view EMPTY_DROP_FILE_TEXT = "listen config file is empty";

[[nodiscard]] ListenSetting setting_of(ListenConfigFile kind) noexcept;
// "listen_url" / "listen_api_key".
[[nodiscard]] std::string_view base_name_of(ListenConfigFile kind) noexcept;
// "listen_url.txt" / "listen_api_key.txt".
[[nodiscard]] std::string_view text_name_of(ListenConfigFile kind) noexcept;
// "listen url" / "listen api key", as the commands show it.
[[nodiscard]] std::string_view label_of(ListenConfigFile kind) noexcept;

struct WouldInstall {};
struct Installed {
  std::filesystem::path written;
};
struct Skipped {
  IoFailure error;
};

// What happened to one drop file.
struct CandidateOutcome {
  ListenConfigFile kind = ListenConfigFile::ListenUrl;
  std::filesystem::path source;
  std::variant<WouldInstall, Installed, Skipped> outcome;
};

// $HOME/Downloads then $HOME/Desktop; none without HOME.
[[nodiscard]] std::vector<std::filesystem::path> canonical_search_dirs();
// At most one file per kind, the url first: per kind, the first directory (in order) that holds
// the exact base name, else the exact text name (regular files, links followed), else a regular
// file whose name folds to either in ASCII lower case (links not followed).
[[nodiscard]] std::vector<std::pair<ListenConfigFile, std::filesystem::path>> find_listen_config_candidates(
    const std::vector<std::filesystem::path>& dirs);
// One outcome per candidate, in candidate order; a dry run writes nothing.
enum class DryRun : std::uint8_t { No, Yes };
[[nodiscard]] std::vector<CandidateOutcome> install_from_search_dirs(const std::vector<std::filesystem::path>& dirs,
                                                                     DryRun dry_run);
// Installs the first config line of a drop file; gives the path written.
[[nodiscard]] IoResult<std::filesystem::path> install_listen_config_from_file(ListenConfigFile kind,
                                                                              const std::filesystem::path& path);
// Installs `url` and `api_key` (top-level, non-blank strings) of a listen.toml; gives the primary
// path, also when neither key was there.
[[nodiscard]] IoResult<std::filesystem::path> install_listen_toml_file(const std::filesystem::path& path);

}  // namespace tovix::listen
