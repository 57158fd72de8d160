/*
 * Draws a horizontal strip of controls in one of two modes, chosen by `history`: undo, redo and a
 * diagnostics switch, or creating, loading and saving presets. The paint methods leave the
 * widget's own fields unchanged. They copy them into locals, let the controls edit the copies, and
 * report differences or clicks through `emit` (for a FaceplateAction) and `emit_local` (for a
 * FaceplateMsg). The popup bodies run as lambdas that write to those locals, which are read once
 * the popup call has returned.
 */
#include "tovix/gui_widgets/face/preset_bar.hpp"

#include <algorithm>
#include <optional>

#include "support.hpp"
#include "tovix/design/layout.hpp"
#include "tovix/design/text_case.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::gui_widgets::face {

using design::Key;

namespace {

constexpr float PICKER_WIDTH = 120.0f;
constexpr float SEARCH_WIDTH = 190.0f;
constexpr float LIST_MAX_HEIGHT = 180.0f;
constexpr float SAVE_POPUP_WIDTH = 210.0f;
constexpr float SAVE_FIELD_WIDTH = 200.0f;

bool enter_pressed(const design::InputState& input) {
  return input.key_pressed(Key::Enter) || input.key_pressed(Key::KeypadEnter);
}

// A button as wide as its text.
Response text_button(Ui& ui, const Theme& theme, std::string_view text, bool enabled = true) {
  return ui.button({ui.button_width(text), 0.0f}, text, theme.text, enabled);
}

// A plain label at the cursor.
void label(Ui& ui, const Theme& theme, std::string_view text) {
  const FontId font = FontId::proportional(13);
  const Rect r = ui.allocate_space(ui.text_size(text, font));
  ui.painter().text(r.min, design::LEFT_TOP, text, font, theme.text);
}

// A horizontal rule with `spacing` points of room.
void separator(Ui& ui, const Theme& theme, float spacing) {
  const Rect r = ui.allocate_space({ui.max_rect().width(), spacing});
  ui.painter().line_segment({r.left(), r.mid_y()}, {r.right(), r.mid_y()}, design::Stroke{1.0f, theme.border});
}

}  // namespace

// Matches the trimmed query as a substring, ignoring case, and keeps the order of `names`: " Pad "
// becomes "pad" and finds "Warm Pad". A blank query returns the whole list.
std::vector<std::string> filtered_presets(std::span<const std::string> names, std::string_view query) {
  const std::string q = design::to_lower(support::trim(query));
  std::vector<std::string> out;
  for (const std::string& name : names) {
    if (q.empty() || design::to_lower(name).find(q) != std::string::npos) out.push_back(name);
  }
  return out;
}

Vec2 PresetBar::size(const Ui&, const Theme&) { return {history ? 160.0f : 240.0f, 30.0f}; }

void PresetBar::paint(Ui& ui, const Theme& theme, Rect rect, Messages& messages) {
  Ui area = ui.child(rect);
  area.horizontal(area.spacing().x, [&](Ui& row) {
    if (history) {
      paint_history(row, theme, messages);
    } else {
      paint_presets(row, theme, messages);
    }
  });
}

void PresetBar::paint_history(Ui& row, const Theme& theme, Messages& messages) {
  if (text_button(row, theme, "Undo").clicked) emit(messages, FaceplateAction{FaceplateAction::Undo{}});
  if (text_button(row, theme, "Redo").clicked) emit(messages, FaceplateAction{FaceplateAction::Redo{}});
  // The checkbox flips this copy, so the message carries the new value while the field still holds
  // the old one.
  bool diagnostics = diagnostics_enabled;
  if (row.checkbox(row.id().with("diag"), "Diag", diagnostics).changed) {
    emit(messages, FaceplateAction{FaceplateAction::SetDiagnostics{diagnostics}});
  }
}

void PresetBar::paint_presets(Ui& row, const Theme& theme, Messages& messages) {
  if (text_button(row, theme, "New").clicked) {
    // Both names are reset before NewSynth goes out, and only when they hold something, so an
    // already empty bar sends no needless messages.
    if (!load_name.empty()) emit_local(messages, FaceplateMsg::SetLoadName{""});
    if (!save_name.empty()) emit_local(messages, FaceplateMsg::SetSaveName{""});
    emit(messages, FaceplateAction{FaceplateAction::NewSynth{}});
  }

  std::string filter = preset_filter;
  // Decides which row is highlighted; a click updates it, so rows drawn later in the same pass
  // compare against the new choice.
  std::string load = load_name;
  // Set by either Enter or a click on a row, so the load messages are sent from one place after
  // the popup.
  std::optional<std::string> picked;
  const std::string_view preview = load_name.empty() ? std::string_view{"(load\u2026)"} : std::string_view{load_name};
  row.combo_popup(row.id().with("preset_load"), PICKER_WIDTH, preview, [&](Ui& popup) {
    const float field_height = popup.text_size("Ag", FontId::proportional(13)).y + 6.0f;
    const design::TextEditResponse search =
        popup.text_edit(popup.id().with("search"), filter, {SEARCH_WIDTH, field_height}, false, "Search presets");
    separator(popup, theme, 6.0f);
    // Uses the text as just edited, so the rows follow typing without waiting for SetPresetFilter
    // to be handled.
    const std::vector<std::string> list = filtered_presets(preset_names, filter);
    // Enter in the search field takes the first match. The emptiness test must stay, since
    // `front()` on an empty vector is undefined.
    if (search.had_focus && enter_pressed(popup.input()) && !list.empty()) {
      picked = list.front();
      popup.close_popup();
    }
    const float line = popup.text_size("Ag", FontId::proportional(13)).y;
    // Counts at least one row, which leaves room for the "No matching presets." line.
    const float rows = static_cast<float>(std::max<std::size_t>(list.size(), 1));
    // Spacing falls between rows only: 3 rows of 16 with spacing 4 need 3 * 16 + 2 * 4 = 56.
    // Longer lists stop at LIST_MAX_HEIGHT and scroll.
    const float height = n::min(LIST_MAX_HEIGHT, rows * line + (rows - 1.0f) * popup.spacing().y);
    design::ScrollAreaOptions options = design::scroll_options(theme, 0);
    options.always_show_bars = false;
    const Rect outer = Rect::from_min_size(popup.cursor(), {SEARCH_WIDTH, height});
    popup.scroll_area(popup.id().with("preset_list"), outer, options, [&](Ui& inner) {
      if (list.empty()) {
        label(inner, theme, "No matching presets.");
        return;
      }
      for (const std::string& name : list) {
        if (inner.selectable(name, name == load)) {
          load = name;
          picked = name;
          popup.close_popup();
        }
      }
    });
  });
  if (filter != preset_filter) emit_local(messages, FaceplateMsg::SetPresetFilter{filter});
  // The pick is not compared with `load_name`, so choosing the current preset again still sends
  // LoadPreset.
  if (picked) {
    emit_local(messages, FaceplateMsg::SetLoadName{*picked});
    emit(messages, FaceplateAction{FaceplateAction::LoadPreset{*picked}});
  }

  std::string save = save_name;
  const Response save_button = text_button(row, theme, "Save\u2026");
  row.popup_toggle_below(row.id().with("save_preset"), save_button, SAVE_POPUP_WIDTH, [&](Ui& popup) {
    label(popup, theme, "Save preset as:");
    const float field_height = popup.text_size("Ag", FontId::proportional(13)).y + 6.0f;
    const design::TextEditResponse field =
        popup.text_edit(popup.id().with("save_name"), save, {SAVE_FIELD_WIDTH, field_height}, false, "Preset name");
    // The trimmed name drives the button, the lookup and the saved preset, while `save` keeps the
    // raw text so that spaces can still be typed.
    const std::string name(support::trim(save));
    // An exact, case-sensitive match, unlike the search: with "Lead" stored, typing "lead" still
    // offers "Save".
    const bool exists = std::find(preset_names.begin(), preset_names.end(), name) != preset_names.end();
    // Needs both the lost focus and the key, so clicking elsewhere does not save.
    const bool enter = field.lost_focus && enter_pressed(popup.input());
    bool save_clicked = false;
    bool cancel_clicked = false;
    popup.horizontal(popup.spacing().x, [&](Ui& buttons) {
      save_clicked = text_button(buttons, theme, exists ? "Overwrite" : "Save", !name.empty()).clicked;
      cancel_clicked = text_button(buttons, theme, "Cancel").clicked;
    });
    // Enter bypasses the disabled button, so the empty name has to be refused here as well.
    if (!name.empty() && (save_clicked || enter)) {
      emit(messages, FaceplateAction{FaceplateAction::SavePreset{name}});
      popup.close_popup();
    } else if (cancel_clicked) {
      popup.close_popup();
    }
  });
  // Runs after saving and cancelling too; neither resets `save`, so the typed draft is kept.
  if (save != save_name) emit_local(messages, FaceplateMsg::SetSaveName{save});
}

}  // namespace tovix::gui_widgets::face
