/*
 * Checks the read-only strips and the small displays around the panel: their formatted texts,
 * their glyphs and colours, and the one control among them that reacts to a click. Formatting is
 * tested straight on the object through text(), without a frame. Placement and colour need a scene
 * and a frame, after which the recorded shapes are filtered by type or fill colour. Expected
 * coordinates are absolute, so they include the scene's (10, 10) origin.
 */
#include "scene.hpp"
#include "tovix/gui_widgets/face/status.hpp"

namespace d = tovix::design;
namespace fp = tovix::faceplate;
using namespace tovix::gui_widgets::face;
using namespace tovix::gui_widgets::face::testing;

TEST(TransportStrip, Texts) {
  struct Case {
    fp::TransportState transport;
    std::string want;
  };
  // The beat is padded to seven characters with two decimals, so 3.5 gets three extra spaces. The
  // tempo is not padded, and a missing part takes its separator with it. 97.25 is an exact tie in
  // binary and rounds to the even digit, giving 97.2. The playing flag never shows in the text.
  const Case cases[] = {
      {{std::nullopt, std::nullopt, false}, ""},
      {{std::nullopt, 120.0, true}, "120.0 BPM"},
      {{3.5, 120.0, true}, "beat    3.50   120.0 BPM"},
      {{1234.567, std::nullopt, false}, "beat 1234.57"},
      {{12345678.0, 97.25, false}, "beat 12345678.00   97.2 BPM"},  // wider than seven: not cut
  };
  for (const Case& c : cases) EXPECT_EQ(TransportStrip(c.transport).text(), c.want);
}

TEST(TransportStrip, GlyphAndTextPlacement) {
  for (bool playing : {true, false}) {
    Headless h;
    Scene s;
    s.rect = Rect::from_min_size({10, 10}, {180, 18});
    s.make = [playing] { return std::make_unique<TransportStrip>(fp::TransportState{2.0, 90.0, playing}); };
    h.frame(s);
    if (playing) {
      const auto tri = h.record().all<d::Polygon>();
      ASSERT_EQ(tri.size(), 1u);
      EXPECT_EQ(tri[0].fill, d::DEFAULT_THEME.accent);
      EXPECT_EQ(tri[0].points[2], (Vec2{19, 19}));  // pointing right from the glyph centre (15, 19)
    } else {
      const auto sq = h.record().all<d::RectFill>();
      // A single filled rectangle is expected while stopped, so a background painted by the strip
      // itself would fail here as well as a missing square.
      ASSERT_EQ(sq.size(), 1u);
      EXPECT_NEAR(sq[0].rect.width(), 6.8f, 1e-4);
      EXPECT_EQ(sq[0].fill, d::DEFAULT_THEME.text_dim);
    }
    const auto run = text_run(h.record(), "beat    2.00   90.0 BPM");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->rect.left(), 27.0f);
    EXPECT_EQ(run->font, d::FontId::monospace(10));
  }
}

TEST(DiagBar, Texts) {
  struct Case {
    std::optional<fp::DiagnosticsState> diag;
    std::string want;
  };
  // Only a count of exactly 1 takes the singular; 0 and 2 are plural. Percentages round to whole
  // numbers (12.6 to 13, 99.4 to 99), DC keeps three decimals and its sign (-0.0126 to -0.013),
  // and a peak of 1.25 is shown without being limited to 1.
  const Case cases[] = {
      {std::nullopt, "no telemetry"},
      {fp::DiagnosticsState{1, 12.6f, 40.2f, 1, 0.5f, 0.0004f, true}, "live  CPU 13%  pk 40%  1 voice  1 xrun  peak 0.50  DC 0.000"},
      {fp::DiagnosticsState{0, 0, 0, 0, 0, 0, false}, "idle  CPU 0%  pk 0%  0 voices  0 xruns  peak 0.00  DC 0.000"},
      {fp::DiagnosticsState{2, 99.4f, 100, 2, 1.25f, -0.0126f, true}, "live  CPU 99%  pk 100%  2 voices  2 xruns  peak 1.25  DC -0.013"},
  };
  for (const Case& c : cases) EXPECT_EQ(DiagBar(c.diag).text(), c.want);
}

TEST(DiagBar, TheDotShowsWhetherTheEngineIsLive) {
  struct Case {
    std::optional<fp::DiagnosticsState> diag;
    bool filled;
  };
  // Missing diagnostics and an inactive engine look the same, a hollow dot. The designated
  // initialisers leave the other fields at their defaults, since only the active flag matters
  // here.
  const Case cases[] = {{std::nullopt, false}, {fp::DiagnosticsState{.active = false}, false}, {fp::DiagnosticsState{.active = true}, true}};
  for (const Case& c : cases) {
    Headless h;
    Scene s;
    s.rect = Rect::from_min_size({10, 10}, {420, 22});
    s.make = [c] { return std::make_unique<DiagBar>(c.diag); };
    h.frame(s);
    EXPECT_EQ(h.record().all<d::CircleFill>().size(), c.filled ? 1u : 0u);
    EXPECT_EQ(h.record().all<d::CircleStroke>().size(), c.filled ? 0u : 1u);
  }
}

TEST(McpChip, WidthFollowsTheIdAndAClickCopiesIt) {
  Headless h;
  const Vec2 short_id = measure(h, McpChip("42"));
  const Vec2 long_id = measure(h, McpChip("4242424242"));
  EXPECT_EQ(short_id.y, 18.0f);
  // The width is that of the whole label, prefix included, plus 12 points, so it has to be
  // measured with the same font the chip draws with.
  EXPECT_NEAR(short_id.x, h.context().fonts().layout("MCP 42", d::FontId::monospace(10)).size.x + 12.0f, 1e-4);
  EXPECT_GT(long_id.x, short_id.x);

  Scene s;
  s.rect = Rect::from_min_size({10, 10}, short_id);
  s.make = [] { return std::make_unique<McpChip>("42"); };
  // The pointer is parked outside first, so the resting colour and the missing tooltip are seen
  // before the hover changes both.
  h.move_to({300, 300});
  h.frame(s);
  EXPECT_TRUE(h.record().tooltips.empty());
  EXPECT_EQ(h.record().all<d::RectFill>()[0].fill, d::DEFAULT_THEME.panel);
  h.move_to({20, 19});
  h.frame(s);
  EXPECT_EQ(h.record().tooltips, std::vector<std::string>{std::string(MCP_CHIP_TOOLTIP)});
  EXPECT_EQ(h.record().all<d::RectFill>()[0].fill, d::DEFAULT_THEME.raised);
  h.click({20, 19}, s);
  // The bare id is copied, not the label "MCP 42", and the copy goes through the clipboard alone
  // without a message.
  EXPECT_EQ(h.record().clipboard, std::vector<std::string>{"42"});
  EXPECT_TRUE(s.take().empty());
  ASSERT_EQ(h.record().access.size(), 1u);
  EXPECT_EQ(h.record().access[0].label, "MCP 42");
}

TEST(OutputDisplay, SpectrumMeterAndLabel) {
  Headless h;
  Scene s;
  s.rect = Rect::from_min_size({10, 10}, {230, 64});
  s.make = [] { return std::make_unique<OutputDisplay>(std::vector<float>(128, 0.5f), 0.99f); };
  h.frame(s);
  const auto wells = shapes_where<d::RectFill>(h.record(), [](const d::RectFill& f) { return f.fill == d::DEFAULT_THEME.raised; });
  ASSERT_EQ(wells.size(), 1u);
  EXPECT_EQ(wells[0].rect.width(), 212.0f);
  const auto meter = shapes_where<d::RectFill>(h.record(), [](const d::RectFill& f) { return f.fill == d::DEFAULT_THEME.alert; });
  ASSERT_EQ(meter.size(), 1u);
  // The display spans 10 to 240. The meter takes the last 10 points from 230, and the 212 wide
  // spectrum leaves 8 points between them: 212 + 8 + 10 = 230.
  EXPECT_EQ(meter[0].rect.left(), 230.0f);
  EXPECT_EQ(meter[0].rect.width(), 10.0f);
  const auto out = text_run(h.record(), "OUT");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->rect.min, (Vec2{16, 14}));
}
