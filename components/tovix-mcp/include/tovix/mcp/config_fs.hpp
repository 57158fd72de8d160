// Reading and writing the AI clients' configuration files.
//
// JSON files are held as maps sorted by key and written pretty-printed (two blanks per level,
// non-ASCII text as UTF-8) with one final newline; a number that was in the file keeps the text
// it had there (123456789012345678901234567890 stays so, 1.50 stays 1.50). TOML files are edited in place (toml_doc.hpp).
// A file that exists but cannot be read or parsed, or whose JSON root is not an object, is never
// replaced: the readers report it. Every write replaces the file in one step (a temporary file in
// the same folder, flushed, renamed), keeping the mode of the file it replaces.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/json/value.hpp"
#include "tovix/listen/io.hpp"
#include "tovix/listen/toml_doc.hpp"

namespace tovix::mcp::config_fs {

// The home directory of the subcommands: HOME as it stands, none when unset.
[[nodiscard]] std::optional<std::filesystem::path> home_dir();

// The root object; a missing file, or one of white space only, is an empty object. Failure: why
// the file cannot be used ("Permission denied (os error 13)", the parser's message, or
// "the top level is not a JSON object").
[[nodiscard]] std::expected<json::Json, std::string> read_json_root(const std::filesystem::path& path);
// The root object and the text it was read from (empty for a missing file).
struct JsonConfig {
  json::Json root;
  std::string text;
};
// read_json_root, keeping the text.
[[nodiscard]] std::expected<JsonConfig, std::string> read_json_config(const std::filesystem::path& path);
// The text write_json writes. Each number of `value` that stands where `original` (the text the
// value was read from, then edited) has a number is written as that number's text there.
[[nodiscard]] std::string render_json(const json::Json& value, std::string_view original = {});
// Creates the missing parent folders and replaces the file with the rendering.
[[nodiscard]] listen::IoResult<void> write_json(const std::filesystem::path& path, const json::Json& value,
                                                std::string_view original = {});

// The current text: none for a missing file; failure for one that cannot be read.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_text(const std::filesystem::path& path);
// The document; a missing file is an empty document. Failure: why the file cannot be used.
[[nodiscard]] std::expected<listen::TomlDocument, std::string> read_toml_doc(const std::filesystem::path& path);
// Creates the missing parent folders and replaces the file with `text`.
[[nodiscard]] listen::IoResult<void> write_text(const std::filesystem::path& path, std::string_view text);
// Makes the table mcp_servers.tovix exist, each missing table under a header of its own.
[[nodiscard]] std::expected<void, std::string> ensure_mcp_servers_tovix(listen::TomlDocument& doc);

}  // namespace tovix::mcp::config_fs
