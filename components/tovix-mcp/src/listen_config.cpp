// listen-config: set, show and clear the hosted listen credentials, and install them from drop
// files. Every read and write goes through the listen configuration store.
#include "tovix/json/unicode.hpp"
#include "tovix/listen/config.hpp"
#include "tovix/listen/drop_files.hpp"
#include "tovix/mcp/commands.hpp"

namespace tovix::mcp::listen_config {

namespace fs = std::filesystem;
namespace ls = tovix::listen;

namespace {

// Treats a blank option as one that wasn't given: " abc " becomes "abc", while "  " gives nothing.
// This keeps set from storing an empty value.
std::optional<std::string> given(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view t = json::trim_white_space(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// A drop file that is still there after its value was copied holds a credential in the clear.
void delete_hint(const fs::path& source, Console console) {
  // The error code form doesn't throw; if the check itself fails, no hint is printed.
  std::error_code ec;
  if (fs::exists(source, ec)) console.out << "hint: delete " << source.string() << " now that it is installed\n";
}

// Returns 2 when neither option holds a usable value and 1 when a write fails. The url is written
// before the key, so if the key then fails, the new url stays installed.
int set(const SetArgs& args, Console console) {
  const auto url = given(args.url);
  const auto key = given(args.listen_api_key);
  if (!url && !key) {
    console.err << "listen-config set: provide --url and/or --listen-api-key\n";
    return 2;
  }
  if (url) {
    auto written = ls::install_listen_url(*url);
    if (!written) {
      console.err << "listen-config set: url: " << written.error().text << "\n";
      return 1;
    }
    console.out << "installed listen url → " << written->string() << "\n";
  }
  if (key) {
    auto written = ls::install_listen_api_key(*key);
    if (!written) {
      console.err << "listen-config set: listen-api-key: " << written.error().text << "\n";
      return 1;
    }
    // Prints where the key went, not the key itself, since console output may be kept or shared.
    console.out << "installed listen api key → " << written->string() << "\n";
  }
  return 0;
}

int status(Console console) {
  console.out << "listen_url: " << ls::install_status_name(ls::listen_url_install_status()) << "\n";
  console.out << "listen_api_key: " << ls::install_status_name(ls::listen_api_key_install_status()) << "\n";
  console.out << "ready: " << (ls::is_ready() ? "true" : "false") << "\n";
  return 0;
}

int clear(const ClearArgs& args, Console console) {
  // Naming one item clears just that one; naming both or neither clears both. With no flags, both
  // of these are false and both steps below run.
  const bool only_key = args.listen_api_key && !args.url;
  const bool only_url = args.url && !args.listen_api_key;
  if (!only_key) {
    if (auto r = ls::clear_listen_url(); !r) {
      console.err << "listen-config clear: url: " << r.error().text << "\n";
      return 1;
    }
    console.out << "cleared listen url\n";
  }
  if (only_url) return 0;
  if (auto r = ls::clear_listen_api_key(); !r) {
    console.err << "listen-config clear: listen-api-key: " << r.error().text << "\n";
    return 1;
  }
  console.out << "cleared listen api key\n";
  return 0;
}

// Directories given by the user are added after the canonical ones. A dry run goes through the
// same search and reports without needing a home directory.
int install(const InstallArgs& args, Console console) {
  std::vector<fs::path> dirs = ls::canonical_search_dirs();
  dirs.insert(dirs.end(), args.from.begin(), args.from.end());
  if (dirs.empty()) {
    console.err << "listen-config install: could not resolve home directory\n";
    return 1;
  }
  // Without a home there is nowhere to write, so the search runs only to choose the message:
  // candidates that can't be installed are an error, while an empty search is the usual "nothing
  // found" with exit code 0.
  if (!args.dry_run && !ls::listen_home()) {
    if (!ls::find_listen_config_candidates(dirs).empty()) {
      console.err << "listen-config install: could not resolve home directory\n";
      return 1;
    }
    console.out << "listen-config install: no config files found in " << search_roots_msg(dirs) << "\n";
    return 0;
  }
  const auto outcomes = ls::install_from_search_dirs(dirs, args.dry_run ? ls::DryRun::Yes : ls::DryRun::No);
  if (outcomes.empty()) {
    console.out << "listen-config install: no config files found in " << search_roots_msg(dirs) << "\n";
    return 0;
  }
  // Each candidate has exactly one of three outcomes. A skipped one is reported on the error
  // stream, but the exit code stays 0.
  for (const ls::CandidateOutcome& o : outcomes) {
    const std::string_view label = ls::label_of(o.kind);
    if (std::holds_alternative<ls::WouldInstall>(o.outcome)) {
      console.out << "would install " << label << " ← " << o.source.string() << "\n";
    } else if (const auto* done = std::get_if<ls::Installed>(&o.outcome)) {
      console.out << "installed " << label << " ← " << o.source.string() << " → " << done->written.string() << "\n";
      // Only a real install reaches this; after a dry run the source is still needed.
      delete_hint(o.source, console);
    } else {
      console.err << "listen-config install: skipped " << label << " from " << o.source.string() << ": "
                  << std::get<ls::Skipped>(o.outcome).error.text << "\n";
    }
  }
  return 0;
}

}  // namespace

// Joins the paths for a message: /a and /b give "/a, /b", and an empty list gives an empty string.
std::string search_roots_msg(const std::vector<fs::path>& roots) {
  std::string out;
  for (const fs::path& root : roots) {
    if (!out.empty()) out += ", ";
    out += root.string();
  }
  return out;
}

// Picks the handler by type at compile time. The last branch takes whatever type remains, so a new
// kind of command needs its own branch ahead of it.
int run(const Command& command, Console console) {
  return std::visit(
      [&](const auto& c) -> int {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, SetArgs>) return set(c, console);
        else if constexpr (std::is_same_v<C, Status>) return status(console);
        else if constexpr (std::is_same_v<C, ClearArgs>) return clear(c, console);
        else return install(c, console);
      },
      command);
}

}  // namespace tovix::mcp::listen_config
