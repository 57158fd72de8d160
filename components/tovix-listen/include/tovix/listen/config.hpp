// The hosted listen service's two settings, the base URL and the api key, and where they live.
//
// Sources, highest first, for each setting on its own:
//   1. the environment: TOVIX_LISTEN_URL, TOVIX_LISTEN_API_KEY (trimmed; blank counts as unset);
//   2. the top-level string keys `url` and `api_key` of listen.toml in each search root;
//   3. the one-line legacy files `listen_url` and `listen_api_key` in each search root.
// Search roots (from HOME as it stands; none without HOME or when it is not UTF-8):
//   $HOME/.tovix, then $HOME/Library/Application Support/Tovix AI Host.
// Installs and clears write only the primary file $HOME/.tovix/listen.toml, atomically and
// readable by its owner alone, keeping every other key, table and comment of it; they then delete
// that setting's legacy files in both roots. Nothing is cached: every call reads afresh.
// Reading never fails: an unreadable or invalid file is reported on standard error
// ("tovix-listen: config file ...") and treated as absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/listen/io.hpp"
#include "tovix/listen/toml_doc.hpp"

namespace tovix::listen {

// The base URL used when none is configured.
inline constexpr std::string_view DEFAULT_LISTEN_URL = "https://listen.tovix.dev";

inline constexpr std::string_view LISTEN_TOML = "listen.toml";
inline constexpr std::string_view ENV_LISTEN_URL = "TOVIX_LISTEN_URL";
inline constexpr std::string_view ENV_LISTEN_API_KEY = "TOVIX_LISTEN_API_KEY";

// Fixed texts of the store's failures.
inline constexpr std::string_view EMPTY_VALUE_TEXT = "listen config value is empty";
inline constexpr std::string_view NO_HOME_TEXT = "could not resolve $HOME for listen config install path";
inline constexpr std::string_view NO_PARENT_TEXT = "listen config path has no parent directory";

enum class ListenSetting : std::uint8_t { Url, ApiKey };

// The key in listen.toml ("url", "api_key"), the environment variable and the legacy file name.
[[nodiscard]] std::string_view toml_key_of(ListenSetting setting) noexcept;
[[nodiscard]] std::string_view env_var_of(ListenSetting setting) noexcept;
[[nodiscard]] std::string_view legacy_file_of(ListenSetting setting) noexcept;

// The settings found in the listen.toml files (trimmed, never empty).
struct ListenConfig {
  std::optional<std::string> url;
  std::optional<std::string> api_key;

  // Reads listen.toml in each search root; the first file that gives a setting wins, per setting.
  [[nodiscard]] static ListenConfig load();
};

// What the hosted client needs: both trimmed and non-empty.
struct HostedConfig {
  std::string url;
  std::string api_key;
};

enum class InstallStatus : std::uint8_t { Installed, NotInstalled };
// "Installed" or "NotInstalled".
[[nodiscard]] std::string_view install_status_name(InstallStatus status) noexcept;

// The value of a setting by precedence: environment, the loaded listen.toml values, legacy files.
[[nodiscard]] std::optional<std::string> lookup(ListenSetting setting, const ListenConfig& loaded);
// The url (or the default) and the api key; none without a key.
[[nodiscard]] std::optional<HostedConfig> resolve_hosted_config();
// Whether an api key is configured (the url is not checked).
[[nodiscard]] bool is_ready();
[[nodiscard]] InstallStatus listen_url_install_status();
[[nodiscard]] InstallStatus listen_api_key_install_status();

// Stores a setting in the primary file; gives the path written.
[[nodiscard]] IoResult<std::filesystem::path> install_config_value(ListenSetting setting, std::string_view value);
[[nodiscard]] IoResult<std::filesystem::path> install_listen_url(std::string_view value);
[[nodiscard]] IoResult<std::filesystem::path> install_listen_api_key(std::string_view value);
// Removes a setting from the primary file and deletes its legacy files. Without HOME: nothing.
[[nodiscard]] IoResult<void> clear_config_value(ListenSetting setting);
[[nodiscard]] IoResult<void> clear_listen_url();
[[nodiscard]] IoResult<void> clear_listen_api_key();

// $HOME when set and UTF-8.
[[nodiscard]] std::optional<std::filesystem::path> listen_home();
// $HOME/.tovix/listen.toml.
[[nodiscard]] std::optional<std::filesystem::path> primary_install_path();
// `file_name` in each search root, in root order (0 or 2 paths).
[[nodiscard]] std::vector<std::filesystem::path> search_paths(std::string_view file_name);
// Replaces the file in one step, leaving it readable and writable by its owner only (0600).
[[nodiscard]] IoResult<void> atomic_write(const std::filesystem::path& path, std::string_view text);
// Deletes the setting's legacy file in each root; a missing one is fine.
[[nodiscard]] IoResult<void> remove_legacy_files(ListenSetting setting);
// Parses listen.toml text; InvalidData "tovix-listen: config file {} is invalid TOML: {}".
[[nodiscard]] IoResult<TomlDocument> parse_toml_document(const std::filesystem::path& path, std::string text);
// The parsed file, none when it does not exist, or the read or parse failure.
[[nodiscard]] IoResult<std::optional<TomlDocument>> read_existing_toml_document(const std::filesystem::path& path);
// An environment variable trimmed; none when unset, not UTF-8 or blank.
[[nodiscard]] std::optional<std::string> nonempty_env(std::string_view name);
// The first line that is neither blank nor a "#" comment, trimmed.
[[nodiscard]] std::optional<std::string> first_config_line(std::string_view text);

}  // namespace tovix::listen
