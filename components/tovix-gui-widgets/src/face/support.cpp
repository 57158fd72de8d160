/*
 * Turns numbers and paths into text, measures and cuts UTF-8 with ICU's macros, and supplies small
 * arithmetic and id rules. The functions keep no state. Results of first_scalars and trim are
 * views into the caller's text, so that text must outlive them.
 */
#include "support.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace tovix::gui_widgets::face::support {

std::string fixed(double value, int digits, bool sign) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? (sign ? "+inf" : "inf") : "-inf";
  char buf[64];
  // The buffer size bounds the write, so a long fixed-notation result (1e100 has 101 digits) is
  // cut to 63 characters.
  std::snprintf(buf, sizeof buf, sign ? "%+.*f" : "%.*f", digits, value);
  return buf;
}

std::size_t scalar_count(std::string_view text) noexcept {
  std::size_t count = 0;
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  while (i < length) {
    UChar32 c = 0;
    // U8_NEXT advances i even on ill-formed bytes and then sets c negative, so the loop ends and a
    // bad sequence counts as one.
    U8_NEXT(s, i, length, c);
    ++count;
  }
  return count;
}

std::string_view first_scalars(std::string_view text, std::size_t n) noexcept {
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  for (std::size_t k = 0; k < n && i < length; ++k) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
  }
  return text.substr(0, static_cast<std::size_t>(i));
}

std::string_view trim(std::string_view text) noexcept {
  // White space as Unicode defines it (the spaces a keyboard or a paste may bring included).
  const auto length = static_cast<int32_t>(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  int32_t b = 0;
  while (b < length) {
    int32_t next = b;
    UChar32 c = 0;
    U8_NEXT(s, next, length, c);
    // A negative c marks ill-formed bytes; they stop the trimming and stay in the text.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    b = next;
  }
  int32_t e = length;
  while (e > b) {
    int32_t prev = e;
    UChar32 c = 0;
    U8_PREV(s, 0, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    e = prev;
  }
  return text.substr(static_cast<std::size_t>(b), static_cast<std::size_t>(e - b));
}

float wrapped(float v) noexcept {
  float f = v - std::trunc(v);
  // For example, -1.25 leaves -0.25 after trunc and becomes 0.75.
  if (f < 0.0f) f += 1.0f;
  return f;
}

float luma(design::Color32 c) noexcept {
  return 0.299f * static_cast<float>(c.r) + 0.587f * static_cast<float>(c.g) + 0.114f * static_cast<float>(c.b);
}

std::string path_text(std::span<const std::uint32_t> path) {
  std::string out = "[";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(path[i]);
  }
  out += "]";
  return out;
}

design::Id with_path(design::Id id, std::span<const std::uint32_t> path) noexcept {
  for (const std::uint32_t p : path) id = id.with(p);
  // An empty path still mixes in its length 0.
  return id.with(path.size());
}

}  // namespace tovix::gui_widgets::face::support
