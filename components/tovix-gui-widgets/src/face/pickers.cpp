/*
 * Implements the faceplate's small pickers, lamps and previews, with the helpers that its other
 * widgets share. A picker widget draws its preview if it has one, runs a Picker in the row below
 * and passes the reported action through choose. The resulting index selects the option sent to
 * the backend, while the widget's own selected field stays unchanged.
 */
#include "tovix/gui_widgets/face/pickers.hpp"

#include <bit>
#include <cstring>

#include "support.hpp"
#include "tovix/design/text_case.hpp"
#include "tovix/gui_widgets/displays.hpp"
#include "tovix/gui_widgets/toggle.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::gui_widgets::face {

// Makes a readable label from a wire name by splitting at underscores and raising the first letter
// of each piece, so low_pass becomes Low Pass. Note names are a special case: c_sharp becomes C#.
// Empty pieces from leading, trailing or doubled underscores are skipped, and a text with no other
// characters comes back as it is.
std::string humanize_wire(std::string_view text) {
  if (text.size() == 7 && text.ends_with("_sharp") && text[0] >= 'a' && text[0] <= 'g') {
    return std::string(1, static_cast<char>(text[0] - 'a' + 'A')) + "#";
  }
  std::string out;
  bool any = false;
  std::size_t start = 0;
  // start may equal the size, which substr accepts; that last piece is empty, and end + 1 then
  // ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('_', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      if (any) out.push_back(' ');
      const std::string_view first = support::first_scalars(piece, 1);
      out += design::to_upper(first);
      out += piece.substr(first.size());
      any = true;
    }
    start = end + 1;
  }
  return any ? out : std::string(text);
}

// Turns a picker's action into a new index, or nullopt if there is nothing to change. Steps wrap
// around: with 4 options, Next from 3 gives 0. An out-of-range selection is brought into range
// first, so 5 counts as 1 and Next gives 2.
std::optional<std::size_t> choose(const std::optional<PickerAction>& action, std::size_t selected,
                                  std::size_t count) noexcept {
  if (!action) return std::nullopt;
  std::size_t choice = 0;
  if (action->kind == PickerAction::Kind::Picked) {
    if (action->index >= count) return std::nullopt;
    choice = action->index;
  } else {
    if (count == 0) return std::nullopt;
    const std::size_t s = selected % count;
    choice = action->direction == StepDirection::Next ? (s + 1) % count : (s + count - 1) % count;
  }
  // Also covers a list with one option, where a step lands on the option already selected.
  if (choice == selected) return std::nullopt;
  return choice;
}

PreviewLayout preview_over_picker(Rect rect) noexcept {
  // The picker row has a fixed height and the preview takes what is left. If the rectangle is too
  // short, the preview shrinks to zero and the row extends below the bottom edge.
  const float h = n::max(0.0f, rect.height() - PICKER_ROW_HEIGHT - PREVIEW_GAP);
  const Rect preview = Rect::from_min_size(rect.min, {rect.width(), h});
  const float row_top = preview.bottom() + PREVIEW_GAP;
  return {preview, Rect{{rect.left(), row_top}, {rect.right(), row_top + PICKER_ROW_HEIGHT}}};
}

// Returns the rectangle in which the caller should place its picker: the row under the preview, or
// the whole rectangle if the preview is omitted.
Rect show_preview(Ui& ui, Rect rect, std::span<const float> samples, const design::Palette& palette,
                  PreviewWhenEmpty when_empty) {
  if (samples.empty() && when_empty == PreviewWhenEmpty::Omit) return rect;
  const PreviewLayout layout = preview_over_picker(rect);
  Ui area = ui.child(layout.preview);
  waveform(area, samples, layout.preview.size(), palette);
  return layout.row;
}

EnumStrPicker::EnumStrPicker(std::string arg_, std::vector<std::string> options_, std::string node_,
                             std::size_t selected_, std::uint32_t index_)
    : arg(std::move(arg_)), options(std::move(options_)), node(std::move(node_)), selected(selected_), index(index_) {
  // Reads the member because options_ has already been moved from. Labels and options must stay
  // parallel, since an index picked among the labels is used to look up the option.
  labels.reserve(options.size());
  for (const std::string& o : options) labels.push_back(humanize_wire(o));
}

Vec2 EnumStrPicker::size(const Ui&, const Theme&) { return {width, PICKER_ROW_HEIGHT}; }

void EnumStrPicker::paint(Ui& ui, const Theme& theme, Rect rect, Messages& messages) {
  Ui area = ui.child(rect);
  const std::string salt = "enum:" + node + "#" + std::to_string(index) + ":" + arg;
  const std::optional<PickerAction> action = Picker{labels, salt, selected, design::palette_of(theme), rect.width()}.show(area);
  if (const std::optional<std::size_t> i = choose(action, selected, options.size())) {
    // Sends the raw option, not the label shown, because the backend knows the wire name.
    emit(messages, FaceplateAction{FaceplateAction::SetStructEnum{node, arg, options[*i], index}});
  }
}

Vec2 Selector::size(const Ui&, const Theme&) { return {width, preview.empty() ? PICKER_ROW_HEIGHT : 92.0f}; }

void Selector::paint(Ui& ui, const Theme& theme, Rect rect, Messages& messages) {
  const design::Palette palette = design::palette_of(theme);
  const Rect row = show_preview(ui, rect, preview, palette, PreviewWhenEmpty::Omit);
  Ui area = ui.child(row);
  const std::string salt = "sel:" + node + "#" + std::to_string(index);
  const std::optional<PickerAction> action = Picker{options, salt, selected, palette, row.width()}.show(area);
  if (const std::optional<std::size_t> i = choose(action, selected, options.size())) {
    emit(messages, FaceplateAction{FaceplateAction::SwapNodeOp{node, options[*i], index}});
  }
}

Vec2 Led::size(const Ui&, const Theme&) { return {diameter, diameter}; }

void Led::paint(Ui& ui, const Theme& theme, Rect rect, Messages&) {
  Ui area = ui.child(rect);
  gui_widgets::Led led(level);
  led.size = diameter;
  led.palette = design::palette_of(theme);
  led.alarm = false;
  led.ui(area);
}

Vec2 JewelLamp::size(const Ui&, const Theme&) {
  // The extra 14 units hold the label, which paint centres 8 below the lamp.
  return label ? Vec2{48.0f, diameter + 14.0f} : Vec2{diameter, diameter};
}

void JewelLamp::paint(Ui& ui, const Theme& theme, Rect rect, Messages& messages) {
  const float cx = (rect.left() + rect.right()) / 2.0f;
  // With a label the lamp sits at the top to leave room for the text; without one it is centred
  // vertically.
  const float top = label ? rect.top() : (rect.top() + rect.bottom()) / 2.0f - diameter / 2.0f;
  const Rect square{{cx - diameter / 2.0f, top}, {cx + diameter / 2.0f, top + diameter}};
  Ui area = ui.child(square, ui.id().with("jewel:" + node + "#" + std::to_string(index)));
  bool local = on;
  const Response r = gui_widgets::JewelLamp(local, design::palette_of(theme), diameter).ui(area);
  // Visibility matters only to the label here; the lamp above has already run its interaction.
  if (label && ui.is_rect_visible(rect)) {
    ui.painter().text({cx, rect.top() + diameter + 8.0f}, design::CENTER_CENTER, *label, FontId::proportional(8), theme.text_dim);
  }
  if (r.changed) emit(messages, FaceplateAction{FaceplateAction::SetNodeEnabled{node, index, local}});
}

Vec2 ModSourcePreview::size(const Ui&, const Theme&) { return extent; }

void ModSourcePreview::paint(Ui& ui, const Theme& theme, Rect rect, Messages&) {
  // The exact bits of phase go into the id, so previews with different phases do not share one.
  // The bit cast needs phase to be an 8-byte type.
  Ui area = ui.child(rect, ui.id().with_all("mod-preview", std::bit_cast<std::uint64_t>(phase)));
  // Converts degrees to a fraction of a turn: 90 gives 0.25, while 450 gives 1.25 and relies on
  // the wrapping to fall within one cycle.
  const float marker = support::wrapped(static_cast<float>(phase) / 360.0f);
  waveform_with_phase_marker(area, cycle, rect.size(), design::palette_of(theme), marker, playhead);
}

}  // namespace tovix::gui_widgets::face
