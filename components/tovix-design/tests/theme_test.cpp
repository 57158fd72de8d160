/*
 * Pins the color values of the design library: hex parsing, the palette derived from a theme, and
 * arithmetic on premultiplied 8-bit channels. The palette tests state their expected values
 * through d::parse_hex, so a parser error shows up there as well.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tovix/design/color.hpp"
#include "tovix/design/theme.hpp"

namespace d = tovix::design;
using d::Color32;

TEST(Theme, ParseHexAcceptsSixDigitsWithOrWithoutHash) {
  const Color32 accent = Color32::from_rgb(0x2e, 0x8c, 0x7b);
  struct Case {
    std::string text;
    std::optional<Color32> want;
  };
  // Exactly six hex digits must remain once white space and the # are gone, so 5, 7 and 8 digits
  // give nullopt. The entry with \xc3\xa9 has six bytes after the #, so a length check alone would
  // accept it.
  const Case cases[] = {
      {"  #2E8C7B \t", accent}, {"2e8c7b", accent},   {"#2e8c7", std::nullopt},
      {"\u00a0#2e8c7b\u3000", accent},  // Unicode white space around it
      {"#2e8c7bff", std::nullopt}, {"2e8c7bf", std::nullopt}, {"#2g8c7b", std::nullopt},
      {"#2e8\xc3\xa9" "7", std::nullopt},  // a two-byte character among the digit bytes
      {"", std::nullopt},       {"#", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(d::Palette::parse_hex(c.text), c.want) << c.text;
}

TEST(Theme, DefaultThemeYieldsTheDefaultPalette) {
  const d::Palette p = d::palette_of(d::DEFAULT_THEME);
  EXPECT_EQ(p, d::DEFAULT_PALETTE);
  EXPECT_EQ(p.accent, *d::parse_hex("#2e8c7b"));
  EXPECT_EQ(p.background, *d::parse_hex("#e9e6e0"));
  EXPECT_EQ(p.panel, *d::parse_hex("#f2efe9"));
  EXPECT_EQ(p.border, *d::parse_hex("#cfc9be"));
  EXPECT_EQ(p.raised, *d::parse_hex("#fbf9f5"));
  EXPECT_EQ(p.pointer, *d::parse_hex("#26241f"));
  EXPECT_EQ(p.text, *d::parse_hex("#26241f"));
  EXPECT_EQ(p.text_dim, *d::parse_hex("#6e675c"));
  EXPECT_EQ(p.rule, *d::parse_hex("#a39a8b"));
  EXPECT_EQ(p.alert, *d::parse_hex("#c0504d"));
  EXPECT_EQ(d::DEFAULT_THEME.modulation, *d::parse_hex("#56638a"));
  EXPECT_EQ(d::DEFAULT_THEME.ink, *d::parse_hex("#1c1a16"));
  EXPECT_EQ(d::DEFAULT_THEME.ink_2, *d::parse_hex("#2e2b25"));
}

TEST(Theme, PaletteFollowsTheThemeRolesWithPointerFromText) {
  d::Theme t = d::DEFAULT_THEME;
  // In the default palette pointer and text are equal, which cannot show where pointer comes from;
  // a changed text color can.
  t.accent = Color32::from_rgb(255, 0, 0);
  t.text = Color32::from_rgb(1, 2, 3);
  const d::Palette p = d::palette_of(t);
  EXPECT_EQ(p.accent, Color32::from_rgb(255, 0, 0));
  EXPECT_EQ(p.pointer, Color32::from_rgb(1, 2, 3));
  EXPECT_EQ(p.text, Color32::from_rgb(1, 2, 3));
}

TEST(Color, ScalingMultipliesAllFourChannels) {
  const Color32 accent = d::DEFAULT_PALETTE.accent;
  // Products are rounded to the nearest integer: 46 * 0.35 = 16.1 gives 16, and 46 * 0.28 = 12.88
  // gives 13. Above 255 they saturate, as 140 * 2 = 280 does.
  EXPECT_EQ(d::scale(accent, 0.35f), Color32::from_premultiplied(16, 49, 43, 89));
  EXPECT_EQ(d::scale(accent, 0.28f), Color32::from_premultiplied(13, 39, 34, 71));
  EXPECT_EQ(d::scale(accent, 2.0f), Color32::from_premultiplied(92, 255, 246, 255));
  EXPECT_EQ(d::scale(accent, -1.0f), d::TRANSPARENT);
  EXPECT_EQ(d::scale(accent, std::numeric_limits<float>::quiet_NaN()), d::TRANSPARENT);
}

TEST(Color, PremultipliedAndStraightForms) {
  // Each channel is multiplied by 30 / 255: 46 becomes 5.4, stored as 5.
  const Color32 c = Color32::from_unmultiplied(46, 140, 123, 30);
  EXPECT_EQ(c, Color32::from_premultiplied(5, 16, 14, 30));
  // Back to straight alpha for the library: close to the original channels.
  const std::uint32_t s = c.to_straight();
  EXPECT_EQ(s >> 24, 30u);
  // The way back is lossy: 5 * 255 / 30 is 42.5, which the tolerance of 4 around 46 allows.
  EXPECT_NEAR(static_cast<int>(s & 0xff), 46, 4);
  EXPECT_EQ(Color32::from_unmultiplied(9, 9, 9, 0), d::TRANSPARENT);
  EXPECT_EQ(d::TRANSPARENT.to_straight(), 0u);
  EXPECT_EQ(d::WHITE.to_straight(), 0xffffffffu);
}
