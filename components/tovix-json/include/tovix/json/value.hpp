// Parsed JSON as the readers see it.
//
// `Json` (nlohmann::json) holds parsed values: object keys sorted in byte order, one value per key.
// `TextNode` is JSON text parsed by `parse_text` (text.hpp): members kept in text order, repeated
// keys kept, and a position for every value and key, so that errors can name where they happened.
// `View` is the read-only handle the typed readers work on; it wraps either of the two, and makes
// the two settings differ only where the conventions say they do (member order, repeated keys,
// positions). `ReadContext` carries the reading setting (direct or buffered) and the nesting depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tovix/json/error.hpp"

namespace tovix::json {

// A parsed JSON value; objects keep their keys sorted in ascending byte order.
using Json = nlohmann::json;
// A JSON value whose object members keep the order in which they were added: what the writers
// build, so that records written as text list their fields in declaration order.
using OrderedJson = nlohmann::ordered_json;

// Deepest nesting of arrays and objects that any reader accepts (text and typed readers alike).
inline constexpr std::uint32_t MAX_DEPTH = 128;
// The message of every reader that meets deeper nesting.
inline constexpr std::string_view RECURSION_LIMIT_MESSAGE = "recursion limit exceeded";

// A copy of `value` made without recursion, so that a value built in memory copies safely however
// deep it nests (Json's own copy recurses once per level; its destructor does not).
[[nodiscard]] Json copy_value(const Json& value);

enum class Kind : std::uint8_t { Null, Bool, Integer, Unsigned, Float, String, Array, Object };

struct TextNode;
struct TextMember;

// One value of parsed JSON text, with the position of its first and last byte.
//
// A parsed document lives in one block of storage held by its root node: strings, elements and
// members are views into it, so a node inside a document stays valid while its root lives. Copying
// any node makes an independent root with storage of its own.
struct TextNode {
  Kind kind = Kind::Null;
  bool boolean = false;
  bool owns_ = false;  // a root: `data_` is preceded by the header that holds the document's storage
  std::uint32_t first_line = 1;
  std::uint32_t first_column = 0;
  std::uint32_t last_line = 1;
  std::uint32_t last_column = 0;
  union {
    std::int64_t integer = 0;   // Kind::Integer (negative integers)
    std::uint64_t unsigned_;    // Kind::Unsigned (non-negative integers)
    double number;              // Kind::Float (a fraction, an exponent, or an integer out of range)
    std::size_t size_;          // Kind::String bytes, Kind::Array elements, Kind::Object members
  };
  // Kind::String: the decoded bytes; Kind::Array: TextNode[size_]; Kind::Object: TextMember[size_].
  const void* data_ = nullptr;

  TextNode() = default;
  TextNode(const TextNode& other);
  // Takes over `other`'s storage, if it holds any (a node inside a document moves as its bytes).
  TextNode(TextNode&& other) noexcept { take(other); }
  TextNode& operator=(const TextNode& other);
  TextNode& operator=(TextNode&& other) noexcept;
  ~TextNode() {
    if (owns_) release();
  }

  // The value's first byte, and its last byte: where reading of this value stopped.
  [[nodiscard]] Position first() const noexcept { return Position{first_line, first_column}; }
  [[nodiscard]] Position last() const noexcept { return Position{last_line, last_column}; }
  void set_first(Position p) noexcept;
  void set_last(Position p) noexcept;

  [[nodiscard]] std::string_view text() const noexcept;
  [[nodiscard]] std::span<const TextNode> items() const noexcept;
  // In text order, repeated keys kept.
  [[nodiscard]] std::span<const TextMember> members() const noexcept;

  // A node that shares `node`'s storage (valid while the document holding `node` lives).
  [[nodiscard]] static TextNode borrowed(const TextNode& node) noexcept;
  // An object over members kept elsewhere (valid while they live), placed at `first` .. `last`.
  [[nodiscard]] static TextNode object_over(std::span<const TextMember> members, Position first,
                                            Position last) noexcept;

 private:
  void release() noexcept;
  void take(TextNode& other) noexcept {
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(TextNode));
    other.owns_ = false;
  }
};

struct TextMember {
  std::string_view key;
  Position key_last;  // the closing quote of the key
  TextNode value;
};

struct Member;

// A read-only handle on a parsed value: either a `Json` or a `TextNode`. Cheap to copy; it does not
// own the value, which must outlive it.
class View {
 public:
  View(const Json& value) noexcept : json_(&value) {}          // NOLINT: implicit by design
  View(const TextNode& node) noexcept : node_(&node) {}        // NOLINT: implicit by design

  [[nodiscard]] Kind kind() const noexcept;
  [[nodiscard]] bool is_null() const noexcept { return kind() == Kind::Null; }
  [[nodiscard]] bool is_bool() const noexcept { return kind() == Kind::Bool; }
  // Integer or Unsigned.
  [[nodiscard]] bool is_integer() const noexcept;
  // Integer, Unsigned or Float.
  [[nodiscard]] bool is_number() const noexcept;
  [[nodiscard]] bool is_string() const noexcept { return kind() == Kind::String; }
  [[nodiscard]] bool is_array() const noexcept { return kind() == Kind::Array; }
  [[nodiscard]] bool is_object() const noexcept { return kind() == Kind::Object; }

  // Accessors; each requires the matching kind.
  [[nodiscard]] bool as_bool() const noexcept;
  [[nodiscard]] std::int64_t as_integer() const noexcept;    // Kind::Integer
  [[nodiscard]] std::uint64_t as_unsigned() const noexcept;  // Kind::Unsigned
  [[nodiscard]] double as_double() const noexcept;           // any number, nearest double
  [[nodiscard]] std::string_view as_string() const noexcept;

  // Number of array elements, or of object members (repeated keys counted in text).
  [[nodiscard]] std::size_t size() const noexcept;
  // Array elements in order.
  [[nodiscard]] std::vector<View> items() const;
  // The array element at `index` (< size()).
  [[nodiscard]] View item(std::size_t index) const noexcept;
  // Object members in reading order: text order (repeats kept) for text, byte order for values.
  [[nodiscard]] std::vector<Member> members() const;
  // The object member at `index` (< size()) in reading order.
  [[nodiscard]] Member member(std::size_t index) const noexcept;
  // The value of the last member with this key, if any.
  [[nodiscard]] std::optional<View> find(std::string_view key) const;

  // True when the value came from JSON text (errors then carry positions).
  [[nodiscard]] bool from_text() const noexcept { return node_ != nullptr; }
  // Where reading of this value stopped (its last byte), for text; empty for values.
  [[nodiscard]] std::optional<Position> position() const noexcept;

  // A copy as a `Json` value (keys sorted; in text, a later repeated key replaces the earlier).
  [[nodiscard]] Json to_json() const;
  // The reader's description of the value: "null", "boolean `true`", "integer `5`",
  // "floating point `1.5`", "string \"x\"", "sequence", "map".
  [[nodiscard]] std::string describe() const;

  [[nodiscard]] const Json* json() const noexcept { return json_; }
  [[nodiscard]] const TextNode* text_node() const noexcept { return node_; }

 private:
  const Json* json_ = nullptr;
  const TextNode* node_ = nullptr;
};

// One object member as a reader meets it.
struct Member {
  std::string_view key;
  View value;
  std::optional<Position> key_position;  // the key's closing quote, when read from text
};

// How a reader treats the value it is given.
enum class ReadMode : std::uint8_t {
  // A value read as it stands.
  direct,
  // Content that an enclosing tagged or untagged reader captured first. There a variant index
  // stands for a tag name, {} for null as a unit variant's payload, an array for a struct
  // variant's payload, and an over-long positional array reports "{n} elements in sequence"
  // instead of "fewer elements in array".
  buffered,
};

struct ReadContext {
  ReadMode mode = ReadMode::direct;
  // Arrays and objects entered so far; readers refuse to go past MAX_DEPTH.
  std::uint32_t depth = 0;

  [[nodiscard]] bool is_buffered() const noexcept { return mode == ReadMode::buffered; }
  [[nodiscard]] ReadContext as_buffered() const noexcept { return {ReadMode::buffered, depth}; }
  [[nodiscard]] ReadContext as_direct() const noexcept { return {ReadMode::direct, depth}; }
};

// Checks the depth before a reader enters an array or object: fails with "recursion limit exceeded"
// (positioned at the value, for text) when the value would be nested deeper than MAX_DEPTH.
[[nodiscard]] Result<ReadContext> enter(View value, ReadContext ctx);

}  // namespace tovix::json
