// Drag memory shared by the widgets: the unsnapped position of a running drag (`unit_value`) and
// the pick a drag made at its start (`picked`). Both live in the GUI context's per-identity
// memory under the widget's response id.
#pragma once

#include <optional>

#include "tovix/design/ui.hpp"

namespace tovix::gui_widgets {

// The position a vertical drag gives: the stored unsnapped position moved by −dy / scale and
// clamped to 0..1 on every dragged frame; the stored position on the frame the drag stops; the
// current position (clamped) otherwise. A scale that is not a positive number moves nothing.
[[nodiscard]] float unit_value(design::Ui& ui, const design::Response& response, float dy, float scale,
                               float current);

// The pick of the drag in progress: made once by `pick` when the drag starts and returned on every
// frame of the drag, including the frame it stops; none otherwise.
template <class T, class F>
[[nodiscard]] std::optional<T> picked(design::Ui& ui, const design::Response& response, F&& pick) {
  design::Memory& memory = ui.memory();
  if (response.drag_started) memory.insert<std::optional<T>>(response.id, pick());
  const std::optional<T> result = memory.get<std::optional<T>>(response.id).value_or(std::nullopt);
  if (response.drag_stopped) memory.insert<std::optional<T>>(response.id, std::nullopt);
  return result;
}

// The vertical pointer movement of this frame while the response is dragged, else 0.
[[nodiscard]] inline float drag_dy(const design::Response& response) noexcept {
  return response.dragged ? response.drag_delta.y : 0.0f;
}

}  // namespace tovix::gui_widgets
