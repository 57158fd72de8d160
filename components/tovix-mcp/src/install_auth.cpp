// install-auth: listen.toml files from ".tovix-auth" bundle folders into the listen configuration.
#include <algorithm>

#include "tovix/json/unicode.hpp"
#include "tovix/listen/config.hpp"
#include "tovix/listen/drop_files.hpp"
#include "tovix/mcp/commands.hpp"

namespace tovix::mcp::install_auth {

namespace fs = std::filesystem;
namespace ls = tovix::listen;

namespace {

// Kept in lower case, because is_auth_bundle folds the end of the name to lower case before it
// compares.
constexpr std::string_view BUNDLE_SUFFIX = ".tovix-auth";

// Symlinks are followed, so a link to a folder counts. The error code overload keeps a missing or
// unreadable path from throwing, and such a path gives false.
bool is_directory_followed(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec));
}

}  // namespace

// Judges the name alone and never touches the disk, so callers pair it with is_directory_followed.
// "Team.TOVIX-AUTH/" loses its slash, its last 11 bytes fold to ".tovix-auth", and it matches.
bool is_auth_bundle(const fs::path& path) {
  // The last component, whatever separators follow it ("Team.tovix-auth/" as shells complete it).
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::string name = fs::path(text).filename().string();
  if (!json::is_valid_utf8(name) || name.size() < BUNDLE_SUFFIX.size()) return false;
  std::string tail = name.substr(name.size() - BUNDLE_SUFFIX.size());
  // Folds ASCII letters only, so the result doesn't depend on the locale.
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail == BUNDLE_SUFFIX;
}

// Looks at the direct children of `root` only. A root that can't be opened gives an empty list,
// not an error, so a missing Downloads folder is harmless to the caller.
std::vector<fs::path> find_auth_bundles(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    if (is_auth_bundle(path) && is_directory_followed(path)) out.push_back(path);
  }
  // Directory order is unspecified; sorting by name bytes makes the install order repeatable.
  std::stable_sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  return out;
}

int run(const std::vector<fs::path>& from, bool dry_run, Console console) {
  const auto home = ls::listen_home();
  std::vector<fs::path> roots;
  if (const char* h = std::getenv("HOME")) {
    roots.push_back(fs::path(h) / "Downloads");
    roots.push_back(fs::path(h) / "Desktop");
  }
  roots.insert(roots.end(), from.begin(), from.end());
  if (roots.empty()) {
    console.err << "install-auth: could not resolve home directory\n";
    return 1;
  }
  std::vector<fs::path> bundles;
  for (const fs::path& root : roots) {
    // A root that is itself a bundle is taken as it stands and not searched for bundles inside it.
    if (is_auth_bundle(root) && is_directory_followed(root)) {
      bundles.push_back(root);
      continue;
    }
    for (fs::path& b : find_auth_bundles(root)) bundles.push_back(std::move(b));
  }
  if (bundles.empty()) {
    console.out << "install-auth: no .tovix-auth bundles found\n";
    return 0;
  }
  // Checked only once there is something to install. A dry run writes nothing, so it goes on
  // without a destination.
  if (!dry_run && !home) {
    console.err << "install-auth: could not resolve home directory\n";
    return 1;
  }
  bool failed = false;
  for (const fs::path& bundle : bundles) {
    const fs::path file = bundle / "listen.toml";
    std::error_code ec;
    // A bundle without a listen.toml is passed over silently and doesn't affect the exit code.
    if (!fs::is_regular_file(fs::status(file, ec))) continue;
    if (dry_run) {
      console.out << "would install listen.toml ← " << file.string() << "\n";
      continue;
    }
    auto written = ls::install_listen_toml_file(file);
    if (!written) {
      console.err << "install-auth: could not install listen.toml from " << file.string() << " ("
                  << ls::kind_name(written.error().kind) << ")\n";
      // One failed bundle doesn't stop the rest, but it makes the final exit code 1.
      failed = true;
      continue;
    }
    console.out << "installed listen.toml ← " << file.string() << " → " << written->string() << "\n";
  }
  return failed ? 1 : 0;
}

}  // namespace tovix::mcp::install_auth
