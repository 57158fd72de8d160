/*
 * Prepares and paints the view of one sample: a waveform overview, a loop row if the sample is
 * loopable, and a metadata line. `make` fixes the text and extent up front, and `paint` then
 * chooses between the loaded layout and a load prompt by whether there are peaks. Loop edits and
 * load requests leave as messages, and the view's fields stay as they are. What a drag must
 * remember between frames lives in the Ui memory under ids from `base_id`. `loop_gestures` has to
 * run before `metadata_row`, which shows the drag label it stores.
 */
#include "tovix/gui_widgets/face/sample.hpp"

#include <cmath>

#include "support.hpp"
#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/gui_widgets/displays.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::gui_widgets::face {

namespace {

constexpr float LOOP_ROW_TOP = 60.0f;
constexpr float LOOP_ROW_BOTTOM = 78.0f;
constexpr float LOAD_BUTTON_WIDTH = 44.0f;

// Where along the overview a pointer x lies, 0..1.
float fraction_at(Rect overview, float x) noexcept {
  // A pointer outside the overview is held at the nearer edge: with left 100 and width 200, x =
  // 150 gives 0.25 and x = 320 gives 1.
  return n::clamp_total((x - overview.left()) / overview.width(), 0.0f, 1.0f);
}

}  // namespace

SampleView SampleView::make(std::string node, std::vector<std::uint32_t> path, std::vector<float> peaks,
                            SampleLoop loop, bool loopable, double rate, double root, double duration, bool pitched) {
  SampleView v;
  v.node = std::move(node);
  v.path = std::move(path);
  v.looping = loop.looping;
  v.start = loop.start;
  v.end = loop.end;
  v.loopable = loopable;
  // Node and path are already set at this point because the load prompt of an empty view sends
  // them. The extent has no loop row, even when `loopable` is true, since `paint` draws none
  // without peaks.
  if (peaks.empty()) {
    v.meta = "No sample loaded";
    v.extent = {SAMPLE_VIEW_WIDTH, 76.0f};
    return v;
  }
  v.peaks = std::move(peaks);
  std::string meta;
  // Puts the separator only between parts, so a missing duration or rate leaves no stray dot.
  const auto add = [&meta](const std::string& part) {
    if (!meta.empty()) meta += " \u00b7 ";
    meta += part;
  };
  if (duration > 0.0) add(dsp_ir::format(dsp_ir::ArgUnit::Seconds, duration));
  if (rate > 0.0) add(dsp_ir::format(dsp_ir::ArgUnit::Hz, rate));
  // A pitched sample shows its root; an unpitched one is labelled as such only if it is loopable,
  // and otherwise adds nothing.
  if (pitched || loopable) add(pitched ? "root " + dsp_ir::format(dsp_ir::ArgUnit::Hz, root) : std::string("unpitched"));
  v.meta = meta.empty() ? std::string("Loaded") : std::move(meta);
  // These heights follow the layout in `paint`: the 16-point metadata row starts at 82 with a loop
  // row (82 + 16 = 98) and at 60 without (60 + 16 = 76). Change them together.
  v.extent = {SAMPLE_VIEW_WIDTH, loopable ? 98.0f : 76.0f};
  return v;
}

Vec2 SampleView::size(const Ui&, const Theme&) { return extent; }

// Starts from a root id instead of the current Ui, so `loop_gestures` and `metadata_row` arrive at
// the same memory keys.
Id SampleView::base_id() const noexcept { return support::with_path(Id::root("sample").with(node), path); }

void SampleView::emit_load_request(Messages& messages) const {
  emit_local(messages, FaceplateMsg::RequestSampleLoad{node, path});
}

// The double click, the drag and the mode row all send through here, so each region passes through
// `faceplate::ordered` first.
void SampleView::send_loop(Messages& messages, bool looping_, float start_, float end_) const {
  emit(messages, FaceplateAction{faceplate::ordered(FaceplateAction::SetSampleLoop{node, path, looping_, start_, end_})});
}

void SampleView::paint(Ui& ui, const Theme& theme, Rect rect, Messages& messages) {
  const Rect overview{rect.min, {rect.right(), rect.top() + SAMPLE_OVERVIEW_HEIGHT}};
  const design::Palette palette = design::palette_of(theme);
  if (!peaks.empty()) {
    Ui area = ui.child(overview);
    scope(area, peaks, overview.size(), palette, 1.0f);
    float meta_top = rect.top() + LOOP_ROW_TOP;
    if (loopable) {
      loop_gestures(ui, theme, overview, messages);
      loop_row(ui, theme, Rect{{rect.left(), rect.top() + LOOP_ROW_TOP}, {rect.right(), rect.top() + LOOP_ROW_BOTTOM}}, messages);
      meta_top = rect.top() + 82.0f;
    }
    metadata_row(ui, theme, Rect{{rect.left(), meta_top}, {rect.right(), meta_top + 16.0f}}, messages);
    return;
  }
  // Without peaks the whole overview acts as the load button; `metadata_row` then leaves its own
  // button out.
  scope_at(ui.painter(), overview, {}, palette, 1.0f);
  const Response prompt = ui.interact(overview, base_id().with("prompt"), Sense::Click);
  ui.painter().text(overview.center(), design::CENTER_CENTER, "Load sample\u2026", FontId::proportional(11),
                    prompt.hovered ? theme.accent : theme.text_dim);
  ui.accessible(prompt, design::Role::Button, "Load sample");
  if (prompt.clicked) emit_load_request(messages);
  metadata_row(ui, theme, Rect{{rect.left(), rect.top() + 60.0f}, {rect.right(), rect.top() + 76.0f}}, messages);
}

void SampleView::loop_gestures(Ui& ui, const Theme& theme, Rect overview, Messages& messages) {
  const Id base = base_id();
  const Response r = ui.interact(overview, base.with("overview"), Sense::ClickAndDrag);
  // Tested before the `looping` check so that a double click can also switch looping on. Either
  // way the region goes back to the defaults.
  if (r.double_clicked) {
    send_loop(messages, !looping, SAMPLE_DEFAULT_LOOP_START, SAMPLE_DEFAULT_LOOP_END);
    return;
  }
  if (!looping) return;
  design::Memory& memory = ui.memory();
  const Id handle_id = base.with("loop");
  const Id label_id = base.with("drag_label");
  // Each frame starts from the stored region and moves only the held handle; nothing is sent until
  // the release.
  float s = start;
  float e = end;
  if (r.drag_started) {
    // The handle nearer to where the press went down (a tie moves the start).
    const std::optional<Vec2> at = r.press_origin ? r.press_origin : r.interact_pointer_pos;
    if (at) {
      const float t = fraction_at(overview, at->x);
      // The choice is kept in memory because later frames of the drag need it. With the region 0.2
      // to 0.8 and a press at 0.6, the distances are 0.4 and 0.2, so the end is taken.
      memory.insert<LoopHandle>(handle_id, std::fabs(t - s) > std::fabs(t - e) ? LoopHandle::End : LoopHandle::Start);
    }
  }
  // The release frame moves the handle to where the pointer let go, so the region sent is the
  // one the drag showed last.
  const std::optional<LoopHandle> handle = memory.get<LoopHandle>(handle_id);
  if ((r.dragged || r.drag_stopped) && r.interact_pointer_pos && handle) {
    const float t = fraction_at(overview, r.interact_pointer_pos->x);
    // The moving handle stops SAMPLE_MIN_LOOP short of the other one, so they cannot cross: with
    // the end at 0.8, dragging the start to 0.9 leaves it at 0.8 - SAMPLE_MIN_LOOP.
    if (*handle == LoopHandle::Start) {
      s = n::min(t, e - SAMPLE_MIN_LOOP);
    } else {
      e = n::max(t, s + SAMPLE_MIN_LOOP);
    }
    if (r.dragged) {
      const std::string label = "S " + support::fixed(s * 100.0f, 0) + "%  E " + support::fixed(e * 100.0f, 0) + "%";
      if (memory.get<std::string>(label_id) != label) memory.insert<std::string>(label_id, label);
    }
  }
  // One message per drag. Removing the label here lets the metadata row return to its normal text
  // in this same frame.
  if (r.drag_stopped) {
    memory.remove<std::string>(label_id);
    send_loop(messages, true, s, e);
  }
  const float w = overview.width();
  const float x0 = overview.left() + n::clamp_total(s, 0.0f, 1.0f) * w;
  const float x1 = overview.left() + n::clamp_total(e, 0.0f, 1.0f) * w;
  const Painter p = ui.painter();
  p.rect_filled(Rect{{x0, overview.top()}, {x1, overview.bottom()}}, 0.0f,
                Color32::from_unmultiplied(theme.accent.r, theme.accent.g, theme.accent.b, 40));
  const Stroke line{1.5f, theme.accent};
  p.line_segment({x0, overview.top()}, {x0, overview.bottom()}, line);
  p.line_segment({x1, overview.top()}, {x1, overview.bottom()}, line);
  p.text({x0 + 3.0f, overview.top() + 2.0f}, design::LEFT_TOP, "S", FontId::proportional(8), theme.accent);
  p.text({x1 + 3.0f, overview.top() + 2.0f}, design::LEFT_TOP, "E", FontId::proportional(8), theme.accent);
}

void SampleView::loop_row(Ui& ui, const Theme& theme, Rect row, Messages& messages) {
  const Id base = base_id();
  const Painter p = ui.painter_at(row);
  const float h = row.width() / 2.0f;
  p.rect_filled(row, 3.0f, theme.background);
  const Rect halves[2] = {Rect{row.min, {row.left() + h, row.bottom()}},
                          Rect{{row.left() + h, row.top()}, {row.left() + 2.0f * h, row.bottom()}}};
  static constexpr std::string_view LABELS[2] = {"One-shot", "Loop"};
  for (int i = 0; i < 2; ++i) {
    const Response r = ui.interact(halves[i], base.with_all("mode", i), Sense::Click);
    // True for "One-shot" (i = 0) when not looping and for "Loop" (i = 1) when looping, so exactly
    // one half is lit.
    const bool active = (i == 1) == looping;
    if (active) p.rect_filled(halves[i].shrink(1.0f), 2.0f, theme.accent);
    p.text(halves[i].center(), design::CENTER_CENTER, LABELS[i], FontId::proportional(8), active ? theme.raised : theme.text_dim);
    // A click on the lit half is ignored; sending it would replace an adjusted region with the
    // defaults.
    if (r.clicked && !active) send_loop(messages, i == 1, SAMPLE_DEFAULT_LOOP_START, SAMPLE_DEFAULT_LOOP_END);
  }
  p.rect_stroke(row, 3.0f, Stroke{1.0f, theme.border});
}

void SampleView::metadata_row(Ui& ui, const Theme& theme, Rect row, Messages& messages) {
  // Skipping a row that is out of view also skips registering its load button.
  if (!ui.is_rect_visible(row)) return;
  const std::optional<std::string> label = ui.memory().get<std::string>(base_id().with("drag_label"));
  const Painter p = ui.painter();
  p.text({row.left(), row.mid_y()}, design::LEFT_CENTER, label ? *label : meta, FontId::proportional(9), theme.text_dim);
  if (peaks.empty()) return;
  // The clickable area is a fixed width at the right end, whatever the width of the right-aligned
  // text.
  const Rect button{{row.right() - LOAD_BUTTON_WIDTH, row.top()}, row.max};
  const Response r = ui.interact(button, base_id().with("load"), Sense::Click);
  p.text({row.right(), row.mid_y()}, design::RIGHT_CENTER, "Load\u2026", FontId::proportional(9),
         r.hovered ? theme.accent : theme.text_dim);
  if (r.clicked) emit_load_request(messages);
}

}  // namespace tovix::gui_widgets::face
