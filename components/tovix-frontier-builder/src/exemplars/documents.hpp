// The exemplar documents as compiled in: one JSON text per catalogue row, in row order. The texts
// are generated from exemplars/*.json at build time.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tovix::frontier_builder::exemplar_documents {

inline constexpr std::size_t DOCUMENT_COUNT = 22;

extern const std::array<std::string_view, DOCUMENT_COUNT> TEXTS;

}  // namespace tovix::frontier_builder::exemplar_documents
