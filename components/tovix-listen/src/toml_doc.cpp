// The TOML document editor over the toml++ reader. The reader is compiled here alone, header-only,
// with its internal assertions turned into exceptions: a few malformed inputs reach an assertion
// in its parser, and they must come out as a parse error, never as a crash.
//
// The reader's test for non-ASCII white space has no answer for most code points between U+00A1
// and U+FEFF (it reaches an "unreachable" branch, undefined behaviour). So the reader never sees
// those: each is moved, one code point for one, into the private-use plane U+F0000 + c, where the
// test answers at once. Lines and columns count code points, so every position stays the same;
// values read from the parsed document are moved back. Text that already holds code points of
// that part of the private-use plane is refused.
#include "tovix/listen/toml_doc.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <optional>
#include <stdexcept>

#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 1
#define TOML_ENABLE_FORMATTERS 1
#define TOML_ASSERT(expr)                                         \
  do {                                                            \
    if (!(expr)) throw std::logic_error("malformed TOML input"); \
  } while (0)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wterminate"
#include <toml++/toml.h>
#pragma GCC diagnostic pop

#include "tovix/json/text.hpp"
#include "tovix/json/unicode.hpp"

namespace tovix::listen {

namespace {

constexpr char32_t SHIFT = 0xF0000;

// UTF-8's byte-order mark, which a file may begin with (the reader takes it as white space).
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// The code points the reader's white-space test answers safely.
bool reader_safe(char32_t c) {
  if (c < 0x80 || c > 0xFEFF) return true;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x180E: case 0x202F: case 0x205F: case 0x2060: case 0x2028:
    case 0x2029: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200B;
  }
}

// The text the reader parses (see above); none when the text already uses the shifted range.
std::optional<std::string> shifted_for_reader(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = json::next_code_point(text, i);
    if (c >= SHIFT + 0x80 && c <= SHIFT + 0xFEFF) return std::nullopt;
    if (reader_safe(c)) {
      out.append(text.substr(start, i - start));
    } else {
      json::append_utf8(out, SHIFT + c);
    }
  }
  return out;
}

// Most dots on one line outside strings and comments. Every part of a dotted key or header is a
// table inside the one before, and the reader (and the walks over what it read) go one call
// deeper per table; a line holds one header or one key (with inline tables, whose own nesting the
// reader bounds), so this bounds the depth of every document it accepts.
constexpr std::size_t MAX_DOTS_PER_LINE = 256;

// The first line with more than MAX_DOTS_PER_LINE dots outside strings and comments, if any.
std::optional<std::size_t> line_with_too_many_dots(std::string_view text) {
  std::size_t line = 1;
  std::size_t dots = 0;
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      dots = 0;
      ++i;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '"' || c == '\'') {
      const bool multi = at(i + 1) == c && at(i + 2) == c;
      i += multi ? 3 : 1;
      for (;;) {
        if (i >= text.size()) return std::nullopt;
        const char d = text[i];
        if (d == '\\' && c == '"') {
          if (at(i + 1) == '\n') {
            ++line;
            dots = 0;
          }
          i += 2;
        } else if (d == '\n') {
          ++line;
          dots = 0;
          ++i;
          if (!multi) break;  // a one-line string does not go on (the reader refuses it)
        } else if (d == c && (!multi || (at(i + 1) == c && at(i + 2) == c))) {
          i += multi ? 3 : 1;
          // Up to two more quotes belong to a multi-line string's text.
          for (int extra = 0; multi && extra < 2 && at(i) == c; ++extra) ++i;
          break;
        } else {
          ++i;
        }
      }
    } else {
      if (c == '.' && ++dots > MAX_DOTS_PER_LINE) return line;
      ++i;
    }
  }
  return std::nullopt;
}

// A value taken from the reader's text, moved back.
std::string unshifted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = json::next_code_point(text, i);
    if (c >= SHIFT + 0x80 && c <= SHIFT + 0xFEFF) {
      json::append_utf8(out, c - SHIFT);
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

// One key-value pair's lines (1-based, inclusive) and the path of its key.
struct Leaf {
  std::vector<std::string> path;
  std::size_t first_line = 0;
  std::size_t last_line = 0;
};

// One table header line ([a.b] or [[a.b]]) and the path of the table (or array of tables) it
// opens.
struct Header {
  std::vector<std::string> path;
  std::size_t line = 0;
  bool array = false;  // [[a.b]]
};

bool has_prefix(const std::vector<std::string>& path, std::span<const std::string> prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

bool is_blank_or_comment(std::string_view line) {
  if (line.starts_with(BYTE_ORDER_MARK)) line.remove_prefix(BYTE_ORDER_MARK.size());
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
  return i == line.size() || line[i] == '#' || line[i] == '\n';
}

bool is_array_of_tables(const toml::node& node) {
  const toml::array* array = node.as_array();
  if (array == nullptr || array->empty()) return false;
  return std::all_of(array->begin(), array->end(), [](const toml::node& item) {
    const toml::table* t = item.as_table();
    return t != nullptr && !t->is_inline();
  });
}

}  // namespace

struct TomlDocument::Parsed {
  std::string text;
  toml::table root;
  std::vector<std::size_t> line_starts;  // byte offset of every line's first byte
  std::vector<Leaf> leaves;
  std::vector<Header> headers;            // in line order

  explicit Parsed(std::string t, toml::table r) : text(std::move(t)), root(std::move(r)) {
    line_starts.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') line_starts.push_back(i + 1);
    std::vector<std::string> path;
    collect(root, path);
    find_headers();
  }

  [[nodiscard]] std::size_t line_count() const noexcept { return line_starts.size(); }
  [[nodiscard]] std::size_t line_start(std::size_t line) const noexcept {
    return line >= 1 && line <= line_starts.size() ? line_starts[line - 1] : text.size();
  }
  [[nodiscard]] std::string_view line_text(std::size_t line) const noexcept {
    const std::size_t a = line_start(line);
    const std::size_t b = line_start(line + 1);
    return std::string_view(text).substr(a, b - a);
  }
  // End of a line's content, before its "\n" (and the "\r" before that).
  [[nodiscard]] std::size_t line_content_end(std::size_t line) const noexcept {
    std::size_t end = line_start(line + 1);
    if (end > line_start(line) && end <= text.size() && text[end - 1] == '\n') {
      --end;
      if (end > line_start(line) && text[end - 1] == '\r') --end;
    }
    return end;
  }
  // The reader counts columns in code points from 1.
  [[nodiscard]] std::size_t offset(const toml::source_position& p) const noexcept {
    std::size_t at = line_start(p.line);
    const std::size_t end = line_start(p.line + 1);
    for (std::size_t col = 1; col < p.column && at < end; ++col) (void)json::next_code_point(text, at);
    return at;
  }

  void collect(const toml::table& table, std::vector<std::string>& path) {
    for (auto&& [key, node] : table) {
      path.emplace_back(unshifted(key.str()));
      if (const toml::table* sub = node.as_table(); sub != nullptr && !sub->is_inline()) {
        collect(*sub, path);
      } else if (is_array_of_tables(node)) {
        for (const toml::node& item : *node.as_array()) collect(*item.as_table(), path);
      } else {
        leaves.push_back(Leaf{path, node.source().begin.line, node.source().end.line});
      }
      path.pop_back();
    }
  }

  // Table headers are the lines outside every value that start with "[". The reader does not say
  // where a table's header is (a table's place is where it was first named, which may be the
  // header of a sub-table above it), so each header line is read on its own for its path.
  void find_headers() {
    std::vector<bool> in_value(line_count() + 2, false);
    for (const Leaf& leaf : leaves)
      for (std::size_t l = leaf.first_line; l <= leaf.last_line && l < in_value.size(); ++l)
        in_value[l] = true;
    for (std::size_t l = 1; l <= line_count(); ++l) {
      if (in_value[l]) continue;
      std::string_view line = line_text(l);
      // A byte-order mark before the first line's header.
      if (l == 1 && line.starts_with(BYTE_ORDER_MARK)) line.remove_prefix(BYTE_ORDER_MARK.size());
      const std::size_t first = line.find_first_not_of(" \t");
      if (first == std::string_view::npos || line[first] != '[') continue;
      if (auto header = read_header(line.substr(first))) {
        header->line = l;
        headers.push_back(std::move(*header));
      }
    }
  }

  // The path that a header line opens, read by parsing the line as a document of its own.
  static std::optional<Header> read_header(std::string_view line) {
    Header out;
    out.array = line.starts_with("[[");
    try {
      const toml::table alone = toml::parse(shifted_for_reader(line).value_or(std::string()));
      const toml::node* at = &alone;
      for (;;) {
        const toml::table* t = at->as_table();
        if (t == nullptr) {
          const toml::array* a = at->as_array();
          if (a == nullptr || a->size() != 1) return std::nullopt;
          t = a->get(0)->as_table();
          if (t == nullptr) return std::nullopt;
        }
        if (t->empty()) break;
        if (t->size() != 1) return std::nullopt;
        // The iterator holds what it points at: it must outlive the binding.
        const auto it = t->begin();
        const auto& [key, node] = *it;
        out.path.push_back(unshifted(key.str()));
        at = &node;
      }
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (out.path.empty()) return std::nullopt;
    return out;
  }

  [[nodiscard]] const toml::node* find(std::span<const std::string> path, bool through_inline) const {
    const toml::node* at = &root;
    for (const std::string& segment : path) {
      const toml::table* table = at->as_table();
      if (table == nullptr || (!through_inline && table->is_inline() && at != &root)) return nullptr;
      at = table->get(shifted_for_reader(segment).value_or(segment));
      if (at == nullptr) return nullptr;
    }
    return at;
  }

  // Line of the header that opens the table at `path`, if it has one of its own.
  [[nodiscard]] std::optional<std::size_t> own_header_line(std::span<const std::string> path) const {
    for (const Header& h : headers)
      if (!h.array && h.path.size() == path.size() &&
          std::equal(path.begin(), path.end(), h.path.begin()))
        return h.line;
    return std::nullopt;
  }

  // The header of the section that `line` lies in; none for the top of the document.
  [[nodiscard]] const Header* header_of_line(std::size_t line) const {
    const Header* out = nullptr;
    for (const Header& h : headers) {
      if (h.line > line) break;
      out = &h;
    }
    return out;
  }

  // The first header line after `line`, or one past the last line.
  [[nodiscard]] std::size_t next_header_after(std::size_t line) const {
    for (const Header& h : headers)
      if (h.line > line) return h.line;
    return line_count() + 1;
  }
};

TomlDocument::TomlDocument() : parsed_(std::make_unique<Parsed>(std::string(), toml::table())) {}
TomlDocument::TomlDocument(std::unique_ptr<Parsed> parsed) : parsed_(std::move(parsed)) {}
TomlDocument::TomlDocument(TomlDocument&&) noexcept = default;
TomlDocument& TomlDocument::operator=(TomlDocument&&) noexcept = default;
TomlDocument::~TomlDocument() = default;

std::expected<TomlDocument, std::string> TomlDocument::parse(std::string text) {
  if (!json::is_valid_utf8(text)) return std::unexpected(std::string("invalid UTF-8"));
  const std::optional<std::string> for_reader = shifted_for_reader(text);
  if (!for_reader) return std::unexpected(std::string("characters U+F0080 to U+FFEFF are not supported"));
  if (const auto line = line_with_too_many_dots(text))
    return std::unexpected("line " + std::to_string(*line) + " has more than " +
                           std::to_string(MAX_DOTS_PER_LINE) +
                           " dots outside strings and comments (keys nested too deeply)");
  try {
    toml::table root = toml::parse(*for_reader);
    return TomlDocument(std::make_unique<Parsed>(std::move(text), std::move(root)));
  } catch (const toml::parse_error& e) {
    std::ostringstream out;
    out << e.description() << " (line " << e.source().begin.line << ", column " << e.source().begin.column << ")";
    return std::unexpected(out.str());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<void, std::string> TomlDocument::reparse(std::string text) {
  auto doc = parse(std::move(text));
  if (!doc) return std::unexpected(std::move(doc.error()));
  parsed_ = std::move(doc->parsed_);
  return {};
}

const std::string& TomlDocument::text() const noexcept { return parsed_->text; }

std::optional<std::string> TomlDocument::top_level_string(std::string_view key) const {
  const toml::node* node = parsed_->root.get(shifted_for_reader(key).value_or(std::string(key)));
  if (node == nullptr) return std::nullopt;
  if (const auto* s = node->as_string()) return unshifted(s->get());
  return std::nullopt;
}

bool TomlDocument::contains(std::span<const std::string> path) const { return parsed_->find(path, true) != nullptr; }

bool TomlDocument::is_table(std::span<const std::string> path) const {
  const toml::node* node = parsed_->find(path, false);
  if (node == nullptr) return false;
  const toml::table* table = node->as_table();
  return table != nullptr && (path.empty() || !table->is_inline());
}

std::expected<bool, std::string> TomlDocument::remove(std::span<const std::string> path) {
  const Parsed& p = *parsed_;
  if (path.empty() || p.find(path, false) == nullptr) return false;
  std::vector<bool> occupied(p.line_count() + 2, false);
  for (const Leaf& leaf : p.leaves)
    for (std::size_t l = leaf.first_line; l <= leaf.last_line && l < occupied.size(); ++l) occupied[l] = true;
  for (const Header& h : p.headers) occupied[h.line] = true;

  std::vector<bool> drop(p.line_count() + 2, false);
  auto drop_item = [&](std::size_t first, std::size_t last) {
    for (std::size_t l = first; l <= last && l < drop.size(); ++l) drop[l] = true;
    // The comments and blank lines right above an item belong to it.
    for (std::size_t l = first; l > 1;) {
      --l;
      if (occupied[l] || !is_blank_or_comment(p.line_text(l))) break;
      drop[l] = true;
    }
  };
  for (const Leaf& leaf : p.leaves)
    if (has_prefix(leaf.path, path)) drop_item(leaf.first_line, leaf.last_line);
  for (const Header& h : p.headers)
    if (has_prefix(h.path, path)) drop_item(h.line, h.line);

  std::string out;
  out.reserve(p.text.size());
  for (std::size_t l = 1; l <= p.line_count(); ++l)
    if (!drop[l]) out.append(p.line_text(l));
  if (auto r = reparse(std::move(out)); !r) return std::unexpected(std::move(r.error()));
  return true;
}

namespace {

std::string header_text(std::span<const std::string> path) {
  std::string out = "[";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += '.';
    out += toml_key(path[i]);
  }
  out += "]";
  return out;
}

// Appends the headers of path[0..from], path[0..from+1], ... path, each after a blank line unless
// the document is still empty.
void append_headers(std::string& text, std::span<const std::string> path, std::size_t from) {
  for (std::size_t n = from + 1; n <= path.size(); ++n) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    if (!text.empty()) text += '\n';
    text += header_text(path.first(n));
    text += '\n';
  }
}


}  // namespace

std::expected<void, std::string> TomlDocument::ensure_table(std::span<const std::string> path) {
  std::string before = parsed_->text;
  return undo_on_failure(ensure_table_steps(path), std::move(before));
}

std::expected<void, std::string> TomlDocument::set_string(std::span<const std::string> table,
                                                          std::string_view key,
                                                          std::string_view value) {
  std::string before = parsed_->text;
  return undo_on_failure(set_string_steps(table, key, value), std::move(before));
}

std::expected<void, std::string> TomlDocument::undo_on_failure(
    std::expected<void, std::string> outcome, std::string before) {
  // The text parsed before the first step, so it parses again.
  if (!outcome) (void)reparse(std::move(before));
  return outcome;
}

std::expected<void, std::string> TomlDocument::ensure_table_steps(
    std::span<const std::string> path) {
  for (std::size_t n = 1; n <= path.size(); ++n) {
    const std::span<const std::string> prefix = path.first(n);
    const toml::node* node = parsed_->find(prefix, false);
    if (node == nullptr) {
      std::string text = parsed_->text;
      append_headers(text, path, n - 1);
      return reparse(std::move(text));
    }
    const toml::table* table = node->as_table();
    if (table != nullptr && !table->is_inline()) continue;
    if (table != nullptr) {
      // An inline table becomes a table under its own header, its entries one per line.
      std::string body;
      for (auto&& [key, value] : *table) {
        // Each entry's value as the file wrote it; entries made of dotted keys have no text of
        // their own to copy.
        const std::size_t from = parsed_->offset(value.source().begin);
        const std::size_t to = parsed_->offset(value.source().end);
        const toml::table* sub = value.as_table();
        if (sub != nullptr && (from >= parsed_->text.size() || parsed_->text[from] != '{'))
          return std::unexpected("cannot turn the inline table " + header_text(prefix) +
                                 " with dotted keys into a table; edit the file by hand");
        body += toml_key(unshifted(key.str())) + " = " + parsed_->text.substr(from, to - from) + "\n";
      }
      if (auto r = remove(prefix); !r) return std::unexpected(std::move(r.error()));
      std::string text = parsed_->text;
      append_headers(text, prefix, n - 1);
      text += body;
      if (auto r = reparse(std::move(text)); !r) return r;
      continue;
    }
    // On the way to the table, a value of another kind (an array of tables, a string) holds data
    // that replacing it would lose: refused. The table itself, when it is some other value, is
    // replaced by a new table.
    if (n < path.size())
      return std::unexpected(header_text(prefix) +
                             " holds something that is not a table; edit the file by hand");
    if (auto r = remove(prefix); !r) return std::unexpected(std::move(r.error()));
    std::string text = parsed_->text;
    append_headers(text, path, n - 1);
    return reparse(std::move(text));
  }
  return {};
}

std::expected<void, std::string> TomlDocument::set_string_steps(std::span<const std::string> table,
                                                                std::string_view key,
                                                                std::string_view value) {
  if (auto r = ensure_table_steps(table); !r) return r;
  std::vector<std::string> key_path(table.begin(), table.end());
  key_path.emplace_back(key);
  const std::string new_value = toml_string(value);
  if (const toml::node* existing = parsed_->find(key_path, false)) {
    const toml::table* as_table = existing->as_table();
    if ((as_table == nullptr || as_table->is_inline()) && !is_array_of_tables(*existing)) {
      // Replace the value, and the comment after it on its last line.
      const Parsed& p = *parsed_;
      const std::size_t from = p.offset(existing->source().begin);
      const std::size_t to = p.line_content_end(existing->source().end.line);
      std::string text = p.text;
      text.replace(from, to - from, new_value);
      return reparse(std::move(text));
    }
    if (auto r = remove(key_path); !r) return std::unexpected(std::move(r.error()));
  }

  const Parsed& p = *parsed_;
  const std::string line = toml_key(key) + " = " + new_value + "\n";
  std::size_t section_first = 0;
  std::size_t section_end = 0;  // first line after the section
  if (table.empty()) {
    section_end = p.headers.empty() ? p.line_count() + 1 : p.headers.front().line;
  } else if (auto header = p.own_header_line(table)) {
    section_first = *header;
    section_end = p.next_header_after(*header);
  } else {
    // A table made of dotted keys ("tovix.command = ..." under [mcp_servers], or at the top) takes
    // the key as one more dotted key after its last one, in the same section.
    const Leaf* last_dotted = nullptr;
    std::size_t section_depth = 0;
    for (const Leaf& leaf : p.leaves) {
      if (leaf.path.size() <= table.size() || !has_prefix(leaf.path, table)) continue;
      const Header* h = p.header_of_line(leaf.first_line);
      const std::size_t depth = h == nullptr ? 0 : h->path.size();
      if (depth >= table.size()) continue;  // under the header of a sub-table
      if (last_dotted == nullptr || leaf.last_line > last_dotted->last_line) {
        last_dotted = &leaf;
        section_depth = depth;
      }
    }
    if (last_dotted != nullptr) {
      std::string dotted;
      for (std::size_t i = section_depth; i < table.size(); ++i) dotted += toml_key(table[i]) + ".";
      dotted += line;
      std::string text = p.text;
      std::size_t at = p.line_start(last_dotted->last_line + 1);
      if (at >= text.size() && !text.empty() && text.back() != '\n') {
        text += '\n';
        at = text.size();
      }
      text.insert(at, dotted);
      return reparse(std::move(text));
    }
    // A table implied by longer headers gets a header of its own at the end.
    std::string text = p.text;
    append_headers(text, table, table.size() - 1);
    text += line;
    if (auto r = reparse(std::move(text)); !r)
      return std::unexpected("cannot add `" + std::string(key) + "` to the table " + header_text(table) +
                             " as laid out in this file: " + r.error());
    return {};
  }
  std::size_t last = section_first;
  for (const Leaf& leaf : p.leaves)
    if (leaf.first_line > section_first && leaf.first_line < section_end) last = std::max(last, leaf.last_line);
  std::string text = p.text;
  // At the top of the document a byte-order mark stays first: the key goes after it.
  const std::size_t top = text.starts_with(BYTE_ORDER_MARK) ? BYTE_ORDER_MARK.size() : 0;
  std::size_t at = last == 0 ? top : p.line_start(last + 1);
  if (last > 0 && at >= text.size() && !text.empty() && text.back() != '\n') {
    text += '\n';
    at = text.size();
  }
  text.insert(at, line);
  return reparse(std::move(text));
}

std::string toml_key(std::string_view key) {
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  return bare ? std::string(key) : toml_string(key);
}

std::string toml_string(std::string_view value) {
  // TOML basic strings take JSON's escapes; DEL, which JSON leaves alone, must be escaped too.
  std::string json;
  json::append_string_literal(json, value);
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    if (c == '\x7f') {
      out += "\\u007F";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tovix::listen
