/*
 * Reads and rewrites JSON and TOML configuration files as whole texts, with a missing file read as
 * an empty configuration. Reading goes through `read_text`, and writing through
 * `replace_keeping_mode`, which creates the directories and carries the file mode over.
 * `read_json_config` returns the value together with its source text; handing both to `write_json`
 * lets numbers be written with the text they had at the same place. The layout is not kept: JSON
 * always comes out in the pretty style.
 */
#include "tovix/mcp/config_fs.hpp"

#include <cstdlib>
#include <map>
#include <span>
#include <vector>

#include "tovix/json/json.hpp"

namespace tovix::mcp::config_fs {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view NO_PARENT = "configuration path has no parent directory";

// The directories come first, since a first write may name a folder that does not exist yet. A
// file without an existing mode gets the default for new files.
listen::IoResult<void> replace_keeping_mode(const fs::path& path, std::string_view text) {
  if (auto r = listen::create_dirs(path.parent_path()); !r) return r;
  // Has to be read before the replacement, while the old file is still at `path`.
  const mode_t mode = listen::existing_mode(path).value_or(listen::default_new_file_mode());
  return listen::replace_file(path, text, mode, NO_PARENT);
}

}  // namespace

// Only an unset HOME gives none; an empty one gives an empty path.
std::optional<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  return fs::path(home);
}

// Keeps "no file" (an empty optional) apart from "cannot be read" (an error), so a caller can
// start afresh on the first and stop on the second instead of overwriting the file.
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

std::expected<JsonConfig, std::string> read_json_config(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  // Missing and blank files both become an empty object that keys can be added to. The text kept
  // is then empty or blank, which makes `render_json` print plainly.
  if (!*text || json::is_blank(**text)) return JsonConfig{json::Json::object(), text->value_or(std::string())};
  auto value = json::parse_value(**text);
  if (!value) return std::unexpected(value.error().message_with_position());
  // Valid JSON such as `[1]` is refused here, so callers may rely on the root being an object.
  if (!value->is_object()) return std::unexpected(std::string("the top level is not a JSON object"));
  return JsonConfig{std::move(*value), std::move(**text)};
}

// Drops the source text, so it suits callers that only read; a write needs the text from
// `read_json_config` to keep number spellings.
std::expected<json::Json, std::string> read_json_root(const fs::path& path) {
  auto config = read_json_config(path);
  if (!config) return std::unexpected(std::move(config.error()));
  return std::move(config->root);
}

namespace {

// The numbers of valid JSON text in the order they are written.
std::vector<std::string_view> number_texts(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Strings are skipped whole, so the digits in "port 80" are not taken for a number. A
    // backslash skips the character after it too, so an escaped quote does not end the string.
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      ++i;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      // A run starts only at a minus or a digit, so the e in `true` is passed over. From `[1.50,
      // -2e3]` come `1.50` and `-2e3`.
      const std::size_t start = i;
      while (i < text.size() && (text[i] == '-' || text[i] == '+' || text[i] == '.' || text[i] == 'e' ||
                                 text[i] == 'E' || (text[i] >= '0' && text[i] <= '9')))
        ++i;
      // The views point into `text`, which must outlive the result.
      out.push_back(text.substr(start, i - start));
    } else {
      ++i;
    }
  }
  return out;
}

bool is_number(json::Kind kind) {
  return kind == json::Kind::Integer || kind == json::Kind::Unsigned || kind == json::Kind::Float;
}

// Pairs each number of the parsed text with its text, in text order (the order of number_texts).
void pair_numbers(const json::TextNode& node, const std::vector<std::string_view>& texts, std::size_t& next,
                  std::map<const json::TextNode*, std::string_view>& out) {
  if (is_number(node.kind)) {
    // Keeps counting past the end of `texts` without storing, so that the caller can see from
    // `next` that the counts differ.
    if (next < texts.size()) out[&node] = texts[next];
    ++next;
  } else if (node.kind == json::Kind::Array) {
    for (const json::TextNode& item : node.items()) pair_numbers(item, texts, next, out);
  } else if (node.kind == json::Kind::Object) {
    // Repeated keys have to be visited one by one, since `number_texts` yields the numbers of both
    // members in `{"a":1,"a":2}`.
    for (const json::TextMember& member : node.members()) pair_numbers(member.value, texts, next, out);
  }
}

// Writes a value while walking the tree of the old text beside it. It holds the map by reference,
// so it must not outlive it.
struct NumberTexts {
  const std::map<const json::TextNode*, std::string_view>& texts;

  // `value` in the layout of json::print's pretty style; `was` the same place in the text read.
  void write(std::string& out, const json::Json& value, const json::TextNode* was, std::size_t depth) const {
    const auto indent = [&](std::size_t d) { out.append(2 * d, ' '); };
    if (value.is_object()) {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ",\n";
        first = false;
        indent(depth + 1);
        json::append_string_literal(out, key);
        out += ": ";
        // Stays null for a new key or where the old place held no object; everything below is then
        // printed without old spellings.
        const json::TextNode* inner = nullptr;
        if (was != nullptr && was->kind == json::Kind::Object)
          for (const json::TextMember& m : was->members())
            if (m.key == key) inner = &m.value;  // the last of repeated keys, as the reader keeps it
        write(out, member, inner, depth + 1);
      }
      out += "\n";
      indent(depth);
      out += "}";
      return;
    }
    if (value.is_array()) {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      const std::span<const json::TextNode> items =
          was != nullptr && was->kind == json::Kind::Array ? was->items() : std::span<const json::TextNode>();
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ",\n";
        indent(depth + 1);
        write(out, value[i], i < items.size() ? &items[i] : nullptr, depth + 1);
      }
      out += "\n";
      indent(depth);
      out += "]";
      return;
    }
    if (value.is_number() && was != nullptr) {
      if (auto it = texts.find(was); it != texts.end()) {
        out += it->second;
        return;
      }
    }
    // Strings, booleans, null and numbers without a paired text end up here.
    out += json::print(value);
  }
};

}  // namespace

std::string render_json(const json::Json& value, std::string_view original) {
  if (!json::is_blank(original)) {
    if (auto parsed = json::parse_text(original)) {
      const std::vector<std::string_view> texts = number_texts(original);
      // The keys point into `*parsed` and the views into `original`, so both must live until the
      // write is done.
      std::map<const json::TextNode*, std::string_view> paired;
      std::size_t next = 0;
      pair_numbers(*parsed, texts, next, paired);
      // The text scan and the tree walk count numbers independently. If the counts differ the
      // pairing may be shifted, so it is dropped and the plain pretty print below is used.
      if (next == texts.size()) {
        std::string out;
        NumberTexts{paired}.write(out, value, &*parsed, 0);
        return out + "\n";
      }
    }
  }
  return json::print(value, json::Style::Pretty) + "\n";
}

// `original` should be the text `value` was read from; an empty one selects plain printing.
listen::IoResult<void> write_json(const fs::path& path, const json::Json& value, std::string_view original) {
  return replace_keeping_mode(path, render_json(value, original));
}

std::expected<listen::TomlDocument, std::string> read_toml_doc(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  // Only a missing file is answered here; unlike in the JSON reader, a blank one goes on to the
  // parser.
  if (!*text) return listen::TomlDocument();
  if (!json::is_valid_utf8(**text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  auto doc = listen::TomlDocument::parse(std::move(**text));
  if (!doc) return std::unexpected("invalid TOML: " + doc.error());
  return std::move(*doc);
}

// Passes the text on as it is; unlike `write_json` it adds no final newline.
listen::IoResult<void> write_text(const fs::path& path, std::string_view text) { return replace_keeping_mode(path, text); }

// The two strings are separate keys, naming the table `[mcp_servers.tovix]`. No file is written
// here, so the caller must still save the document.
std::expected<void, std::string> ensure_mcp_servers_tovix(listen::TomlDocument& doc) {
  static const std::string PATH[] = {"mcp_servers", "tovix"};
  return doc.ensure_table(PATH);
}

}  // namespace tovix::mcp::config_fs
