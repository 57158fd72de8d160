/*
 * Reading resolves each setting separately: environment first, then the values parsed from
 * listen.toml, then the one-line legacy files, and lookup is where the three meet. The root order
 * from search_roots decides which file wins, since load and legacy_value both stop looking for a
 * setting at its first usable value. Writing goes the other way: the primary file is re-read,
 * edited as a TomlDocument, replaced in one step, and only then are the legacy files deleted.
 * Readers report a bad file and carry on, while install and clear return the failure and leave
 * that file alone.
 */
#include "tovix/listen/config.hpp"

#include <cstdlib>
#include <iostream>

#include "tovix/json/unicode.hpp"

namespace tovix::listen {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SECOND_ROOT = "Library/Application Support/Tovix AI Host";

std::vector<fs::path> search_roots() {
  auto home = listen_home();
  if (!home) return {};
  return {*home / ".tovix", *home / SECOND_ROOT};
}

// Returns an owned copy, because the trimmed view points into the caller's text. "  k \n" gives
// "k"; "   " gives none, so a blank value falls through to the next source.
std::optional<std::string> trimmed_nonempty(std::string_view text) {
  const std::string_view t = json::trim_white_space(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// One line on standard error in one write: the request threads of the MCP server read the
// configuration at the same time.
void report(std::string line) {
  line.push_back('\n');
  std::cerr << line;
}

void report_unreadable(const fs::path& path, const IoFailure& failure) {
  report("tovix-listen: config file " + path.string() +
         " exists but could not be read: " + failure.text);
}

std::string invalid_toml_text(const fs::path& path, std::string_view message) {
  return "tovix-listen: config file " + path.string() + " is invalid TOML: " + std::string(message);
}

// A legacy file holding only blank lines and comments does not end the search; the next root is
// still tried.
std::optional<std::string> legacy_value(ListenSetting setting) {
  for (const fs::path& path : search_paths(legacy_file_of(setting))) {
    auto text = read_text_file(path);
    if (!text) {
      if (text.error().kind != IoKind::NotFound) report_unreadable(path, text.error());
      continue;
    }
    if (auto value = first_config_line(*text)) return value;
  }
  return std::nullopt;
}

InstallStatus status_of(ListenSetting setting) {
  // The default URL does not count here: with no url configured anywhere the status is
  // NotInstalled, although resolve_hosted_config would still supply one. A value from the
  // environment alone counts as Installed.
  return lookup(setting, ListenConfig::load()) ? InstallStatus::Installed : InstallStatus::NotInstalled;
}

}  // namespace

std::string_view toml_key_of(ListenSetting setting) noexcept { return setting == ListenSetting::Url ? "url" : "api_key"; }
std::string_view env_var_of(ListenSetting setting) noexcept {
  return setting == ListenSetting::Url ? ENV_LISTEN_URL : ENV_LISTEN_API_KEY;
}
std::string_view legacy_file_of(ListenSetting setting) noexcept {
  return setting == ListenSetting::Url ? "listen_url" : "listen_api_key";
}

std::string_view install_status_name(InstallStatus status) noexcept {
  return status == InstallStatus::Installed ? "Installed" : "NotInstalled";
}

std::optional<fs::path> listen_home() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !json::is_valid_utf8(home)) return std::nullopt;
  return fs::path(home);
}

std::optional<fs::path> primary_install_path() {
  auto home = listen_home();
  if (!home) return std::nullopt;
  return *home / ".tovix" / LISTEN_TOML;
}

std::vector<fs::path> search_paths(std::string_view file_name) {
  std::vector<fs::path> out;
  for (const fs::path& root : search_roots()) out.push_back(root / file_name);
  return out;
}

std::optional<std::string> nonempty_env(std::string_view name) {
  // getenv needs a NUL-terminated name, which a string_view does not promise, hence the temporary
  // string.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !json::is_valid_utf8(value)) return std::nullopt;
  return trimmed_nonempty(value);
}

std::optional<std::string> first_config_line(std::string_view text) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // On a last line without a newline, nl is npos and nl + 1 would wrap to 0, so the text would
    // never shrink and a trailing comment would loop forever.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view t = json::trim_white_space(line);
    // Only a leading "#" marks a comment. From "# note\r\n\r\n abc # x\r\n" the first two lines
    // are skipped and "abc # x" is returned whole.
    if (t.empty() || t.front() == '#') continue;
    return std::string(t);
  }
  return std::nullopt;
}

IoResult<TomlDocument> parse_toml_document(const fs::path& path, std::string text) {
  auto doc = TomlDocument::parse(std::move(text));
  if (!doc) return std::unexpected(IoFailure::of(IoKind::InvalidData, invalid_toml_text(path, doc.error())));
  return std::move(*doc);
}

// Keeps "no file" (an empty optional) apart from "a file that cannot be used" (a failure), so
// callers may start a new document only in the first case.
IoResult<std::optional<TomlDocument>> read_existing_toml_document(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) {
    if (text.error().kind == IoKind::NotFound) return std::optional<TomlDocument>();
    return std::unexpected(std::move(text.error()));
  }
  auto doc = parse_toml_document(path, std::move(*text));
  if (!doc) return std::unexpected(std::move(doc.error()));
  return std::optional<TomlDocument>(std::move(*doc));
}

ListenConfig ListenConfig::load() {
  ListenConfig out;
  for (const fs::path& path : search_paths(LISTEN_TOML)) {
    auto text = read_text_file(path);
    if (!text) {
      if (text.error().kind != IoKind::NotFound) report_unreadable(path, text.error());
      continue;
    }
    auto doc = TomlDocument::parse(std::move(*text));
    if (!doc) {
      report(invalid_toml_text(path, doc.error()));
      continue;
    }
    // Tested per setting, so one root can give the url and the other the key. A blank string
    // leaves the setting unset: url = " " in the first root lets the second root's url through.
    if (!out.url)
      if (auto v = doc->top_level_string("url")) out.url = trimmed_nonempty(*v);
    if (!out.api_key)
      if (auto v = doc->top_level_string("api_key")) out.api_key = trimmed_nonempty(*v);
  }
  return out;
}

std::optional<std::string> lookup(ListenSetting setting, const ListenConfig& loaded) {
  if (auto v = nonempty_env(env_var_of(setting))) return v;
  const auto& from_file = setting == ListenSetting::Url ? loaded.url : loaded.api_key;
  if (from_file) return from_file;
  return legacy_value(setting);
}

std::optional<HostedConfig> resolve_hosted_config() {
  // Loaded once, so both lookups work from the same listen.toml values.
  const ListenConfig loaded = ListenConfig::load();
  std::string url = lookup(ListenSetting::Url, loaded).value_or(std::string(DEFAULT_LISTEN_URL));
  auto key = lookup(ListenSetting::ApiKey, loaded);
  if (!key) return std::nullopt;
  return HostedConfig{std::move(url), std::move(*key)};
}

// Does the full resolution, so each call reads the files again and may repeat their reports on
// standard error.
bool is_ready() { return resolve_hosted_config().has_value(); }

InstallStatus listen_url_install_status() { return status_of(ListenSetting::Url); }
InstallStatus listen_api_key_install_status() { return status_of(ListenSetting::ApiKey); }

IoResult<void> atomic_write(const fs::path& path, std::string_view text) {
  return replace_file(path, text, 0600, NO_PARENT_TEXT);
}

// Stops at the first failure, leaving later roots untouched.
IoResult<void> remove_legacy_files(ListenSetting setting) {
  for (const fs::path& path : search_paths(legacy_file_of(setting)))
    if (auto r = remove_if_exists(path); !r) return r;
  return {};
}

IoResult<fs::path> install_config_value(ListenSetting setting, std::string_view value) {
  const std::string_view trimmed = json::trim_white_space(value);
  if (trimmed.empty()) return std::unexpected(IoFailure::of(IoKind::InvalidInput, std::string(EMPTY_VALUE_TEXT)));
  auto path = primary_install_path();
  if (!path) return std::unexpected(IoFailure::of(IoKind::NotFound, std::string(NO_HOME_TEXT)));
  // The folder must exist before atomic_write, which creates its temporary file beside the target.
  if (auto r = create_dirs(path->parent_path()); !r) return std::unexpected(std::move(r.error()));
  auto existing = read_existing_toml_document(*path);
  // Stopping here keeps an unreadable or invalid file from being replaced by a document holding
  // just this one setting.
  if (!existing) return std::unexpected(std::move(existing.error()));
  TomlDocument doc = existing->has_value() ? std::move(**existing) : TomlDocument();
  if (auto r = doc.set_string({}, toml_key_of(setting), trimmed); !r)
    return std::unexpected(IoFailure::of(IoKind::InvalidData, invalid_toml_text(*path, r.error())));
  if (auto r = atomic_write(*path, doc.text()); !r) return std::unexpected(std::move(r.error()));
  // Runs after the write, so a failed write leaves the old legacy value in place. If the deletion
  // itself fails, the caller gets an error although the new value is already stored.
  if (auto r = remove_legacy_files(setting); !r) return std::unexpected(std::move(r.error()));
  return *path;
}

IoResult<fs::path> install_listen_url(std::string_view value) { return install_config_value(ListenSetting::Url, value); }
IoResult<fs::path> install_listen_api_key(std::string_view value) {
  return install_config_value(ListenSetting::ApiKey, value);
}

IoResult<void> clear_config_value(ListenSetting setting) {
  auto path = primary_install_path();
  if (!path) return {};
  auto existing = read_existing_toml_document(*path);
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (existing->has_value()) {
    TomlDocument& doc = **existing;
    // A named string, because the span passed to remove points at it.
    const std::string key(toml_key_of(setting));
    // Tests for failure, not for the bool inside: when the key was absent, the unchanged text is
    // still written back.
    if (auto r = doc.remove(std::span<const std::string>(&key, 1)); !r)
      return std::unexpected(IoFailure::of(IoKind::InvalidData, invalid_toml_text(*path, r.error())));
    if (auto r = atomic_write(*path, doc.text()); !r) return r;
  }
  // Also runs when the primary file does not exist; a legacy file left behind would bring the
  // setting back through lookup. A value in the environment or in the second root's listen.toml
  // stays in effect.
  return remove_legacy_files(setting);
}

IoResult<void> clear_listen_url() { return clear_config_value(ListenSetting::Url); }
IoResult<void> clear_listen_api_key() { return clear_config_value(ListenSetting::ApiKey); }

}  // namespace tovix::listen
