/*
 * Draws the voice panel: three mode buttons, a voice count stepper and a glide knob, placed at
 * fixed offsets from the rectangle's top left corner. The paint pass reads the panel's fields and
 * reports clicks as SetVoiceField messages without changing those fields. The knob receives the
 * same message list and reports for itself.
 */
#include "tovix/gui_widgets/face/voicing.hpp"

#include <string>

#include "support.hpp"
#include "tovix/gui_widgets/face/knob_control.hpp"
#include "tovix/gui_widgets/toggle.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::gui_widgets::face {

using design::Align;
using design::Align2;

Vec2 Voicing::size(const Ui&, const Theme&) { return {404.0f, 108.0f}; }

void Voicing::paint(Ui& ui, const Theme& theme, Rect rect, Messages& messages) {
  const float left = rect.left();
  const float top = rect.top();
  const design::Painter p = ui.painter();
  static constexpr std::string_view LABELS[3] = {"POLY", "MONO", "LEGATO"};
  // POLY and MONO are two sides of one flag, so exactly one of them is lit. LEGATO has its own
  // flag and can be lit beside either.
  const bool active[3] = {poly, !poly, legato};
  for (int i = 0; i < 3; ++i) {
    const Rect button{{left + 68.0f * static_cast<float>(i), top}, {left + 68.0f * static_cast<float>(i + 1), top + 28.0f}};
    p.rect_filled(button, 4.0f, active[i] ? theme.accent : theme.raised);
    p.rect_stroke(button, 4.0f, Stroke{1.0f, theme.border});
    p.text(button.center(), design::CENTER_CENTER, LABELS[i], FontId::proportional(11), active[i] ? theme.raised : theme.text_dim);
    const Response r = ui.interact(button, ui.id().with_all("voiceseg", i), Sense::Click);
    ui.accessible(r, design::Role::Button, LABELS[i]);
    if (!r.clicked) continue;
    // The mode buttons send their fixed value even when that mode is already active, while LEGATO
    // sends the opposite of its current state.
    if (i == 0) emit(messages, FaceplateAction{FaceplateAction::SetVoiceField{"mode", 0.0}});
    if (i == 1) emit(messages, FaceplateAction{FaceplateAction::SetVoiceField{"mode", 1.0}});
    if (i == 2) emit(messages, FaceplateAction{FaceplateAction::SetVoiceField{"legato", legato ? 0.0 : 1.0}});
  }
  p.text({left, top + 42.0f}, Align2{Align::Start, Align::End}, "VOICES", FontId::proportional(9), theme.text_dim);
  {
    const Rect stepper_area{{left, top + 46.0f}, {left + 120.0f, top + 72.0f}};
    Ui area = ui.child(stepper_area);
    const std::optional<StepDirection> step =
        gui_widgets::Stepper{std::to_string(voice_count), design::palette_of(theme), 120.0f}.show(area);
    if (step) {
      const std::int64_t next = step_value(voice_count, *step, MIN_VOICES, MAX_VOICES);
      // At MIN_VOICES or MAX_VOICES the clamped step can equal the current count, and then nothing
      // is sent.
      if (next != static_cast<std::int64_t>(voice_count)) {
        emit(messages, FaceplateAction{FaceplateAction::SetVoiceField{"voice_count", static_cast<double>(next)}});
      }
    }
  }
  p.text({left + 190.0f, top + 42.0f}, Align2{Align::Center, Align::End}, "PORTAMENTO", FontId::proportional(9), theme.text_dim);
  const Rect knob_area{{left + 170.0f, top + 46.0f}, {left + 210.0f, top + 86.0f}};
  // The knob is built anew at each paint. Its position is glide_s as a share of the maximum, which
  // is divided by 1000 because it is held in milliseconds; a longer glide rests at the end of the
  // travel.
  Knob glide(KnobBinding{KnobBinding::VoiceField{"glide_s", 0.0, 0.0, MAX_GLIDE_MS, 0.001}}, 0.0f, std::nullopt, std::nullopt,
             static_cast<float>(n::clamp_total(glide_s / (MAX_GLIDE_MS / 1000.0), 0.0, 1.0)), 40.0f);
  glide.paint(ui, theme, knob_area, messages);
  // The caption uses the unclamped value: 0.25 s reads "250 ms".
  const std::string caption = std::to_string(n::round_to<std::int64_t>(glide_s * 1000.0)) + " ms";
  p.text({left + 190.0f, top + 94.0f}, design::CENTER_CENTER, caption, FontId::monospace(10), theme.text);
}

}  // namespace tovix::gui_widgets::face
