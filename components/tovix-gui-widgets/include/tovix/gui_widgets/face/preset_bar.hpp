// The header's strips for user presets and edit history, built from the GUI library's standard
// widgets: the preset variant ("New", a searchable preset picker and "Save…") and the history
// variant ("Undo", "Redo" and the "Diag" check box). Backend actions change the plug-in; the texts
// being typed go to the view as view-local messages, which keeps them between frames.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/gui_widgets/face/message.hpp"

namespace tovix::gui_widgets::face {

// The names whose lower-cased form contains the trimmed, lower-cased query, in the given order (an
// empty query keeps every name).
[[nodiscard]] std::vector<std::string> filtered_presets(std::span<const std::string> names, std::string_view query);

class PresetBar final : public Element {
 public:
  std::string save_name;
  std::vector<std::string> preset_names;  // newest first
  std::string load_name;
  std::string preset_filter;
  bool diagnostics_enabled{false};
  bool history{false};  // true: the history variant

  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;

 private:
  void paint_history(design::Ui& row, const design::Theme& theme, Messages& messages);
  void paint_presets(design::Ui& row, const design::Theme& theme, Messages& messages);
};

}  // namespace tovix::gui_widgets::face
