// Private: whether a text can travel as a JSON string.
#pragma once

#include <string_view>

#include "tovix/json/unicode.hpp"

namespace tovix::mcp_rendezvous::detail {

// True when the text is valid UTF-8 (U+FFFD itself included).
inline bool valid_utf8(std::string_view text) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (json::next_code_point(text, i) == U'\uFFFD' && text.substr(at, 3) != REPLACEMENT) return false;
  }
  return true;
}

}  // namespace tovix::mcp_rendezvous::detail
