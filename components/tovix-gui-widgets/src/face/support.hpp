// Helpers shared by the faceplate's controls and components: number and text formatting, Unicode
// text measures, and small geometry rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tovix/design/color.hpp"
#include "tovix/design/id.hpp"
#include "tovix/design/painter.hpp"
#include "tovix/design/theme.hpp"
#include "tovix/design/ui.hpp"
#include "tovix/numeric/rules.hpp"

// The adapter's names every control and component uses.
namespace tovix::gui_widgets::face {
namespace n = tovix::numeric;
using design::Color32;
using design::FontId;
using design::Id;
using design::Painter;
using design::Rect;
using design::Response;
using design::Role;
using design::Sense;
using design::Stroke;
using design::Theme;
using design::Ui;
using design::Vec2;
}  // namespace tovix::gui_widgets::face

namespace tovix::gui_widgets::face::support {

// `value` with `digits` digits after the decimal point ("inf", "-inf" and "NaN" for values that are
// not finite). With `sign` a plus sign is written before non-negative values.
[[nodiscard]] std::string fixed(double value, int digits, bool sign = false);

// The number of Unicode scalar values in UTF-8 text, and its first `n` of them.
[[nodiscard]] std::size_t scalar_count(std::string_view text) noexcept;
[[nodiscard]] std::string_view first_scalars(std::string_view text, std::size_t n) noexcept;

// The text without leading and trailing white space.
[[nodiscard]] std::string_view trim(std::string_view text) noexcept;

// The fraction of v wrapped into [0, 1): v − trunc(v), plus 1 when negative.
[[nodiscard]] float wrapped(float v) noexcept;

// 0.299 r + 0.587 g + 0.114 b.
[[nodiscard]] float luma(design::Color32 c) noexcept;

// "[3]", "[2, 0]": a path written as a bracketed list.
[[nodiscard]] std::string path_text(std::span<const std::uint32_t> path);

// An id combined with every element of a path, and then with its length.
[[nodiscard]] design::Id with_path(design::Id id, std::span<const std::uint32_t> path) noexcept;

}  // namespace tovix::gui_widgets::face::support
