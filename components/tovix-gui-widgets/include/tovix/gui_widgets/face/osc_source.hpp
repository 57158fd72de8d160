// What an oscillator plays: the oscillator source control (one of six basic analog shapes or any
// table of the factory wavetable catalogue) and the table browser (the factory table of a node that
// already plays one). Both show a preview above a grouped picker.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tovix/dsp_ir/osc_source.hpp"
#include "tovix/gui_widgets/face/message.hpp"
#include "tovix/gui_widgets/picker.hpp"

namespace tovix::gui_widgets::face {

// The first picker group of the oscillator source control, "Basic Shapes": Sine, Saw, Square,
// Pulse, Triangle and Soft Saw with their hints, in the order of the shapes' codes.
[[nodiscard]] PickerGroup basic_shapes_group();
inline constexpr std::size_t BASIC_SHAPE_COUNT = 6;

// The samples a preview shows: frame round((n − 1)·clamp(position, 0, 1)) of n > 0 frames, else the
// cycle.
[[nodiscard]] std::span<const float> frame_choice(std::span<const std::vector<float>> frames, std::span<const float> cycle,
                                                  double position) noexcept;

// The choice a grouped picker's action makes among `total` items: a step from the selection (0
// when there is none) wraps around; a pick must be in range. None when nothing is chosen.
[[nodiscard]] std::optional<std::size_t> grouped_choice(const std::optional<PickerAction>& action,
                                                        std::optional<std::size_t> selected, std::size_t total) noexcept;

class OscSourceControl final : public Element {
 public:
  dsp_ir::OscSource source;
  std::string label;  // picker text when the source is neither a basic shape nor a catalogue table
  std::vector<float> cycle;
  std::vector<std::vector<float>> frames;
  std::string node;
  double position{0};  // wavetable position 0..1 choosing the frame shown
  design::Vec2 extent{176, 92};
  std::uint32_t index{0};

  OscSourceControl(dsp_ir::OscSource source_, std::string label_, std::vector<float> cycle_,
                   std::vector<std::vector<float>> frames_, std::string node_, double position_, design::Vec2 extent_,
                   std::uint32_t index_)
      : source(std::move(source_)), label(std::move(label_)), cycle(std::move(cycle_)), frames(std::move(frames_)),
        node(std::move(node_)), position(position_), extent(extent_), index(index_) {}

  // The flat index the current source has in the picker, if any.
  [[nodiscard]] std::optional<std::size_t> selection(std::span<const std::string> flat_catalog) const;

  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

class TableBrowser final : public Element {
 public:
  std::vector<float> preview;  // one cycle; empty for no preview
  std::string node;
  std::optional<std::string> current;  // the node's current factory table
  std::uint32_t index{0};
  float width{176};

  TableBrowser(std::vector<float> preview_, std::string node_, std::optional<std::string> current_, std::uint32_t index_,
               float width_)
      : preview(std::move(preview_)), node(std::move(node_)), current(std::move(current_)), index(index_), width(width_) {}
  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

// The output shape of a node (a cycle, or the frame of a wavetable at the node's position) above
// either a picker that swaps the node's op or a caption.
class Waveform final : public Element {
 public:
  std::vector<float> cycle;
  std::vector<std::vector<float>> frames;
  std::vector<std::string> options;  // op names the node can be swapped to
  std::string node;
  std::optional<std::string> label;  // caption shown instead of the picker
  double position{0};
  std::size_t selected{0};
  design::Vec2 extent{176, 92};
  std::uint32_t index{0};
  bool swappable{false};

  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

}  // namespace tovix::gui_widgets::face
