// The curve control (a drawable curve argument of a node, with the source's phase and playhead)
// and the envelope control (the four stages of an attack-decay-sustain-release node). Both send
// their edit once, when a gesture is finished, never while the pointer moves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovix/faceplate/state.hpp"
#include "tovix/gui_widgets/curve.hpp"
#include "tovix/gui_widgets/face/message.hpp"

namespace tovix::gui_widgets::face {

class Curve final : public Element {
 public:
  std::string node;
  std::vector<std::uint32_t> path;  // index path of the curve inside the node
  std::vector<faceplate::CurvePoint> points;
  std::optional<float> playhead;  // exact playhead within the cycle, when known
  double phase{0};                // degrees
  design::Vec2 extent{200, 100};

  // node, path, points and phase from the curve's state; no playhead; 200 × 100.
  [[nodiscard]] static Curve from_state(const faceplate::CurveState& state);

  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

class Envelope final : public Element {
 public:
  std::string node;
  EnvelopeValues values;  // times in seconds, sustain a level 0..1
  design::Vec2 extent{196, 96};
  std::uint32_t index{0};

  Envelope(std::string node_, EnvelopeValues values_, design::Vec2 extent_, std::uint32_t index_)
      : node(std::move(node_)), values(values_), extent(extent_), index(index_) {}
  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

}  // namespace tovix::gui_widgets::face
