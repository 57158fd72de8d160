/*
 * Looks for dropped files holding the listen URL or API key and stores the value found in each.
 * install_from_search_dirs runs the folder search, then hands each hit to
 * install_listen_config_from_file; in a dry run it only reports the hits. A hit that fails to
 * install becomes a Skipped outcome and the remaining hits are still tried.
 * install_listen_toml_file is a separate way in that takes both settings from one TOML document.
 * Both ways end in install_config_value.
 */
#include "tovix/listen/drop_files.hpp"

#include <map>
#include <optional>
#include <string>

#include "tovix/json/unicode.hpp"

namespace tovix::listen {

namespace fs = std::filesystem;

namespace {

// The order here is the order of the search results, so the URL is installed before the key.
constexpr ListenConfigFile KINDS[] = {ListenConfigFile::ListenUrl, ListenConfigFile::ListenApiKey};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// fs::status follows links, so a link to a regular file counts. Any error gives a status that is
// not regular, hence false.
bool is_regular_followed(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

// Regular files (their own type) with UTF-8 names, by name in ASCII lower case; the first listed
// of names that fold alike is kept. A folder that cannot be listed gives nothing.
std::map<std::string, std::string> fold_listing(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A read error part way ends the walk, and the names gathered so far are still returned.
    if (ec) break;
    std::error_code type_ec;
    // The entry's is_regular_file follows links, so links need the second test to be left out.
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    const std::string name = it->path().filename().string();
    if (!json::is_valid_utf8(name)) continue;
    // The folded name is only the lookup key. The stored spelling is kept because a case-sensitive
    // file system opens the file by that name alone.
    out.try_emplace(ascii_lower(name), name);
  }
  return out;
}

}  // namespace

ListenSetting setting_of(ListenConfigFile kind) noexcept {
  return kind == ListenConfigFile::ListenUrl ? ListenSetting::Url : ListenSetting::ApiKey;
}
std::string_view base_name_of(ListenConfigFile kind) noexcept {
  return kind == ListenConfigFile::ListenUrl ? "listen_url" : "listen_api_key";
}
std::string_view text_name_of(ListenConfigFile kind) noexcept {
  return kind == ListenConfigFile::ListenUrl ? "listen_url.txt" : "listen_api_key.txt";
}
std::string_view label_of(ListenConfigFile kind) noexcept {
  return kind == ListenConfigFile::ListenUrl ? "listen url" : "listen api key";
}

// The order matters: the search stops at the first folder with a match, so Downloads wins over
// Desktop. With no home folder the list is empty and nothing is found.
std::vector<fs::path> canonical_search_dirs() {
  auto home = listen_home();
  if (!home) return {};
  return {*home / "Downloads", *home / "Desktop"};
}

// Gives at most one path for each kind, from the earliest folder that has one. In a folder the
// bare name beats the .txt name. For example, Listen_URL.TXT folds to listen_url.txt, matches the
// text name, and is returned under its own spelling.
std::vector<std::pair<ListenConfigFile, fs::path>> find_listen_config_candidates(const std::vector<fs::path>& dirs) {
  std::vector<std::pair<ListenConfigFile, fs::path>> found;
  std::map<fs::path, std::map<std::string, std::string>> listings;
  for (ListenConfigFile kind : KINDS) {
    const std::string base(base_name_of(kind));
    const std::string text(text_name_of(kind));
    for (const fs::path& dir : dirs) {
      auto listing = listings.find(dir);
      // A folder is listed only after both exact names miss, and the listing is kept so that the
      // next kind does not read the folder again.
      if (listing == listings.end()) {
        if (is_regular_followed(dir / base)) {
          found.emplace_back(kind, dir / base);
          break;
        }
        if (is_regular_followed(dir / text)) {
          found.emplace_back(kind, dir / text);
          break;
        }
        listing = listings.emplace(dir, fold_listing(dir)).first;
      }
      std::optional<std::string> stored;
      if (auto hit = listing->second.find(base); hit != listing->second.end()) {
        stored = hit->second;
      } else if (auto hit2 = listing->second.find(text); hit2 != listing->second.end()) {
        stored = hit2->second;
      }
      if (stored) {
        found.emplace_back(kind, dir / *stored);
        break;
      }
    }
  }
  return found;
}

std::vector<CandidateOutcome> install_from_search_dirs(const std::vector<fs::path>& dirs, DryRun dry_run) {
  std::vector<CandidateOutcome> out;
  for (auto& [kind, path] : find_listen_config_candidates(dirs)) {
    CandidateOutcome outcome{kind, path, WouldInstall{}};
    // In a dry run the outcome stays WouldInstall and the file is not read, so a file with
    // unusable content is still reported that way.
    if (dry_run == DryRun::No) {
      auto written = install_listen_config_from_file(kind, path);
      if (written) {
        outcome.outcome = Installed{std::move(*written)};
      } else {
        outcome.outcome = Skipped{std::move(written.error())};
      }
    }
    out.push_back(std::move(outcome));
  }
  return out;
}

IoResult<fs::path> install_listen_config_from_file(ListenConfigFile kind, const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto line = first_config_line(*text);
  if (!line) return std::unexpected(IoFailure::of(IoKind::InvalidInput, std::string(EMPTY_DROP_FILE_TEXT)));
  return install_config_value(setting_of(kind), *line);
}

IoResult<fs::path> install_listen_toml_file(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto doc = parse_toml_document(path, std::move(*text));
  if (!doc) return std::unexpected(std::move(doc.error()));
  // The settings are written one at a time, so a failure on the key leaves a URL that was already
  // stored in place. Missing or blank values are passed over and do not clear anything.
  for (ListenSetting setting : {ListenSetting::Url, ListenSetting::ApiKey}) {
    auto value = doc->top_level_string(toml_key_of(setting));
    if (!value || json::is_blank(*value)) continue;
    auto written = install_config_value(setting, *value);
    if (!written) return std::unexpected(std::move(written.error()));
  }
  auto primary = primary_install_path();
  if (!primary) return std::unexpected(IoFailure::of(IoKind::NotFound, std::string(NO_HOME_TEXT)));
  return *primary;
}

}  // namespace tovix::listen
