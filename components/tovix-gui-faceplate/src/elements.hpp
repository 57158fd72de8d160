// Short forms of the layout primitives and components the face builder assembles, over the
// faceplate's message type.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tovix/design/layout.hpp"
#include "tovix/gui_widgets/face/message.hpp"
#include "tovix/gui_widgets/face/navigation.hpp"
#include "tovix/gui_widgets/face/shelf.hpp"

namespace tovix::gui_faceplate::el {

using gui_widgets::face::ElementPtr;
using gui_widgets::face::FaceplateMsg;
using Stack = design::Stack<FaceplateMsg>;
using Wrap = design::Wrap<FaceplateMsg>;
using Panel = design::Panel<FaceplateMsg>;
using Scroll = design::Scroll<FaceplateMsg>;
using Sized = design::Sized<FaceplateMsg>;
using Spacer = design::Spacer<FaceplateMsg>;
using Text = design::Text<FaceplateMsg>;
using IdScope = design::IdScope<FaceplateMsg>;

// Spacing tokens by the points they stand for.
inline constexpr std::uint8_t GAP_2 = 1;
inline constexpr std::uint8_t GAP_4 = 2;
inline constexpr std::uint8_t GAP_8 = 3;
inline constexpr std::uint8_t GAP_12 = 4;
inline constexpr std::uint8_t GAP_16 = 5;

// Axes and cross alignments of a Stack.
inline constexpr std::uint8_t ROW = 0;
inline constexpr std::uint8_t COLUMN = 1;
inline constexpr std::uint8_t START = 0;
inline constexpr std::uint8_t CENTRE = 1;
inline constexpr std::uint8_t STRETCH = design::CROSS_STRETCH;

// Scroll directions.
inline constexpr std::uint8_t VERTICAL = 0;
inline constexpr std::uint8_t HORIZONTAL = 1;

// Text styles.
inline constexpr std::uint8_t TITLE = 0;
inline constexpr std::uint8_t CAPTION = 2;
inline constexpr std::uint8_t MONO = 3;
inline constexpr std::uint8_t NOTE = 4;

inline constexpr std::uint8_t ROLE_REGION = gui_widgets::face::ROLE_COLLAPSING_HEADER;

template <class E>
[[nodiscard]] ElementPtr boxed(E&& e) {
  return std::make_unique<std::remove_cvref_t<E>>(std::forward<E>(e));
}

[[nodiscard]] inline ElementPtr text(std::string s, std::uint8_t style) { return std::make_unique<Text>(std::move(s), style); }

[[nodiscard]] inline ElementPtr sized(std::optional<float> width, std::optional<float> height, ElementPtr child) {
  return std::make_unique<Sized>(width, height, std::move(child));
}

[[nodiscard]] inline ElementPtr spacer() { return std::make_unique<Spacer>(0.0f, 0.0f); }

// A panel of the faceplate: corner radius 8, border tone 3, no border.
[[nodiscard]] inline ElementPtr panel(ElementPtr child, std::uint8_t padding) {
  return std::make_unique<Panel>(std::move(child), padding, std::uint8_t{3}, std::uint8_t{2}, std::uint8_t{0});
}

[[nodiscard]] inline ElementPtr accessible(std::string_view label, std::uint8_t role, ElementPtr child) {
  return std::make_unique<gui_widgets::face::Accessible>(label, role, std::move(child));
}

[[nodiscard]] inline ElementPtr region(std::string_view label, ElementPtr child) {
  return accessible(label, ROLE_REGION, std::move(child));
}

// Appends an item to a stack being built up step by step.
inline void add(Stack& stack, ElementPtr e) { stack.items.push_back({std::nullopt, std::move(e)}); }
inline void add_flex(Stack& stack, ElementPtr e, float weight) { stack.items.push_back({weight, std::move(e)}); }

[[nodiscard]] inline Stack stack(std::uint8_t axis, std::uint8_t cross, std::uint8_t gap) { return Stack(axis, cross, gap); }

}  // namespace tovix::gui_faceplate::el
