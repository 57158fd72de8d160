/*
 * Answers input queries from the current ImGui context, so the right context must be current at
 * the call. Clicks, movement and key presses are those worked out by the latest NewFrame.
 */
#include "tovix/design/input.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace tovix::design {

// Defined in context.cpp beside its key table; the two signatures must agree.
ImGuiKey imgui_key(Key key) noexcept;

std::optional<Vec2> InputState::pointer() const noexcept {
  const ImGuiIO& io = ImGui::GetIO();
  if (!ImGui::IsMousePosValid(&io.MousePos)) return std::nullopt;
  return Vec2{io.MousePos.x, io.MousePos.y};
}

Vec2 InputState::pointer_delta() const noexcept {
  const ImGuiIO& io = ImGui::GetIO();
  return Vec2{io.MouseDelta.x, io.MouseDelta.y};
}

Modifiers InputState::modifiers() const noexcept {
  const ImGuiIO& io = ImGui::GetIO();
  return Modifiers{io.KeyShift, io.KeyCtrl, io.KeyAlt, io.KeySuper};
}

bool InputState::key_pressed(Key key) const noexcept {
  // The false turns off key repeat, so a held key reports only in the frame it goes down.
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(imgui_key(key)), false);
}

bool InputState::key_down(Key key) const noexcept {
  return ImGui::IsKeyDown(ImGui::GetKeyIndex(imgui_key(key)));
}

bool InputState::button_down(PointerButton b) const noexcept {
  return ImGui::GetIO().MouseDown[static_cast<int>(b)];
}

bool InputState::button_pressed(PointerButton b) const noexcept {
  return ImGui::GetIO().MouseClicked[static_cast<int>(b)];
}

bool InputState::primary_double_pressed() const noexcept {
  // The count is set only in the frame of a press, and a third quick press makes it 3, so this
  // holds for a single frame.
  return ImGui::GetIO().MouseClickedCount[0] == 2;
}

double InputState::time() const noexcept { return ImGui::GetTime(); }

}  // namespace tovix::design
