// register / unregister: the `tovix` server entry in an AI client's configuration.
#include <unistd.h>

#include <climits>

#include "tovix/json/json.hpp"
#include "tovix/mcp/commands.hpp"
#include "tovix/mcp/config_fs.hpp"

namespace tovix::mcp {

namespace fs = std::filesystem;
using json::Json;

// The switch has no default, so compilers can warn about a missing enumerator. The last return
// covers values outside the enum.
std::string_view as_key(ClientKind kind) noexcept {
  switch (kind) {
    case ClientKind::ClaudeCode: return "claude-code";
    case ClientKind::ClaudeDesktop: return "claude-desktop";
    case ClientKind::Cursor: return "cursor";
    case ClientKind::Codex: return "codex";
  }
  return "claude-code";
}

namespace registration {

namespace {

// Key path of the TOML entry. run_unregister also uses its first element alone, to test the parent
// table.
const std::string MCP_SERVERS_TOVIX[] = {"mcp_servers", "tovix"};

}  // namespace

// The flag is true for a TOML file and false for JSON. An unknown client and an unresolved home
// both give nothing, which is why the callers' message names both causes.
std::optional<std::pair<fs::path, bool>> config_target(std::string_view client) {
  const auto home = config_fs::home_dir();
  if (!home) return std::nullopt;
  if (client == "claude-code") return std::pair{*home / ".claude.json", false};
  if (client == "claude-desktop")
    return std::pair{*home / "Library/Application Support/Claude/claude_desktop_config.json", false};
  if (client == "cursor") return std::pair{*home / ".cursor/mcp.json", false};
  if (client == "codex") return std::pair{*home / ".codex/config.toml", true};
  return std::nullopt;
}

// Relies on the Linux /proc link. Where it can't be read, or the path isn't valid UTF-8 and so
// can't go into the configuration as text, the result is empty and run falls back to the bare name
// "tovix-mcp".
std::optional<std::string> own_executable_path() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  // readlink cuts a long path without reporting it, so a completely filled buffer is treated as a
  // failure. It adds no terminator either, hence the explicit length below.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  std::string path(buf, static_cast<std::size_t>(n));
  if (!json::is_valid_utf8(path)) return std::nullopt;
  return path;
}

// Returns 2 when there is no target and 1 when reading or writing fails. A failed read stops
// before any write, so a file that couldn't be understood isn't overwritten.
int run(std::string_view client, std::optional<std::string> bin, Console console) {
  const std::string command = bin ? std::move(*bin) : own_executable_path().value_or("tovix-mcp");
  const auto target = config_target(client);
  if (!target) {
    console.err << "register: unknown client '" << client << "', or the config location couldn't be resolved\n";
    return 2;
  }
  const auto& [path, is_toml] = *target;
  const auto cannot_read = [&](const std::string& why) {
    console.err << "register: could not read " << path.string() << ": " << why
                << " (left unchanged; fix or move it, then retry)\n";
    return 1;
  };
  const auto cannot_write = [&](const std::string& why) {
    console.err << "register: could not write " << path.string() << ": " << why << "\n";
    return 1;
  };
  if (!is_toml) {
    auto config = config_fs::read_json_config(path);
    if (!config) return cannot_read(config.error());
    // Indexing creates a missing mcpServers as null, which the next line turns into an object. Any
    // other non-object value there is replaced too.
    Json& servers = config->root["mcpServers"];
    if (!servers.is_object()) servers = Json::object();
    // Replaces the whole tovix entry, so other members of an earlier one are not kept, while other
    // servers stay. The TOML branch sets only the command key.
    servers["tovix"] = Json{{"command", command}};
    if (auto w = config_fs::write_json(path, config->root, config->text); !w) return cannot_write(w.error().text);
  } else {
    auto doc = config_fs::read_toml_doc(path);
    if (!doc) return cannot_read(doc.error());
    if (auto r = doc->set_string(MCP_SERVERS_TOVIX, "command", command); !r) return cannot_write(r.error());
    if (auto w = config_fs::write_text(path, doc->text()); !w) return cannot_write(w.error().text);
  }
  console.out << "registered 'tovix' → " << path.string() << "\n";
  return 0;
}

// Having nothing to remove is success: a missing file or entry returns 0 and writes nothing, so
// the command can be repeated.
int run_unregister(std::string_view client, Console console) {
  const auto target = config_target(client);
  if (!target) {
    console.err << "unregister: unknown client '" << client << "', or the config location couldn't be resolved\n";
    return 2;
  }
  const auto& [path, is_toml] = *target;
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec || !fs::exists(path, ec)) {
    console.out << "unregister: no config at " << path.string() << " (nothing to do)\n";
    return 0;
  }
  const auto no_entry = [&] {
    console.out << "unregister: no 'tovix' entry in " << path.string() << "\n";
    return 0;
  };
  const auto cannot_write = [&](const std::string& why) {
    console.err << "unregister: could not write " << path.string() << ": " << why << "\n";
    return 1;
  };
  if (is_toml) {
    auto doc = config_fs::read_toml_doc(path);
    // The parent must be a table before the full path is looked up. A document that can't be read
    // is also answered as having no entry, and the file is left as it is.
    if (!doc || !doc->is_table(std::span(MCP_SERVERS_TOVIX, 1)) || !doc->contains(MCP_SERVERS_TOVIX)) return no_entry();
    if (auto r = doc->remove(MCP_SERVERS_TOVIX); !r) return cannot_write(r.error());
    if (auto w = config_fs::write_text(path, doc->text()); !w) return cannot_write(w.error().text);
  } else {
    auto config = config_fs::read_json_config(path);
    if (!config) return no_entry();
    Json& root = config->root;
    auto servers = root.find("mcpServers");
    if (servers == root.end() || !servers->is_object() || !servers->contains("tovix")) return no_entry();
    // Removes just this member; an mcpServers object left empty stays in the file.
    servers->erase("tovix");
    if (auto w = config_fs::write_json(path, root, config->text); !w) return cannot_write(w.error().text);
  }
  console.out << "removed 'tovix' → " << path.string() << "\n";
  return 0;
}

}  // namespace registration
}  // namespace tovix::mcp
