/*
 * Composes the wording of error messages: unknown or missing names, wrong types and values, and
 * short descriptions of the value that was found. The functions return finished strings and keep
 * no state; an Error pairs such a string with an optional position, which is added to the text
 * only on request. Lists of names go through one shared template, and string values are quoted and
 * escaped so that a message shows characters that would otherwise be invisible.
 */
#include "tovix/json/error.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "tovix/json/number.hpp"
#include "tovix/json/unicode.hpp"

namespace tovix::json {
namespace {

// Two names read "`a` or `b`", three read "one of `a`, `b`, `c`". No names give an empty string;
// the unknown-name messages test for that beforehand and use other wording.
template <class S>
std::string names_list(std::span<const S> names) {
  std::string out;
  if (names.empty()) return out;
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

// The name goes between the backticks as it is, without the escaping that debug_quoted applies.
template <class S>
std::string unknown_field_impl(std::string_view field, std::span<const S> expected) {
  std::string out = "unknown field `";
  out += field;
  if (expected.empty()) return out + "`, there are no fields";
  return out + "`, expected " + names_list(expected);
}

template <class S>
std::string unknown_variant_impl(std::string_view variant, std::span<const S> expected) {
  std::string out = "unknown variant `";
  out += variant;
  if (expected.empty()) return out + "`, there are no variants";
  return out + "`, expected " + names_list(expected);
}

// Which code points the quoted form writes as an escape: those that do not print, and beside
// them the ones that would be invisible or ambiguous in a message (white space other than the
// blank, line and paragraph separators, private use and noncharacters).
bool hidden(char32_t c) {
  if (!is_printable(c)) return true;
  // Has to come before the white space test, which would otherwise escape ordinary blanks.
  if (c == 0x20) return false;
  if (is_white_space(c)) return true;
  if (c == 0x2028 || c == 0x2029) return true;
  if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return true;  // private use
  // The mask drops the plane and the lowest bit, so one comparison matches the last two code
  // points of every plane, such as U+FFFE, U+FFFF and U+1FFFE.
  if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return true;  // noncharacters
  return false;
}

}  // namespace

std::string Error::message_with_position() const {
  // Without a position the message is returned unchanged.
  if (!position_) return message_;
  return message_ + " at line " + std::to_string(position_->line) + " column " + std::to_string(position_->column);
}

std::string missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }
std::string duplicate_field(std::string_view field) { return "duplicate field `" + std::string(field) + "`"; }

std::string unknown_field(std::string_view field, std::span<const std::string_view> expected) {
  return unknown_field_impl(field, expected);
}
std::string unknown_field(std::string_view field, std::span<const std::string> expected) {
  return unknown_field_impl(field, expected);
}
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  return unknown_variant_impl(variant, expected);
}
std::string unknown_variant(std::string_view variant, std::span<const std::string> expected) {
  return unknown_variant_impl(variant, expected);
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}
std::string untagged_mismatch(std::string_view type_name) {
  return "data did not match any variant of untagged enum " + std::string(type_name);
}

std::string accepted_names(std::span<const std::string_view> names) { return names_list(names); }
std::string accepted_names(std::span<const std::string> names) { return names_list(names); }

std::string with_elements(std::string_view what, std::size_t n) {
  // The singular is for exactly 1, so zero reads "0 elements".
  return std::string(what) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}
std::string elements_in_sequence(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}
std::string variant_index_expectation(std::size_t count) {
  return "variant index 0 <= i < " + std::to_string(count);
}

std::string describe_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }
std::string describe_integer(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }
std::string describe_unsigned(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }
// Uses the same number layout as the JSON writer, so 1.0 appears as `1.0` and 1e39 as `1e+39`.
std::string describe_float(double value) { return "floating point `" + number_text(value) + "`"; }
std::string describe_string(std::string_view value) { return "string " + debug_quoted(value); }

// Wraps the text in double quotes, with short escapes for quotes, backslashes and common control
// characters, and hex escapes for other hidden or malformed input. The reserve covers the text and
// its two quotes; escapes may make the string grow further.
std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    // Moves i past the code point it reads, and the loop depends on this to advance. The
    // "continue" statements in the switch go on to the next code point.
    const char32_t c = next_code_point(text, i);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    const bool malformed = c == 0xFFFD && !(i - start == 3 && static_cast<unsigned char>(text[start]) == 0xEF);
    if (malformed || hidden(c)) {
      append_hex_escape(out, c);
    } else {
      // Copies the source bytes instead of encoding c again, so printable text passes through
      // unchanged.
      out.append(text.substr(start, i - start));
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace tovix::json
