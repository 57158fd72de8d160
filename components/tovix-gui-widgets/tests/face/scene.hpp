// Shared helpers of the control and component tests: a scene that builds an element every frame
// (as the face builder does), paints it into a fixed rectangle and keeps the messages; message
// constructors and printers; record queries.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "harness.hpp"
#include "tovix/design/headless.hpp"
#include "tovix/gui_widgets/face/message.hpp"

namespace tovix::gui_widgets::face {

// Messages print as their variant's name (and the action's name) in test failures.
inline void PrintTo(const FaceplateMsg& m, std::ostream* os) {
  static constexpr const char* NAMES[] = {"Backend",     "FocusNode",   "SelectSchematicNode", "ClearSelection",
                                          "SetMode",     "SelectModTab", "SetSaveName",        "SetLoadName",
                                          "RequestSampleLoad", "SetPresetFilter"};
  *os << NAMES[m.data.index()];
  const FaceplateAction* a = m.action();
  if (a == nullptr) return;
  *os << "(" << faceplate::name_of(*a);
  if (const auto* x = a->get_if<FaceplateAction::SetSlot>()) *os << " " << x->slot << " " << x->value;
  if (const auto* x = a->get_if<FaceplateAction::SetNodeArg>()) *os << " " << x->node << "." << x->arg << " " << x->value;
  if (const auto* x = a->get_if<FaceplateAction::SetVoiceField>()) *os << " " << x->field << " " << x->value;
  if (const auto* x = a->get_if<FaceplateAction::SetModAmount>()) *os << " " << x->amount;
  if (const auto* x = a->get_if<FaceplateAction::SetSampleLoop>()) *os << " " << x->looping << " " << x->start << " " << x->end;
  *os << ")";
}

}  // namespace tovix::gui_widgets::face

namespace tovix::gui_widgets::face::testing {

using design::Headless;
using design::Rect;
using design::Vec2;
using gui_widgets::testing::drag;
using gui_widgets::testing::shapes_where;
using A = FaceplateAction;
using M = FaceplateMsg;

struct Scene {
  std::function<ElementPtr()> make;
  Rect rect;
  design::Theme theme = design::DEFAULT_THEME;
  Messages last;  // this frame's
  Messages all;   // every frame's since the last take()

  void operator()(design::Ui& ui) {
    ElementPtr e = make();
    last.clear();
    e->paint(ui, theme, rect, last);
    all.insert(all.end(), last.begin(), last.end());
  }
  // The messages collected so far; starts collecting afresh.
  Messages take() {
    Messages out = std::move(all);
    all.clear();
    return out;
  }
};

// The text without surrounding spaces.
inline std::string_view trimmed(std::string_view t) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t;
}

// The preferred size of `e`, measured in a frame of `h`.
inline Vec2 measure(Headless& h, Element&& e) {
  Vec2 out;
  h.frame([&](design::Ui& ui) { out = e.size(ui, design::DEFAULT_THEME); });
  return out;
}

inline M backend(A action) { return M(msg::Backend{std::move(action)}); }

inline Messages slot_gesture(const std::string& slot, float value) {
  return {backend(A::BeginSlotEdit{slot}), backend(A::SetSlot{slot, value}), backend(A::EndSlotEdit{slot})};
}

// The number an action carries (a slot value, an argument, a voice field, an amount).
inline double number_of(const M& m) {
  const FaceplateAction* a = m.action();
  if (a == nullptr) return std::numeric_limits<double>::quiet_NaN();
  if (const auto* x = a->get_if<A::SetSlot>()) return x->value;
  if (const auto* x = a->get_if<A::SetNodeArg>()) return x->value;
  if (const auto* x = a->get_if<A::SetVoiceField>()) return x->value;
  if (const auto* x = a->get_if<A::SetModAmount>()) return x->amount;
  return std::numeric_limits<double>::quiet_NaN();
}

inline bool all_finite(const Messages& ms) {
  return std::all_of(ms.begin(), ms.end(), [](const M& m) { return m.action() == nullptr || faceplate::is_finite(*m.action()); });
}

// The texts the last frame drew.
inline std::vector<std::string> texts(const design::FrameRecord& r) {
  std::vector<std::string> out;
  for (const auto& t : r.all<design::TextRun>()) out.push_back(t.text);
  return out;
}
inline bool drew_text(const design::FrameRecord& r, std::string_view text) {
  const auto ts = texts(r);
  return std::find(ts.begin(), ts.end(), text) != ts.end();
}
inline std::optional<design::TextRun> text_run(const design::FrameRecord& r, std::string_view text) {
  for (const auto& t : r.all<design::TextRun>()) {
    if (t.text == text) return t;
  }
  return std::nullopt;
}

// A copy of the first item of that kind and label (the record is rebuilt by the next frame).
inline std::optional<design::ItemRecord> item(const design::FrameRecord& r, design::ItemKind kind, std::string_view label) {
  for (const auto& i : r.items) {
    if (i.kind == kind && i.label == label) return i;
  }
  return std::nullopt;
}

// The 22 × 22 arrow buttons of the last frame, left to right.
inline std::vector<Rect> arrows(const design::FrameRecord& r) {
  std::vector<Rect> out;
  for (const auto& i : r.items) {
    if (i.kind == design::ItemKind::Area && i.sense == design::Sense::Click && i.rect.width() == 22.0f && i.rect.height() == 22.0f) {
      out.push_back(i.rect);
    }
  }
  std::sort(out.begin(), out.end(), [](const Rect& a, const Rect& b) { return a.min.x < b.min.x; });
  return out;
}

// Presses at `at`, holds still for a frame and releases: a click that is reported on release.
template <class F>
void click(Headless& h, Vec2 at, F& build) {
  h.click(at, build);
}

// Selects all text of the focused field and types `text` over it.
template <class F>
void type_over(Headless& h, std::string_view text, F& build) {
  h.set_modifiers(design::Modifiers{.ctrl = true});
  h.tap(design::Key::A, build);
  h.set_modifiers({});
  h.type(text);
  h.frame(build);
}

}  // namespace tovix::gui_widgets::face::testing
