/*
 * Runs one frame of the faceplate and turns what the user did into state changes or backend
 * actions. A frame first collects a finished sample pick, ticks the backend and takes a snapshot,
 * then paints from that snapshot and handles the messages painting produced, and ends with the
 * toast on top. View state such as focus, selection and mode stays here, while actions go to the
 * backend and show up in a later snapshot. A sample load spans several frames: its target is
 * remembered when the dialog opens and joined with the file once the pick is done.
 */
#include "tovix/gui_faceplate/view.hpp"

#include <imgui.h>

#include <cmath>
#include <utility>

#include "tovix/design/context.hpp"
#include "tovix/design/painter.hpp"
#include "tovix/gui_faceplate/theme.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::gui_faceplate {

namespace n = tovix::numeric;
using design::Color32;
using design::Rect;
using design::Vec2;
using faceplate::FaceplateAction;
namespace msg = gui_widgets::face::msg;

namespace {

// The toast: fill and outline-and-text colours (straight alpha as given), its distance from the
// window's corner, and the popup look (margin, corner radius, a soft shadow below and right).
constexpr Color32 ERROR_FILL = Color32::from_unmultiplied(64, 20, 20, 230);
constexpr Color32 ERROR_INK = Color32::from_unmultiplied(255, 204, 204, 255);
constexpr Color32 NOTICE_FILL = Color32::from_unmultiplied(18, 56, 30, 220);
constexpr Color32 NOTICE_INK = Color32::from_unmultiplied(184, 255, 206, 255);
constexpr Vec2 TOAST_OFFSET{12, 12};
constexpr float POPUP_MARGIN = 6.0f;
constexpr float POPUP_RADIUS = 6.0f;
constexpr Vec2 POPUP_SHADOW_OFFSET{6, 10};
constexpr Color32 POPUP_SHADOW = Color32::from_unmultiplied(0, 0, 0, 25);
constexpr design::FontId TOAST_FONT = design::FontId::proportional(13);

}  // namespace

// Last check before an action reaches the backend: one with a number that is not finite is
// dropped, and a slot value is limited to 0 to 1, so 1.7 is sent as 1.
std::optional<FaceplateAction> for_backend(FaceplateAction action) {
  if (!faceplate::is_finite(action)) return std::nullopt;
  if (auto* set = std::get_if<FaceplateAction::SetSlot>(&action.data)) set->value = n::clamp(set->value, 0.0f, 1.0f);
  return action;
}

FaceplateView::FaceplateView(ViewOptions options)
    : now_(std::move(options.now)), sample_loader_(std::move(options.dialog)) {}

// There is one toast at a time; a new one replaces the old one and starts its own full duration.
void FaceplateView::show_toast(std::string text, bool is_error) {
  toast_ = Toast{std::move(text), now_() + TOAST_DURATION, is_error};
}

// Called once per frame. The loader hands over a result a single time, so each final status has to
// be dealt with here, including forgetting the target.
void FaceplateView::poll_sample_pick(faceplate::FaceplateBackend& backend) {
  PickPoll poll = sample_loader_.poll();
  switch (poll.status) {
    case PickStatus::Idle:
    case PickStatus::Pending: return;
    case PickStatus::Cancelled: pending_sample_.reset(); return;
    case PickStatus::Failed:
      pending_sample_.reset();
      show_toast(std::string(PICK_FAILED), true);
      return;
    case PickStatus::Picked: break;
  }
  // Empties the stored target while taking it, so a later pick cannot be sent to the same place by
  // mistake.
  std::optional<SampleTarget> target = std::exchange(pending_sample_, std::nullopt);
  if (!target) {
    show_toast(std::string(TARGET_LOST), true);
    return;
  }
  // A Picked status comes with its pick filled in. The sample may hold a read error instead of
  // data, and it is passed on either way.
  backend.dispatch(FaceplateAction::LoadSample{std::move(target->node), std::move(target->path), std::move(poll.pick->path),
                                               std::move(poll.pick->sample)});
}

// Handles one message according to its type. Most cases change view state and leave the backend
// alone; a sample request just starts the dialog, and its action is dispatched from a later poll.
void FaceplateView::apply(FaceplateMsg message, faceplate::FaceplateBackend& backend) {
  std::visit(
      [&](auto&& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, msg::Backend>) {
          if (auto action = for_backend(std::move(m.action))) backend.dispatch(std::move(*action));
        } else if constexpr (std::is_same_v<T, msg::FocusNode>) {
          state_.focus = std::move(m.node);
        } else if constexpr (std::is_same_v<T, msg::SelectSchematicNode>) {
          // Selecting the selected node again clears the selection but leaves the focus where it
          // is.
          if (state_.selection == m.node) {
            state_.selection.reset();
          } else {
            // Copied here because the next line moves the node away.
            state_.selection = m.node;
            state_.focus = std::move(m.node);
          }
        } else if constexpr (std::is_same_v<T, msg::ClearSelection>) {
          state_.selection.reset();
        } else if constexpr (std::is_same_v<T, msg::SetMode>) {
          state_.mode = m.mode;
          // The selection belongs to the routing mode, so coming back to it later starts without
          // an open detail strip.
          if (m.mode != MODE_ROUTING) state_.selection.reset();
        } else if constexpr (std::is_same_v<T, msg::SelectModTab>) {
          state_.mod_tab = std::move(m.node);
        } else if constexpr (std::is_same_v<T, msg::SetSaveName>) {
          state_.save_name = std::move(m.text);
        } else if constexpr (std::is_same_v<T, msg::SetLoadName>) {
          state_.load_name = std::move(m.text);
        } else if constexpr (std::is_same_v<T, msg::SetPresetFilter>) {
          state_.preset_filter = std::move(m.text);
        } else if constexpr (std::is_same_v<T, msg::RequestSampleLoad>) {
          if (sample_loader_.running()) return;  // one pick at a time; the first target stays
          auto started = sample_loader_.start();
          if (!started) {
            pending_sample_.reset();
            show_toast(std::move(started.error()), true);
            return;
          }
          // Stored once the dialog has started, so a failed start leaves no target behind. No pick
          // can be collected in between, as polling happens at the top of a frame.
          pending_sample_ = SampleTarget{std::move(m.node), std::move(m.path)};
        }
      },
      std::move(message.data));
}

// Messages are applied in the order they were produced, so a later one sees the state left by
// those before it.
void FaceplateView::handle(std::vector<FaceplateMsg> messages, faceplate::FaceplateBackend& backend) {
  for (FaceplateMsg& m : messages) apply(std::move(m), backend);
}

// The order matters: a pick is dispatched before the tick and the snapshot, and the style is
// applied before anything is drawn with it.
void FaceplateView::ui(design::Ui& ui, faceplate::FaceplateBackend& backend) {
  poll_sample_pick(backend);
  backend.tick();
  const FaceplateState snapshot = backend.snapshot();
  // The same feedback can come back in many snapshots, so it is shown just when its number is
  // higher than the last one seen. After number 3 has been shown, another 3 is ignored and a 4
  // raises a new toast.
  if (snapshot.preset_feedback && snapshot.preset_feedback->seq > last_feedback_seq_) {
    last_feedback_seq_ = snapshot.preset_feedback->seq;
    show_toast(snapshot.preset_feedback->text, snapshot.preset_feedback->is_error);
  }
  theme_ = theme_from(snapshot);
  apply_style_with(ui.ctx(), design::palette_of(theme_));
  const float width = ui.available_size().x;
  // Handled after painting, so a change of view state is visible from the next frame on. A toast
  // raised here is still painted in this frame by the line below.
  handle(render_faceplate(ui, snapshot, state_, width), backend);
  paint_preset_toast(ui, toast_, now_());
}

// Lays out and paints the element tree for a snapshot and returns the messages it gave rise to. It
// changes neither the snapshot nor the view state; acting on the messages is left to the caller.
std::vector<FaceplateMsg> render_faceplate(design::Ui& ui, const FaceplateState& snapshot, const ViewState& view, float width) {
  const float available = ui.available_size().y;
  const design::Theme theme = theme_from(snapshot);
  // Painted first so that it lies behind the elements, and over the whole clip area, since the
  // content may not cover it.
  ui.painter().rect_filled(ui.clip_rect(), 0.0f, theme.background);
  ElementPtr root = faceplate(snapshot, view, width);
  const Vec2 preferred = root->size(ui, theme);
  // Takes the larger of the content and the space at hand: content of 900 in a space of 600 gets
  // 900, content of 300 gets 600. A height that is not a number would spoil the layout, so the
  // space at hand is used instead.
  const float height = std::isnan(preferred.y) ? available : n::max(preferred.y, available);
  const Rect rect = ui.allocate_space({width, height});
  std::vector<FaceplateMsg> messages;
  root->paint(ui, theme, rect, messages);
  return messages;
}

// Paints the toast in the bottom right corner, or clears it once its time is up; reaching the
// exact moment of expiry already counts.
void paint_preset_toast(design::Ui& ui, std::optional<Toast>& toast, Clock::time_point now) {
  if (!toast) return;
  if (now >= toast->expires) {
    toast.reset();
    return;
  }
  const Color32 fill = toast->is_error ? ERROR_FILL : NOTICE_FILL;
  const Color32 ink = toast->is_error ? ERROR_INK : NOTICE_INK;
  design::CurrentContext current(ui.ctx());
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const Rect screen{{0, 0}, {display.x, display.y}};
  // The foreground layer of the frame: above every window the faceplate draws into.
  const design::Painter p(ui.ctx(), ImGui::GetForegroundDrawList(), screen);
  // Measured with the font it is drawn in, otherwise the box would not fit the text.
  const Vec2 text = ui.text_size(toast->text, TOAST_FONT);
  const Vec2 size{text.x + 2.0f * POPUP_MARGIN, text.y + 2.0f * POPUP_MARGIN};
  // On a display of 800 by 600 the anchor is the point 788, 588; text of 100 by 13 makes a box of
  // 112 by 25 with the margins.
  const Rect box = design::anchor_rect(screen.max - TOAST_OFFSET, size, design::Align2{design::Align::End, design::Align::End});
  // Drawn before the box, so that the box covers the part of the shadow beneath it.
  p.rect_filled(box.translate(POPUP_SHADOW_OFFSET), POPUP_RADIUS, POPUP_SHADOW);
  p.rect_filled(box, POPUP_RADIUS, fill);
  p.rect_stroke(box, POPUP_RADIUS, design::Stroke{1.0f, ink});
  p.text(box.min + Vec2{POPUP_MARGIN, POPUP_MARGIN}, design::LEFT_TOP, toast->text, TOAST_FONT, ink);
}

}  // namespace tovix::gui_faceplate
