#include "tovix/mcp/config_fs.hpp"

#include <cstdlib>

#include "tovix/json/json.hpp"

namespace tovix::mcp::config_fs {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view NO_PARENT = "configuration path has no parent directory";

listen::IoResult<void> replace_keeping_mode(const fs::path& path, std::string_view text) {
  if (auto r = listen::create_dirs(path.parent_path()); !r) return r;
  const mode_t mode = listen::existing_mode(path).value_or(listen::default_new_file_mode());
  return listen::replace_file(path, text, mode, NO_PARENT);
}

}  // namespace

std::optional<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  return fs::path(home);
}

std::expected<std::optional<std::string>, std::string> read_text(const fs::path& path) {
  auto text = listen::read_regular_file(path);
  if (!text) {
    // A path through a file cannot name an existing file either.
    const listen::IoKind kind = text.error().kind;
    if (kind == listen::IoKind::NotFound || kind == listen::IoKind::NotADirectory) return std::optional<std::string>();
    return std::unexpected(std::move(text.error().text));
  }
  return std::optional<std::string>(std::move(*text));
}

std::expected<json::Json, std::string> read_json_root(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text || json::is_blank(**text)) return json::Json::object();
  auto value = json::parse_value(**text);
  if (!value) return std::unexpected(value.error().message_with_position());
  if (!value->is_object()) return std::unexpected(std::string("the top level is not a JSON object"));
  return std::move(*value);
}

std::string render_json(const json::Json& value) { return json::print(value, json::Style::Pretty) + "\n"; }

listen::IoResult<void> write_json(const fs::path& path, const json::Json& value) {
  return replace_keeping_mode(path, render_json(value));
}

std::expected<listen::TomlDocument, std::string> read_toml_doc(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return listen::TomlDocument();
  if (!json::is_valid_utf8(**text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  auto doc = listen::TomlDocument::parse(std::move(**text));
  if (!doc) return std::unexpected("invalid TOML: " + doc.error());
  return std::move(*doc);
}

listen::IoResult<void> write_text(const fs::path& path, std::string_view text) { return replace_keeping_mode(path, text); }

std::expected<void, std::string> ensure_mcp_servers_tovix(listen::TomlDocument& doc) {
  static const std::string PATH[] = {"mcp_servers", "tovix"};
  return doc.ensure_table(PATH);
}

}  // namespace tovix::mcp::config_fs
