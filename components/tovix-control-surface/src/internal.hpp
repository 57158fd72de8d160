// Helpers shared by the derivation's files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tovix/control_surface/modules.hpp"

namespace tovix::control_surface::detail {

// The unit text of a control for an argument name: "hz", "s", "db" (decibels and linear gains
// shown in decibels), or none.
[[nodiscard]] std::optional<std::string> unit_text(std::string_view arg);

// The catalogue label of a numeric argument of an op, else the argument's name.
[[nodiscard]] std::string arg_caption(std::string_view op, std::string_view arg);

// The heading of a top-level rack. The module map always names every rack; a missing entry is a
// broken invariant: it stops the program in a debug build, and falls back to "Rack" otherwise, so
// that a plug-in never stops inside a host over a heading.
[[nodiscard]] std::string rack_heading(const ModuleNames& names, NodeId rack);

}  // namespace tovix::control_surface::detail
