// Test support: control-surface rows and snapshots built up in a line, and headless frames that
// size and paint an element or a whole faceplate and keep what the frame recorded.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/design/headless.hpp"
#include "tovix/faceplate/state.hpp"
#include "tovix/gui_faceplate/view.hpp"

namespace tovix::gui_faceplate::testing {

namespace cs = tovix::control_surface;
using cs::OpCategory;
using gui_widgets::face::Element;

inline cs::SurfaceControl row(std::string graph, std::uint32_t node, std::string module, std::string label,
                              cs::RenderSurface render, OpCategory category = OpCategory::Filter, std::uint32_t depth = 0) {
  cs::SurfaceControl c;
  c.render = std::move(render);
  c.graph = std::move(graph);
  c.module = std::move(module);
  c.label = std::move(label);
  c.node_id = node;
  c.depth = depth;
  c.category = category;
  return c;
}

inline cs::NumberKnob number(std::string arg, double value, double min, double max,
                             std::optional<std::string> unit = std::nullopt) {
  return cs::NumberKnob{std::nullopt, std::move(arg), std::move(unit), value, value, min, max};
}

inline faceplate::SlotState slot(std::string name, std::string label, float value, std::uint8_t kind = 0,
                                 spec::BindingOrigin origin = spec::BindingOrigin::Authored) {
  faceplate::SlotState s;
  s.slot = std::move(name);
  s.label = std::move(label);
  s.value_text = "v" + std::to_string(static_cast<int>(value * 100.0f));
  s.default_value = 0.5f;
  s.value = value;
  s.origin = origin;
  s.kind = kind;
  return s;
}

// A headless surface as wide as the editor's faceplate area.
inline constexpr float FACE_WIDTH = 1164.0f;
inline constexpr float FACE_HEIGHT = 552.0f;

struct Frame {
  design::FrameRecord record;
  std::vector<FaceplateMsg> messages;
  design::Vec2 size;

  [[nodiscard]] const design::AccessRecord* access(std::string_view label) const {
    for (const auto& a : record.access) {
      if (a.label == label) return &a;
    }
    return nullptr;
  }
  [[nodiscard]] std::vector<std::string> labels(design::Role role) const {
    std::vector<std::string> out;
    for (const auto& a : record.access) {
      if (a.role == role) out.push_back(a.label);
    }
    return out;
  }
  [[nodiscard]] bool drew(std::string_view text) const {
    for (const auto& t : record.all<design::TextRun>()) {
      if (t.text == text) return true;
    }
    return false;
  }
  [[nodiscard]] std::optional<design::Rect> scroll_area_at(design::Vec2 p) const {
    for (const auto& i : record.items) {
      if (i.kind == design::ItemKind::ScrollArea && i.rect.contains(p)) return i.rect;
    }
    return std::nullopt;
  }
};

// An element painted at its preferred size at (0, 0).
// One surface for the frames that only look (building a surface builds a font atlas).
inline design::Headless& shared_surface() {
  static design::Headless h({FACE_WIDTH, FACE_HEIGHT});
  return h;
}

inline Frame paint(design::Headless& h, Element& e) {
  Frame f;
  h.frame([&](design::Ui& ui) {
    f.size = e.size(ui, design::DEFAULT_THEME);
    e.paint(ui, design::DEFAULT_THEME, design::Rect::from_min_size({0, 0}, f.size), f.messages);
  });
  f.record = h.record();
  return f;
}

inline Frame paint(Element& e) { return paint(shared_surface(), e); }

inline design::Vec2 measure(Element& e) {
  design::Vec2 out;
  shared_surface().frame([&](design::Ui& ui) { out = e.size(ui, design::DEFAULT_THEME); });
  return out;
}

// The whole faceplate as `render_faceplate` draws it.
inline Frame render(const faceplate::FaceplateState& s, const ViewState& view = {}, float width = FACE_WIDTH) {
  design::Headless& h = shared_surface();
  Frame f;
  h.frame([&](design::Ui& ui) { f.messages = render_faceplate(ui, s, view, width); });
  f.record = h.record();
  return f;
}

}  // namespace tovix::gui_faceplate::testing
