// An area of the current frame: a rectangle to lay out into, a cursor, an identity and a clip
// rectangle, in the spirit of the GUI library's windows but nestable at will. Widgets allocate
// space from it, ask it how the pointer interacts with their rectangle, paint through its painter
// and keep state in the context's per-identity memory.
//
//   layout         cursor, allocate_*, child, horizontal
//   interaction    interact (hover, click, drag; keyboard activation), accessibility records
//   drawing        painter, painter_at, is_rect_visible
//   library items  button, checkbox, selectable, combo_box, combo_popup, popup menus and
//                  popups, text_edit, scroll_area, hover_text, copy_text
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tovix/design/geometry.hpp"
#include "tovix/design/id.hpp"
#include "tovix/design/input.hpp"
#include "tovix/design/memory.hpp"
#include "tovix/design/painter.hpp"
#include "tovix/design/record.hpp"
#include "tovix/design/response.hpp"

struct ImGuiWindow;

namespace tovix::design {

class Context;
class Fonts;

// The scroll bars of a scroll area: geometry, the colours of track and handle, and how opaque they
// are while the pointer is elsewhere (dormant), over the area (active) and on the bar or dragging
// it (interacting).
struct ScrollBars {
  float width{6};
  float min_handle{12};
  float inner_margin{4};
  float outer_margin{0};
  Color32 track;
  Color32 handle;
  Color32 handle_hot;  // hovered or dragged handle
  float track_opacity[3]{0.0f, 0.4f, 0.7f};
  float handle_opacity[3]{0.0f, 0.6f, 1.0f};
};

struct ScrollAreaOptions {
  bool horizontal{false};
  bool vertical{true};
  bool always_show_bars{true};
  Vec2 min_scrolled{0, 0};  // smallest content size the area scrolls over
  ScrollBars bars;
};

struct TextEditResponse {
  Response response;
  bool had_focus{false};   // the field held the keyboard focus when this frame's input arrived
  bool has_focus{false};   // it holds the focus after this frame
  bool lost_focus{false};  // it gave the focus up in this frame (Enter, Escape or a click elsewhere)
  bool changed{false};     // the text changed
};

struct ComboResult {
  Response button;
  std::optional<std::size_t> chosen;  // the entry the user chose in this frame
};

class Menu;

class Ui {
 public:
  enum class Direction : std::uint8_t { TopDown, LeftToRight };

  Ui(Context& ctx, ImGuiWindow* window, Id id, Rect max_rect, Rect clip,
     Direction direction = Direction::TopDown) noexcept;

  [[nodiscard]] Id id() const noexcept { return id_; }
  [[nodiscard]] Context& ctx() const noexcept { return *ctx_; }
  [[nodiscard]] Rect max_rect() const noexcept { return max_rect_; }
  [[nodiscard]] Rect clip_rect() const noexcept { return clip_; }
  void set_clip_rect(Rect clip) noexcept { clip_ = clip; }
  [[nodiscard]] Vec2 cursor() const noexcept { return cursor_; }
  // The bounding box of everything allocated so far (a point at the start before the first).
  [[nodiscard]] Rect min_rect() const noexcept { return min_rect_; }
  [[nodiscard]] Vec2 available_size() const noexcept;
  [[nodiscard]] Vec2 spacing() const noexcept { return spacing_; }
  void set_spacing(Vec2 spacing) noexcept { spacing_ = spacing; }
  [[nodiscard]] Direction direction() const noexcept { return direction_; }

  // The id of the next automatically named item or child: this area's id and a running count.
  [[nodiscard]] Id next_auto_id() noexcept { return id_.with(auto_count_++); }

  // Space of exactly `size` at the cursor, with an interaction under the next automatic id.
  Response allocate_exact_size(Vec2 size, Sense sense);
  // Space covering `rect`, with an interaction under the next automatic id.
  Response allocate_rect(Rect rect, Sense sense);
  // Space of exactly `size` at the cursor, without any interaction.
  Rect allocate_space(Vec2 size);

  // How the pointer and the keyboard interact with `rect` under `id` in this frame. Areas that
  // only sense hovering never take the pointer from the areas that sense clicks or drags.
  Response interact(Rect rect, Id id, Sense sense);

  [[nodiscard]] bool is_rect_visible(Rect rect) const noexcept { return clip_.intersects(rect); }
  // A painter on this area's layer, clipped to the area's clip rectangle.
  [[nodiscard]] Painter painter() const noexcept;
  // The same, clipped further to `rect`.
  [[nodiscard]] Painter painter_at(Rect rect) const noexcept { return painter().with_clip_rect(rect); }

  // A child area over `max_rect` (same clip rectangle), named by the next automatic id or by `id`.
  [[nodiscard]] Ui child(Rect max_rect) noexcept { return child(max_rect, next_auto_id()); }
  [[nodiscard]] Ui child(Rect max_rect, Id id) const noexcept;

  // Lays out `body` in one left-to-right row at the cursor with `spacing` between items, then
  // allocates the row's extent here.
  template <class F>
  decltype(auto) horizontal(float spacing, F&& body) {
    Ui row = begin_row(spacing);
    if constexpr (std::is_void_v<decltype(body(row))>) {
      body(row);
      end_row(row);
    } else {
      decltype(auto) result = body(row);
      end_row(row);
      return result;
    }
  }

  [[nodiscard]] Memory& memory() const noexcept;
  [[nodiscard]] InputState input() const noexcept { return {}; }
  [[nodiscard]] const Fonts& fonts() const noexcept;

  // Accessibility: announce `response`'s area with a role and a label.
  void accessible(const Response& response, Role role, std::string_view label,
                  std::optional<bool> selected = std::nullopt);
  // A tooltip with `text` while `response` is hovered.
  void hover_text(const Response& response, std::string_view text);
  // Puts `text` on the clipboard.
  void copy_text(std::string_view text);

  // The GUI library's combo box at the cursor, `width` wide: its button shows `preview`; its
  // popup lists `items`, the entry `selected` marked.
  ComboResult combo_box(Id id, float width, std::string_view preview,
                        std::span<const std::string> items, std::optional<std::size_t> selected);

  // A button of at least `min_size` showing `text` (cut with "…" to fit) in `text_color`. A
  // disabled button is drawn faded and never reports a click.
  Response button(Vec2 min_size, std::string_view text, Color32 text_color, bool enabled = true);
  // The width a button needs to show `text` whole.
  [[nodiscard]] float button_width(std::string_view text) const;

  // A check box with `label` to its right over the caller's bool, in the library's look: a click
  // flips the bool and marks the response changed.
  Response checkbox(Id id, std::string_view label, bool& value);

  // A selectable entry showing `label` at the cursor, as wide as the area; true when it was
  // chosen in this frame. Choosing it closes no popup (see close_popup).
  bool selectable(std::string_view label, bool selected);

  // A combo box like combo_box whose popup `body` lays out freely in an area of its own.
  template <class F>
  Response combo_popup(Id id, float width, std::string_view preview, F&& body) {
    bool open = false;
    const Response button = begin_combo(id, width, preview, open);
    if (open) {
      Ui inner = popup_area(id, width);
      body(inner);
      end_combo();
    }
    end_combo_frame(button);
    return button;
  }

  // A popup below `anchor` that a click on the anchor opens and a second click closes (a click
  // elsewhere closes it too); at least `min_width` wide; `body` lays out in it while it is open.
  // Returns whether it was open in this frame.
  template <class F>
  bool popup_toggle_below(Id popup_id, const Response& anchor, float min_width, F&& body) {
    if (!begin_popup_toggle(popup_id, anchor, min_width)) return false;
    Ui inner = popup_area(popup_id, min_width);
    body(inner);
    end_popup();
    return true;
  }
  // Closes the innermost popup being built (call from inside its body).
  void close_popup();

  // A popup menu below `anchor`, opened when `anchor` is clicked; `body` fills it through a Menu
  // while it is open. Returns whether it was open in this frame.
  template <class F>
  bool popup_below(Id popup_id, const Response& anchor, F&& body) {
    if (!begin_popup_below(popup_id, anchor)) return false;
    Menu menu(*this);
    body(menu);
    end_popup();
    return true;
  }

  // A single-line text field of `size` at the cursor editing `text`. With `request_focus` the
  // field takes the keyboard focus in this frame. A `hint` shows, dimmed, while the text is empty.
  TextEditResponse text_edit(Id id, std::string& text, Vec2 size, bool request_focus, std::string_view hint = {});

  // A scroll area over `outer` (allocated here) named by `id`; `body` lays out into the inner
  // area, whose max rectangle starts at the scrolled origin and is the viewport's size.
  template <class F>
  Response scroll_area(Id id, Rect outer, const ScrollAreaOptions& options, F&& body) {
    Ui inner = begin_scroll_area(id, outer, options);
    body(inner);
    return end_scroll_area(inner, outer, options);
  }

  // Text laid out and measured in `font`.
  [[nodiscard]] Vec2 text_size(std::string_view text, FontId font, float wrap_width = 0.0f) const;

  // Moves the cursor past `rect` and grows the used extent (space taken without an interaction).
  void advance_past(Rect rect) noexcept;

 private:
  friend class Menu;
  Ui begin_row(float spacing);
  void end_row(const Ui& row);
  bool begin_popup_below(Id popup_id, const Response& anchor);
  bool begin_popup_toggle(Id popup_id, const Response& anchor, float min_width);
  void end_popup();
  Response begin_combo(Id id, float width, std::string_view preview, bool& open);
  void end_combo();
  void end_combo_frame(const Response& button);
  // An area over the popup window being built, starting at its cursor, `min_width` wide.
  [[nodiscard]] Ui popup_area(Id id, float min_width);
  Ui begin_scroll_area(Id id, Rect outer, const ScrollAreaOptions& options);
  Response end_scroll_area(Ui& inner, Rect outer, const ScrollAreaOptions& options);

  Context* ctx_;
  ImGuiWindow* window_;
  Id id_;
  Rect max_rect_;
  Rect clip_;
  Vec2 cursor_;
  Rect min_rect_;
  bool used_{false};
  Direction direction_;
  Vec2 spacing_{8, 8};
  std::uint32_t auto_count_{0};
};

// The inside of an open popup menu: sub-menus and selectable entries, laid out by the GUI
// library. Every entry is recorded with its label.
class Menu {
 public:
  explicit Menu(Ui& owner) noexcept : owner_(&owner) {}
  // A sub-menu button titled `title`; `body` fills the sub-menu while it is open.
  template <class F>
  bool sub_menu(std::string_view title, F&& body) {
    if (!begin_sub_menu(title)) return false;
    body(*this);
    end_sub_menu();
    return true;
  }
  // A selectable entry; true when it was chosen in this frame (which closes the menu). A
  // non-empty `hint` shows as its tooltip.
  bool selectable(std::string_view label, bool selected, std::string_view hint = {});

 private:
  bool begin_sub_menu(std::string_view title);
  void end_sub_menu();
  Ui* owner_;
};

}  // namespace tovix::design
