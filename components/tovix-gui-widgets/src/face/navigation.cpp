/*
 * Draws the faceplate's navigation: mode tabs, node tabs, rail items, a close button, and a
 * wrapper that gives a child widget an accessible label. A click becomes a local message, while a
 * change of a power jewel goes to the backend through emit. The widgets do not update their own
 * mode, selection or power fields, so a change shows once the caller supplies new values.
 */
#include "tovix/gui_widgets/face/navigation.hpp"

#include <algorithm>

#include "support.hpp"
#include "tovix/gui_widgets/toggle.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::gui_widgets::face {

namespace {

struct ModeTab {
  std::string_view label;
  float width;
};

// The node reference of a tab or a rail item.
NodeRef node_ref(const spec::SpecNodeId& node, std::uint32_t index) { return NodeRef{spec::to_string(node), index}; }

// A power jewel of `size` centred at `centre` in a child area named by `id`; a change sends the
// node's new enabled state.
void power_jewel(Ui& ui, const Theme& theme, Vec2 centre, float size, Id id, const spec::SpecNodeId& node,
                 std::uint32_t index, bool on, Messages& messages) {
  const Rect square = Rect::from_center_size(centre, {size, size});
  if (!ui.is_rect_visible(square)) return;
  Ui area = ui.child(square, id);
  // The lamp works on a copy, so the message can carry the new state while the caller's value
  // stays as it was.
  bool local = on;
  if (gui_widgets::JewelLamp(local, design::palette_of(theme), size).ui(area).changed) {
    emit(messages, FaceplateAction{FaceplateAction::SetNodeEnabled{spec::to_string(node), index, local}});
  }
}

void presence_led(Ui& ui, const Theme& theme, Vec2 centre, Id id, float presence, bool alarm) {
  const Rect square = Rect::from_center_size(centre, {8.0f, 8.0f});
  if (!ui.is_rect_visible(square)) return;
  Ui area = ui.child(square, id);
  gui_widgets::Led led(presence);
  led.size = 8.0f;
  led.palette = design::palette_of(theme);
  led.alarm = alarm;
  led.ui(area);
}

}  // namespace

// Estimates how many characters fit by taking each as 0.55 of the font size, but at least 3. A
// width of 92 at size 11 gives 15, so a text of 20 keeps 14 and the ellipsis takes the last place.
// The real glyph widths are not measured, so wide letters can still run past the width.
std::string truncate(std::string_view text, float width, float font_size) {
  const std::size_t count = std::max(n::saturating_cast<std::size_t>(width / (font_size * 0.55f)), std::size_t{3});
  if (support::scalar_count(text) <= count) return std::string(text);
  return std::string(support::first_scalars(text, count - 1)) + "\u2026";
}

Vec2 ModeTabs::size(const Ui&, const Theme&) { return {266.0f, 32.0f}; }

void ModeTabs::paint(Ui& ui, const Theme& theme, Rect rect, Messages& messages) {
  const Painter p = ui.painter();
  p.rect_filled(rect, 4.0f, theme.panel);
  p.rect_stroke(rect, 4.0f, Stroke{1.0f, theme.rule});
  // On a light panel the current tab is ink with raised text. On a dark one it takes the accent
  // colour, and the label's colour then follows the accent's own brightness so that it stays
  // readable.
  Color32 fill = theme.ink;
  Color32 text = theme.raised;
  if (support::luma(theme.panel) < 128.0f) {
    fill = theme.accent;
    text = support::luma(theme.accent) < 128.0f ? Color32::from_rgb(245, 243, 239) : Color32::from_rgb(20, 19, 16);
  }
  // The widths add up to 264, which with a margin of 1 on either side fills the 266 that size
  // reports. Change them together.
  const ModeTab tabs[4] = {{effect ? "CHAIN" : "SOUND", 59.0f}, {"ROUTING", 73.0f}, {"MATRIX", 66.0f}, {"GLOBAL", 66.0f}};
  float x = rect.left() + 1.0f;
  for (std::uint8_t i = 0; i < 4; ++i) {
    const Rect tab{{x, rect.top() + 1.0f}, {x + tabs[i].width, rect.top() + 31.0f}};
    // A mode above 3 matches no tab, so none is highlighted.
    const bool current = i == mode;
    if (current) p.rect_filled(Rect{{x + 1.0f, rect.top() + 2.0f}, {x + tabs[i].width - 1.0f, rect.top() + 30.0f}}, 3.0f, fill);
    p.text(tab.center(), design::CENTER_CENTER, tabs[i].label, FontId::proportional(10), current ? text : theme.text_dim);
    const Response r = ui.interact(tab, ui.id().with_all("modetab", i), Sense::Click);
    ui.accessible(r, Role::Button, tabs[i].label);
    if (r.clicked) emit_local(messages, FaceplateMsg::SetMode{i});
    x += tabs[i].width;
  }
}

Vec2 Tab::size(const Ui&, const Theme&) { return {120.0f, height}; }

void Tab::paint(Ui& ui, const Theme& theme, Rect rect, Messages& messages) {
  const float c = rect.mid_y();
  // Only the drawing and the jewel depend on visibility; the tab's click area and accessible label
  // are registered below in either case.
  if (ui.is_rect_visible(rect)) {
    const Painter p = ui.painter();
    p.rect_filled(rect, 4.0f, selected ? theme.raised : theme.panel);
    p.rect_stroke(rect, 4.0f, Stroke{1.0f, selected ? theme.accent : theme.border});
    if (selected) p.rect_filled(Rect{rect.min, {rect.left() + 3.0f, rect.bottom()}}, 4.0f, theme.accent);
    // An absent power means the node has no switch to show, which differs from one that is off;
    // the label then moves left from 28 to 12.
    if (power) {
      // This id rests on the node and index alone, not on ui.id(). The prefix keeps it apart from
      // the jewel of the same node's rail item.
      power_jewel(ui, theme, {rect.left() + 16.0f, c}, 12.0f, Id::root("modtab-power").with_all(spec::to_string(node), index),
                  node, index, *power, messages);
    }
    presence_led(ui, theme, {rect.right() - 10.0f, c}, Id::root("modtab-presence").with_all(spec::to_string(node), index),
                 presence, alarm);
    p.text({rect.left() + (power ? 28.0f : 12.0f), c}, design::LEFT_CENTER, label, FontId::proportional(11), theme.text);
  }
  // Leaves out the jewel, which spans 10 to 22 from the left, and the LED, which spans 14 to 6
  // from the right. Pressing the jewel therefore does not also select the tab.
  const Rect area = Rect{{rect.left() + (power ? 26.0f : 0.0f), rect.top()}, {rect.right() - 16.0f, rect.bottom()}}.intersect(ui.clip_rect());
  const Response r = ui.interact(area, ui.id().with_all("modtab", spec::to_string(node), index), Sense::Click);
  ui.accessible(r, Role::Button, label);
  if (r.clicked) emit_local(messages, FaceplateMsg::SelectModTab{node_ref(node, index)});
}

Vec2 RailItem::size(const Ui&, const Theme&) { return {146.0f, 42.0f}; }

void RailItem::paint(Ui& ui, const Theme& theme, Rect rect, Messages& messages) {
  const float c = rect.mid_y();
  const Painter p = ui.painter();
  p.rect_filled(rect, 4.0f, selected ? theme.raised : theme.panel);
  if (selected) p.rect_filled(Rect{rect.min, {rect.left() + 3.0f, rect.bottom()}}, 4.0f, theme.accent);
  power_jewel(ui, theme, {rect.right() - 12.0f, c}, 10.0f, Id::root("rail-power").with_all(spec::to_string(node), index), node,
              index, power, messages);
  presence_led(ui, theme, {rect.right() - 28.0f, c}, Id::root("rail-presence").with_all(spec::to_string(node), index),
               presence, alarm);
  float reserve = 4.0f;
  if (modulated) {
    p.circle_filled({rect.right() - 38.0f, c}, 3.0f, theme.modulation);
    reserve = 10.0f;
  }
  // Ends the text before the LED and the modulation dot. At the item's own width of 146 this gives
  // 94, or 88 with the dot; a very narrow item still gets 40.
  const float w = n::max(40.0f, (rect.right() - 36.0f - reserve) - (rect.left() + 12.0f));
  p.text({rect.left() + 12.0f, c - 6.0f}, design::LEFT_CENTER, truncate(title, w, 11.0f), FontId::proportional(11), theme.text);
  if (!subtitle.empty()) {
    p.text({rect.left() + 12.0f, c + 7.0f}, design::LEFT_CENTER, truncate(subtitle, w, 9.0f), FontId::proportional(9), theme.text_dim);
  }
  if (!selected) {
    p.line_segment({rect.left() + 4.0f, rect.bottom()}, {rect.right() - 4.0f, rect.bottom()}, Stroke{1.0f, design::scale(theme.border, 0.5f)});
  }
  // Stops short of the jewel, which spans 17 to 7 from the right edge, so toggling power does not
  // also focus the node. The LED lies inside this area, so a click on it does focus.
  const Response r = ui.interact(Rect{rect.min, {rect.right() - 19.0f, rect.bottom()}},
                                 ui.id().with_all("rail", spec::to_string(node), index), Sense::Click);
  ui.accessible(r, Role::Button, title);
  if (r.clicked) emit_local(messages, FaceplateMsg::FocusNode{node_ref(node, index)});
}

Vec2 DismissButton::size(const Ui&, const Theme&) { return {22.0f, 22.0f}; }

void DismissButton::paint(Ui& ui, const Theme& theme, Rect rect, Messages& messages) {
  // Comes before the drawing because the fill depends on this frame's hover state.
  const Response r = ui.interact(rect, ui.id().with("routing-dismiss"), Sense::Click);
  const Painter p = ui.painter();
  p.rect_filled(rect, 4.0f, r.hovered ? theme.raised : theme.panel);
  p.rect_stroke(rect, 4.0f, Stroke{1.0f, theme.border});
  p.text(rect.center(), design::CENTER_CENTER, "\u00d7", FontId::proportional(14), theme.text_dim);
  ui.accessible(r, Role::Button, "Close");
  ui.hover_text(r, "Close");
  if (r.clicked) emit_local(messages, FaceplateMsg::ClearSelection{});
}

// The wrapper takes exactly the child's size, so adding a label does not shift the layout. The
// child must be set before this or paint runs.
Vec2 Accessible::size(const Ui& ui, const Theme& theme) { return child->size(ui, theme); }

void Accessible::paint(Ui& ui, const Theme& theme, Rect rect, Messages& messages) {
  // The position is part of the id so that several children with the same label stay distinct; a
  // child that moves gets a new id.
  const Id id = ui.id().with_all("a11y", label).with_coordinate(rect.left()).with_coordinate(rect.top());
  // Senses hover only, leaving clicks and drags to the child painted below.
  const Response r = ui.interact(rect, id, Sense::Hover);
  // The cast is unchecked, so the stored number must be one of Role's values.
  ui.accessible(r, static_cast<Role>(role), label);
  child->paint(ui, theme, rect, messages);
}

}  // namespace tovix::gui_widgets::face
