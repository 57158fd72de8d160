/*
 * Builds two selection rows, each a list button between two arrows, and the data they show. Picker
 * works on a flat list; GroupedPicker shows submenus but still identifies an item by one index
 * counted through the groups in order, the same order flat_labels produces. Neither changes the
 * selection: show returns at most one action per frame, and the caller applies it.
 */
#include "tovix/gui_widgets/picker.hpp"

#include <algorithm>

#include "tovix/numeric/rules.hpp"
#include "tovix/wavetable/catalog.hpp"

namespace tovix::gui_widgets {

namespace n = tovix::numeric;

std::optional<PickerAction> Picker::show(design::Ui& ui) {
  const std::size_t count = items.size();
  // A selection past the end shows the last item: 9 in a list of 4 shows index 3. The empty list
  // gets 0 here, so the uses below test count before indexing.
  const std::size_t shown = count == 0 ? 0 : std::min(selected, count - 1);
  const float combo_width = n::max(width - 90.0f, 24.0f);
  const design::Id combo_id = ui.id().with_all("picker", id_salt);
  return ui.horizontal(4.0f, [&](design::Ui& row) {
    std::optional<PickerAction> action;
    if (arrow(row, "‹", palette)) action = PickerAction::step(StepDirection::Previous);
    const std::string_view preview = count == 0 ? std::string_view{} : std::string_view{items[shown]};
    const design::ComboResult combo = row.combo_box(combo_id, combo_width, preview, items,
                                                    count == 0 ? std::nullopt : std::optional<std::size_t>(shown));
    if (combo.chosen && *combo.chosen != shown) action = PickerAction::picked(*combo.chosen);
    // A later assignment replaces an earlier one, so this arrow has the last word. Step actions
    // carry no index and are sent even for an empty list.
    if (arrow(row, "›", palette)) action = PickerAction::step(StepDirection::Next);
    return action;
  });
}

std::optional<PickerAction> GroupedPicker::show(design::Ui& ui) {
  std::size_t total = 0;
  for (const PickerGroup& g : groups) total += g.items.size();
  // Here an index past the end is not clamped but treated as no selection, which shows the
  // placeholder.
  const bool valid = selected && *selected < total;
  const float button_width = n::max(width - 90.0f, 24.0f);
  const design::Id popup_id = ui.id().with_all("grouped_picker", id_salt);
  std::string_view label = placeholder;
  if (valid) {
    std::size_t base = 0;
    for (const PickerGroup& g : groups) {
      // With groups of 3 and 2 items, index 4 fails 4 < 3, then passes 4 < 5 with base 3 and names
      // item 1 of the second group.
      if (*selected < base + g.items.size()) {
        label = g.items[*selected - base].first;
        break;
      }
      base += g.items.size();
    }
  }
  return ui.horizontal(4.0f, [&](design::Ui& row) {
    std::optional<PickerAction> action;
    if (arrow(row, "◀", palette)) {
      // Without a valid selection, this arrow picks the last item and the right one the first. The
      // test for 0 keeps total - 1 from wrapping, so with no items both send index 0 and the
      // receiver must check it.
      action = valid ? PickerAction::step(StepDirection::Previous) : PickerAction::picked(total == 0 ? 0 : total - 1);
    }
    const design::Response button = row.button({button_width, 18.0f}, label, palette.text);
    row.hover_text(button, GROUPED_PICKER_TOOLTIP);
    std::optional<std::size_t> yielded;
    row.popup_below(popup_id, button, [&](design::Menu& menu) {
      std::size_t base = 0;
      for (const PickerGroup& g : groups) {
        menu.sub_menu(g.title, [&](design::Menu& sub) {
          for (std::size_t i = 0; i < g.items.size(); ++i) {
            const std::size_t flat = base + i;
            if (sub.selectable(g.items[i].first, valid && flat == *selected, g.items[i].second)) yielded = flat;
          }
        });
        // The base advances outside the submenu's callback, so indices of later groups do not
        // depend on that callback having run.
        base += g.items.size();
      }
    });
    // Choosing the current item again is not reported.
    if (yielded && !(valid && *yielded == *selected)) action = PickerAction::picked(*yielded);
    if (arrow(row, "▶", palette)) action = valid ? PickerAction::step(StepDirection::Next) : PickerAction::picked(0);
    return action;
  });
}

std::vector<PickerGroup> wavetable_catalog_groups() {
  std::vector<PickerGroup> groups;
  for (const wavetable::CatalogGroup& g : wavetable::catalog_by_category()) {
    PickerGroup group;
    group.title = std::string(wavetable::category_label(g.first));
    for (const wavetable::CatalogEntry* e : g.second) {
      // Name and description are copied into strings the group owns; the name comes first because
      // it serves as the item's label.
      group.items.emplace_back(std::string(e->name), std::string(e->description));
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

std::vector<std::string> flat_labels(std::span<const PickerGroup> groups) {
  std::vector<std::string> labels;
  for (const PickerGroup& g : groups) {
    for (const auto& item : g.items) labels.push_back(item.first);
  }
  return labels;
}

}  // namespace tovix::gui_widgets
