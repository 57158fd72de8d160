// A headless surface: a recording context of a fixed display size driven by scripted input, one
// frame per call. Tests of every window's content use it; nothing is shown and no GPU is needed.
#pragma once

#include <string>
#include <string_view>

#include "tovix/design/context.hpp"

namespace tovix::design {

class Headless {
 public:
  explicit Headless(Vec2 display = {640, 480}, ContextOptions options = recording())
      : ctx_(options), display_(display) {
    // The library decides which window is under the pointer from the previous frame's windows,
    // so the surface starts with one empty frame behind it.
    frame([](Ui&) {});
  }

  [[nodiscard]] static ContextOptions recording() {
    ContextOptions o;
    o.record = true;
    return o;
  }

  [[nodiscard]] Context& context() noexcept { return ctx_; }
  [[nodiscard]] FrameInput& input() noexcept { return input_; }
  [[nodiscard]] const FrameRecord& record() const noexcept { return ctx_.record(); }

  // One frame with the current input; text and wheel steps are used up by it.
  template <class F>
  const FrameRecord& frame(F&& build) {
    ctx_.run_headless(input_, display_, build);
    input_.text.clear();
    input_.scroll = {};
    return ctx_.record();
  }

  // Input changes that the next frame sees.
  void move_to(Vec2 p) { input_.pointer = p; }
  void pointer_gone() { input_.pointer.reset(); }
  void set_button(bool down, PointerButton b = PointerButton::Primary) {
    input_.buttons[static_cast<std::size_t>(b)] = down;
  }
  void set_key(Key key, bool down) {
    std::erase(input_.keys_down, key);
    if (down) input_.keys_down.push_back(key);
  }
  void type(std::string_view text) { input_.text.append(text); }
  void set_modifiers(Modifiers m) { input_.modifiers = m; }
  void advance_time(float seconds) { input_.dt = seconds; }

  // Whole gestures, each a few frames of `build`: a click is a press frame and a release frame.
  template <class F>
  void click(Vec2 at, F&& build) {
    move_to(at);
    frame(build);
    set_button(true);
    frame(build);
    set_button(false);
    frame(build);
  }
  template <class F>
  void double_click(Vec2 at, F&& build) {
    click(at, build);
    set_button(true);
    frame(build);
    set_button(false);
    frame(build);
  }
  // A key held for one frame and released in the next.
  template <class F>
  void tap(Key key, F&& build) {
    set_key(key, true);
    frame(build);
    set_key(key, false);
    frame(build);
  }

 private:
  Context ctx_;
  Vec2 display_;
  FrameInput input_;
};

}  // namespace tovix::design
