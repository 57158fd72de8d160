// Strict standard Base64: alphabet A-Z a-z 0-9 + /, "=" padding required, canonical last symbol.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovix::json {

// Encodes bytes as standard Base64, padded with "=" to a multiple of four, no line breaks.
[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);

// Decodes standard Base64 with canonical padding. The text is checked from its start; failures,
// in the order they are looked for:
//   "Invalid symbol {byte}, offset {index}."  a byte outside the alphabet (whitespace, "-", "_"
//                                              included), or "=" other than at the end of the
//                                              last group after at least two symbols;
//   "Invalid input length: {length}"          a last group of a single symbol;
//   "Invalid padding"                         a last group of two or three symbols without its "=";
//   "Invalid last symbol {byte}, offset {index}."  non-zero unused low bits in the last symbol.
// The empty text decodes to no bytes.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace tovix::json
