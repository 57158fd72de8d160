/*
 * Connects faceplate controls to messages: paint shows the control's current value, lets the user
 * act on it, and emits FaceplateAction messages for what changed. The control's own fields are not
 * written, so a new value lasts only through the message. Slot controls bracket their changes
 * between BeginSlotEdit and EndSlotEdit, while node controls send one self-contained message.
 * Fader, Toggle, Stepper and DivisionStepper wrap the plain widgets of gui_widgets; SyncToggle and
 * DirectionSwitch do their own hit testing and drawing.
 */
#include "tovix/gui_widgets/face/value_controls.hpp"

#include "support.hpp"
#include "tovix/dsp_ir/tempo_sync.hpp"
#include "tovix/gui_widgets/knob.hpp"
#include "tovix/gui_widgets/toggle.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::gui_widgets::face {

namespace {

// The division code a rate setting's action carries.
std::uint8_t division_code(dsp_ir::Division d) noexcept { return static_cast<std::uint8_t>(dsp_ir::index(d)); }

// The segment look shared by the sync toggle and the direction switch: the active segment filled
// in `accent` inside a rounded frame, its label in `raised`, the others' in `text_dim`.
void segment_label(const Painter& p, const Theme& theme, Rect segment, std::string_view label, bool active) {
  p.text(segment.center(), design::CENTER_CENTER, label, FontId::proportional(7), active ? theme.raised : theme.text_dim);
}

// One segment, its fill (when active) and then its label.
void paint_segment(const Painter& p, const Theme& theme, Rect segment, std::string_view label, bool active) {
  // The fill is inset by 1 so that it stays clear of the frame and dividers, which run along the
  // segment's edges.
  if (active) p.rect_filled(segment.shrink(1.0f), 2.0f, theme.accent);
  segment_label(p, theme, segment, label, active);
}

}  // namespace

Vec2 Fader::size(const Ui&, const Theme&) { return extent; }

void Fader::paint(Ui& ui, const Theme& theme, Rect rect, Messages& messages) {
  // The prefix keeps a fader's id apart from that of a toggle bound to the same slot, which uses
  // "t:".
  Ui area = ui.child(rect, ui.id().with("f:" + slot));
  // The widget writes the dragged value into this copy, which starts again from the field at every
  // paint.
  float local = value;
  const Response r = gui_widgets::Fader(local, extent, design::palette_of(theme)).ui(area);
  // The three checks run in this order so that a frame reporting several of them still sends
  // begin, then the value, then end.
  if (r.drag_started) emit(messages, FaceplateAction{FaceplateAction::BeginSlotEdit{slot}});
  if (r.changed) emit(messages, FaceplateAction{FaceplateAction::SetSlot{slot, local}});
  if (r.drag_stopped) emit(messages, FaceplateAction{FaceplateAction::EndSlotEdit{slot}});
}

Vec2 Toggle::size(const Ui&, const Theme&) { return extent; }

void Toggle::paint(Ui& ui, const Theme& theme, Rect rect, Messages& messages) {
  Ui area = ui.child(rect, ui.id().with("t:" + slot));
  bool local = on;
  const Response r = gui_widgets::Toggle(local, extent, design::palette_of(theme)).ui(area);
  // A click has no drag phase, so the whole bracketed edit goes out in one frame, with the slot
  // set to 1 for on and 0 for off.
  if (!r.changed) return;
  emit(messages, FaceplateAction{FaceplateAction::BeginSlotEdit{slot}});
  emit(messages, FaceplateAction{FaceplateAction::SetSlot{slot, local ? 1.0f : 0.0f}});
  emit(messages, FaceplateAction{FaceplateAction::EndSlotEdit{slot}});
}

Vec2 Stepper::size(const Ui&, const Theme&) { return {width, 26.0f}; }

void Stepper::paint(Ui& ui, const Theme& theme, Rect rect, Messages& messages) {
  Ui area = ui.child(rect);
  const std::optional<StepDirection> step = gui_widgets::Stepper{text, design::palette_of(theme), rect.width()}.show(area);
  if (!step) return;
  const std::int64_t next = step_value(value, *step, min, max);
  // step_value clamps to min and max, so pressing an arrow at a limit returns the same number and
  // sends nothing.
  if (next != value) {
    emit(messages, FaceplateAction{FaceplateAction::SetNodeArg{node, arg, static_cast<double>(next), index}});
  }
}

Vec2 DivisionStepper::size(const Ui&, const Theme&) { return {40.0f, 40.0f}; }

void DivisionStepper::paint(Ui& ui, const Theme& theme, Rect rect, Messages& messages) {
  const dsp_ir::Division current = dsp_ir::nearest_division(beats);
  // Twelve divisions, indices 0 to 11, are spread evenly over the knob's range: index 3 sits at
  // 3/11, about 0.273. The 12 detents below give the same eleven steps, so the two counts must
  // change together.
  float p = static_cast<float>(dsp_ir::index(current)) / 11.0f;
  Ui area = ui.child(rect, ui.id().with("div:" + node + "#" + std::to_string(index) + ":" + setting));
  gui_widgets::Knob knob(p, design::palette_of(theme), 40.0f);
  knob.detents(12);
  const Response r = knob.ui(area);
  // Divisions passed during the drag are not sent; the message waits for the frame in which the
  // drag ends.
  if (!r.drag_stopped) return;
  // Rounding recovers the index even when the float product lands just beside a whole number, and
  // the clamp keeps it within 0 to 11 for division_from_index.
  const auto i = static_cast<std::size_t>(n::clamp_total(n::round_to<std::int64_t>(p * 11.0f), std::int64_t{0}, std::int64_t{11}));
  const dsp_ir::Division d = dsp_ir::division_from_index(i);
  // The comparison is with the division nearest to `beats`, so returning to that detent sends
  // nothing even if `beats` lies between two divisions.
  if (d != current) {
    emit(messages, FaceplateAction{FaceplateAction::SetNodeSettingSync{node, setting, index, true, division_code(d)}});
  }
}

Vec2 SyncToggle::size(const Ui&, const Theme&) { return {60.0f, 16.0f}; }

void SyncToggle::paint(Ui& ui, const Theme& theme, Rect rect, Messages& messages) {
  // Node, index and setting all enter the id, so toggles for different settings of one node do not
  // share clicks.
  const Id base = ui.id().with_all("sync", node, index, setting);
  const float mid = rect.left() + rect.width() * 0.5f;
  const Rect bpm{rect.min, {mid, rect.bottom()}};
  const Rect hz{{mid, rect.top()}, rect.max};
  const Response bpm_r = ui.interact(bpm, base.with("bpm"), Sense::Click);
  const Response hz_r = ui.interact(hz, base.with("hz"), Sense::Click);
  // Only the drawing depends on visibility; the hit tests above and the accessibility entries
  // below run in either case.
  if (ui.is_rect_visible(rect)) {
    const Painter p = ui.painter_at(rect);
    p.rect_filled(rect, 3.0f, theme.background);
    // The active half's fill goes under both labels.
    p.rect_filled((synced ? bpm : hz).shrink(1.0f), 2.0f, theme.accent);
    segment_label(p, theme, bpm, "BPM", synced);
    segment_label(p, theme, hz, "HZ", !synced);
    p.rect_stroke(rect, 3.0f, Stroke{1.0f, theme.border});
    p.line_segment({mid, rect.top() + 1.0f}, {mid, rect.bottom() - 1.0f}, Stroke{1.0f, theme.border});
  }
  ui.accessible(bpm_r, Role::RadioButton, "BPM sync", synced);
  ui.accessible(hz_r, Role::RadioButton, "HZ free", !synced);
  // Both messages carry this code, so switching to HZ also passes on the division nearest to the
  // current `beats`.
  const std::uint8_t division = division_code(dsp_ir::nearest_division(beats));
  // A click on the half that is already active is ignored.
  if (bpm_r.clicked && !synced) {
    emit(messages, FaceplateAction{FaceplateAction::SetNodeSettingSync{node, setting, index, true, division}});
  } else if (hz_r.clicked && synced) {
    emit(messages, FaceplateAction{FaceplateAction::SetNodeSettingSync{node, setting, index, false, division}});
  }
}

Vec2 DirectionSwitch::size(const Ui&, const Theme&) { return {66.0f, 16.0f}; }

void DirectionSwitch::paint(Ui& ui, const Theme& theme, Rect rect, Messages& messages) {
  static constexpr std::string_view LABELS[3] = {"FWD", "REV", "P-P"};
  const Id base = ui.id().with_all("direction", node, index);
  const bool visible = ui.is_rect_visible(rect);
  const Painter p = ui.painter_at(rect);
  if (visible) p.rect_filled(rect, 3.0f, theme.background);
  const float s = rect.width() / 3.0f;
  for (std::uint8_t k = 0; k < 3; ++k) {
    // Both edges come from k, so neighbours meet without a gap: at a width of 66 the edges lie at
    // 0, 22, 44 and 66.
    const Rect segment{{rect.left() + static_cast<float>(k) * s, rect.top()},
                       {rect.left() + static_cast<float>(k + 1) * s, rect.bottom()}};
    const Response r = ui.interact(segment, base.with(k), Sense::Click);
    const bool active = k == direction;
    if (visible) {
      paint_segment(p, theme, segment, LABELS[k], active);
      if (k > 0) p.line_segment({segment.left(), rect.top() + 1.0f}, {segment.left(), rect.bottom() - 1.0f}, Stroke{1.0f, theme.border});
    }
    ui.accessible(r, Role::RadioButton, LABELS[k], active);
    // The segment number is itself the direction value: 0 for FWD, 1 for REV, 2 for P-P.
    // Reordering LABELS would change what a click sends.
    if (r.clicked && !active) emit(messages, FaceplateAction{FaceplateAction::SetNodeDirection{node, index, k}});
  }
  // The frame is drawn after the loop so that no segment's fill covers it.
  if (visible) p.rect_stroke(rect, 3.0f, Stroke{1.0f, theme.border});
}

}  // namespace tovix::gui_widgets::face
