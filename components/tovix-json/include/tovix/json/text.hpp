// The strict JSON text reader and the text writers.
//
// Every place where JSON text enters the system goes through `parse_text` (or the typed
// `from_text` of json.hpp, which uses it). Syntax errors carry their position; the message texts
// are fixed: "expected value", "expected ident", "expected `:`", "expected `,` or `]`",
// "expected `,` or `}`", "key must be a string", "trailing comma", "trailing characters",
// "EOF while parsing a value", "EOF while parsing a list", "EOF while parsing an object",
// "EOF while parsing a string", "invalid escape", "invalid number", "number out of range",
// "invalid unicode code point", "lone leading surrogate in hex escape",
// "unexpected end of hex escape", "control character (\u0000-\u001F) found while parsing a string",
// "recursion limit exceeded" (nesting deeper than MAX_DEPTH = 128 arrays and objects).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tovix/json/error.hpp"
#include "tovix/json/value.hpp"

namespace tovix::json {

// What the text reader does with an object that names a key twice.
enum class DuplicateKeys : std::uint8_t {
  // Keep the later entry (typed record readers still refuse repeated fields of their own).
  last_wins,
  // Refuse it with "duplicate field `{key}`" at the second key, whatever reads the object.
  reject,
};

struct TextOptions {
  DuplicateKeys duplicate_keys = DuplicateKeys::last_wins;
};

// Parses one JSON value surrounded by optional whitespace (space, tab, line feed, carriage
// return). Members stay in text order with repeated keys kept; every node carries its positions.
[[nodiscard]] Result<TextNode> parse_text(std::string_view text, TextOptions options = {});

// Parses JSON text into a `Json` value (keys sorted, a later repeated key replaces the earlier).
[[nodiscard]] Result<Json> parse_value(std::string_view text, TextOptions options = {});

// Converts parsed text into a `Json` value (keys sorted, last repeat wins).
[[nodiscard]] Json to_json(const TextNode& node);

// Converts between the two value kinds. Ordered → sorted keeps the last of repeated keys;
// sorted → ordered lists keys in byte order. Non-finite numbers become null.
[[nodiscard]] Json to_sorted(const OrderedJson& value);
[[nodiscard]] OrderedJson to_ordered(const Json& value);

// The same value with the members of every object in it, at any depth, in ascending byte order of
// their keys: the form of a record built as a JSON value (see Record::sorted_keys).
[[nodiscard]] OrderedJson with_sorted_keys(OrderedJson value);

enum class Style {
  Compact,  // no whitespace at all: {"a":1,"b":[1.0,2.0]}
  Pretty,   // two-space indentation, "key": value, one member or element per line; [] and {} empty
};

// Writes a value as JSON text: numbers in the JSON number form (number.hpp), strings with the
// escapes \" \\ \n \r \t \b \f and \u00xx for other control characters, everything else verbatim.
[[nodiscard]] std::string print(const Json& value, Style style = Style::Compact);
[[nodiscard]] std::string print(const OrderedJson& value, Style style = Style::Compact);

// Appends `text` as a JSON string literal (with its quotes).
void append_string_literal(std::string& out, std::string_view text);

// Streams JSON text straight into a string, in the layout, number form and escapes of `print`.
// Values are given in order: begin_object, then key and value for each member, end_object;
// begin_array, each element, end_array. The typed writers (describe.hpp) write through it.
class TextWriter {
 public:
  TextWriter(std::string& out, Style style) noexcept : out_(out), pretty_(style == Style::Pretty) {}

  void null();
  void boolean(bool value);
  void number(double value);  // not finite: null
  void number(float value);   // the 32-bit float's own shortest text
  void integer(std::int64_t value);
  void integer(std::uint64_t value);
  void string(std::string_view value);
  void begin_object();
  void key(std::string_view key);
  void end_object();
  void begin_array();
  void end_array();
  // A built value at this point. Inside a record built as a JSON value its objects list their keys
  // sorted, as they would once put into a Json.
  void value(const Json& value);
  void value(const OrderedJson& value);

  // True inside a record built as a JSON value: objects are to list their keys sorted.
  [[nodiscard]] bool sorted() const noexcept { return sorted_; }

  // Turns sorted keys on (when `on`) until the scope ends.
  class SortedScope {
   public:
    SortedScope(TextWriter& w, bool on) noexcept : w_(w), was_(w.sorted_) { w.sorted_ = was_ || on; }
    ~SortedScope() { w_.sorted_ = was_; }
    SortedScope(const SortedScope&) = delete;
    SortedScope& operator=(const SortedScope&) = delete;

   private:
    TextWriter& w_;
    bool was_;
  };

  // Writes the text of the value that `write` would build (until the scope ends): keys sorted as
  // in a record built as a JSON value, and 32-bit floats as the doubles such a value holds.
  class ValueScope {
   public:
    explicit ValueScope(TextWriter& w) noexcept : w_(w), sorted_was_(w.sorted_), doubles_was_(w.floats_as_doubles_) {
      w.sorted_ = true;
      w.floats_as_doubles_ = true;
    }
    ~ValueScope() {
      w_.sorted_ = sorted_was_;
      w_.floats_as_doubles_ = doubles_was_;
    }
    ValueScope(const ValueScope&) = delete;
    ValueScope& operator=(const ValueScope&) = delete;

   private:
    TextWriter& w_;
    bool sorted_was_;
    bool doubles_was_;
  };

 private:
  void before_value();
  void newline();

  std::string& out_;
  bool pretty_ = false;
  bool sorted_ = false;
  bool floats_as_doubles_ = false;
  bool after_key_ = false;
  bool first_ = true;  // nothing written yet in the innermost open array or object
  std::size_t depth_ = 0;
};

}  // namespace tovix::json
