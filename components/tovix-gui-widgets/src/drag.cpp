/*
 * Turns vertical drags into a position from 0 to 1, keeping the running value in the ui memory
 * under the widget's id while the drag lasts.
 */
#include "tovix/gui_widgets/drag.hpp"

#include <cmath>

#include "tovix/numeric/rules.hpp"

namespace tovix::gui_widgets {

float unit_value(design::Ui& ui, const design::Response& response, float dy, float scale, float current) {
  namespace n = tovix::numeric;
  const float p0 = n::clamp_total(current, 0.0f, 1.0f);
  design::Memory& memory = ui.memory();
  if (response.drag_started) memory.insert<float>(response.id, p0);
  if (response.dragged) {
    const float base = memory.get<float>(response.id).value_or(p0);
    // A zero (or broken) scale or movement is no movement.
    const float step = scale > 0.0f && std::isfinite(scale) && std::isfinite(dy) ? dy / scale : 0.0f;
    // Subtracted because screen y grows downwards: from 0.5, moving up 20 pixels at a scale of 200
    // gives 0.6.
    const float next = n::clamp_total(base - step, 0.0f, 1.0f);
    memory.insert<float>(response.id, next);
    return next;
  }
  if (response.drag_stopped) {
    if (const auto stored = memory.get<float>(response.id)) return *stored;
  }
  return p0;
}

}  // namespace tovix::gui_widgets
