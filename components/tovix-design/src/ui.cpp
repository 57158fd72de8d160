/*
 * Lays out, draws and tracks immediate-mode widgets on top of Dear ImGui. A Ui keeps its own
 * cursor within a rectangle of an ImGui window: widgets take a rectangle from it, advance_past
 * moves the cursor and grows the used area, and interact turns a rectangle into an ImGui item and
 * reports hovering, clicks and drags. Some widgets are painted here in ImGui's style colours,
 * others wrap ImGui's own after its cursor was set to the Ui's. Combos, popups, menus, rows and
 * scroll areas come as begin and end calls that must be paired. While the context is recording,
 * widgets also log what they placed.
 */
#include "tovix/design/ui.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "tovix/design/context.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::design {

namespace {

ImVec2 im(Vec2 v) noexcept { return ImVec2(v.x, v.y); }
Vec2 vec(ImVec2 v) noexcept { return Vec2{v.x, v.y}; }
Rect rect_of(const ImRect& r) noexcept { return Rect{vec(r.Min), vec(r.Max)}; }

// A colour of the library's style, premultiplied, for shapes the kit draws in the library's look.
Color32 style_color(ImGuiCol idx) noexcept {
  const ImVec4 c = ImGui::GetStyle().Colors[idx];
  const auto u8 = [](float v) {
    // Rounded and clamped before the cast, which would wrap otherwise: 1.2 gives 306 and ends as
    // 255.
    return static_cast<std::uint8_t>(numeric::clamp_total(numeric::round_to<int>(v * 255.0f), 0, 255));
  };
  return Color32::from_unmultiplied(u8(c.x), u8(c.y), u8(c.z), u8(c.w));
}

}  // namespace

// Keeps pointers to the context and the window, so both must outlive the Ui. The used area starts
// empty at the top left corner; clip limits painting and hit tests and is independent of max_rect.
Ui::Ui(Context& ctx, ImGuiWindow* window, Id id, Rect max_rect, Rect clip, Direction direction) noexcept
    : ctx_(&ctx),
      window_(window),
      id_(id),
      max_rect_(max_rect),
      clip_(clip),
      cursor_(max_rect.min),
      min_rect_{max_rect.min, max_rect.min},
      direction_(direction) {}

// Content that has run past max_rect leaves 0, not a negative size.
Vec2 Ui::available_size() const noexcept {
  return {numeric::max(max_rect_.max.x - cursor_.x, 0.0f), numeric::max(max_rect_.max.y - cursor_.y, 0.0f)};
}

// Marks rect as used. The first rect replaces the empty starting area, so an item placed away from
// the corner does not stretch the area back to it. The cursor never moves backwards along the
// layout direction: with a spacing of 4, a top-down item ending at y = 20 puts it at 24, and a
// later item ending at 10 leaves it there.
void Ui::advance_past(Rect rect) noexcept {
  min_rect_ = used_ ? min_rect_.union_with(rect) : rect;
  used_ = true;
  if (direction_ == Direction::TopDown) {
    cursor_ = {max_rect_.min.x, numeric::max(cursor_.y, rect.max.y + spacing_.y)};
  } else {
    cursor_ = {numeric::max(cursor_.x, rect.max.x + spacing_.x), cursor_.y};
  }
  // The library sizes scroll areas by the extent of what was placed in them.
  if (rect.max.is_finite()) {
    window_->DC.CursorMaxPos = ImMax(window_->DC.CursorMaxPos, im(rect.max));
  }
}

// Negative sizes count as zero. The size is not cut to the room left, so the result may reach past
// max_rect.
Rect Ui::allocate_space(Vec2 size) {
  const Rect rect = Rect::from_min_size(cursor_, {numeric::max(size.x, 0.0f), numeric::max(size.y, 0.0f)});
  advance_past(rect);
  return rect;
}

// The id is generated here; a widget that is given its id, such as checkbox, calls allocate_space
// and interact itself.
Response Ui::allocate_exact_size(Vec2 size, Sense sense) {
  const Id id = next_auto_id();
  return interact(allocate_space(size), id, sense);
}

// The rectangle may lie anywhere, not just at the cursor; the cursor still moves past it.
Response Ui::allocate_rect(Rect rect, Sense sense) {
  const Id id = next_auto_id();
  advance_past(rect);
  return interact(rect, id, sense);
}

// Registers rect as an ImGui item and builds the response from ImGui's state and the single press
// record held by the context. A press starts when the button goes down over the item, lasts while
// ImGui keeps the item active, and ends on release as a click or as a finished drag. Drag items
// drag at once, ClickAndDrag items after moving or holding, and the others only click.
Response Ui::interact(Rect rect, Id id, Sense sense) {
  ImGuiContext& g = *ctx_->imgui();
  ImGuiIO& io = g.IO;
  Response r;
  r.id = id;
  r.rect = rect;
  r.sense = sense;
  // Pushed before anything else, so that button and checkbox can find this entry at the back of
  // the list and relabel it.
  if (ctx_->recording()) ctx_->record_mut().items.push_back({id, rect, ItemKind::Area, sense, {}});

  const std::optional<Vec2> pointer = input().pointer();
  const Rect hit = rect.intersect(clip_);
  const bool positive = hit.is_positive() && hit.min.is_finite() && hit.max.is_finite();
  // An empty or non-finite area is still registered under its id, but with an empty box, and it
  // cannot be hovered.
  const ImRect bb = positive ? ImRect(im(hit.min), im(hit.max)) : ImRect(0, 0, 0, 0);
  const ImGuiID iid = id.value();
  // Items that only sense hovering are left out of keyboard navigation, as activating them has no
  // effect.
  ImGui::ItemAdd(bb, iid, nullptr, sense == Sense::Hover ? ImGuiItemFlags_NoNav : 0);
  if (g.ActiveId == iid) ImGui::KeepAliveID(iid);

  if (sense == Sense::Hover) {
    // Tested by hand instead of through ItemHoverable, which would claim ImGui's hovered id and
    // block a clickable item in the same place. Another active item suppresses the hover only
    // while it is being dragged.
    r.hovered = positive && pointer && hit.contains(*pointer) && g.HoveredWindow == window_ &&
                (g.ActiveId == 0 || g.ActiveId == iid || !ctx_->press().dragging) &&
                !g.NavDisableMouseHover;
  } else {
    // This claims the hovered id as well, and it fails while a different item is active.
    r.hovered = positive && ImGui::ItemHoverable(bb, iid);
    Context::Press& press = ctx_->press();
    const double now = ctx_->time();
    if (r.hovered && io.MouseClicked[0]) {
      // Being the active item keeps the press with this one in later frames, even when the pointer
      // leaves it.
      ImGui::SetActiveID(iid, window_);
      ImGui::SetFocusID(iid, window_);
      ImGui::FocusWindow(window_);
      press = Context::Press{id, pointer.value_or(Vec2{}), now, io.MouseClickedCount[0], sense == Sense::Drag};
      if (sense == Sense::Drag) r.drag_started = true;
    }
    // Both must match, as ImGui can activate an item without a press recorded here, for example
    // from the keyboard.
    if (g.ActiveId == iid && press.id == id) {
      r.interact_pointer_pos = pointer;
      r.press_origin = press.origin;
      if (io.MouseDown[0]) {
        r.pressed_on = true;
        if (!press.dragging && sense == Sense::ClickAndDrag) {
          // Squared lengths are compared, which saves the root. Holding still for longer than
          // CLICK_MAX_SECONDS starts a drag too, so a long press does not end as a click.
          const bool moved = pointer && (*pointer - press.origin).length_sq() >
                                            CLICK_MAX_DISTANCE * CLICK_MAX_DISTANCE;
          if (moved || now - press.time > CLICK_MAX_SECONDS) {
            press.dragging = true;
            r.drag_started = true;
          }
        }
        r.dragged = press.dragging;
      } else {
        // A press that became a drag ends with drag_stopped. Otherwise the release clicks only
        // over the visible part of the item, so sliding off before letting go cancels the click.
        if (press.dragging) {
          r.drag_stopped = true;
        } else if (sense != Sense::Drag && pointer && hit.contains(*pointer)) {
          r.clicked = true;
          // The count was taken at the press: the second click of a series is double, the third is
          // a plain click again.
          r.double_clicked = press.click_count == 2;
        }
        ImGui::ClearActiveID();
        press = Context::Press{};
      }
    }
    // Activation by keyboard or gamepad counts as a click but brings no press record with it.
    if (sense != Sense::Drag && g.NavActivateId == iid) r.clicked = true;
    r.secondary_clicked = r.hovered && io.MouseReleased[1];
  }
  if (r.hovered) r.hover_pos = pointer;
  if (r.dragged) r.drag_delta = vec(io.MouseDelta);
  return r;
}

Painter Ui::painter() const noexcept { return Painter(*ctx_, window_->DrawList, clip_); }

// The child shares the window and the clip, but what is placed in it does not move this cursor;
// the caller has to allocate the space itself.
Ui Ui::child(Rect max_rect, Id id) const noexcept {
  Ui c(*ctx_, window_, id, max_rect, clip_, Direction::TopDown);
  c.spacing_ = spacing_;
  return c;
}

// The row may use all the room left from the cursor on. This Ui stays where it is until end_row,
// so placing anything in it before then would overlap the row.
Ui Ui::begin_row(float spacing) {
  Ui row(*ctx_, window_, next_auto_id(), Rect{cursor_, max_rect_.max}, clip_, Direction::LeftToRight);
  row.spacing_ = {spacing, spacing_.y};
  return row;
}

void Ui::end_row(const Ui& row) {
  // The row counts as one item as high as its tallest entry. An empty row takes no room and adds
  // no spacing.
  if (row.used_) advance_past(row.min_rect_);
}

Memory& Ui::memory() const noexcept { return ctx_->memory(); }

const Fonts& Ui::fonts() const noexcept { return ctx_->fonts(); }

Vec2 Ui::text_size(std::string_view text, FontId font, float wrap_width) const {
  return ctx_->fonts().layout(text, font, wrap_width).size;
}

// The description goes to the record only, so without recording the call has no effect.
void Ui::accessible(const Response& response, Role role, std::string_view label,
                    std::optional<bool> selected) {
  if (ctx_->recording()) {
    ctx_->record_mut().access.push_back({response.id, response.rect, role, std::string(label), selected});
  }
}

void Ui::hover_text(const Response& response, std::string_view text) {
  if (!response.hovered || text.empty()) return;
  ImGui::BeginTooltip();
  // Given as a range because a string_view need not end in a null. There is no format parsing, so
  // a percent sign shows as it is.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::EndTooltip();
  if (ctx_->recording()) ctx_->record_mut().tooltips.emplace_back(text);
}

void Ui::copy_text(std::string_view text) {
  // ImGui expects a C string here, and the copy supplies the terminator.
  const std::string s(text);
  ImGui::SetClipboardText(s.c_str());
  if (ctx_->recording()) ctx_->record_mut().clipboard.push_back(s);
}

// Takes min_size.x as the whole width without widening it for the text; button_width gives a width
// that holds it. The height is at least one line of text plus the padding.
Response Ui::button(Vec2 min_size, std::string_view text, Color32 text_color, bool enabled) {
  const FontId font = FontId::proportional(13);
  const ImGuiStyle& style = ImGui::GetStyle();
  // Measured on a fixed sample, so that the height is the same for every label, even an empty one.
  const float height = numeric::max(min_size.y, ctx_->fonts().layout("Ag", font).size.y + 2.0f * style.FramePadding.y);
  // A disabled button still senses hovering, so it can show a tooltip, but it cannot be clicked.
  Response r = allocate_exact_size({numeric::max(min_size.x, 0.0f), height}, enabled ? Sense::Click : Sense::Hover);
  if (ctx_->recording() && !ctx_->record().items.empty()) {
    ItemRecord& item = ctx_->record_mut().items.back();
    item.kind = ItemKind::Button;
    item.label = std::string(text);
  }
  // The interaction is already settled, so only the painting is skipped for a button out of view.
  if (!is_rect_visible(r.rect)) return r;
  const ImGuiCol col = !enabled ? ImGuiCol_Button
                                : (r.pressed_on ? ImGuiCol_ButtonActive : (r.hovered ? ImGuiCol_ButtonHovered : ImGuiCol_Button));
  // A disabled button is drawn at the library's disabled opacity.
  const float fade = enabled ? 1.0f : style.DisabledAlpha;
  const Painter p = painter_at(r.rect);
  p.rect_filled(r.rect, style.FrameRounding, scale(style_color(col), fade));
  if (style.FrameBorderSize > 0.0f) p.rect_stroke(r.rect, style.FrameRounding, Stroke{style.FrameBorderSize, scale(style_color(ImGuiCol_Border), fade)});
  const std::string shown = ctx_->fonts().fit(text, font, r.rect.width() - 2.0f * style.FramePadding.x);
  p.text(r.rect.center(), CENTER_CENTER, shown, font, scale(text_color, fade));
  return r;
}

// A text 40.3 wide with a padding of 4 gives 41 + 8 = 49; button takes the 8 off again and keeps
// 41 for the text.
float Ui::button_width(std::string_view text) const {
  // Whole points, so that the padding taken off again leaves the text its full width.
  return std::ceil(ctx_->fonts().layout(text, FontId::proportional(13)).size.x) + 2.0f * ImGui::GetStyle().FramePadding.x;
}

namespace {

// A selectable entry of a popup showing `label` verbatim; records it. True when chosen.
bool selectable_entry(Context& ctx, std::string_view label, bool selected, std::string_view hint) {
  // Hashed by length, never read as a C string (an empty label may have no storage).
  ImGui::PushOverrideID(ImHashData(label.data(), label.size(), ImGui::GetCurrentWindow()->IDStack.back()));
  // Read now because Selectable moves ImGui's cursor on, and the label is painted at the old
  // position.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const FontId font = FontId::proportional(13);
  const Vec2 size = ctx.fonts().layout(label, font).size;
  // ImGui shows nothing of a label that starts with two hash signs; the real one is painted below
  // with the kit's font, whose measure also sets the size.
  const bool chosen = ImGui::Selectable("##entry", selected, 0, ImVec2(size.x, size.y));
  // The rectangle and the hover state describe ImGui's last item, so they are read before the
  // tooltip adds items of its own.
  const Rect rect = rect_of(ImGui::GetCurrentContext()->LastItemData.Rect);
  const bool hovered = ImGui::IsItemHovered();
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  Painter(ctx, w->DrawList, rect_of(w->ClipRect)).text_block(vec(pos), label, font, 0.0f, style_color(ImGuiCol_Text));
  if (ctx.recording()) ctx.record_mut().items.push_back({Id::from_value(ImGui::GetItemID()), rect, ItemKind::Selectable, Sense::Click, std::string(label)});
  if (hovered && !hint.empty()) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(hint.data(), hint.data() + hint.size());
    ImGui::EndTooltip();
    if (ctx.recording()) ctx.record_mut().tooltips.emplace_back(hint);
  }
  ImGui::PopID();
  return chosen;
}

}  // namespace

// Places ImGui's combo at the cursor and sets open to whether its list is showing. Call end_combo
// only when open is set, but end_combo_frame in either case, because the id pushed here stays on
// the stack until then. The response carries the hover state but no click, which ImGui handles by
// itself.
Response Ui::begin_combo(Id id, float width, std::string_view preview, bool& open) {
  const float w = numeric::max(width, 1.0f);
  const float h = ImGui::GetFrameHeight();
  const Rect frame = Rect::from_min_size(cursor_, {w, h});
  ImGui::SetCursorScreenPos(im(frame.min));
  ImGui::PushOverrideID(id.value());
  const ImGuiID button_id = ImGui::GetID("##combo");
  Response button;
  button.id = Id::from_value(button_id);
  button.rect = frame;
  button.sense = Sense::Click;
  const std::optional<Vec2> pointer = input().pointer();
  button.hovered = pointer && frame.intersect(clip_).contains(*pointer) &&
                   ImGui::GetCurrentContext()->HoveredWindow == window_;
  if (ctx_->recording()) ctx_->record_mut().items.push_back({button.id, frame, ItemKind::ComboButton, Sense::Click, std::string(preview)});
  ImGui::SetNextItemWidth(w);
  open = ImGui::BeginCombo("##combo", "", 0);
  // The preview is drawn here so that it shows verbatim; the arrow keeps its square.
  const Rect text_area{{frame.min.x + ImGui::GetStyle().FramePadding.x, frame.min.y}, {frame.max.x - h, frame.max.y}};
  // An open list is ImGui's current window by now, so the preview is painted through window_
  // instead. With a frame 120 wide and 20 high and a padding of 4, it gets x from 4 to 100, and
  // the clip keeps longer text off the arrow.
  Painter(*ctx_, window_->DrawList, clip_.intersect(text_area))
      .text({text_area.min.x, frame.mid_y()}, LEFT_CENTER, preview, FontId::proportional(13), style_color(ImGuiCol_Text));
  return button;
}

void Ui::end_combo() { ImGui::EndCombo(); }

// Must follow end_combo: id stacks belong to windows, and the id was pushed in the window around
// the list. The cursor moves past the frame only here.
void Ui::end_combo_frame(const Response& button) {
  ImGui::PopID();
  advance_past(button.rect);
}

// The chosen index is set only in the frame in which an entry is picked. The selection itself is
// left to the caller to update.
ComboResult Ui::combo_box(Id id, float width, std::string_view preview,
                          std::span<const std::string> items, std::optional<std::size_t> selected) {
  ComboResult out;
  bool open = false;
  out.button = begin_combo(id, width, preview, open);
  if (open) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      // The index as id keeps entries with equal labels apart.
      ImGui::PushID(static_cast<int>(i));
      const bool sel = selected && *selected == i;
      if (selectable_entry(*ctx_, items[i], sel, {})) out.chosen = i;
      // Acts on the last item, so it has to come right after the entry; keyboard navigation then
      // starts at the current choice.
      if (sel) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    end_combo();
  }
  end_combo_frame(out.button);
  return out;
}

// Works on ImGui's current window, so it is called between the begin and the end of a popup. The
// large height stands for no limit, as the popup sizes itself by what advance_past reports. A
// min_width of 200 with a window padding of 8 leaves 184 for the content.
Ui Ui::popup_area(Id id, float min_width) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const Vec2 origin = vec(ImGui::GetCursorScreenPos());
  const float width = numeric::max(min_width - 2.0f * ImGui::GetStyle().WindowPadding.x, 1.0f);
  Ui inner(*ctx_, w, id.with("popup"), Rect::from_min_size(origin, {width, 100000.0f}), rect_of(w->ClipRect),
           Direction::TopDown);
  inner.spacing_ = {ImGui::GetStyle().ItemSpacing.x, ImGui::GetStyle().ItemSpacing.y};
  return inner;
}

// Returns true while the popup is open, and only then may end_popup be called.
bool Ui::begin_popup_toggle(Id popup_id, const Response& anchor, float min_width) {
  // The press on the anchor closes an open popup (a click outside it); the release must then not
  // open it again, so whether it was open when the press began is kept until the release.
  const Id was_open = popup_id.with("open_at_press");
  if (anchor.pressed_on && input().button_pressed(PointerButton::Primary)) {
    ctx_->memory().insert<bool>(was_open, ImGui::IsPopupOpen(popup_id.value(), 0));
  }
  if (anchor.clicked) {
    // A click that had no mouse press, such as one from the keyboard, finds no stored flag and
    // opens the popup.
    if (!ctx_->memory().get<bool>(was_open).value_or(false)) ImGui::OpenPopupEx(popup_id.value());
    ctx_->memory().remove<bool>(was_open);
  }
  if (!ImGui::IsPopupOpen(popup_id.value(), 0)) return false;
  // These settings wait for the next window that begins, so they are made only once the popup is
  // known to be open; otherwise another window would take them.
  ImGui::SetNextWindowPos(ImVec2(anchor.rect.min.x, anchor.rect.max.y));
  ImGui::SetNextWindowSizeConstraints(ImVec2(numeric::max(min_width, anchor.rect.width()), 0), ImVec2(FLT_MAX, FLT_MAX));
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;
  return ImGui::BeginPopupEx(popup_id.value(), flags);
}

void Ui::close_popup() { ImGui::CloseCurrentPopup(); }

// Fills the rest of the line, or more if the label is longer. Ids come from this Ui's id and a
// running count, so equal labels do not clash, but an entry's id changes when the number of
// entries before it does.
bool Ui::selectable(std::string_view label, bool selected) {
  ImGui::SetCursorScreenPos(im(cursor_));
  ImGui::PushOverrideID(id_.value());
  ImGui::PushID(static_cast<int>(auto_count_++));
  const FontId font = FontId::proportional(13);
  const float height = ctx_->fonts().layout("Ag", font).size.y;
  const float width = numeric::max(max_rect_.max.x - cursor_.x, ctx_->fonts().layout(label, font).size.x);
  // The flag keeps a surrounding popup open after a choice; the caller ends it with close_popup if
  // it should go.
  const bool chosen = ImGui::Selectable("##entry", selected, ImGuiSelectableFlags_DontClosePopups, ImVec2(width, height));
  const Rect rect = rect_of(ImGui::GetCurrentContext()->LastItemData.Rect);
  const Id item_id = Id::from_value(ImGui::GetItemID());
  ImGui::PopID();
  ImGui::PopID();
  painter().text({cursor_.x, rect.mid_y()}, LEFT_CENTER, label, font, style_color(ImGuiCol_Text));
  if (ctx_->recording()) ctx_->record_mut().items.push_back({item_id, rect, ItemKind::Selectable, Sense::Click, std::string(label)});
  // The requested size is used here, as ImGui lets a selectable's own rectangle reach into the
  // spacing around it.
  advance_past(Rect::from_min_size(cursor_, {width, height}));
  return chosen;
}

// The value flips before the painting, so the mark shows the new state in the frame of the click.
// The label belongs to the clickable area.
Response Ui::checkbox(Id id, std::string_view label, bool& value) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const FontId font = FontId::proportional(13);
  const Vec2 text = ctx_->fonts().layout(label, font).size;
  const float box = ctx_->fonts().layout("Ag", font).size.y + 2.0f * style.FramePadding.y;
  const float width = label.empty() ? box : box + style.ItemInnerSpacing.x + text.x;
  const Rect rect = allocate_space({width, box});
  Response r = interact(rect, id, Sense::Click);
  if (r.clicked) {
    value = !value;
    r.mark_changed();
  }
  if (ctx_->recording() && !ctx_->record().items.empty()) {
    ItemRecord& item = ctx_->record_mut().items.back();
    item.kind = ItemKind::Checkbox;
    item.label = std::string(label);
  }
  if (!is_rect_visible(rect)) return r;
  const Painter p = painter();
  const Rect square = Rect::from_min_size(rect.min, {box, box});
  const ImGuiCol bg = r.pressed_on ? ImGuiCol_FrameBgActive : (r.hovered ? ImGuiCol_FrameBgHovered : ImGuiCol_FrameBg);
  p.rect_filled(square, style.FrameRounding, style_color(bg));
  if (value) {
    // The library's check mark: a short and a long stroke.
    const float pad = numeric::max(1.0f, std::floor(box / 6.0f));
    // For a box of 20 the pad is 3, sz 14, the thickness 2.8, s 12.6 and a third 4.2. The mark
    // then runs from (3.7, 10) down to (7.9, 14.2) and up to (16.3, 5.8), measured from the corner
    // of the box.
    const float sz = box - 2.0f * pad;
    const float thickness = numeric::max(sz / 5.0f, 1.0f);
    const float s = sz - thickness * 0.5f;
    const float third = s / 3.0f;
    const float bx = square.min.x + pad + thickness * 0.25f + third;
    const float by = square.min.y + pad + thickness * 0.25f + s - third * 0.5f;
    const Vec2 pts[3] = {{bx - third, by - third}, {bx, by}, {bx + third * 2.0f, by - third * 2.0f}};
    p.polyline(pts, Stroke{thickness, style_color(ImGuiCol_CheckMark)});
  }
  if (!label.empty()) {
    p.text({square.max.x + style.ItemInnerSpacing.x, rect.mid_y()}, LEFT_CENTER, label, font, style_color(ImGuiCol_Text));
  }
  return r;
}

// Unlike begin_popup_toggle, this asks for the popup on each click of the anchor, whatever its
// state was at the press. When it returns true, end_popup must follow.
bool Ui::begin_popup_below(Id popup_id, const Response& anchor) {
  if (anchor.clicked) ImGui::OpenPopupEx(popup_id.value());
  if (!ImGui::IsPopupOpen(popup_id.value(), 0)) return false;
  ImGui::SetNextWindowPos(ImVec2(anchor.rect.min.x, anchor.rect.max.y));
  ImGui::SetNextWindowSizeConstraints(ImVec2(anchor.rect.width(), 0), ImVec2(FLT_MAX, FLT_MAX));
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;
  return ImGui::BeginPopupEx(popup_id.value(), flags);
}

void Ui::end_popup() { ImGui::EndPopup(); }

// Choosing an entry also closes the popup, which is ImGui's default for selectables.
bool Menu::selectable(std::string_view label, bool selected, std::string_view hint) {
  return selectable_entry(owner_->ctx(), label, selected, hint);
}

bool Menu::begin_sub_menu(std::string_view title) {
  // The window and the position are taken first: once the submenu is open it is the current
  // window, while the record describes the entry in its parent. Call end_sub_menu only if this
  // returns true.
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const Vec2 at = vec(ImGui::GetCursorScreenPos());
  const std::string label(title);
  const bool open = ImGui::BeginMenu(label.c_str());
  if (owner_->ctx().recording()) {
    const Rect rect = Rect::from_min_size(at, {numeric::max(w->ContentRegionRect.GetWidth(), 1.0f), ImGui::GetFontSize()});
    owner_->ctx().record_mut().items.push_back({Id::from_value(w->GetID(label.c_str())), rect, ItemKind::MenuButton, Sense::Hover, label});
  }
  return open;
}

void Menu::end_sub_menu() { ImGui::EndMenu(); }

TextEditResponse Ui::text_edit(Id id, std::string& text, Vec2 size, bool request_focus, std::string_view hint) {
  ImGuiContext& g = *ctx_->imgui();
  TextEditResponse out;
  ImGui::SetCursorScreenPos(im(cursor_));
  ImGui::PushOverrideID(id.value());
  const ImGuiID edit_id = ImGui::GetID("##edit");
  // Read before the field runs, so that had_focus and has_focus together show a change of focus
  // within this frame.
  out.had_focus = g.ActiveId == edit_id;
  // ImGui makes a field as high as its font plus twice the padding, so the padding follows from
  // the wanted height: 30 with a font of 14 gives 8. A height below the font's gives 0.
  const float pad_y = numeric::max((size.y - ImGui::GetFontSize()) * 0.5f, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, pad_y));
  // Applies to the next item submitted, so it must come before the field.
  if (request_focus) ImGui::SetKeyboardFocusHere();
  ImGui::SetNextItemWidth(numeric::max(size.x, 1.0f));
  if (hint.empty()) {
    out.changed = ImGui::InputText("##edit", &text);
  } else {
    const std::string hint_text(hint);
    out.changed = ImGui::InputTextWithHint("##edit", hint_text.c_str(), &text);
  }
  out.has_focus = ImGui::IsItemActive();
  out.lost_focus = ImGui::IsItemDeactivated();
  const Rect rect = rect_of(g.LastItemData.Rect);
  ImGui::PopStyleVar();
  ImGui::PopID();
  out.response.id = Id::from_value(edit_id);
  out.response.rect = rect;
  out.response.sense = Sense::Click;
  out.response.hovered = ImGui::IsItemHovered();
  out.response.changed = out.changed;
  if (ctx_->recording()) ctx_->record_mut().items.push_back({out.response.id, rect, ItemKind::TextEdit, Sense::Click, text});
  advance_past(rect);
  return out;
}

// Opens an ImGui child window over outer and returns a Ui for the scrolled content. This cursor
// does not move until end_scroll_area, which needs the same outer.
Ui Ui::begin_scroll_area(Id id, Rect outer, const ScrollAreaOptions& options) {
  ImGuiContext& g = *ctx_->imgui();
  const ScrollBars& bars = options.bars;
  const std::optional<Vec2> pointer = input().pointer();
  // Picks the bar opacity: 0 with the pointer elsewhere, 1 with it over the area, 2 while a bar is
  // hovered or held. The last case was stored by end_scroll_area in the frame before.
  int state = 0;
  if (pointer && outer.intersect(clip_).contains(*pointer)) state = 1;
  if (ctx_->memory().get<bool>(id.with("bars_hot")).value_or(false)) state = 2;
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, bars.width);
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarRounding, bars.width * 0.5f);
  ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, bars.min_handle);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
  const auto col = [](Color32 c) {
    // ImGui's style colours are not premultiplied, so the colour is converted back first.
    const std::uint32_t s = c.to_straight();
    return ImGui::ColorConvertU32ToFloat4(s);
  };
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, col(scale(bars.track, bars.track_opacity[state])));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, col(scale(bars.handle, bars.handle_opacity[state])));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, col(scale(bars.handle_hot, bars.handle_opacity[2])));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, col(scale(bars.handle_hot, bars.handle_opacity[2])));
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoSavedSettings;
  if (options.horizontal) flags |= ImGuiWindowFlags_HorizontalScrollbar;
  if (options.always_show_bars && options.vertical) flags |= ImGuiWindowFlags_AlwaysVerticalScrollbar;
  if (options.always_show_bars && options.horizontal) flags |= ImGuiWindowFlags_AlwaysHorizontalScrollbar;
  // Without vertical scrolling the wheel is left to the parent window.
  if (!options.vertical) flags |= ImGuiWindowFlags_NoScrollWithMouse;
  // The library reads a size of 0 as "all the room left": an empty area stays one point big.
  const ImVec2 size(numeric::max(outer.width(), 1.0f), numeric::max(outer.height(), 1.0f));
  ImGui::SetCursorScreenPos(im(outer.min));
  ImGui::BeginChild(id.value(), size, false, flags);
  // BeginChild has already drawn the bars, so the content gets the normal style back. The counts
  // must equal the pushes above.
  ImGui::PopStyleColor(5);
  ImGui::PopStyleVar(5);
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  // This position includes the scroll offset, so the content moves with it.
  const Vec2 origin = vec(ImGui::GetCursorScreenPos());
  // Raises the content's extent to at least min_scrolled, whatever gets placed later.
  w->DC.CursorMaxPos = ImMax(w->DC.CursorMaxPos, im(origin + options.min_scrolled));
  if (ctx_->recording()) ctx_->record_mut().items.push_back({id, outer, ItemKind::ScrollArea, Sense::Hover, {}});
  (void)g;
  Ui inner(*ctx_, w, id, Rect::from_min_size(origin, outer.size()), rect_of(w->InnerClipRect), Direction::TopDown);
  inner.spacing_ = spacing_;
  return inner;
}

Response Ui::end_scroll_area(Ui& inner, Rect outer, const ScrollAreaOptions& options) {
  (void)options;
  ImGuiContext& g = *ctx_->imgui();
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  // The bars belong to the child window, so this has to happen before EndChild.
  const ImGuiID bar_x = ImGui::GetWindowScrollbarID(w, ImGuiAxis_X);
  const ImGuiID bar_y = ImGui::GetWindowScrollbarID(w, ImGuiAxis_Y);
  const bool hot = g.ActiveId == bar_x || g.ActiveId == bar_y || g.HoveredId == bar_x || g.HoveredId == bar_y;
  // inner carries the id given to begin_scroll_area, which looks the flag up under the same key in
  // the next frame.
  ctx_->memory().insert(inner.id().with("bars_hot"), hot);
  ImGui::EndChild();
  advance_past(outer);
  Response r;
  r.id = inner.id();
  r.rect = outer;
  const std::optional<Vec2> pointer = input().pointer();
  r.hovered = pointer && outer.intersect(clip_).contains(*pointer);
  if (r.hovered) r.hover_pos = pointer;
  return r;
}

}  // namespace tovix::design
