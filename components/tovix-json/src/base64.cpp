/*
 * Converts bytes to padded base64 text and back, using one alphabet for both directions. The
 * encoder packs three bytes into a 24-bit word and cuts it into four 6-bit symbols. The decoder
 * works in two stages: it first checks the characters, the length and the padding, and then
 * unpacks, so the unpacking loops can index the table without testing for -1. Decoding failures
 * are returned as message strings in std::unexpected.
 */
#include "tovix/json/base64.hpp"

#include <array>
#include <string>

namespace tovix::json {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts ALPHABET at compile time. Bytes outside the alphabet stay at -1, and that includes '=',
// so the decoder has to deal with padding itself. With 256 entries, an unsigned char can never
// index past the end.
constexpr std::array<std::int8_t, 256> make_decode_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr std::array<std::int8_t, 256> DECODE = make_decode_table();

std::string invalid_symbol(unsigned char byte, std::size_t offset) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(ALPHABET[(v >> 18) & 63]);
    out.push_back(ALPHABET[(v >> 12) & 63]);
    out.push_back(ALPHABET[(v >> 6) & 63]);
    out.push_back(ALPHABET[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // Eight bits need two symbols, and the low four bits of the second stay zero, which the
    // decoder insists on. The byte 0x4D becomes "TQ==".
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out.push_back(ALPHABET[(v >> 18) & 63]);
    out.push_back(ALPHABET[(v >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(ALPHABET[(v >> 18) & 63]);
    out.push_back(ALPHABET[(v >> 12) & 63]);
    out.push_back(ALPHABET[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  const std::size_t n = text.size();
  // Where the symbols end: trailing "=" may only close the last group of four.
  std::size_t symbols = n;
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  const std::size_t pad = n - symbols;
  // 1. Every byte must be a symbol, except a padding run that completes the last group after at
  //    least two symbols of it.
  const std::size_t last_group_start = symbols - symbols % 4;
  const std::size_t in_last_group = symbols - last_group_start;
  const bool padding_allowed = in_last_group >= 2;
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (DECODE[b] >= 0) continue;
    // Accepts "=" only inside the last group. In "TWE==" there are 3 symbols, so offset 3 passes,
    // but offset 4 is not below 0 + 4 and is reported as an invalid symbol.
    if (b == '=' && i >= symbols && padding_allowed && i < last_group_start + 4) continue;
    return std::unexpected(invalid_symbol(b, i));
  }
  // 2. A last group of a single symbol.
  if (in_last_group == 1) return std::unexpected("Invalid input length: " + std::to_string(n));
  // 3. A last partial group must be completed with "=" to four characters.
  if (in_last_group != 0 && in_last_group + pad != 4) return std::unexpected(std::string("Invalid padding"));
  if (in_last_group == 0 && pad != 0) return std::unexpected(std::string("Invalid padding"));
  // 4. Decode; the unused low bits of the last symbol must be zero.
  std::vector<std::uint8_t> out;
  // The extra 2 covers the most bytes that a partial group can add.
  out.reserve(symbols / 4 * 3 + 2);
  std::size_t i = 0;
  for (; i + 4 <= symbols; i += 4) {
    const std::uint32_t v = (static_cast<std::uint32_t>(DECODE[static_cast<unsigned char>(text[i])]) << 18) |
                            (static_cast<std::uint32_t>(DECODE[static_cast<unsigned char>(text[i + 1])]) << 12) |
                            (static_cast<std::uint32_t>(DECODE[static_cast<unsigned char>(text[i + 2])]) << 6) |
                            static_cast<std::uint32_t>(DECODE[static_cast<unsigned char>(text[i + 3])]);
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  if (in_last_group >= 2) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < in_last_group; ++k)
      v |= static_cast<std::uint32_t>(DECODE[static_cast<unsigned char>(text[i + k])]) << (18 - 6 * k);
    const std::size_t last = i + in_last_group - 1;
    // Two symbols carry one byte and three carry two, so the bits below those bytes must be zero.
    // "TR==" leaves 0x1000 in v and is refused, which keeps "TQ==" the one accepted spelling of
    // 0x4D.
    const std::uint32_t unused = in_last_group == 2 ? (v & 0xFFFF) : (v & 0xFF);
    if (unused != 0) {
      return std::unexpected("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) +
                             ", offset " + std::to_string(last) + ".");
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (in_last_group == 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

}  // namespace tovix::json
