// Unicode helpers for texts that reach messages and lookups: decoding UTF-8, telling printable
// code points apart, and trimming Unicode white space. Every component uses these; none keeps a
// table of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovix::json {

// Decodes the code point at text[i] and advances i past it. Malformed or truncated sequences,
// overlong forms and surrogates yield U+FFFD and advance by one byte. i must be < text.size().
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& i) noexcept;

// False for control characters, combining marks, format characters, surrogates and unassigned
// code points (Unicode 14.0 categories Cc, Cf, Cn, Cs, Mn, Mc and Me); true otherwise.
[[nodiscard]] bool is_printable(char32_t ch) noexcept;

// True for the code points with the Unicode White_Space property (ASCII blanks and line breaks,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). The
// zero-width space U+200B is a format character, not white space.
[[nodiscard]] bool is_white_space(char32_t ch) noexcept;

// The text without leading and trailing Unicode white space. Malformed UTF-8 is never trimmed.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

// Appends the UTF-8 encoding of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t ch);

// Appends the escape of a code point used in messages: "\u{" + lower-case hex without leading
// zeros + "}" (U+200B gives \u{200b}).
void append_hex_escape(std::string& out, char32_t ch);

// The text as well-formed UTF-8: every maximal ill-formed subpart (the longest start of a valid
// sequence, or a single byte that starts none) becomes one U+FFFD, as Unicode recommends; so a
// sequence cut short ("\xE2\x82") gives one replacement and a stray byte one each.
[[nodiscard]] std::string lossy_utf8(std::string_view text);

// True when the text is well-formed UTF-8 (U+FFFD written out counts as well-formed).
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

// True when the text is empty or holds only Unicode white space.
[[nodiscard]] bool is_blank(std::string_view text) noexcept;

}  // namespace tovix::json
