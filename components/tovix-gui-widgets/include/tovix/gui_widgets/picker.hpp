// The choice widgets: a drop-down list of labels and a grouped menu, each between a "previous"
// and a "next" arrow. They report what the user asked for; the caller decides the selection.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tovix/design/ui.hpp"
#include "tovix/gui_widgets/theme.hpp"
#include "tovix/gui_widgets/toggle.hpp"

namespace tovix::gui_widgets {

struct PickerAction {
  enum class Kind : std::uint8_t { Step, Picked };
  Kind kind{Kind::Step};
  StepDirection direction{StepDirection::Previous};  // for Step
  std::size_t index{0};                              // for Picked (a flat index when grouped)

  [[nodiscard]] static constexpr PickerAction step(StepDirection d) noexcept { return {Kind::Step, d, 0}; }
  [[nodiscard]] static constexpr PickerAction picked(std::size_t i) noexcept {
    return {Kind::Picked, StepDirection::Previous, i};
  }
  friend constexpr bool operator==(const PickerAction&, const PickerAction&) = default;
};

struct Picker {
  std::span<const std::string> items;
  std::string id_salt;
  std::size_t selected{0};
  Palette palette;
  float width{0};

  std::optional<PickerAction> show(design::Ui& ui);
};

struct PickerGroup {
  std::vector<std::pair<std::string, std::string>> items;  // (label, hint)
  std::string title;
};

inline constexpr std::string_view GROUPED_PICKER_TOOLTIP = "Browse the wavetable catalog";

struct GroupedPicker {
  std::optional<std::size_t> selected;  // flat index across the groups
  std::span<const PickerGroup> groups;
  std::string placeholder;
  std::string id_salt;
  Palette palette;
  float width{0};

  std::optional<PickerAction> show(design::Ui& ui);
};

// The factory wavetable catalogue as picker groups: one per category in catalogue order, titled
// with the category's name, each entry as (name, description).
[[nodiscard]] std::vector<PickerGroup> wavetable_catalog_groups();
// The item labels of all groups in group-then-item order, so a flat index maps to a label.
[[nodiscard]] std::vector<std::string> flat_labels(std::span<const PickerGroup> groups);

}  // namespace tovix::gui_widgets
