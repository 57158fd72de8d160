// allowlist: the companion's tools on an AI client's tool allowlist.
#include "tovix/json/json.hpp"
#include "tovix/mcp/commands.hpp"
#include "tovix/mcp/config_fs.hpp"

namespace tovix::mcp::allowlist {

namespace fs = std::filesystem;
using json::Json;

namespace {

// Adds one tovix entry to a client's own settings file: a string in a JSON list for Claude Code
// and Cursor, a key in the TOML table mcp_servers.tovix for Codex. The run function picks the path
// and format, edits the parsed document in memory and keeps either the new text or the reason the
// file is unusable in one variable, so both formats share the read error report and the final
// write. The write comes last and is skipped when the text is unchanged.
const std::string MCP_SERVERS_TOVIX[] = {"mcp_servers", "tovix"};

// Appends `text` unless a string element equals it.
void push_unique_str(Json& array, std::string_view text) {
  for (const Json& item : array)
    if (item.is_string() && item.get_ref<const std::string&>() == text) return;
  array.push_back(std::string(text));
}

// Writes `text` only when the file's current text differs (or cannot be read).
listen::IoResult<void> write_if_changed(const fs::path& path, std::string_view text) {
  auto current = listen::read_regular_file(path);
  if (current && *current == text) return {};
  return config_fs::write_text(path, text);
}

// A missing member and one of another type end the same way: both are replaced by what make()
// gives, so "allow": "x" becomes an empty list and "x" is dropped. The result refers into
// `object`, so edits through it change the document itself.
Json& member_of_type(Json& object, const char* key, Json (*make)()) {
  Json& m = object[key];
  if (m.type() != make().type()) m = make();
  return m;
}

}  // namespace

int run(ClientKind client, Console console) {
  if (client == ClientKind::ClaudeDesktop) {
    console.err << "allowlist: Claude Desktop has no file-based MCP tool allowlist (unsupported)\n";
    return 2;
  }
  const auto home = config_fs::home_dir();
  if (!home) {
    console.err << "allowlist: could not resolve config location for client '" << as_key(client) << "'\n";
    return 2;
  }
  fs::path path;
  std::expected<std::string, std::string> text;  // the new text, or why the file cannot be used
  if (client == ClientKind::ClaudeCode || client == ClientKind::Cursor) {
    path = client == ClientKind::ClaudeCode ? *home / ".claude" / "settings.json" : *home / ".cursor" / "permissions.json";
    auto config = config_fs::read_json_config(path);
    if (!config) {
      text = std::unexpected(std::move(config.error()));
    } else {
      Json* root = &config->root;
      if (client == ClientKind::ClaudeCode) {
        Json& permissions = member_of_type(*root, "permissions", [] { return Json::object(); });
        push_unique_str(member_of_type(permissions, "allow", [] { return Json::array(); }), "mcp__tovix");
      } else {
        push_unique_str(member_of_type(*root, "mcpAllowlist", [] { return Json::array(); }), "tovix:*");
      }
      text = config_fs::render_json(*root, config->text);
    }
  } else {
    path = *home / ".codex" / "config.toml";
    auto doc = config_fs::read_toml_doc(path);
    if (!doc) {
      text = std::unexpected(std::move(doc.error()));
    } else {
      // A refused edit returns here, ahead of the shared write, so the file keeps its text.
      if (auto r = doc->set_string(MCP_SERVERS_TOVIX, "default_tools_approval_mode", "approve"); !r) {
        console.err << "allowlist: could not write " << path.string() << ": " << r.error() << "\n";
        return 1;
      }
      text = doc->text();
    }
  }
  // Stopping here keeps a file that could not be parsed from being replaced by one holding little
  // but the new entry.
  if (!text) {
    console.err << "allowlist: could not read " << path.string() << ": " << text.error()
                << " (left unchanged; fix or move it, then retry)\n";
    return 1;
  }
  if (auto w = write_if_changed(path, *text); !w) {
    console.err << "allowlist: could not write " << path.string() << ": " << w.error().text << "\n";
    return 1;
  }
  console.out << "allowlisted 'tovix' → " << path.string() << "\n";
  return 0;
}

}  // namespace tovix::mcp::allowlist
