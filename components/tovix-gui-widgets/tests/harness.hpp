// Shared helpers of the widget tests: scripted drags and shape filters over a frame record.
#pragma once

#include <initializer_list>
#include <vector>

#include "tovix/design/headless.hpp"

namespace tovix::gui_widgets::testing {

using design::Headless;
using design::Vec2;

// Presses at `from`, moves by each step in turn (one frame each) and releases where it ended.
template <class F>
void drag(Headless& h, Vec2 from, std::initializer_list<Vec2> steps, F&& build) {
  h.move_to(from);
  h.frame(build);
  h.set_button(true);
  h.frame(build);
  Vec2 at = from;
  for (const Vec2& s : steps) {
    at = at + s;
    h.move_to(at);
    h.frame(build);
  }
  h.set_button(false);
  h.frame(build);
}

template <class T, class Pred>
std::vector<T> shapes_where(const design::FrameRecord& r, Pred&& pred) {
  std::vector<T> out;
  for (const T& s : r.all<T>()) {
    if (pred(s)) out.push_back(s);
  }
  return out;
}

}  // namespace tovix::gui_widgets::testing
