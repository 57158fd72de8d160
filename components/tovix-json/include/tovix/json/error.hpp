// The reader's error value and every message template of the JSON conventions.
//
// Messages are built here and nowhere else: a component that reports a JSON reading failure calls
// one of these builders (or returns the Error a reader gave it) and never spells a template itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovix::json {

// A place in JSON text: 1-based line, and the column of the byte (counted in bytes from 1) where
// reading stopped. Column 0 means "before the first byte of the line" (empty input).
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// One reading failure: the message text and, when the value came from JSON text, the position.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::optional<Position> position = std::nullopt)
      : message_(std::move(message)), position_(position) {}

  // The bare message ("missing field `x`"), without a position: for callers that place the
  // message inside a text of their own (another error's template, a JSON Pointer report).
  [[nodiscard]] const std::string& bare_message() const noexcept { return message_; }
  [[nodiscard]] const std::optional<Position>& position() const noexcept { return position_; }
  // The message with " at line {} column {}" appended when the error carries a position. This is
  // the text to show to a user or an AI client.
  [[nodiscard]] std::string message_with_position() const;

  // Sets the position unless one is already set (the innermost reader's position wins).
  void locate(std::optional<Position> position) noexcept {
    if (!position_) position_ = position;
  }
  // Drops the position (a message that must read the same from text and from a value).
  void unlocate() noexcept { position_.reset(); }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::optional<Position> position_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// ---- Message templates -------------------------------------------------------------------------

// "missing field `{}`"
[[nodiscard]] std::string missing_field(std::string_view field);
// "duplicate field `{}`"
[[nodiscard]] std::string duplicate_field(std::string_view field);
// "unknown field `{}`, expected {}" or, with no accepted names, "unknown field `{}`, there are no fields"
[[nodiscard]] std::string unknown_field(std::string_view field, std::span<const std::string_view> expected);
[[nodiscard]] std::string unknown_field(std::string_view field, std::span<const std::string> expected);
// "unknown variant `{}`, expected {}" or "unknown variant `{}`, there are no variants"
[[nodiscard]] std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
[[nodiscard]] std::string unknown_variant(std::string_view variant, std::span<const std::string> expected);
// "invalid type: {found}, expected {expected}"; `found` is a value description (below).
[[nodiscard]] std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
[[nodiscard]] std::string invalid_value(std::string_view found, std::string_view expected);
// "invalid length {n}, expected {expected}"
[[nodiscard]] std::string invalid_length(std::size_t length, std::string_view expected);
// "data did not match any variant of untagged enum {name}"
[[nodiscard]] std::string untagged_mismatch(std::string_view type_name);

// The list of accepted names: "`a`"; "`a` or `b`"; "one of `a`, `b`, `c`". Empty for no names.
[[nodiscard]] std::string accepted_names(std::span<const std::string_view> names);
[[nodiscard]] std::string accepted_names(std::span<const std::string> names);

// Expectation texts that carry a count.
// "{what} with {n} elements", or "{what} with 1 element": with_elements("struct Edge", 4).
[[nodiscard]] std::string with_elements(std::string_view what, std::size_t n);
// "{n} elements in sequence", or "1 element in sequence".
[[nodiscard]] std::string elements_in_sequence(std::size_t n);

// ---- Value descriptions (the first placeholder of invalid type / invalid value) -----------------

inline constexpr std::string_view NULL_DESCRIPTION = "null";
inline constexpr std::string_view SEQUENCE_DESCRIPTION = "sequence";
inline constexpr std::string_view MAP_DESCRIPTION = "map";
inline constexpr std::string_view UNIT_VARIANT_DESCRIPTION = "unit variant";

// "boolean `true`"
[[nodiscard]] std::string describe_bool(bool value);
// "integer `-5`"
[[nodiscard]] std::string describe_integer(std::int64_t value);
// "integer `5`"
[[nodiscard]] std::string describe_unsigned(std::uint64_t value);
// "floating point `1.5`", the number in the JSON number form (1.0, 1e+16, 1.5e-7).
[[nodiscard]] std::string describe_float(double value);
// "string \"a\\\"b\"": the text in debug quotes (see debug_quoted).
[[nodiscard]] std::string describe_string(std::string_view value);

// ---- Common expectation texts ------------------------------------------------------------------

inline constexpr std::string_view EXPECT_STRING = "a string";
inline constexpr std::string_view EXPECT_BOOL = "a boolean";
inline constexpr std::string_view EXPECT_SEQUENCE = "a sequence";
inline constexpr std::string_view EXPECT_MAP = "a map";
inline constexpr std::string_view EXPECT_UNIT = "unit";
inline constexpr std::string_view EXPECT_F64 = "f64";
inline constexpr std::string_view EXPECT_F32 = "f32";
inline constexpr std::string_view EXPECT_STRING_OR_MAP = "string or map";
inline constexpr std::string_view EXPECT_SINGLE_KEY_MAP = "map with a single key";
inline constexpr std::string_view EXPECT_VARIANT_IDENTIFIER = "variant identifier";
inline constexpr std::string_view EXPECT_NEWTYPE_VARIANT = "newtype variant";
inline constexpr std::string_view EXPECT_STRUCT_VARIANT = "struct variant";
inline constexpr std::string_view EXPECT_FEWER_IN_ARRAY = "fewer elements in array";
// "variant index 0 <= i < {count}"
[[nodiscard]] std::string variant_index_expectation(std::size_t count);

// ---- Quoted text ---------------------------------------------------------------------------------

// The debug-quoted form of a text ({:?}): between double quotes, a backslash before " and \,
// \t \r \n \0 for those characters, \u{hex} (lower-case hex, no leading zeros) for every other
// control character and for characters that do not print: spaces other than the blank (such as
// the no-break space), format characters (such as the zero-width space and the byte order mark),
// line and paragraph separators, surrogates, private use and noncharacters. Printable text,
// non-ASCII included, stays as it is; an invalid UTF-8 byte becomes \u{fffd}.
[[nodiscard]] std::string debug_quoted(std::string_view text);

}  // namespace tovix::json
