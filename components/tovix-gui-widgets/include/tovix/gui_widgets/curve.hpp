// The curve editor (points dragged, added by a double click on empty space, removed by a double
// click on them) and the envelope editor (three handles of an attack-decay-sustain-release line).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tovix/design/ui.hpp"
#include "tovix/gui_widgets/theme.hpp"

namespace tovix::gui_widgets {

// A breakpoint: x and y in 0..1 (x ascending along the list) and the segment's tension.
struct CurvePoint {
  double x{0};
  double y{0};
  double tension{0};
  friend constexpr bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

// How near (in points) the pointer must be to pick or remove a point.
inline constexpr float CURVE_PICK_DISTANCE = 18.0f;

struct CurveEditor {
  std::optional<float> phase;
  std::optional<float> playhead;
  std::vector<CurvePoint>* points;
  design::Vec2 size;
  Palette palette;

  // The response and whether the list is to be stored: a drag ended, or a point was added or
  // removed, in this frame.
  std::pair<design::Response, bool> show(design::Ui& ui);
};

struct EnvelopeValues {
  double attack{0};
  double decay{0};
  double sustain{0};
  double release{0};
  double attack_max{0};
  double decay_max{0};
  double release_max{0};
  friend constexpr bool operator==(const EnvelopeValues&, const EnvelopeValues&) = default;
};

enum class EnvelopeHandle : std::uint8_t { Attack, DecaySustain, Release };

struct EnvelopeEditor {
  EnvelopeValues* values;
  design::Vec2 size;
  Palette palette;

  // The response, and the handle whose drag ended in this frame (the record then holds the values
  // the drag left).
  std::pair<design::Response, std::optional<EnvelopeHandle>> show(design::Ui& ui);
};

}  // namespace tovix::gui_widgets
