// The companion's subcommands. Each writes one result line per outcome to `out` (no prefix) and
// each failure as one line to `err` with the subcommand's own prefix ("register: ", ...), and
// returns the exit status: 0 success or a harmless no-op, 1 a file that could not be read,
// written, installed or cleared, 2 a usage problem (no home directory, an unsupported client,
// nothing to set). Secrets are never printed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tovix::mcp {

struct Console {
  std::ostream& out;
  std::ostream& err;
};

enum class ClientKind : std::uint8_t { ClaudeCode, ClaudeDesktop, Cursor, Codex };
inline constexpr ClientKind CLIENT_KINDS[] = {ClientKind::ClaudeCode, ClientKind::ClaudeDesktop, ClientKind::Cursor,
                                              ClientKind::Codex};
// "claude-code", "claude-desktop", "cursor", "codex".
[[nodiscard]] std::string_view as_key(ClientKind kind) noexcept;

namespace registration {
// The client's configuration file and whether it is TOML; none without HOME or for another key.
[[nodiscard]] std::optional<std::pair<std::filesystem::path, bool>> config_target(std::string_view client);
// Writes mcpServers.tovix (mcp_servers.tovix for Codex) with the companion's path: `bin`, else
// this executable's own path, else "tovix-mcp".
[[nodiscard]] int run(std::string_view client, std::optional<std::string> bin, Console console);
// Removes that entry again, leaving every other server and key alone.
[[nodiscard]] int run_unregister(std::string_view client, Console console);
// The path of the running executable, when the system reports one in UTF-8.
[[nodiscard]] std::optional<std::string> own_executable_path();
}  // namespace registration

namespace allowlist {
// Puts the companion's tools on the client's allowlist; writes only when the text changes.
[[nodiscard]] int run(ClientKind client, Console console);
}  // namespace allowlist

namespace listen_config {

struct SetArgs {
  std::optional<std::string> url;
  std::optional<std::string> listen_api_key;
};
struct ClearArgs {
  bool url = false;
  bool listen_api_key = false;
};
struct InstallArgs {
  std::vector<std::filesystem::path> from;
  bool dry_run = false;
};
struct Status {};

using Command = std::variant<SetArgs, Status, ClearArgs, InstallArgs>;

[[nodiscard]] int run(const Command& command, Console console);
// The display forms of the paths joined with ", ".
[[nodiscard]] std::string search_roots_msg(const std::vector<std::filesystem::path>& roots);

}  // namespace listen_config

namespace install_auth {
// A directory name that ends in ".tovix-auth" (ASCII case ignored); the file system is not looked at.
[[nodiscard]] bool is_auth_bundle(const std::filesystem::path& path);
// The auth-bundle directories directly inside `root`, sorted by name (bytes).
[[nodiscard]] std::vector<std::filesystem::path> find_auth_bundles(const std::filesystem::path& root);
[[nodiscard]] int run(const std::vector<std::filesystem::path>& from, bool dry_run, Console console);
}  // namespace install_auth

}  // namespace tovix::mcp
