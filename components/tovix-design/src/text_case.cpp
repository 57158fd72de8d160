/*
 * Upper- and lower-cases UTF-8 text with ICU. The two public functions give map_case an ICU case
 * function and a flag for the direction; it converts to UTF-16, maps there and converts back. When
 * ICU fails, or the text is too long, it falls back to ascii_only, so callers get a string and no
 * error.
 */
#include "tovix/design/text_case.hpp"

#include <unicode/ustring.h>

#include <cstdint>
#include <vector>

namespace tovix::design {

namespace {

using CaseFn = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::string ascii_only(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string map_case(std::string_view text, CaseFn fn, bool upper) {
  if (text.empty()) return {};
  // ICU takes lengths as int32_t. UTF-16 needs at most one unit per UTF-8 byte, so this limit also
  // keeps the threefold buffer below in range.
  if (text.size() > static_cast<std::size_t>(INT32_MAX / 4)) return ascii_only(text, upper);
  const auto length = static_cast<int32_t>(text.size());
  UErrorCode err = U_ZERO_ERROR;
  int32_t wide_length = 0;
  u_strFromUTF8(nullptr, 0, &wide_length, text.data(), length, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return ascii_only(text, upper);
  err = U_ZERO_ERROR;
  std::vector<UChar> wide(static_cast<std::size_t>(wide_length) + 1);
  u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), nullptr, text.data(), length, &err);
  if (U_FAILURE(err)) return ascii_only(text, upper);
  // A full case mapping grows a text by at most three times.
  std::vector<UChar> mapped(static_cast<std::size_t>(wide_length) * 3 + 1);
  const int32_t mapped_length =
      fn(mapped.data(), static_cast<int32_t>(mapped.size()), wide.data(), wide_length, "", &err);
  if (U_FAILURE(err)) return ascii_only(text, upper);
  int32_t out_length = 0;
  u_strToUTF8(nullptr, 0, &out_length, mapped.data(), mapped_length, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return ascii_only(text, upper);
  err = U_ZERO_ERROR;
  std::string out(static_cast<std::size_t>(out_length), '\0');
  // The buffer has no room for a terminator, so a complete conversion ends with
  // U_STRING_NOT_TERMINATED_WARNING, which is accepted.
  u_strToUTF8(out.data(), out_length, nullptr, mapped.data(), mapped_length, &err);
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return ascii_only(text, upper);
  return out;
}

}  // namespace

std::string to_upper(std::string_view text) {
  return map_case(text, &u_strToUpper, true);
}
std::string to_lower(std::string_view text) {
  return map_case(text, &u_strToLower, false);
}

}  // namespace tovix::design
