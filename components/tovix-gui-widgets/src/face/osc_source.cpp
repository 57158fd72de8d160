/*
 * Shows an oscillator's waveform and lets its source, wavetable or operator be changed through a
 * picker below it. The three paint methods share one path: show_preview draws the samples and
 * returns the picker's row, the picker reports an action, and a helper turns that into an index or
 * nothing. A backend action is emitted only for a real change. The catalogue and its groups are
 * built on first use and then shared by the widgets.
 */
#include "tovix/gui_widgets/face/osc_source.hpp"

#include <algorithm>

#include "support.hpp"
#include "tovix/gui_widgets/face/pickers.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/wavetable/catalog.hpp"

namespace tovix::gui_widgets::face {

namespace {

// The catalogue as picker groups and as one flat list of names, made once: the catalogue never
// changes while the process runs.
struct Catalog {
  std::vector<PickerGroup> groups;
  // A picked index is read as a position in this list, so its order must follow that of the
  // groups.
  std::vector<std::string> flat;
};

const Catalog& catalog() {
  // A local static is initialised once even if several threads arrive together, and the returned
  // reference stays valid until the process ends.
  static const Catalog c = [] {
    Catalog out;
    out.groups = wavetable_catalog_groups();
    out.flat = flat_labels(out.groups);
    return out;
  }();
  return c;
}

// The oscillator source control's groups: the basic shapes, then the catalogue.
const std::vector<PickerGroup>& source_groups() {
  static const std::vector<PickerGroup> groups = [] {
    std::vector<PickerGroup> out;
    // Must come first: indices below BASIC_SHAPE_COUNT are read as shapes, and catalogue positions
    // are shifted up by that count.
    out.push_back(basic_shapes_group());
    for (const PickerGroup& g : catalog().groups) out.push_back(g);
    return out;
  }();
  return groups;
}

std::optional<std::size_t> position_in(std::span<const std::string> names, std::string_view name) {
  // If a name occurs twice, the first position is returned.
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return std::nullopt;
  return static_cast<std::size_t>(it - names.begin());
}

}  // namespace

PickerGroup basic_shapes_group() {
  PickerGroup g;
  g.title = "Basic Shapes";
  // The order is a contract, because an item's index is cast to dsp_ir::BuiltinCycle when picked
  // and back when shown. The number of items must equal BASIC_SHAPE_COUNT.
  g.items = {
      {"Sine", "pure fundamental, no harmonics"},
      {"Saw", "bright and buzzy \u2014 all harmonics"},
      {"Square", "hollow \u2014 odd harmonics only"},
      {"Pulse", "PWM \u2014 set the Width knob"},
      {"Triangle", "soft, few harmonics"},
      {"Soft Saw", "warm, rounded sawtooth"},
  };
  return g;
}

// Picks the frame nearest to a position from 0 to 1, without blending. With five frames, position
// 0.6 gives 2.4 and so frame 2. The result is a view into the caller's data, which must outlive
// its use.
std::span<const float> frame_choice(std::span<const std::vector<float>> frames, std::span<const float> cycle,
                                    double position) noexcept {
  // Has to come before the subtraction below, which would wrap around for a size of zero.
  if (frames.empty()) return cycle;
  const std::size_t last = frames.size() - 1;
  const double k = static_cast<double>(last) * n::clamp_total(position, 0.0, 1.0);
  return frames[std::min(n::round_to<std::size_t>(k), last)];
}

// Works like choose, but allows for nothing being selected. A step then counts from index 0: among
// 8 entries, Next gives 1 and the other direction gives 7. No action, an index out of range, an
// empty list or an unchanged selection gives nullopt.
std::optional<std::size_t> grouped_choice(const std::optional<PickerAction>& action, std::optional<std::size_t> selected,
                                          std::size_t total) noexcept {
  if (!action) return std::nullopt;
  std::size_t y = 0;
  if (action->kind == PickerAction::Kind::Picked) {
    if (action->index >= total) return std::nullopt;
    y = action->index;
  } else {
    if (total == 0) return std::nullopt;
    const std::size_t s = selected.value_or(0) % total;
    // Adding total before taking 1 away keeps the unsigned value from wrapping below zero: 0 of 8
    // becomes 7.
    y = action->direction == StepDirection::Next ? (s + 1) % total : (s + total - 1) % total;
  }
  if (selected && *selected == y) return std::nullopt;
  return y;
}

// Finds the picker index of the current source, the reverse of the mapping in paint. With six
// shapes, the third catalogue name is index 8. Other content, or a table whose name the catalogue
// lacks, counts as nothing selected.
std::optional<std::size_t> OscSourceControl::selection(std::span<const std::string> flat_catalog) const {
  if (const auto* analog = std::get_if<dsp_ir::OscSource::Analog>(&source.data)) {
    return static_cast<std::size_t>(analog->shape);
  }
  if (const auto* content = std::get_if<dsp_ir::WavetableContent>(&source.data)) {
    if (const auto* table = std::get_if<wavetable::TableRef>(&content->data)) {
      if (const auto i = position_in(flat_catalog, table->name())) return BASIC_SHAPE_COUNT + *i;
    }
  }
  return std::nullopt;
}

Vec2 OscSourceControl::size(const Ui&, const Theme&) { return extent; }

void OscSourceControl::paint(Ui& ui, const Theme& theme, Rect rect, Messages& messages) {
  const design::Palette palette = design::palette_of(theme);
  // Draw keeps the preview's space even with no samples, so the picker row stays in place.
  const Rect row = show_preview(ui, rect, frame_choice(frames, cycle, position), palette, PreviewWhenEmpty::Draw);
  const std::vector<PickerGroup>& groups = source_groups();
  const std::vector<std::string>& flat = catalog().flat;
  const std::size_t total = BASIC_SHAPE_COUNT + flat.size();
  const std::optional<std::size_t> selected = selection(flat);
  Ui area = ui.child(row);
  // Node and index keep the picker's identity apart from that of the same control on another node.
  const std::string salt = "oscsrc:" + node + "#" + std::to_string(index);
  const std::optional<PickerAction> action =
      GroupedPicker{selected, groups, label, salt, palette, row.width()}.show(area);
  const std::optional<std::size_t> y = grouped_choice(action, selected, total);
  if (!y) return;
  dsp_ir::OscSource next;
  if (*y < BASIC_SHAPE_COUNT) {
    next = dsp_ir::OscSource::analog(static_cast<dsp_ir::BuiltinCycle>(*y));
  } else {
    const std::size_t k = *y - BASIC_SHAPE_COUNT;
    if (k >= flat.size()) return;
    const std::optional<wavetable::TableRef> table = wavetable::TableRef::from_name(flat[k]);
    // A name that does not resolve to a table ends here, and the present source is kept.
    if (!table) return;
    next = dsp_ir::OscSource::wavetable(dsp_ir::WavetableContent::table(*table));
  }
  emit(messages, FaceplateAction{FaceplateAction::SetNodeSource{std::move(next), node, index}});
}

// Must agree with the Omit choice in paint: with no preview, the picker row takes the whole
// rectangle.
Vec2 TableBrowser::size(const Ui&, const Theme&) { return {width, preview.empty() ? PICKER_ROW_HEIGHT : 92.0f}; }

void TableBrowser::paint(Ui& ui, const Theme& theme, Rect rect, Messages& messages) {
  const design::Palette palette = design::palette_of(theme);
  const Rect row = show_preview(ui, rect, preview, palette, PreviewWhenEmpty::Omit);
  const Catalog& c = catalog();
  const std::optional<std::size_t> selected = current ? position_in(c.flat, *current) : std::nullopt;
  Ui area = ui.child(row);
  const std::string salt = "tbl:" + node + "#" + std::to_string(index);
  const std::optional<PickerAction> action = GroupedPicker{selected, c.groups, "Custom", salt, palette, row.width()}.show(area);
  const std::optional<std::size_t> y = grouped_choice(action, selected, c.flat.size());
  if (!y) return;
  const std::string& name = c.flat[*y];
  // Compares names as well as indices, since a name listed twice could be picked at another index
  // and would still be the current table.
  if (!current || *current != name) emit(messages, FaceplateAction{FaceplateAction::SetNodeTable{node, name, index}});
}

Vec2 Waveform::size(const Ui&, const Theme&) { return extent; }

void Waveform::paint(Ui& ui, const Theme& theme, Rect rect, Messages& messages) {
  const design::Palette palette = design::palette_of(theme);
  const Rect row = show_preview(ui, rect, frame_choice(frames, cycle, position), palette, PreviewWhenEmpty::Draw);
  Ui area = ui.child(row);
  if (swappable) {
    const std::string salt = "wav:" + node + "#" + std::to_string(index);
    const std::optional<PickerAction> action = Picker{options, salt, selected, palette, row.width()}.show(area);
    if (const std::optional<std::size_t> i = choose(action, selected, options.size())) {
      // The index is in range because choose was given the size of this same list.
      emit(messages, FaceplateAction{FaceplateAction::SwapNodeOp{node, options[*i], index}});
    }
    return;
  }
  // A fixed waveform shows a plain caption instead of a picker: its label if set, else the
  // selected option, else nothing when the selection is out of range.
  std::string_view caption;
  if (label) {
    caption = *label;
  } else if (selected < options.size()) {
    caption = options[selected];
  }
  area.painter().text(row.center(), design::CENTER_CENTER, caption, design::FontId::proportional(13), palette.text);
}

}  // namespace tovix::gui_widgets::face
