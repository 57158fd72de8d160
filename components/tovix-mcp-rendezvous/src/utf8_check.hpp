// The UTF-8 check of the lines this component reads and writes. Most of a line is ASCII, which is
// valid however it stands: only the part from the first byte above 0x7F needs the full check.
#pragma once

#include <algorithm>
#include <string_view>

#include "tovix/json/unicode.hpp"

namespace tovix::mcp_rendezvous::detail {

[[nodiscard]] inline bool is_utf8(std::string_view text) noexcept {
  const auto first = std::find_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (first == text.end()) return true;
  return json::is_valid_utf8(text.substr(static_cast<std::size_t>(first - text.begin())));
}

}  // namespace tovix::mcp_rendezvous::detail
