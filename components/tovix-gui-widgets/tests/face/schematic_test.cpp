/*
 * Checks how a schematic map is drawn and how it answers clicks, by running it in headless frames
 * and querying the shapes, texts and items that a frame records. The schematic tests start from
 * one three-box map, change what they need, and find the drawn parts by colour, corner or radius.
 * On screen the content is shifted by the rectangle's corner plus a left margin, so with the
 * shared scene a map position becomes itself plus (18, 10), with more added to y when the
 * rectangle is taller than the content. The dashed line helper is also run directly on a painter,
 * with short and extreme paths.
 */
#include "scene.hpp"
#include "tovix/gui_widgets/face/schematic.hpp"

namespace d = tovix::design;
using namespace tovix::gui_widgets::face;
using namespace tovix::gui_widgets::face::testing;

namespace {

// Fields not set here keep SchNode's defaults, and the tests switch on the flags they need
// afterwards. The node name and index together are what a click reports; they are separate from
// the box's position in the list.
SchNode box(const char* title, const char* node, std::uint32_t index, Rect r) {
  SchNode n;
  n.title = title;
  n.node = node;
  n.index = index;
  n.rect = r;
  return n;
}

// Osc (0, 0)–(80, 40) → Filter (120, 0)–(200, 40), modulated by an LFO at (60, 80)–(140, 120).
Schematic map(std::optional<std::pair<std::string, std::uint32_t>> selected = std::nullopt) {
  Schematic s;
  s.nodes = {box("Osc", "osc", 0, {{0, 0}, {80, 40}}), box("Filter", "filter", 1, {{120, 0}, {200, 40}}),
             box("LFO", "lfo", 0, {{60, 80}, {140, 120}})};
  s.nodes[1].subtitle = "lowpass";
  s.nodes[1].modulated = true;
  s.nodes[2].modulator = true;
  // Edges hold positions in nodes, not node indices: {0, 1} joins Osc to Filter, and {2, 1} below
  // routes the LFO to Filter. Three boxes make 0 to 2 the valid positions, so 7 and 9 point at
  // nothing, one as the end of an edge and one as the start of a route.
  s.edges = {{0, 1}, {1, 7}};
  s.mod_edges = {{2, 1}, {9, 0}};
  // Unlike the edges, the selection names a box by node name and index, so its meaning does not
  // depend on the order of the list.
  s.selected = std::move(selected);
  s.width = 220;
  s.height = 130;
  return s;
}

// The map at (10, 10), 240 × `height`: the content hangs 8 points from the left edge.
Scene map_scene(Schematic s, float height = 130) {
  Scene sc;
  sc.rect = Rect::from_min_size({10, 10}, {240, height});
  // The schematic is captured by value and copied again on each call, so the scene does not depend
  // on the argument's lifetime and each frame starts from the same state.
  sc.make = [s] { return std::make_unique<Schematic>(s); };
  return sc;
}

}  // namespace

TEST(Schematic, ConnectionsSkipIndicesOutOfRange) {
  Headless h;
  Scene sc = map_scene(map());
  h.frame(sc);
  const d::Color32 audio = d::scale(d::DEFAULT_THEME.accent, 0.7f);
  // Connections are told apart by stroke colour: the accent scaled by 0.7 here, the modulation
  // colour scaled by 0.8 for the routes below. If the drawing code changes a factor, these queries
  // find nothing and the size checks fail.
  const auto lines = shapes_where<d::LineSegment>(h.record(), [&](const d::LineSegment& l) { return l.stroke.color == audio; });
  ASSERT_EQ(lines.size(), 1u);
  // On screen Osc ends at x = 98 and Filter starts at x = 138, both from y = 10 to 50, so the line
  // joins the middles of the facing sides.
  EXPECT_EQ(lines[0].a, (Vec2{98, 30}));
  EXPECT_EQ(lines[0].b, (Vec2{138, 30}));
  const d::Color32 route = d::scale(d::DEFAULT_THEME.modulation, 0.8f);
  const auto dashes = shapes_where<d::Polyline>(h.record(), [&](const d::Polyline& p) { return p.stroke.color == route; });
  ASSERT_FALSE(dashes.empty());
  // The elbow leaves the LFO's right side at its middle and ends on the filter's top edge.
  EXPECT_EQ(dashes.front().points.front(), (Vec2{158, 110}));
  // Filter's middle on screen: 18 + (120 + 200) / 2 = 178.
  EXPECT_EQ(dashes.back().points.back().x, 178.0f);
  float total = 0;
  for (const auto& dash : dashes) {
    // The length is summed segment by segment, because a dash that bends at the elbow is longer
    // than the distance between its ends.
    for (std::size_t i = 1; i < dash.points.size(); ++i) total += std::sqrt((dash.points[i] - dash.points[i - 1]).length_sq());
  }
  // 20 across and 100 down, five on and four off: 13 whole dashes and 3 points of the next.
  EXPECT_NEAR(total, 68.0f, 1e-3);
}

TEST(Schematic, ClicksSelectBoxesAndClearOnlyWithASelection) {
  struct Case {
    std::optional<std::pair<std::string, std::uint32_t>> selected;
    Vec2 at;
    Messages want;
  };
  // The points are on screen: (58, 30) is the middle of Osc, (178, 30) the middle of Filter, and
  // (230, 120) lies inside the map's rectangle but in no box. Clicking the box that is already
  // selected reports it again instead of clearing it.
  const Case cases[] = {
      {std::nullopt, {58, 30}, {M(msg::SelectSchematicNode{NodeRef{"osc", 0}})}},
      {std::nullopt, {230, 120}, {}},  // empty space without a selection
      {std::pair<std::string, std::uint32_t>{"filter", 1}, {58, 30}, {M(msg::SelectSchematicNode{NodeRef{"osc", 0}})}},
      {std::pair<std::string, std::uint32_t>{"filter", 1}, {178, 30}, {M(msg::SelectSchematicNode{NodeRef{"filter", 1}})}},
      {std::pair<std::string, std::uint32_t>{"filter", 1}, {230, 120}, {M(msg::ClearSelection{})}},
  };
  for (const Case& c : cases) {
    Headless h;
    Scene sc = map_scene(map(c.selected));
    h.click(c.at, sc);
    // take() holds the messages of all the frames of the click, so one sent twice would fail the
    // comparison too.
    EXPECT_EQ(sc.take(), c.want) << c.at.x << " " << c.selected.has_value();
    // An item covering the whole rectangle is expected just while something is selected; without a
    // selection, empty space has nothing to clear.
    const bool background = std::any_of(h.record().items.begin(), h.record().items.end(),
                                        [&](const d::ItemRecord& i) { return i.rect == sc.rect; });
    EXPECT_EQ(background, c.selected.has_value());
  }
}

TEST(Schematic, TheSelectedBoxIsOutlinedInTheAccent) {
  Headless h;
  Scene sc = map_scene(map(std::pair<std::string, std::uint32_t>{"filter", 1}));
  h.frame(sc);
  const auto outlines = h.record().all<d::RectStroke>();
  // Outlines are found by their top-left corner on screen: Filter at 120 + 18 = 138, the LFO at
  // (60 + 18, 80 + 10).
  const auto selected = std::find_if(outlines.begin(), outlines.end(), [](const d::RectStroke& s) { return s.rect.min == Vec2{138, 10}; });
  ASSERT_NE(selected, outlines.end());
  EXPECT_EQ(selected->stroke, (d::Stroke{1.5f, d::DEFAULT_THEME.accent}));
  const auto lfo = std::find_if(outlines.begin(), outlines.end(), [](const d::RectStroke& s) { return s.rect.min == Vec2{78, 90}; });
  ASSERT_NE(lfo, outlines.end());
  EXPECT_EQ(lfo->stroke, (d::Stroke{1.0f, d::DEFAULT_THEME.modulation}));
}

TEST(Schematic, TallRectanglesCentreTheContent) {
  // The content is 130 high. In 330 points the spare 200 is halved, giving 10 + 100 = 110; in 60
  // points there is no spare room, and the top stays at 10 rather than moving up by 35.
  const std::pair<float, float> cases[] = {{330, 110}, {60, 10}};
  for (const auto& [height, top] : cases) {
    Headless h;
    Scene sc = map_scene(map(), height);
    h.frame(sc);
    const auto fills = shapes_where<d::RectFill>(h.record(), [](const d::RectFill& f) { return f.fill == d::DEFAULT_THEME.raised; });
    ASSERT_FALSE(fills.empty());
    EXPECT_EQ(fills[0].rect.min, (Vec2{18, top})) << height;
  }
}

TEST(Schematic, LabelsAreCutToTheBoxAndTheFullTitleIsATooltip) {
  Headless h;
  Schematic s = map();
  // The boxes are 40, 6 and 60 points wide and start at x = 18, 78 and 118 on screen: one title is
  // too long, one has no room, one fits.
  s.nodes = {box("Oscillator bank", "osc", 0, {{0, 0}, {40, 40}}), box("Filter", "filter", 1, {{60, 0}, {66, 40}}),
             box("Amp", "amp", 0, {{100, 0}, {160, 40}})};
  s.nodes[1].dashed = true;
  Scene sc = map_scene(s);
  h.move_to({28, 30});
  h.frame(sc);
  h.frame(sc);
  const auto ts = texts(h.record());
  const auto cut = std::find_if(ts.begin(), ts.end(), [](const std::string& t) { return t.starts_with("Osc") && t.ends_with("\u2026"); });
  ASSERT_NE(cut, ts.end());
  // The limit is the 40-point box less 8 points of margin.
  EXPECT_LE(h.context().fonts().layout(*cut, d::FontId::proportional(12)).size.x, 32.0f);
  EXPECT_TRUE(drew_text(h.record(), "\u2026"));  // the 6-point box has no room at all
  EXPECT_TRUE(drew_text(h.record(), "Amp"));
  EXPECT_EQ(h.record().tooltips, std::vector<std::string>{"Oscillator bank"});
  // This point is inside Amp, whose title is drawn whole, so hovering it brings no tooltip.
  h.move_to({138, 30});
  h.frame(sc);
  EXPECT_TRUE(h.record().tooltips.empty());
  // The dashed box has no plain outline.
  const auto outlines = h.record().all<d::RectStroke>();
  EXPECT_TRUE(std::none_of(outlines.begin(), outlines.end(), [](const d::RectStroke& o) { return o.rect.min == Vec2{78, 10}; }));
}

TEST(Schematic, PresenceLamps) {
  struct Case {
    float presence;
    bool alarm;
    std::optional<float> halo_radius;
    std::uint8_t core_alpha;
  };
  // Presence counts up to 1, so 7 looks the same as 1, and an alarm lights the lamp fully even at
  // presence 0.
  const Case cases[] = {
      {0.0f, false, std::nullopt, 40},
      {1.0f, false, 4.5f, 240},
      {0.0f, true, 4.5f, 240},
      {7.0f, false, 4.5f, 240},
  };
  for (const Case& c : cases) {
    Headless h;
    Schematic s = map();
    // With Osc alone, each edge and route of the map has at least one end out of range.
    s.nodes.resize(1);
    s.nodes[0].presence = c.presence;
    s.nodes[0].alarm = c.alarm;
    Scene sc = map_scene(s);
    h.frame(sc);
    // The lamp sits 6 points in from the box's left and bottom sides: (18 + 6, 50 - 6).
    const auto lamps = shapes_where<d::CircleFill>(h.record(), [](const d::CircleFill& f) { return f.center == Vec2{24, 44}; });
    // The halo is drawn before the core, so front() is the halo when there are two circles and
    // back() is the core in both cases. Stopping here on a wrong count keeps back() off an empty
    // list.
    ASSERT_EQ(lamps.size(), c.halo_radius ? 2u : 1u) << c.presence << c.alarm;
    EXPECT_EQ(lamps.back().radius, 2.2f);
    EXPECT_EQ(lamps.back().fill.a, c.core_alpha);
    const d::Color32 rgb = c.alarm ? d::Color32::from_rgb(224, 58, 47) : d::DEFAULT_THEME.accent;
    EXPECT_EQ(lamps.back().fill, (c.core_alpha == 255 ? rgb : d::Color32::from_unmultiplied(rgb.r, rgb.g, rgb.b, c.core_alpha)));
    if (c.halo_radius) {
      EXPECT_FLOAT_EQ(lamps.front().radius, *c.halo_radius);
    }
  }
}

TEST(DashedPolyline, DashesRunOnAcrossCorners) {
  Headless h;
  h.frame([&](d::Ui& ui) {
    const Vec2 path[3] = {{0, 0}, {3, 0}, {3, 20}};
    dashed_polyline(ui.painter(), path, d::Stroke{1, d::BLACK}, 5, 4);
  });
  const auto dashes = h.record().all<d::Polyline>();
  // 23 long: dashes at 0–5 (bending round the corner at 3), 9–14 and 18–23.
  ASSERT_EQ(dashes.size(), 3u);
  EXPECT_EQ(dashes[0].points, (std::vector<Vec2>{{0, 0}, {3, 0}, {3, 2}}));
  // A distance of 9 along the path is 3 to the corner and 6 down, hence (3, 6).
  EXPECT_EQ(dashes[1].points, (std::vector<Vec2>{{3, 6}, {3, 11}}));
  EXPECT_EQ(dashes[2].points, (std::vector<Vec2>{{3, 15}, {3, 20}}));
}

// Dashes cost what is in view: a path out to points far away or not finite, or a map in an
// immense rectangle, is drawn at once, and only its marks in view are recorded.
TEST(DashedPolyline, FarAwayPathsDrawOnlyTheDashesInView) {
  const float inf = std::numeric_limits<float>::infinity();
  Headless h;  // a 640 × 480 display
  h.frame([&](d::Ui& ui) {
    const Vec2 path[3] = {{0, 100}, {1e30f, 100}, {1e30f, 1e30f}};
    dashed_polyline(ui.painter(), path, d::Stroke{1, d::BLACK}, 5, 4);
  });
  const auto dashes = h.record().all<d::Polyline>();
  // A dash starts every 9 points and 71 × 9 = 639, so the one starting at 639 is the 72nd.
  ASSERT_EQ(dashes.size(), 72u);  // 0–5, 9–14, … up to the view's right edge (639 + the stroke)
  EXPECT_EQ(dashes[1].points, (std::vector<Vec2>{{9, 100}, {14, 100}}));
  h.frame([&](d::Ui& ui) {
    const Vec2 path[3] = {{0, 100}, {inf, 100}, {50, 50}};
    dashed_polyline(ui.painter(), path, d::Stroke{1, d::BLACK}, 5, 4);
  });
  EXPECT_TRUE(h.record().all<d::Polyline>().empty());
  // Coming in from far away, the dashes in view lie past any exact count: none is drawn.
  h.frame([&](d::Ui& ui) {
    const Vec2 path[2] = {{1e30f, 100}, {0, 100}};
    dashed_polyline(ui.painter(), path, d::Stroke{1, d::BLACK}, 5, 4);
  });
  EXPECT_TRUE(h.record().all<d::Polyline>().empty());

  Schematic s = map();
  s.nodes[2].rect = {{inf, 0}, {inf, 40}};  // the LFO's route runs off to infinity
  s.nodes[1].dashed = true;
  Messages got;
  h.frame([&](d::Ui& ui) { s.paint(ui, d::DEFAULT_THEME, Rect{{0, 0}, {300, 200}}, got); });
  EXPECT_TRUE(drew_text(h.record(), "Filter"));
  // Centring in this height puts the boxes about 5e8 points down, far below the display, while the
  // background dots still have to stop at its edge.
  h.frame([&](d::Ui& ui) { s.paint(ui, d::DEFAULT_THEME, Rect{{0, 0}, {300, 1e9f}}, got); });
  const auto dots = shapes_where<d::CircleFill>(h.record(), [](const d::CircleFill& c) { return c.radius == 1.0f; });
  EXPECT_EQ(dots.size(), 12u * 20u);  // x = 24 … 288, y = 24 … 480 (a dot a point outside still shows)
  EXPECT_EQ(h.record().access.size(), 3u);  // every box keeps its interaction
}

TEST(Schematic, BoxesOutOfViewAreNotDrawn) {
  Headless h;
  Schematic s = map();
  Messages got;
  h.frame([&](d::Ui& ui) {
    d::Ui area = ui.child(ui.max_rect());
    // On screen Osc ends at x = 98, while Filter starts at x = 138 and the LFO at y = 90, both
    // past this clip. The clip is set on a child, so the frame's own area keeps its full size.
    area.set_clip_rect(Rect{{0, 0}, {120, 80}});  // only the oscillator is in view
    s.paint(area, d::DEFAULT_THEME, Rect::from_min_size({10, 10}, {240, 130}), got);
  });
  EXPECT_TRUE(drew_text(h.record(), "Osc"));
  EXPECT_FALSE(drew_text(h.record(), "Filter"));
  EXPECT_FALSE(drew_text(h.record(), "LFO"));
  const auto dots = shapes_where<d::CircleFill>(h.record(), [](const d::CircleFill& c) { return c.radius == 1.0f; });
  for (const auto& dot : dots) EXPECT_LE(dot.center.x, 121.0f);
  // Every box still has its interaction.
  EXPECT_EQ(h.record().access.size(), 3u);
}
