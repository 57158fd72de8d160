/*
 * Derives the faceplate's colours from an optional visual spec and installs them as the interface
 * style. A theme starts from the defaults and takes over the spec's colours that parse; a palette
 * is then expanded into per-state fills and outlines. Applying a style writes it to ImGui and also
 * stores it in the context's memory, where drawing code can fetch it back under the same id.
 */
#include "tovix/gui_faceplate/theme.hpp"

#include <imgui.h>

#include <cstdint>

#include "tovix/design/id.hpp"

namespace tovix::gui_faceplate {

namespace {

// Brightens a channel and stops at 255: 30 lifted by 14 gives 44, while 250 gives 255 instead of
// wrapping round to 8.
std::uint8_t lift(std::uint8_t c, unsigned by) noexcept { return static_cast<std::uint8_t>(c + by > 255 ? 255 : c + by); }

Color32 lifted(Color32 c, unsigned by) noexcept { return Color32::from_rgb(lift(c.r, by), lift(c.g, by), lift(c.b, by)); }

// The weights add up to 1, so the result stays on the 0 to 255 scale. A colour of 200, 100, 50
// gives about 124 and counts as dark; exactly 128 does not.
bool is_dark(Color32 panel) noexcept {
  const float luma = (0.299f * static_cast<float>(panel.r) + 0.587f * static_cast<float>(panel.g)) +
                     0.114f * static_cast<float>(panel.b);
  return luma < 128.0f;
}

// Straight-alpha floats of a premultiplied colour, as the library keeps its style.
ImVec4 straight(Color32 c) noexcept {
  // A fully transparent colour would divide by zero below.
  if (c.a == 0) return ImVec4(0, 0, 0, 0);
  const float a = static_cast<float>(c.a);
  const auto ch = [a](std::uint8_t v) {
    const float s = static_cast<float>(v) / a;
    // A premultiplied channel can exceed its alpha, which would give more than 1. In the usual
    // case, 64 at alpha 128 becomes 0.5.
    return s > 1.0f ? 1.0f : s;
  };
  return ImVec4(ch(c.r), ch(c.g), ch(c.b), a / 255.0f);
}

// Shared by the code that stores the style and the code that reads it; the two must use the same
// id.
design::Id style_id() noexcept { return design::Id::root("tovix-faceplate-style"); }

}  // namespace

// A colour that does not parse leaves the default in place, so a partly valid spec still works.
// Without a spec the defaults come back untouched.
Theme theme_from(const std::optional<spec::VisualSpec>& visual) noexcept {
  Theme t = design::DEFAULT_THEME;
  if (!visual) return t;
  if (const auto c = Palette::parse_hex(visual->theme.accent_hex)) {
    // The spec has a single accent, so it replaces all three.
    t.accent = *c;
    t.accent_2 = *c;
    t.accent_3 = *c;
  }
  if (const auto c = Palette::parse_hex(visual->theme.background_hex)) t.background = *c;
  if (const auto c = Palette::parse_hex(visual->theme.panel_hex)) t.panel = *c;
  // Must follow the panel assignment, since the test and the lifted shades depend on the final
  // panel. A panel of 20, 20, 20 gives 34 for raised, 46 for borders and 78 for rules. A light
  // panel keeps the default shades and text.
  if (is_dark(t.panel)) {
    t.raised = lifted(t.panel, 14);
    t.border = lifted(t.panel, 26);
    t.rule = lifted(t.panel, 58);
    t.text = DARK_PANEL_TEXT;
    t.text_dim = DARK_PANEL_TEXT_DIM;
  }
  return t;
}

Theme theme_from(const faceplate::FaceplateState& snapshot) noexcept { return theme_from(snapshot.visual); }

// Resting outlines use the border colour and the other states the stronger rule colour; hover,
// press and selection are the accent at different scales.
FaceplateStyle style_with(const Palette& p) noexcept {
  const design::Stroke at_rest{1.0f, p.border};
  const design::Stroke lit{1.0f, p.rule};
  const Color32 hover = design::scale(p.accent, 0.28f);
  const Color32 press = design::scale(p.accent, 0.5f);
  return FaceplateStyle{
      .item_spacing = {8.0f, 8.0f},
      .text = p.text,
      .inactive = {at_rest, p.raised, p.raised},
      .hovered = {lit, hover, hover},
      .active = {lit, press, press},
      .open = {lit, p.raised, p.raised},
      .noninteractive_outline = at_rest,
      .noninteractive_fill = p.panel,
      .selection_fill = design::scale(p.accent, 0.35f),
      .faint_background = p.panel,
      .extreme_background = p.raised,
      .window_fill = p.panel,
      .panel_fill = p.background,
  };
}

void apply_style_with(design::Context& context, const Palette& palette) {
  const FaceplateStyle s = style_with(palette);
  // Comes before the first ImGui call, because the style is read from and written to whichever
  // context is current.
  design::CurrentContext current(context);
  ImGuiStyle style = ImGui::GetStyle();
  // Fills in the whole colour table first, so the entries not set below get the light scheme's
  // values and nothing is left over from an earlier palette.
  ImGui::StyleColorsLight(&style);
  style.ItemSpacing = ImVec2(s.item_spacing.x, s.item_spacing.y);
  style.FrameBorderSize = s.inactive.outline.width;
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = straight(s.text);
  c[ImGuiCol_CheckMark] = straight(s.text);
  c[ImGuiCol_Border] = straight(s.noninteractive_outline.color);
  c[ImGuiCol_Separator] = straight(s.noninteractive_outline.color);
  c[ImGuiCol_Button] = straight(s.inactive.fill);
  c[ImGuiCol_FrameBg] = straight(s.inactive.fill);
  c[ImGuiCol_ButtonHovered] = straight(s.hovered.fill);
  c[ImGuiCol_FrameBgHovered] = straight(s.hovered.fill);
  c[ImGuiCol_HeaderHovered] = straight(s.hovered.fill);
  c[ImGuiCol_ButtonActive] = straight(s.active.fill);
  c[ImGuiCol_FrameBgActive] = straight(s.active.fill);
  c[ImGuiCol_HeaderActive] = straight(s.active.fill);
  c[ImGuiCol_Header] = straight(s.selection_fill);
  c[ImGuiCol_TextSelectedBg] = straight(s.selection_fill);
  c[ImGuiCol_TableRowBgAlt] = straight(s.faint_background);
  c[ImGuiCol_ScrollbarBg] = straight(s.extreme_background);
  c[ImGuiCol_WindowBg] = straight(s.window_fill);
  c[ImGuiCol_PopupBg] = straight(s.window_fill);
  ImGui::GetStyle() = style;
  // ImGui's table has no place for parts such as the outlines of each state, so the full style is
  // kept here too.
  context.memory().insert(style_id(), s);
}

// Falls back to the default palette when no style has been applied to this context yet.
FaceplateStyle current_style(design::Context& context) {
  return context.memory().get<FaceplateStyle>(style_id()).value_or(style_with(design::DEFAULT_PALETTE));
}

}  // namespace tovix::gui_faceplate
