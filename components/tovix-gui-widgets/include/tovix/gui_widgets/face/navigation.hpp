// The faceplate's navigation: the four mode tabs of the header, a modulator tab of the dock band
// (with a power lamp and a presence LED), an entry of the signal rail, the button that closes the
// routing detail, and a wrapper that announces its child to the accessibility output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/gui_widgets/face/message.hpp"
#include "tovix/spec/controls/spec_node_id.hpp"

namespace tovix::gui_widgets::face {

// The text cut to fit `width` by an average glyph width of 0.55 × the font size: at least three
// characters' room; a longer text keeps n − 1 characters and "…".
[[nodiscard]] std::string truncate(std::string_view text, float width, float font_size);

// The four tabs: mode 0 "SOUND" (or "CHAIN" for an effect), 1 "ROUTING", 2 "MATRIX", 3 "GLOBAL".
class ModeTabs final : public Element {
 public:
  bool effect{false};
  std::uint8_t mode{0};

  ModeTabs(bool effect_, std::uint8_t mode_) : effect(effect_), mode(mode_) {}
  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

class Tab final : public Element {
 public:
  std::string label;
  spec::SpecNodeId node;
  std::uint32_t index{0};
  float presence{0};
  float height{28};
  bool selected{false};
  bool alarm{false};
  std::optional<bool> power;  // absent: no power lamp

  Tab(std::string label_, spec::SpecNodeId node_, std::uint32_t index_, float presence_, float height_, bool selected_,
      bool alarm_, std::optional<bool> power_)
      : label(std::move(label_)), node(std::move(node_)), index(index_), presence(presence_), height(height_),
        selected(selected_), alarm(alarm_), power(power_) {}
  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

class RailItem final : public Element {
 public:
  std::string title;
  std::string subtitle;  // empty: none
  spec::SpecNodeId node;
  std::uint32_t index{0};
  float presence{0};
  bool selected{false};
  bool modulated{false};
  bool power{true};
  bool alarm{false};

  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

class DismissButton final : public Element {
 public:
  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

// Announces `child` with `role` (a code of the accessibility role list) and `label`, and paints it
// unchanged.
class Accessible final : public Element {
 public:
  std::string label;
  ElementPtr child;
  std::uint8_t role{0};

  Accessible(std::string_view label_, std::uint8_t role_, ElementPtr child_)
      : label(label_), child(std::move(child_)), role(role_) {}
  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

}  // namespace tovix::gui_widgets::face
