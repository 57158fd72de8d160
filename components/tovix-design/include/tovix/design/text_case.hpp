// Unicode case mapping of UTF-8 texts, as headings and searches need it: full mappings, so one
// character may become several ("ß" upper-cases to "SS").
#pragma once

#include <string>
#include <string_view>

namespace tovix::design {

// The text upper-cased (lower-cased) with the full Unicode mappings of the root locale. A text that
// is not valid UTF-8 has only its ASCII letters mapped.
[[nodiscard]] std::string to_upper(std::string_view text);
[[nodiscard]] std::string to_lower(std::string_view text);

}  // namespace tovix::design
