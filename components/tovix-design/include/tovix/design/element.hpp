// The element interface of the faceplate's layout tree, generic over the message type M that
// painting collects. A tree is built, measured, painted and dropped within one frame; it owns its
// children through owned handles.
#pragma once

#include <memory>
#include <vector>

#include "tovix/design/geometry.hpp"
#include "tovix/design/theme.hpp"
#include "tovix/design/ui.hpp"

namespace tovix::design {

template <class M>
class Element {
 public:
  virtual ~Element() = default;
  // The preferred size in points. May lay text out; never draws or takes space.
  [[nodiscard]] virtual Vec2 size(const Ui& ui, const Theme& theme) = 0;
  // Draws into `rect` (chosen by the parent) and appends one message per gesture handled in this
  // frame. Messages only travel up through `messages`; no element reads or removes them.
  virtual void paint(Ui& ui, const Theme& theme, Rect rect, std::vector<M>& messages) = 0;
};

template <class M>
using ElementPtr = std::unique_ptr<Element<M>>;

}  // namespace tovix::design
