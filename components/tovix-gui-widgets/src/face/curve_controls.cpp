/*
 * Draws the curve and envelope controls of the face and turns finished edits into actions. Each
 * paint copies the control's values, lets the editor change the copy, and sends messages only when
 * the editor reports a completed edit. The control's own fields are not changed by it.
 */
#include "tovix/gui_widgets/face/curve_controls.hpp"

#include "support.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::gui_widgets::face {

Curve Curve::from_state(const faceplate::CurveState& state) {
  Curve c;
  c.node = state.node;
  c.path = state.path;
  c.points = state.points;
  c.phase = state.phase;
  return c;
}

Vec2 Curve::size(const Ui&, const Theme&) { return extent; }

void Curve::paint(Ui& ui, const Theme& theme, Rect rect, Messages& messages) {
  // The working list the editor changes. A coordinate that is not a number would make the curve
  // undrawable and unsendable; it reads as 0 (and each one is clamped as the backend stores it).
  std::vector<CurvePoint> working;
  working.reserve(points.size());
  for (const faceplate::CurvePoint& p : points) {
    working.push_back({n::clamp_total(p.x, 0.0, 1.0), n::clamp_total(p.y, 0.0, 1.0), n::clamp_total(p.tension, -1.0, 1.0)});
  }
  Ui area = ui.child(rect, ui.id().with("curve:" + node + ":" + support::path_text(path)));
  std::optional<float> head;
  if (playhead) head = support::wrapped(*playhead);
  // The phase is held in degrees and handed on as a fraction of a turn: 90 becomes 0.25.
  CurveEditor editor{support::wrapped(static_cast<float>(phase) / 360.0f), head, &working, rect.size(), design::palette_of(theme)};
  const auto [response, committed] = editor.show(area);
  (void)response;
  if (!committed) return;
  std::vector<faceplate::CurvePoint> out;
  out.reserve(working.size());
  for (const CurvePoint& p : working) out.push_back({p.x, p.y, p.tension});
  emit(messages, FaceplateAction{FaceplateAction::SetCurve{node, path, std::move(out)}});
}

Vec2 Envelope::size(const Ui&, const Theme&) { return extent; }

void Envelope::paint(Ui& ui, const Theme& theme, Rect rect, Messages& messages) {
  EnvelopeValues local = values;
  // The index is part of the id so that several envelopes of one node keep separate drag state.
  Ui area = ui.child(rect, ui.id().with("env:" + node + "#" + std::to_string(index)));
  const auto [response, handle] = EnvelopeEditor{&local, rect.size(), design::palette_of(theme)}.show(area);
  (void)response;
  if (!handle) return;
  const auto send = [&](const char* arg, double value) {
    emit(messages, FaceplateAction{FaceplateAction::SetNodeArg{node, arg, value, index}});
  };
  switch (*handle) {
    case EnvelopeHandle::Attack:
      send("attack_s", local.attack);
      break;
    // This handle changes two values and so sends two messages; the others send one.
    case EnvelopeHandle::DecaySustain:
      send("decay_s", local.decay);
      send("sustain", local.sustain);
      break;
    case EnvelopeHandle::Release:
      send("release_s", local.release);
      break;
  }
}

}  // namespace tovix::gui_widgets::face
