// Small controls that edit one value each: the fader and the toggle set a host slot through the
// slot gesture actions; the stepper steps an integer argument of a node; the sync toggle and the
// division stepper edit a rate setting that is either free (Hz) or a tempo-synced division; the
// direction switch chooses a node's playback direction.
#pragma once

#include <cstdint>
#include <string>

#include "tovix/gui_widgets/face/message.hpp"

namespace tovix::gui_widgets::face {

class Fader final : public Element {
 public:
  std::string slot;  // the host slot's wire key
  design::Vec2 extent;
  float value{0};  // normalised 0..1

  Fader(std::string slot_, design::Vec2 extent_, float value_) : slot(std::move(slot_)), extent(extent_), value(value_) {}
  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

class Toggle final : public Element {
 public:
  std::string slot;
  design::Vec2 extent;
  bool on{false};

  Toggle(std::string slot_, design::Vec2 extent_, bool on_) : slot(std::move(slot_)), extent(extent_), on(on_) {}
  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

class Stepper final : public Element {
 public:
  std::string text;  // the value as shown between the arrows
  std::string node;
  std::string arg;
  std::int64_t value{0};
  std::int64_t min{0};
  std::int64_t max{0};
  std::uint32_t index{0};
  float width{0};

  Stepper(std::string text_, std::string node_, std::string arg_, std::int64_t value_, std::int64_t min_,
          std::int64_t max_, std::uint32_t index_, float width_)
      : text(std::move(text_)), node(std::move(node_)), arg(std::move(arg_)), value(value_), min(min_), max(max_),
        index(index_), width(width_) {}
  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

// A 12-detent knob over the divisions; the chosen division is sent when the drag ends.
class DivisionStepper final : public Element {
 public:
  std::string node;
  std::string setting;
  double beats{1};  // the current division's length in beats
  std::uint32_t index{0};

  DivisionStepper(std::string node_, std::string setting_, double beats_, std::uint32_t index_)
      : node(std::move(node_)), setting(std::move(setting_)), beats(beats_), index(index_) {}
  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

// Two halves, "BPM" (tempo-synced) and "HZ" (free).
class SyncToggle final : public Element {
 public:
  std::string node;
  std::string setting;
  double beats{1};  // the length whose nearest division a switch to BPM sends
  std::uint32_t index{0};
  bool synced{false};

  SyncToggle(std::string node_, std::string setting_, double beats_, std::uint32_t index_, bool synced_)
      : node(std::move(node_)), setting(std::move(setting_)), beats(beats_), index(index_), synced(synced_) {}
  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

// Three segments "FWD", "REV", "P-P" for the direction codes 0, 1 and 2.
class DirectionSwitch final : public Element {
 public:
  std::string node;
  std::uint32_t index{0};
  std::uint8_t direction{0};

  DirectionSwitch(std::string node_, std::uint32_t index_, std::uint8_t direction_)
      : node(std::move(node_)), index(index_), direction(direction_) {}
  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

}  // namespace tovix::gui_widgets::face
