// What the pointer did with an interactive area in this frame.
#pragma once

#include <optional>

#include "tovix/design/geometry.hpp"
#include "tovix/design/id.hpp"
#include "tovix/design/record.hpp"

namespace tovix::design {

struct Response {
  Id id;
  Rect rect;
  Sense sense{Sense::Hover};
  bool hovered{false};
  // A primary click: the primary button pressed and released on the area without a drag, or a
  // click synthesised from the keyboard (activating the focused area).
  bool clicked{false};
  // The click that completed a double-click (it is also `clicked`).
  bool double_clicked{false};
  bool secondary_clicked{false};
  bool drag_started{false};  // first frame of a drag
  bool dragged{false};       // every frame of a drag while the button is held
  bool drag_stopped{false};  // the frame the button was released after a drag
  bool changed{false};       // set by the widget when it changed its value
  bool pressed_on{false};    // the primary button is held on this area
  // The pointer while the area is pressed or dragged, and on the frame of its release or click.
  std::optional<Vec2> interact_pointer_pos;
  // Where the press that this interaction began with went down (while pressed or dragged, and
  // on the frame of the release).
  std::optional<Vec2> press_origin;
  // The pointer while it is over the area.
  std::optional<Vec2> hover_pos;
  // The pointer's movement in this frame while dragged, else 0.
  Vec2 drag_delta;

  void mark_changed() noexcept { changed = true; }
};

}  // namespace tovix::design
