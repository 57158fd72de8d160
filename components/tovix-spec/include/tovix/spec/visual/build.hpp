// Completing a document's visual specification: a title from the identity, the default theme.
#pragma once

#include <optional>
#include <string_view>

#include "tovix/spec/spec.hpp"
#include "tovix/spec/visual.hpp"

namespace tovix::spec {

// A complete visual. With `visual` given: its theme unchanged (empty colours stay empty) and its
// title, or `fallback_title` when that title is empty. Without: the default theme and
// `fallback_title`.
[[nodiscard]] VisualSpec fill_gaps(const std::optional<VisualSpec>& visual, std::string_view fallback_title);

// Replaces the spec's visual by `fill_gaps` of it with the identity name as fallback title; the
// spec always has a visual afterwards.
void ensure_visual(TovixSpec& spec);

// The default theme and `title`.
[[nodiscard]] VisualSpec build_default_visual(std::string_view title);

}  // namespace tovix::spec
