// The routing map: the sound's modules as boxes on a dot grid, audio connections as solid lines,
// modulation routes as dashed elbows, one presence LED per box. Clicking a box selects its module;
// clicking empty space clears the selection. The face builder places the boxes; the schematic only
// paints and reports clicks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovix/design/painter.hpp"
#include "tovix/gui_widgets/face/message.hpp"

namespace tovix::gui_widgets::face {

struct SchNode {
  std::string title;
  std::string subtitle;  // empty: none
  std::string node;      // the spec node id
  std::uint32_t index{0};
  float presence{0};
  bool alarm{false};
  design::Rect rect;  // in content coordinates
  bool dashed{false};
  bool emphasised{false};
  bool modulated{false};
  bool modulator{false};
};

class Schematic final : public Element {
 public:
  std::vector<SchNode> nodes;
  std::vector<std::pair<std::size_t, std::size_t>> edges;      // audio: (from box, to box)
  std::vector<std::pair<std::size_t, std::size_t>> mod_edges;  // modulation: (source box, target box)
  std::optional<std::pair<std::string, std::uint32_t>> selected;
  float width{0};
  float height{0};

  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

// One line of `text` centred on `centre`, cut with "…" to `max_width`; true when it was cut.
bool paint_fitted_label(const design::Painter& painter, std::string_view text, design::FontId font, design::Color32 colour,
                        design::Vec2 centre, float max_width);

// Dashes along an open polyline: `dash` long, `gap` apart, the pattern running on across corners
// and starting `offset` into a dash.
void dashed_polyline(const design::Painter& painter, std::span<const design::Vec2> points, design::Stroke stroke, float dash,
                     float gap, float offset = 0.0f);

}  // namespace tovix::gui_widgets::face
