/*
 * Runs a face knob that can be turned, reset or typed into, and turns each of these into messages
 * for what the knob is bound to. A paint shows either the rotary widget or, once a click has
 * opened it, a text field in the same square; entries in the ui memory under an id made from the
 * binding decide which. The binding's variant settles how a position becomes a value and which
 * action carries it. A slot gets a begin, set and end sequence, a node argument or voice field a
 * single action.
 */
#include "tovix/gui_widgets/face/knob_control.hpp"

#include <cmath>
#include <limits>

#include "support.hpp"
#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/gui_widgets/knob.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::gui_widgets::face {

using design::Key;
using design::Memory;

namespace {

// Joins several lambdas into one visitor. Each std::visit below has to handle every binding kind,
// so a new kind without its lambda fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Two digits after the decimal point; anything closer to 0 than 0.005 is written 0.00, so a
// negative zero never shows.
std::string two_digits(double v) { return support::fixed(std::fabs(v) < 0.005 ? 0.0 : v, 2); }

// The linear mapping of a node argument or a voice setting at position t.
double linear_value(double min, double max, float t) { return min + (max - min) * static_cast<double>(t); }

// The position of a default value in [min, max]: 0 when the range is empty (or broken).
double default_position_of(double t, double min, double max) {
  // The inverse of linear_value: 50 in a range of 0 to 200 is 0.25.
  return min < max ? (t - min) / (max - min) : 0.0;
}

// The memory entries of one knob's typed entry, all derived from its id.
struct Ids {
  Id editing;
  Id text;
  Id focus;
  Id opened;  // when the click that opened typed entry happened
  explicit Ids(Id knob) : editing(knob.with("editing")), text(knob.with("text")), focus(knob.with("focus")), opened(knob.with("opened")) {}
};

}  // namespace

// Feeds knob_id, so the edit state belongs to the bound parameter. The index keeps equally named
// arguments of one node apart.
std::string KnobBinding::key_text() const {
  return std::visit(Overloaded{
                        [](const Slot& s) { return "k:" + s.slot; },
                        [](const NodeArg& a) { return "k:" + a.node + "#" + std::to_string(a.index) + "." + a.arg; },
                        [](const VoiceField& v) { return "k:voice." + v.field; },
                    },
                    data);
}

// The text a typed entry starts with, in the units the user types: with a range of 0 to 200,
// position 0.25 reads 50.00. A voice field shows its value before `scale` is applied.
std::string KnobBinding::entry_text(float position) const {
  return std::visit(Overloaded{
                        [&](const Slot& s) {
                          if (!s.target) return support::fixed(position, 3);
                          return two_digits(s.target->map_normalized(position));
                        },
                        [&](const NodeArg& a) { return two_digits(linear_value(a.min, a.max, position)); },
                        [&](const VoiceField& v) { return two_digits(linear_value(v.min, v.max, position)); },
                    },
                    data);
}

// Gives nullopt when the text does not read as a number, which typed_entry uses to keep the field
// open after Enter. Numbers outside the range are clamped, not refused.
std::optional<Messages> KnobBinding::typed_commit_messages(std::string_view text) const {
  const std::string_view trimmed = support::trim(text);
  const auto number_of = [](std::string_view t) -> std::optional<double> {
    const std::optional<double> v = dsp_ir::parse_number(t);
    if (!v || std::isnan(*v)) return std::nullopt;
    return v;
  };
  return std::visit(
      Overloaded{
          [&](const Slot& s) -> std::optional<Messages> {
            if (!s.target) {
              std::optional<double> v;
              // A percent sign is accepted only for a slot without a target: 25% gives 0.25, while
              // a plain 25 is clamped to 1.
              if (!trimmed.empty() && trimmed.back() == '%') {
                v = number_of(support::trim(trimmed.substr(0, trimmed.size() - 1)));
                if (v) *v /= 100.0;
              } else {
                v = number_of(trimmed);
              }
              if (!v) return std::nullopt;
              return macro_gesture_messages(s.slot, static_cast<float>(n::clamp_total(*v, 0.0, 1.0)));
            }
            const std::optional<double> v = number_of(trimmed);
            if (!v) return std::nullopt;
            // The target's limits may be in falling order, so they are sorted before the clamp.
            const double lo = n::min(s.target->min, s.target->max);
            const double hi = n::max(s.target->min, s.target->max);
            const double t = s.target->normalized_for(n::clamp_total(*v, lo, hi));
            return macro_gesture_messages(s.slot, static_cast<float>(t));
          },
          [&](const NodeArg& a) -> std::optional<Messages> {
            const std::optional<double> v = number_of(trimmed);
            if (!v) return std::nullopt;
            Messages out;
            emit(out, FaceplateAction{FaceplateAction::SetNodeArg{a.node, a.arg, n::clamp_total(*v, a.min, a.max), a.index}});
            return out;
          },
          [&](const VoiceField& f) -> std::optional<Messages> {
            const std::optional<double> v = number_of(trimmed);
            if (!v) return std::nullopt;
            Messages out;
            // The clamp works in the knob's units and the scale comes after it: with a scale of
            // 0.001, a typed 250 is sent as 0.25.
            emit(out, FaceplateAction{FaceplateAction::SetVoiceField{f.field, n::clamp_total(*v, f.min, f.max) * f.scale}});
            return out;
          },
      },
      data);
}

// Wraps a single change in the same begin and end that a drag sends, so the receiver sees one
// complete edit.
Messages macro_gesture_messages(std::string_view slot, float value) {
  Messages out;
  // Without a usable value no begin or end is sent either.
  if (!std::isfinite(value)) return out;
  const std::string s(slot);
  emit(out, FaceplateAction{FaceplateAction::BeginSlotEdit{s}});
  emit(out, FaceplateAction{FaceplateAction::SetSlot{s, value}});
  emit(out, FaceplateAction{FaceplateAction::EndSlotEdit{s}});
  return out;
}

Vec2 Knob::size(const Ui&, const design::Theme&) { return {side, side}; }

Id Knob::knob_id(const Ui& ui, const KnobBinding& binding) { return ui.id().with_all("knob", binding.key_text()); }

// Each entry has to be removed under the type it was stored with.
void Knob::clear_edit_state(Memory& memory, Id knob_id) {
  const Ids ids(knob_id);
  memory.remove<bool>(ids.editing);
  memory.remove<std::string>(ids.text);
  memory.remove<bool>(ids.focus);
  memory.remove<double>(ids.opened);
}

// Sends the default only when the knob is away from it by more than KNOB_POSITION_EPSILON.
// Positions are compared, not values, so the tolerance does not depend on the range. With a range
// of 0 to 200 and a default of 50, `p` is compared with 0.25 and the message carries 50.
void Knob::reset(float p, Messages& messages) const {
  const auto differs = [p](double d) { return std::fabs(static_cast<double>(p) - d) > KNOB_POSITION_EPSILON; };
  std::visit(Overloaded{
                 [&](const KnobBinding::Slot& s) {
                   const float d = n::clamp_total(default_position, 0.0f, 1.0f);
                   if (differs(d)) {
                     for (FaceplateMsg& m : macro_gesture_messages(s.slot, d)) messages.push_back(std::move(m));
                   }
                 },
                 [&](const KnobBinding::NodeArg& a) {
                   const double t = n::clamp_total(a.default_value, a.min, a.max);
                   if (differs(default_position_of(t, a.min, a.max))) {
                     emit(messages, FaceplateAction{FaceplateAction::SetNodeArg{a.node, a.arg, t, a.index}});
                   }
                 },
                 [&](const KnobBinding::VoiceField& f) {
                   const double t = n::clamp_total(f.default_value, f.min, f.max);
                   if (differs(default_position_of(t, f.min, f.max))) {
                     emit(messages, FaceplateAction{FaceplateAction::SetVoiceField{f.field, t * f.scale}});
                   }
                 },
             },
             binding.data);
}

void Knob::paint(Ui& ui, const design::Theme& theme, Rect rect, Messages& messages) {
  const Id id = knob_id(ui, binding);
  const Ids ids(id);
  Memory& memory = ui.memory();
  // The widget edits this copy; `position` stays as it is and the change leaves only as messages.
  float p = position;
  if (memory.get<bool>(ids.editing).value_or(false)) {
    typed_entry(ui, rect, id, p, messages);
    return;
  }
  Ui area = ui.child(rect, id);
  gui_widgets::Knob widget(p, design::palette_of(theme), side);
  widget.modulation = modulation;
  widget.motion = motion;
  const Response r = widget.ui(area);
  // Tested ahead of the single click below, which would otherwise open typed entry on the same
  // event.
  if (r.clicked && r.double_clicked) {
    reset(p, messages);
    return;
  }
  std::visit(Overloaded{
                 [&](const KnobBinding::Slot& s) {
                   // A slot follows the drag live. The order matters when several flags are set in
                   // one frame: begin goes first and end last.
                   if (r.drag_started) emit(messages, FaceplateAction{FaceplateAction::BeginSlotEdit{s.slot}});
                   if (r.changed) emit(messages, FaceplateAction{FaceplateAction::SetSlot{s.slot, p}});
                   if (r.drag_stopped) emit(messages, FaceplateAction{FaceplateAction::EndSlotEdit{s.slot}});
                 },
                 [&](const KnobBinding::NodeArg& a) {
                   // Sent once when the drag ends; the movements before it send nothing.
                   if (r.drag_stopped) {
                     emit(messages, FaceplateAction{FaceplateAction::SetNodeArg{a.node, a.arg, linear_value(a.min, a.max, p), a.index}});
                   }
                 },
                 [&](const KnobBinding::VoiceField& f) {
                   if (r.drag_stopped) {
                     emit(messages, FaceplateAction{FaceplateAction::SetVoiceField{f.field, linear_value(f.min, f.max, p) * f.scale}});
                   }
                 },
             },
             binding.data);
  // Takes effect at the next paint, where the editing flag leads to typed_entry.
  if (r.clicked) {
    memory.insert<bool>(ids.editing, true);
    memory.insert<std::string>(ids.text, binding.entry_text(p));
    memory.insert<bool>(ids.focus, true);
    memory.insert<double>(ids.opened, area.input().time());
  }
}

void Knob::typed_entry(Ui& ui, Rect rect, Id id, float p, Messages& messages) {
  const Ids ids(id);
  Memory& memory = ui.memory();
  const design::InputState input = ui.input();
  // The second press of a double click that began on the knob lands on the field that its first
  // click opened: it resets the knob instead.
  const double opened = memory.get<double>(ids.opened).value_or(-std::numeric_limits<double>::infinity());
  const std::optional<Vec2> pointer = input.pointer();
  // Without a stored time `opened` is minus infinity, so the difference is infinite and the test
  // fails.
  if (input.primary_double_pressed() && pointer && rect.contains(*pointer) &&
      input.time() - opened <= KNOB_DOUBLE_CLICK_SECONDS) {
    clear_edit_state(memory, id);
    reset(n::clamp_total(p, 0.0f, 1.0f), messages);
    return;
  }
  Ui area = ui.child(rect, id);
  std::string text = memory.get<std::string>(ids.text).value_or(binding.entry_text(n::clamp_total(p, 0.0f, 1.0f)));
  const bool focus = memory.get<bool>(ids.focus).value_or(false);
  const design::TextEditResponse field = area.text_edit(id.with("field"), text, rect.size(), focus);
  // The request holds for one paint, so later paints do not ask for the focus again.
  if (focus) memory.insert<bool>(ids.focus, false);
  const bool escape = input.key_pressed(Key::Escape);
  const bool enter = input.key_pressed(Key::Enter) || input.key_pressed(Key::KeypadEnter);
  // Both keys are handled ahead of the lost_focus check, since a key may also end the focus in the
  // same frame. Otherwise Escape could commit the text it is meant to discard.
  if (field.had_focus && escape) {
    clear_edit_state(memory, id);
    return;
  }
  if (field.had_focus && enter) {
    if (std::optional<Messages> m = binding.typed_commit_messages(text)) {
      for (FaceplateMsg& msg : *m) messages.push_back(std::move(msg));
      clear_edit_state(memory, id);
    } else {
      // Kept for correction, with the focus back in the field.
      memory.insert<std::string>(ids.text, text);
      memory.insert<bool>(ids.focus, true);
    }
    return;
  }
  if (!field.lost_focus) {
    // Still typing: `text` is a local copy, so it has to be stored for the next paint.
    memory.insert<std::string>(ids.text, text);
    return;
  }
  // Leaving the field commits as Enter does, but text that is not a number is dropped instead of
  // kept, and the rotary knob returns in both cases.
  if (std::optional<Messages> m = binding.typed_commit_messages(text)) {
    for (FaceplateMsg& msg : *m) messages.push_back(std::move(msg));
  }
  clear_edit_state(memory, id);
}

}  // namespace tovix::gui_widgets::face
