// The layout primitives every faceplate tree is built from: Stack (with its Items), Wrap (with its
// Rows), Panel, Scroll, Sized, Spacer, Text and IdScope, and the codes they share.
//
//   codes        spacing and radius tokens, tones, text styles, alignments
//   Stack/Item   a row or column with fixed and weighted items
//   Wrap/Row     items in rows broken greedily at a maximum width
//   Panel        a filled, outlined frame around one child
//   Scroll       a scroll area around one child
//   Sized, Spacer, Text, IdScope
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovix/design/element.hpp"
#include "tovix/design/fonts.hpp"
#include "tovix/design/text_case.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::design {

// ---- Codes ----------------------------------------------------------------------------------

// Spacing token 0..7 → 0, 2, 4, 8, 12, 16, 24, 32 points (larger tokens read as 7).
[[nodiscard]] float spacing_points(std::uint8_t token) noexcept;
// Radius token 0..3 → 0, 4, 8, 12 points (larger tokens read as 3).
[[nodiscard]] float radius_points(std::uint8_t token) noexcept;
// Tone 0 → accent_2, 1 → accent_3, 2 → modulation, 3 → accent; anything else (255) → none.
inline constexpr std::uint8_t TONE_NONE = 255;
[[nodiscard]] std::optional<Color32> tone_color(const Theme& theme, std::uint8_t tone) noexcept;
// Text style 0 → 18-point proportional, 1 → 13-point proportional, 2 → 10-point proportional,
// 3 → 10-point monospace, 4 → 9-point proportional (larger styles read as 1).
[[nodiscard]] FontId text_style_font(std::uint8_t style) noexcept;
// `text` for styles 0, 1 and 3, `text_dim` for every other style.
[[nodiscard]] Color32 text_style_color(const Theme& theme, std::uint8_t style) noexcept;
// Alignment 0 start, 1 centre, 2 end (anything else reads as start).
[[nodiscard]] Align alignment(std::uint8_t code) noexcept;
inline constexpr std::uint8_t CROSS_STRETCH = 3;

// ---- Stack ----------------------------------------------------------------------------------

template <class M>
struct Item {
  std::optional<float> weight;  // none: the item keeps its own main size
  ElementPtr<M> element;
};

// The main-axis extent and cross placement of stack items (shared by every message type).
struct StackSlot {
  float main_start;
  float main_size;
  float cross_start;
  float cross_size;
};
[[nodiscard]] Vec2 stack_size(std::span<const Vec2> sizes, std::uint8_t axis, std::uint8_t gap) noexcept;
void stack_place(std::span<const Vec2> sizes, std::span<const std::optional<float>> weights,
                 std::uint8_t axis, std::uint8_t cross, std::uint8_t gap, Rect rect,
                 std::span<StackSlot> out) noexcept;

template <class M>
class Stack final : public Element<M> {
 public:
  std::vector<Item<M>> items;
  std::uint8_t axis{0};   // 0 horizontal, 1 vertical
  std::uint8_t cross{0};  // alignment on the cross axis, 3 = stretch
  std::uint8_t gap{0};    // spacing token between consecutive items

  Stack(std::uint8_t axis_, std::uint8_t cross_, std::uint8_t gap_) : axis(axis_), cross(cross_), gap(gap_) {}

  Stack&& child(ElementPtr<M> e) && {
    items.push_back(Item<M>{std::nullopt, std::move(e)});
    return std::move(*this);
  }
  Stack&& flex(ElementPtr<M> e, float weight) && {
    items.push_back(Item<M>{weight, std::move(e)});
    return std::move(*this);
  }
  Stack&& children(std::vector<ElementPtr<M>> es) && {
    for (auto& e : es) items.push_back(Item<M>{std::nullopt, std::move(e)});
    return std::move(*this);
  }

  Vec2 size(const Ui& ui, const Theme& theme) override {
    std::vector<Vec2> sizes = measure(ui, theme);
    return stack_size(sizes, axis, gap);
  }

  void paint(Ui& ui, const Theme& theme, Rect rect, std::vector<M>& messages) override {
    const std::vector<Vec2> sizes = measure(ui, theme);
    std::vector<std::optional<float>> weights;
    weights.reserve(items.size());
    for (const auto& i : items) weights.push_back(i.weight);
    std::vector<StackSlot> slots(items.size());
    stack_place(sizes, weights, axis, cross, gap, rect, slots);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const StackSlot& s = slots[i];
      const Rect r = axis == 0 ? Rect{{s.main_start, s.cross_start}, {s.main_start + s.main_size, s.cross_start + s.cross_size}}
                               : Rect{{s.cross_start, s.main_start}, {s.cross_start + s.cross_size, s.main_start + s.main_size}};
      items[i].element->paint(ui, theme, r, messages);
    }
  }

 private:
  std::vector<Vec2> measure(const Ui& ui, const Theme& theme) {
    std::vector<Vec2> sizes;
    sizes.reserve(items.size());
    for (auto& i : items) sizes.push_back(i.element->size(ui, theme));
    return sizes;
  }
};

// ---- Wrap -----------------------------------------------------------------------------------

struct Row {
  std::size_t start{0};
  std::size_t count{0};
  float width{0};
  float height{0};
  friend bool operator==(const Row&, const Row&) = default;
};

// Rows of items broken greedily: an item joins the row while row width + gap + item width stays
// within `max_width`.
[[nodiscard]] std::vector<Row> wrap_rows(std::uint8_t column_gap, std::span<const Vec2> sizes, float max_width);
[[nodiscard]] Vec2 wrap_size(std::span<const Row> rows, std::uint8_t row_gap) noexcept;

template <class M>
class Wrap final : public Element<M> {
 public:
  std::vector<ElementPtr<M>> items;
  float max_width{0};
  std::uint8_t column_gap{0};
  std::uint8_t row_gap{0};

  Wrap(std::vector<ElementPtr<M>> items_, float max_width_, std::uint8_t column_gap_, std::uint8_t row_gap_)
      : items(std::move(items_)), max_width(max_width_), column_gap(column_gap_), row_gap(row_gap_) {}

  [[nodiscard]] static std::vector<Row> rows(std::uint8_t column_gap, std::span<const Vec2> sizes, float max_width) {
    return wrap_rows(column_gap, sizes, max_width);
  }

  Vec2 size(const Ui& ui, const Theme& theme) override {
    const std::vector<Vec2> sizes = measure(ui, theme);
    return wrap_size(wrap_rows(column_gap, sizes, max_width), row_gap);
  }

  void paint(Ui& ui, const Theme& theme, Rect rect, std::vector<M>& messages) override {
    const std::vector<Vec2> sizes = measure(ui, theme);
    const std::vector<Row> rs = wrap_rows(column_gap, sizes, max_width);
    float y = rect.min.y;
    for (const Row& row : rs) {
      float x = rect.min.x;
      for (std::size_t i = row.start; i < row.start + row.count; ++i) {
        items[i]->paint(ui, theme, Rect::from_min_size({x, y}, sizes[i]), messages);
        x += sizes[i].x + spacing_points(column_gap);
      }
      y += row.height + spacing_points(row_gap);
    }
  }

 private:
  std::vector<Vec2> measure(const Ui& ui, const Theme& theme) {
    std::vector<Vec2> sizes;
    sizes.reserve(items.size());
    for (auto& i : items) sizes.push_back(i->size(ui, theme));
    return sizes;
  }
};

// ---- Panel ----------------------------------------------------------------------------------

struct PanelLook {
  std::uint8_t padding{0};
  std::uint8_t border_tone{TONE_NONE};
  std::uint8_t radius{0};
  std::uint8_t bordered{0};
};
// The panel's fill, highlight strip and outline into `rect`; returns the child's rectangle.
Rect paint_panel_frame(const Ui& ui, const Theme& theme, Rect rect, const PanelLook& look);

template <class M>
class Panel final : public Element<M> {
 public:
  ElementPtr<M> child;
  std::uint8_t padding{0};
  std::uint8_t border_tone{TONE_NONE};
  std::uint8_t radius{0};
  std::uint8_t bordered{0};

  Panel(ElementPtr<M> child_, std::uint8_t padding_, std::uint8_t border_tone_, std::uint8_t radius_, std::uint8_t bordered_)
      : child(std::move(child_)), padding(padding_), border_tone(border_tone_), radius(radius_), bordered(bordered_) {}

  Vec2 size(const Ui& ui, const Theme& theme) override {
    const float pad = 2.0f * spacing_points(padding);
    const Vec2 c = child->size(ui, theme);
    return {c.x + pad, c.y + pad};
  }
  void paint(Ui& ui, const Theme& theme, Rect rect, std::vector<M>& messages) override {
    const Rect inner = paint_panel_frame(ui, theme, rect, PanelLook{padding, border_tone, radius, bordered});
    child->paint(ui, theme, inner, messages);
  }
};

// ---- Scroll ---------------------------------------------------------------------------------

// The scroll area options of a Scroll with `direction` 0 vertical, 1 horizontal, 2 both.
[[nodiscard]] ScrollAreaOptions scroll_options(const Theme& theme, std::uint8_t direction) noexcept;
// The rectangle the child gets inside a viewport of `viewport` size, for a child of `child` size.
[[nodiscard]] Vec2 scroll_content_size(std::uint8_t direction, Vec2 child, Vec2 viewport) noexcept;

template <class M>
class Scroll final : public Element<M> {
 public:
  std::string id;
  ElementPtr<M> child;
  float extent{0};
  std::uint8_t direction{0};

  Scroll(std::string id_, ElementPtr<M> child_, float extent_, std::uint8_t direction_ = 0)
      : id(std::move(id_)), child(std::move(child_)), extent(extent_), direction(direction_) {}
  [[nodiscard]] static Scroll both(std::string id, ElementPtr<M> child, float extent) {
    return Scroll(std::move(id), std::move(child), extent, 2);
  }

  Vec2 size(const Ui& ui, const Theme& theme) override {
    const Vec2 c = child->size(ui, theme);
    return {c.x, numeric::min(c.y, extent)};
  }
  void paint(Ui& ui, const Theme& theme, Rect rect, std::vector<M>& messages) override {
    Ui area = ui.child(rect);
    area.scroll_area(area.id().with(id), rect, scroll_options(theme, direction), [&](Ui& inner) {
      const Vec2 c = child->size(inner, theme);
      const Rect r = inner.allocate_space(scroll_content_size(direction, c, inner.max_rect().size()));
      child->paint(inner, theme, r, messages);
    });
  }
};

// ---- Sized, Spacer --------------------------------------------------------------------------

template <class M>
class Sized final : public Element<M> {
 public:
  std::optional<float> width;
  std::optional<float> height;
  ElementPtr<M> child;

  Sized(std::optional<float> width_, std::optional<float> height_, ElementPtr<M> child_)
      : width(width_), height(height_), child(std::move(child_)) {}

  Vec2 size(const Ui& ui, const Theme& theme) override {
    const Vec2 c = child->size(ui, theme);
    return {width.value_or(c.x), height.value_or(c.y)};
  }
  void paint(Ui& ui, const Theme& theme, Rect rect, std::vector<M>& messages) override {
    child->paint(ui, theme, rect, messages);
  }
};

template <class M>
class Spacer final : public Element<M> {
 public:
  float width{0};
  float height{0};

  Spacer(float width_, float height_) : width(width_), height(height_) {}
  Vec2 size(const Ui&, const Theme&) override { return {width, height}; }
  void paint(Ui&, const Theme&, Rect, std::vector<M>&) override {}
};

// ---- Text -----------------------------------------------------------------------------------

struct TextLook {
  std::optional<float> wrap;
  std::uint8_t h_align{0};
  std::uint8_t v_align{0};
  std::uint8_t style{1};
  std::uint8_t tone{TONE_NONE};
};
[[nodiscard]] Color32 text_color(const Theme& theme, const TextLook& look) noexcept;
[[nodiscard]] Vec2 text_element_size(const Ui& ui, std::string_view text, const TextLook& look);
void paint_text_element(const Ui& ui, const Theme& theme, Rect rect, std::string_view text, const TextLook& look);

template <class M>
class Text final : public Element<M> {
 public:
  std::string text;
  std::optional<float> wrap;
  std::uint8_t h_align{0};
  std::uint8_t v_align{0};
  std::uint8_t style{1};
  std::uint8_t tone{TONE_NONE};

  explicit Text(std::string text_, std::uint8_t style_ = 1, std::uint8_t tone_ = TONE_NONE)
      : text(std::move(text_)), style(style_), tone(tone_) {}

  Text&& uppercase() && {
    text = to_upper(text);
    return std::move(*this);
  }
  [[nodiscard]] Color32 color(const Theme& theme) const noexcept { return text_color(theme, look()); }

  Vec2 size(const Ui& ui, const Theme&) override { return text_element_size(ui, text, look()); }
  void paint(Ui& ui, const Theme& theme, Rect rect, std::vector<M>&) override {
    paint_text_element(ui, theme, rect, text, look());
  }

 private:
  [[nodiscard]] TextLook look() const noexcept { return TextLook{wrap, h_align, v_align, style, tone}; }
};

// ---- IdScope --------------------------------------------------------------------------------

template <class M>
class IdScope final : public Element<M> {
 public:
  std::string id;
  ElementPtr<M> child;

  IdScope(std::string id_, ElementPtr<M> child_) : id(std::move(id_)), child(std::move(child_)) {}

  Vec2 size(const Ui& ui, const Theme& theme) override { return child->size(ui, theme); }
  void paint(Ui& ui, const Theme& theme, Rect rect, std::vector<M>& messages) override {
    Ui scoped = ui.child(rect, ui.id().with(id));
    child->paint(scoped, theme, rect, messages);
  }
};

// An owned element of a concrete type, as a tree handle.
template <class M, template <class> class E, class... A>
[[nodiscard]] ElementPtr<M> make(A&&... args) {
  return std::make_unique<E<M>>(std::forward<A>(args)...);
}

}  // namespace tovix::design
