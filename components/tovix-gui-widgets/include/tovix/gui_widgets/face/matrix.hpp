// The modulation matrix: one row per modulation route with its source, a draggable amount bar, a
// curve cell and its destination. Dragging a bar previews the new amount while the pointer moves
// and sends it once, when the drag ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tovix/gui_widgets/face/message.hpp"

namespace tovix::gui_widgets::face {

struct Route {
  std::string source;
  std::string destination;  // target label " · " argument
  std::string node;         // the spec node that holds the route
  std::string source_label;
  std::string target_label;
  std::string arg;
  double amount{0};  // −1..1
  std::uint32_t from{0};
  std::uint32_t to{0};
};

// An amount bar's drag in progress, kept per row id in the GUI context's memory.
struct DragState {
  bool anchored{false};
  float anchor_x{0};
  double start{0};
  double value{0};
};

inline constexpr float MATRIX_BAR_WIDTH = 140.0f;
inline constexpr float MATRIX_ROW_HEIGHT = 43.0f;

class MatrixGrid final : public Element {
 public:
  std::vector<Route> routes;

  // One row per modulation edge, in order. An edge is any record with the fields `node`,
  // `source_label`, `target_label`, `arg`, `amount`, `from` and `to` (the topology's ModEdge).
  template <class Edges>
  [[nodiscard]] static MatrixGrid from_topology(const Edges& edges) {
    MatrixGrid grid;
    for (const auto& e : edges) {
      grid.routes.push_back(Route{std::string(e.source_label), std::string(e.target_label) + " \u00b7 " + std::string(e.arg),
                                  std::string(e.node), std::string(e.source_label), std::string(e.target_label),
                                  std::string(e.arg), static_cast<double>(e.amount), static_cast<std::uint32_t>(e.from),
                                  static_cast<std::uint32_t>(e.to)});
    }
    return grid;
  }

  design::Vec2 size(const design::Ui& ui, const design::Theme& theme) override;
  void paint(design::Ui& ui, const design::Theme& theme, design::Rect rect, Messages& messages) override;
};

}  // namespace tovix::gui_widgets::face
