// Choice controls and lamps: the enum picker (an enumerated text argument of a node), the
// selector (swaps a node's op, with an optional waveform preview above the picker), the passive
// LED, the jewel lamp that switches a node on and off, and the modulation source preview.
//
// The preview-over-picker layout of the selector is shared by the oscillator source control, the
// table browser and the waveform control: a preview filling the top of the rectangle and a
// 26-point picker row 4 points below it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/gui_widgets/face/message.hpp"
#include "tovix/gui_widgets/picker.hpp"

namespace tovix::gui_widgets::face {

// A wire value as a label: "low_pass" → "Low Pass", "c_sharp" → "C#".
[[nodiscard]] std::string humanize_wire(std::string_view text);

// The choice a picker's action makes among `count` options with `selected` current: the picked
// index when it is in range, or the neighbour a step leads to (wrapping around); none when the
// choice equals `selected`.
[[nodiscard]] std::optional<std::size_t> choose(const std::optional<PickerAction>& action, std::size_t selected,
                                                std::size_t count) noexcept;

inline constexpr float PICKER_ROW_HEIGHT = 26.0f;
inline constexpr float PREVIEW_GAP = 4.0f;

struct PreviewLayout {
  design::Rect preview;
  design::Rect row;
};
// The preview on top, as wide as `rect` and max(0, height − 30) high; the picker row 4 points below
// it, 26 high.
[[nodiscard]] PreviewLayout preview_over_picker(design::Rect rect) noexcept;

enum class PreviewWhenEmpty : std::uint8_t { Omit, Draw };
// Shows the waveform preview of `samples` in the layout and returns the picker row. Empty samples
// with `Omit` show no preview and leave the whole rectangle to the row.
design::Rect show_preview(design::Ui& ui, design::Rect rect, std::span<const float> samples, const design::Palette& palette,
                          PreviewWhenEmpty when_empty);

class EnumStrPicker final : public Element {
 public:
  std::string arg;
  std::vector<std::string> options;  // wire values, in display order
  std::vector<std::string> labels;   // humanize_wire of each option
  std::string node;
  std::size_t selected{0};
  std::uint32_t index{0};
  float width{150};

  EnumStrPicker(std::string arg_, std::vector<std::string> options_, std::string node_, std::size_t selected_,
                std::uint32_t index_);
  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

class Selector final : public Element {
 public:
  std::vector<std::string> options;  // op names
  std::vector<float> preview;        // one cycle of the current op; empty for no preview
  std::string node;
  std::size_t selected{0};
  std::uint32_t index{0};
  float width{0};

  Selector(std::vector<std::string> options_, std::vector<float> preview_, std::string node_, std::size_t selected_,
           std::uint32_t index_, float width_)
      : options(std::move(options_)), preview(std::move(preview_)), node(std::move(node_)), selected(selected_),
        index(index_), width(width_) {}
  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

class Led final : public Element {
 public:
  float level{0};
  float diameter{10};

  Led(float level_, float diameter_) : level(level_), diameter(diameter_) {}
  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

class JewelLamp final : public Element {
 public:
  std::string node;
  std::uint32_t index{0};
  std::optional<std::string> label;  // caption under the jewel
  float diameter{12};
  bool on{false};

  JewelLamp(std::string node_, std::uint32_t index_, std::optional<std::string> label_, float diameter_, bool on_)
      : node(std::move(node_)), index(index_), label(std::move(label_)), diameter(diameter_), on(on_) {}
  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

class ModSourcePreview final : public Element {
 public:
  std::vector<float> cycle;       // one bipolar cycle of the source
  std::optional<float> playhead;  // exact position within the cycle, when known
  double phase{0};                // degrees
  design::Vec2 extent;

  ModSourcePreview(std::vector<float> cycle_, std::optional<float> playhead_, double phase_, design::Vec2 extent_)
      : cycle(std::move(cycle_)), playhead(playhead_), phase(phase_), extent(extent_) {}
  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

}  // namespace tovix::gui_widgets::face
