/*
 * Checks the path from a spec's colour strings to what ImGui draws with: `theme_from` derives a
 * full theme, `palette_of` gives its palette, `style_with` turns that into a style, and
 * `apply_style_with` installs it in a context. The early tests pin the derivation, with its
 * dark-panel case and its fallbacks; the last two pin the style's figures and the colours found in
 * a live context. Many expected colours are literals, so a changed default or offset fails here.
 */
#include "tovix/gui_faceplate/theme.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <string>

#include "tovix/design/headless.hpp"

namespace d = tovix::design;
namespace gf = tovix::gui_faceplate;
namespace s = tovix::spec;
using d::Color32;

namespace {

// Each narrowing cast keeps the low eight bits, so no masks are needed: 0xe9e6e0 >> 8 is 0xe9e6,
// which becomes 0xe6.
Color32 rgb(std::uint32_t hex) {
  return Color32::from_rgb(static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
                           static_cast<std::uint8_t>(hex));
}

// An empty string leaves that colour to the default theme.
std::optional<s::VisualSpec> visual(std::string accent, std::string panel, std::string background) {
  s::VisualSpec v;
  v.theme = s::ThemeSpec{std::move(accent), std::move(panel), std::move(background)};
  return v;
}

// The weights add up to 1, so a grey's luma is its channel value (0x20 gives 32), and 0xfa of red
// alone gives 0.299 × 250 = 74.75.
float luma(Color32 c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }

}  // namespace

TEST(Theme, WithoutAVisualItIsTheDefaultTable) {
  const gf::Theme t = gf::theme_from(std::optional<s::VisualSpec>{});
  EXPECT_EQ(t, d::DEFAULT_THEME);
  EXPECT_EQ(t.background, rgb(0xe9e6e0));
  EXPECT_EQ(t.modulation, rgb(0x56638a));
  EXPECT_EQ(t.ink_2, rgb(0x2e2b25));
  // The snapshot's visual is all it reads.
  tovix::faceplate::FaceplateState snapshot;
  snapshot.name = "anything";
  EXPECT_EQ(gf::theme_from(snapshot), d::DEFAULT_THEME);
  snapshot.visual = visual("#ff0000", "#f2efe9", "#e9e6e0");
  EXPECT_EQ(gf::theme_from(snapshot).accent, rgb(0xff0000));
}

TEST(Theme, TheAccentSetsAllThreeAccents) {
  const gf::Theme t = gf::theme_from(visual("#ff0000", "", ""));
  gf::Theme want = d::DEFAULT_THEME;
  // Starting from the default table makes the whole-theme comparison fail if the accent touches
  // another field.
  want.accent = want.accent_2 = want.accent_3 = rgb(0xff0000);
  EXPECT_EQ(t, want);
  EXPECT_EQ(d::palette_of(t).accent, rgb(0xff0000));
}

TEST(Theme, ADarkPanelLiftsItsNeighbours) {
  struct Case {
    const char* panel;
    std::uint32_t raised, border, rule;
  };
  // The neighbours are the panel plus 14, 26 and 58 on each channel: 0x20 + 14 = 0x2e. For 0xfa
  // the sum 264 stops at 0xff instead of wrapping to 0x08, while green and blue rise from 0 to
  // 0x0e.
  const Case cases[] = {
      {"#202020", 0x2e2e2e, 0x3a3a3a, 0x5a5a5a},  // luma 32
      {"#fa0000", 0xff0e0e, 0xff1a1a, 0xff3a3a},  // luma 74.75: red saturates
  };
  for (const Case& c : cases) {
    const gf::Theme t = gf::theme_from(visual("", c.panel, "#101010"));
    EXPECT_EQ(t.raised, rgb(c.raised)) << c.panel;
    EXPECT_EQ(t.border, rgb(c.border)) << c.panel;
    EXPECT_EQ(t.rule, rgb(c.rule)) << c.panel;
    EXPECT_EQ(t.text_dim, rgb(0x938e84)) << c.panel;
    EXPECT_EQ(t.background, rgb(0x101010));
    EXPECT_EQ(t.accent, d::DEFAULT_THEME.accent);
    EXPECT_EQ(t.alert, d::DEFAULT_THEME.alert);
    // The text reads on the panel at least as clearly as the dim text.
    EXPECT_GT(std::fabs(luma(t.text) - luma(t.panel)), std::fabs(luma(t.text_dim) - luma(t.panel))) << c.panel;
  }
}

TEST(Theme, LumaOf128AndUnreadablePanelsStayLight) {
  // Luma 128 still counts as light: the panel is taken as given, but its neighbours and the text
  // keep their defaults.
  const gf::Theme grey = gf::theme_from(visual("", "#808080", ""));
  EXPECT_EQ(grey.panel, rgb(0x808080));
  EXPECT_EQ(grey.raised, d::DEFAULT_THEME.raised);
  EXPECT_EQ(grey.text, d::DEFAULT_THEME.text);
  // Each string falls back on its own. The black background is used, yet does not make the theme
  // dark: the panel decides that, and here it is the light default.
  const gf::Theme odd = gf::theme_from(visual("teal", "not a colour", "#000000"));
  EXPECT_EQ(odd.panel, d::DEFAULT_THEME.panel);
  EXPECT_EQ(odd.accent, d::DEFAULT_THEME.accent);
  EXPECT_EQ(odd.text_dim, d::DEFAULT_THEME.text_dim);
  EXPECT_EQ(odd.background, rgb(0x000000));
}

TEST(Theme, StyleFiguresOfTheDefaultPalette) {
  const gf::FaceplateStyle style = gf::style_with(d::DEFAULT_PALETTE);
  // Premultiplied channels are already scaled by alpha: 16/89, 13/71 and 23/128 are all about
  // 0.18, so selection, hover and active are one colour at three opacities.
  EXPECT_EQ(style.selection_fill, Color32::from_premultiplied(16, 49, 43, 89));
  EXPECT_EQ(style.hovered.fill, Color32::from_premultiplied(13, 39, 34, 71));
  EXPECT_EQ(style.hovered.weak_fill, style.hovered.fill);
  EXPECT_EQ(style.active.fill, Color32::from_premultiplied(23, 70, 62, 128));
  EXPECT_EQ(style.item_spacing, (d::Vec2{8, 8}));
  EXPECT_EQ(style.text, rgb(0x26241f));
  EXPECT_EQ(style.inactive.outline, (d::Stroke{1.0f, rgb(0xcfc9be)}));
  EXPECT_EQ(style.inactive.fill, rgb(0xfbf9f5));
  EXPECT_EQ(style.hovered.outline, (d::Stroke{1.0f, rgb(0xa39a8b)}));
  EXPECT_EQ(style.open.fill, rgb(0xfbf9f5));
  EXPECT_EQ(style.noninteractive_fill, rgb(0xf2efe9));
  EXPECT_EQ(style.faint_background, rgb(0xf2efe9));
  EXPECT_EQ(style.extreme_background, rgb(0xfbf9f5));
  EXPECT_EQ(style.window_fill, rgb(0xf2efe9));
  EXPECT_EQ(style.panel_fill, rgb(0xe9e6e0));
}

TEST(Theme, ApplyingTheStyleRecolorsTheLibrarysWidgets) {
  d::Headless h;
  EXPECT_EQ(gf::current_style(h.context()), gf::style_with(d::DEFAULT_PALETTE));
  const gf::Theme dark = gf::theme_from(visual("#ff0000", "#202020", "#101010"));
  gf::apply_style_with(h.context(), d::palette_of(dark));
  EXPECT_EQ(gf::current_style(h.context()), gf::style_with(d::palette_of(dark)));
  EXPECT_EQ(gf::current_style(h.context()).panel_fill, rgb(0x101010));

  // `ImGui::GetStyle` reads whichever context is current, so this one must be made current first.
  d::CurrentContext current(h.context());
  const ImGuiStyle& style = ImGui::GetStyle();
  EXPECT_EQ(style.ItemSpacing.x, 8.0f);
  EXPECT_EQ(style.ItemSpacing.y, 8.0f);
  EXPECT_EQ(style.FrameBorderSize, 1.0f);
  // The tolerance is below one 8-bit step (1/255 ≈ 0.0039), so float rounding passes and a channel
  // off by one fails.
  const auto expect_colour = [&](ImGuiCol idx, float r, float g, float b, float a) {
    const ImVec4 c = style.Colors[idx];
    EXPECT_NEAR(c.x, r, 1e-3) << idx;
    EXPECT_NEAR(c.y, g, 1e-3) << idx;
    EXPECT_NEAR(c.z, b, 1e-3) << idx;
    EXPECT_NEAR(c.w, a, 1e-3) << idx;
  };
  expect_colour(ImGuiCol_Text, 0xec / 255.0f, 0xe8 / 255.0f, 0xe1 / 255.0f, 1.0f);
  expect_colour(ImGuiCol_Button, 0x2e / 255.0f, 0x2e / 255.0f, 0x2e / 255.0f, 1.0f);
  expect_colour(ImGuiCol_WindowBg, 0x20 / 255.0f, 0x20 / 255.0f, 0x20 / 255.0f, 1.0f);
  expect_colour(ImGuiCol_Border, 0x3a / 255.0f, 0x3a / 255.0f, 0x3a / 255.0f, 1.0f);
  // accent × 0.28 of pure red: premultiplied (71, 0, 0, 71), straight (1, 0, 0, 71/255).
  expect_colour(ImGuiCol_ButtonHovered, 1.0f, 0.0f, 0.0f, 71.0f / 255.0f);
  // The same conversion at alpha 89, the selection fill's opacity.
  expect_colour(ImGuiCol_Header, 1.0f, 0.0f, 0.0f, 89.0f / 255.0f);
}
