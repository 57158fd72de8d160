#include "tovix/design/id.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace tovix::design {

namespace {

// The library reads 0 as "no id"; a hash that lands there moves to 1.
Id make(ImGuiID v) noexcept { return Id::from_value(v == 0 ? 1u : v); }

}  // namespace

Id Id::root(std::string_view name) noexcept { return Id{}.with(name); }

Id Id::with(std::string_view part) const noexcept {
  const ImGuiID tagged = ImHashData("s", 1, value_);
  return make(ImHashData(part.data(), part.size(), tagged));
}

Id Id::with_integer(std::int64_t part) const noexcept {
  const ImGuiID tagged = ImHashData("i", 1, value_);
  return make(ImHashData(&part, sizeof part, tagged));
}

}  // namespace tovix::design
