// The pointer and keyboard as widgets see them in one frame, and the scripted input of a headless
// frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovix/design/geometry.hpp"

namespace tovix::design {

// The keys the kit and its callers ask about.
enum class Key : std::uint8_t {
  Tab,
  Left,
  Right,
  Up,
  Down,
  PageUp,
  PageDown,
  Home,
  End,
  Insert,
  Delete,
  Backspace,
  Space,
  Enter,
  Escape,
  KeypadEnter,
  A,
  C,
  V,
  X,
  Y,
  Z,
};
inline constexpr std::size_t KEY_COUNT = static_cast<std::size_t>(Key::Z) + 1;

// "command" is the platform's shortcut modifier: Ctrl here.
struct Modifiers {
  bool shift{false};
  bool ctrl{false};
  bool alt{false};
  bool super{false};

  [[nodiscard]] constexpr bool command() const noexcept { return ctrl; }
  // Shift held while neither Alt nor the command modifier is.
  [[nodiscard]] constexpr bool shift_only() const noexcept { return shift && !alt && !command(); }
};

enum class PointerButton : std::uint8_t { Primary = 0, Secondary = 1, Middle = 2 };

// The complete input state of one headless frame: what is held down and where the pointer is.
// Presses and releases are the changes from the previous frame's state; `text` and `scroll` are
// this frame's alone.
struct FrameInput {
  std::optional<Vec2> pointer;  // none: the pointer is outside the window
  std::array<bool, 3> buttons{};
  Modifiers modifiers;
  std::vector<Key> keys_down;
  std::string text;  // characters typed in this frame (UTF-8)
  Vec2 scroll;       // wheel steps in this frame
  float dt{1.0f / 60.0f};
};

// A read-only view of this frame's input.
class InputState {
 public:
  [[nodiscard]] std::optional<Vec2> pointer() const noexcept;
  // How far the pointer moved since the previous frame (0 without a pointer in either frame).
  [[nodiscard]] Vec2 pointer_delta() const noexcept;
  [[nodiscard]] Modifiers modifiers() const noexcept;
  [[nodiscard]] bool key_pressed(Key key) const noexcept;
  [[nodiscard]] bool key_down(Key key) const noexcept;
  [[nodiscard]] bool button_down(PointerButton b) const noexcept;
  [[nodiscard]] bool button_pressed(PointerButton b) const noexcept;
  // The primary button went down for the second time in a double-click this frame.
  [[nodiscard]] bool primary_double_pressed() const noexcept;
  // Seconds since the context was made.
  [[nodiscard]] double time() const noexcept;
};

}  // namespace tovix::design
