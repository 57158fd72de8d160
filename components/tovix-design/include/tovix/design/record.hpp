// What a frame drew and offered, kept when the context records (tests, screenshots of single
// frames): every shape handed to the GUI library with its colours in premultiplied form, every
// interactive area, the accessibility records, tooltips and clipboard output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tovix/design/color.hpp"
#include "tovix/design/fonts.hpp"
#include "tovix/design/geometry.hpp"
#include "tovix/design/id.hpp"

namespace tovix::design {

// A filled rectangle with one whole-number corner radius (0..255) and no stroke.
struct RectFill {
  Rect rect;
  std::uint8_t radius{0};
  Color32 fill;
};
// A rectangle outline whose stroke lies inside the rectangle.
struct RectStroke {
  Rect rect;
  std::uint8_t radius{0};
  Stroke stroke;
};
struct CircleFill {
  Vec2 center;
  float radius{0};
  Color32 fill;
};
// A circle outline, the stroke centred on the radius.
struct CircleStroke {
  Vec2 center;
  float radius{0};
  Stroke stroke;
};
struct LineSegment {
  Vec2 a;
  Vec2 b;
  Stroke stroke;
};
// An open polyline with a centred stroke.
struct Polyline {
  std::vector<Vec2> points;
  Stroke stroke;
};
// A closed polygon, filled, without a stroke.
struct Polygon {
  std::vector<Vec2> points;
  Color32 fill;
};
// Text drawn with its top-left corner at rect.min.
struct TextRun {
  Rect rect;
  std::string text;
  FontId font;
  Color32 color;
  float wrap_width{0};
};

using ShapeKind =
    std::variant<RectFill, RectStroke, CircleFill, CircleStroke, LineSegment, Polyline, Polygon, TextRun>;

struct Shape {
  ShapeKind kind;
  Rect clip;  // the painter's clip rectangle
};

// How an area reacts to the pointer.
enum class Sense : std::uint8_t { Hover, Click, Drag, ClickAndDrag };

// What kind of area an item record describes.
enum class ItemKind : std::uint8_t { Area, ComboButton, MenuButton, Selectable, TextEdit, ScrollArea, Button, Checkbox };

struct ItemRecord {
  Id id;
  Rect rect;
  ItemKind kind{ItemKind::Area};
  Sense sense{Sense::Hover};
  std::string label;
};

// Accessibility roles, by code. The codes follow the widget-role list the faceplate's records are
// written in: 3 button, 5 radio button, 8 combo box, 12 image button, 14 collapsing header,
// 17 panel.
enum class Role : std::uint8_t {
  Label = 0,
  Link = 1,
  TextEdit = 2,
  Button = 3,
  Checkbox = 4,
  RadioButton = 5,
  RadioGroup = 6,
  SelectableLabel = 7,
  ComboBox = 8,
  Slider = 9,
  DragValue = 10,
  ColorButton = 11,
  ImageButton = 12,
  Image = 13,
  CollapsingHeader = 14,
  ProgressIndicator = 15,
  Window = 16,
  Panel = 17,
  Other = 18,
};

struct AccessRecord {
  Id id;
  Rect rect;
  Role role{Role::Other};
  std::string label;
  std::optional<bool> selected;
};

struct FrameRecord {
  std::vector<Shape> shapes;
  std::vector<ItemRecord> items;
  std::vector<AccessRecord> access;
  std::vector<std::string> tooltips;
  std::vector<std::string> clipboard;

  void clear() {
    shapes.clear();
    items.clear();
    access.clear();
    tooltips.clear();
    clipboard.clear();
  }
  // The shapes of one kind, in drawing order.
  template <class T>
  [[nodiscard]] std::vector<T> all() const {
    std::vector<T> out;
    for (const Shape& s : shapes) {
      if (const T* t = std::get_if<T>(&s.kind)) out.push_back(*t);
    }
    return out;
  }
  // The first item whose label is `label`, or null.
  [[nodiscard]] const ItemRecord* item(std::string_view label) const {
    for (const ItemRecord& i : items) {
      if (i.label == label) return &i;
    }
    return nullptr;
  }
};

}  // namespace tovix::design
