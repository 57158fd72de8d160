// A TOML document edited in place: the parsed document locates every key, value and table header
// in the text, and edits splice the text itself, so comments, blank lines, key order and the layout
// of everything not edited come back byte for byte. Every edit is checked by parsing the result; an
// edit that would not give valid TOML is refused and leaves the document as it was.
//
// Layout of what edits write:
//   a new key                      key = "value"    (after the last key of its table, or right
//                                                    after the table's header; at the top for the
//                                                    root table)
//   a new key of a table made of   a.b.key = "value" (after the table's last dotted key)
//   dotted keys
//   a new table                    [a]              (at the end of the document, a blank line
//                                                    [a.b]            before each header unless
//                                  key = "value"     the document is empty)
//   a replaced value               only the value and the comment after it on its last line change
//   a removed item                 its lines go, with the comment and blank lines right above it
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovix::listen {

class TomlDocument {
 public:
  // The empty document.
  TomlDocument();
  TomlDocument(TomlDocument&&) noexcept;
  TomlDocument& operator=(TomlDocument&&) noexcept;
  TomlDocument(const TomlDocument&) = delete;
  TomlDocument& operator=(const TomlDocument&) = delete;
  ~TomlDocument();

  // Parses TOML text; failure: the parser's description with its place
  // ("expected value, saw '\n' (line 1, column 5)").
  [[nodiscard]] static std::expected<TomlDocument, std::string> parse(std::string text);

  [[nodiscard]] const std::string& text() const noexcept;

  // The value of the top-level key when it is a TOML string (keys under table headers and values of
  // other types do not count).
  [[nodiscard]] std::optional<std::string> top_level_string(std::string_view key) const;
  // Whether `path` names anything, and whether it names a table defined by headers or dotted keys
  // (an inline table counts as a value here).
  [[nodiscard]] bool contains(std::span<const std::string> path) const;
  [[nodiscard]] bool is_table(std::span<const std::string> path) const;

  // Sets `key` of the table at `table` (empty: the root) to a string. The table is made where
  // missing; an inline table on the way is turned into a table under its own header; another
  // value standing where the table itself belongs is replaced by one, but one standing higher up
  // the path is refused (it would be lost). An existing key keeps its place; a key that names a
  // table is replaced by the string.
  [[nodiscard]] std::expected<void, std::string> set_string(std::span<const std::string> table, std::string_view key,
                                                            std::string_view value);
  // Makes the table at `path` exist (as set_string does) without setting a key.
  [[nodiscard]] std::expected<void, std::string> ensure_table(std::span<const std::string> path);
  // Removes the item at `path` with everything under it (its keys, sub-tables and headers). False
  // when there is nothing there.
  [[nodiscard]] std::expected<bool, std::string> remove(std::span<const std::string> path);

 private:
  struct Parsed;
  explicit TomlDocument(std::unique_ptr<Parsed> parsed);
  // Swaps in new text when it parses; otherwise the error and nothing changes.
  [[nodiscard]] std::expected<void, std::string> reparse(std::string text);
  // The edits as a series of reparsed steps; the public calls undo them all when one fails.
  [[nodiscard]] std::expected<void, std::string> ensure_table_steps(
      std::span<const std::string> path);
  [[nodiscard]] std::expected<void, std::string> set_string_steps(
      std::span<const std::string> table, std::string_view key, std::string_view value);
  [[nodiscard]] std::expected<void, std::string> undo_on_failure(
      std::expected<void, std::string> outcome, std::string before);

  std::unique_ptr<Parsed> parsed_;
};

// A key as TOML text: bare when it is made of A-Z a-z 0-9 _ -, otherwise a basic string.
[[nodiscard]] std::string toml_key(std::string_view key);
// A TOML basic string with its quotes and escapes.
[[nodiscard]] std::string toml_string(std::string_view value);

}  // namespace tovix::listen
