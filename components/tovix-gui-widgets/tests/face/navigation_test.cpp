/*
 * Draws tabs, rail items and small buttons without a window, clicks them at fixed points, and
 * compares the messages they send with the shapes, texts and accessibility entries they record.
 * Most tests wrap a widget in a Scene whose make function builds it anew, so a click never changes
 * the state the next frame shows. Positions are absolute, with the widgets placed at (10, 10), so
 * moving or resizing a rectangle means working out its click points again. Truncation is tested as
 * a plain function, and one tab is painted directly to control its clip rectangle.
 */
#include "scene.hpp"
#include "tovix/gui_widgets/face/navigation.hpp"

namespace d = tovix::design;
namespace s = tovix::spec;
using namespace tovix::gui_widgets::face;
using namespace tovix::gui_widgets::face::testing;

namespace {

template <class E, class... Args>
Scene scene_of(Rect rect, Args... args) {
  Scene sc;
  sc.rect = rect;
  // The lambda keeps its own copies of the arguments and passes them on without moving from them,
  // so it can build the widget any number of times.
  sc.make = [=] { return std::make_unique<E>(args...); };
  return sc;
}

NodeRef ref(const char* node, std::uint32_t index) { return NodeRef{node, index}; }

}  // namespace

TEST(ModeTabs, TheCurrentTabIsFilledAndEveryTabSendsItsMode) {
  Headless h;
  Scene tabs = scene_of<ModeTabs>(Rect::from_min_size({10, 10}, {266, 32}), false, std::uint8_t{2});
  h.frame(tabs);
  const auto ink = shapes_where<d::RectFill>(h.record(), [](const d::RectFill& f) { return f.fill == d::DEFAULT_THEME.ink; });
  ASSERT_EQ(ink.size(), 1u);
  // The strip runs from y 10 to 42, so the fill is inset by 2 points at the top and bottom.
  EXPECT_EQ(ink[0].rect, (Rect{{144, 12}, {208, 40}}));
  EXPECT_EQ(text_run(h.record(), "MATRIX")->color, d::DEFAULT_THEME.raised);
  EXPECT_EQ(text_run(h.record(), "SOUND")->color, d::DEFAULT_THEME.text_dim);
  // 176 hits the tab that is already current; it sends its mode like the others.
  const std::pair<float, std::uint8_t> clicks[] = {{40, 0}, {100, 1}, {176, 2}, {240, 3}};
  for (const auto& [x, mode] : clicks) {
    h.click({x, 26}, tabs);
    EXPECT_EQ(tabs.take(), Messages{M(msg::SetMode{mode})}) << x;
  }
}

TEST(ModeTabs, EffectsReadChainAndDarkPanelsUseTheAccent) {
  Headless h;
  Scene tabs = scene_of<ModeTabs>(Rect::from_min_size({10, 10}, {266, 32}), true, std::uint8_t{0});
  // The dark panel turns the current tab's fill from ink to accent, so the fill is looked up by
  // accent here.
  tabs.theme.panel = d::Color32::from_rgb(30, 30, 34);
  h.frame(tabs);
  ASSERT_TRUE(drew_text(h.record(), "CHAIN"));
  EXPECT_FALSE(drew_text(h.record(), "SOUND"));
  const auto fill = shapes_where<d::RectFill>(h.record(), [](const d::RectFill& f) { return f.fill == d::DEFAULT_THEME.accent; });
  ASSERT_EQ(fill.size(), 1u);
  EXPECT_EQ(fill[0].rect, (Rect{{12, 12}, {69, 40}}));  // "CHAIN" keeps the width 59
  EXPECT_EQ(text_run(h.record(), "CHAIN")->color, d::Color32::from_rgb(245, 243, 239));
  // One accessibility entry for each of the four tabs.
  EXPECT_EQ(h.record().access.size(), 4u);
}

// A lamp click sends the opposite of the power state it was given, and a body click selects the
// tab. An empty power means there is no lamp.
TEST(Tab, LampAndBodyClicksAreApart) {
  struct Case {
    std::optional<bool> power;
    Vec2 at;
    Messages want;
  };
  const Case cases[] = {
      {true, {26, 24}, {backend(A::SetNodeEnabled{"lfo", 1, false})}},
      {false, {26, 24}, {backend(A::SetNodeEnabled{"lfo", 1, true})}},
      {true, {70, 24}, {M(msg::SelectModTab{ref("lfo", 1)})}},
      {true, {120, 24}, {}},                                     // the LED is no part of the click area
      {std::nullopt, {14, 24}, {M(msg::SelectModTab{ref("lfo", 1)})}},  // without a lamp the whole left is the tab
  };
  for (const Case& c : cases) {
    Headless h;
    Scene tab = scene_of<Tab>(Rect::from_min_size({10, 10}, {120, 28}), std::string("LFO 1"), s::SpecNodeId("lfo"),
                              std::uint32_t{1}, 0.5f, 28.0f, false, false, c.power);
    h.click(c.at, tab);
    EXPECT_EQ(tab.take(), c.want) << c.at.x;
  }
}

TEST(Tab, ATabScrolledOutOfViewDrawsNothingAndCannotBeClicked) {
  Headless h;
  Tab tab("LFO 1", s::SpecNodeId("lfo"), 1, 0.5f, 28.0f, true, false, true);
  Messages got;
  auto build = [&](d::Ui& ui) {
    d::Ui area = ui.child(ui.max_rect());
    // The clip area starts at 300 while the tab ends at x 130, so they do not overlap. The click
    // at (70, 24) would select the tab if it were in view, as the test above shows.
    area.set_clip_rect(Rect{{300, 300}, {400, 400}});
    tab.paint(area, d::DEFAULT_THEME, Rect::from_min_size({10, 10}, {120, 28}), got);
  };
  h.click({70, 24}, build);
  EXPECT_TRUE(h.record().shapes.empty());
  EXPECT_TRUE(got.empty());
}

// A character counts as 0.55 × size wide, and the room is rounded down. The ellipsis takes one
// place of that room, so six places hold five characters and the mark. Widths that are negative or
// NaN fall back to the minimum of three places.
TEST(Truncate, AverageGlyphWidths) {
  struct Case {
    std::string text;
    float width, size;
    std::string want;
  };
  const Case cases[] = {
      {"abcdefghij", 40, 11, "abcde\u2026"},  // 40 / 6.05 ≈ 6.6: six characters' room
      {"abcdef", 40, 11, "abcdef"},          // exactly six stay
      {"abcdefghij", 1, 11, "ab\u2026"},     // never fewer than three characters' room
      {"abcdefghij", -5, 11, "ab\u2026"},
      {"abcdefghij", std::numeric_limits<float>::quiet_NaN(), 11, "ab\u2026"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 40, 11, "\u00e9\u00e9\u00e9\u00e9\u00e9\u2026"},  // characters, not bytes
      {"", 40, 11, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(truncate(c.text, c.width, c.size), c.want) << c.text;
}

namespace {

Scene rail_scene(bool modulated, bool selected = false) {
  Scene sc;
  sc.rect = Rect::from_min_size({10, 10}, {146, 42});
  // Node "filter" with index 2 is what the messages must carry, and power starts on, so a click on
  // the jewel asks for false.
  sc.make = [=] {
    auto r = std::make_unique<RailItem>();
    r->title = "Resonant Lowpass Filter";
    r->subtitle = "cutoff";
    r->node = s::SpecNodeId("filter");
    r->index = 2;
    r->presence = 0.4f;
    r->selected = selected;
    r->modulated = modulated;
    r->power = true;
    return r;
  };
  return sc;
}

}  // namespace

TEST(RailItem, TextRoomPowerAndFocus) {
  Headless h;
  Scene rail = rail_scene(true);
  h.frame(rail);
  // w = max(40, 146 − 36 − 10 − 12) = 88: room for 14 characters of 11 points.
  EXPECT_TRUE(drew_text(h.record(), "Resonant Lowp\u2026"));
  EXPECT_TRUE(drew_text(h.record(), "cutoff"));
  const auto dots = shapes_where<d::CircleFill>(h.record(), [](const d::CircleFill& c) { return c.fill == d::DEFAULT_THEME.modulation; });
  ASSERT_EQ(dots.size(), 1u);
  EXPECT_EQ(dots[0].center, (Vec2{118, 31}));
  // The item spans x 10 to 156 and y 10 to 52, which puts the jewel at 156 − 12 = 144 on the
  // middle line, 31.
  h.click({144, 31}, rail);  // the power jewel, right − 12
  EXPECT_EQ(rail.take(), Messages{backend(A::SetNodeEnabled{"filter", 2, false})});
  h.click({60, 31}, rail);
  EXPECT_EQ(rail.take(), Messages{M(msg::FocusNode{ref("filter", 2)})});
  // back() needs at least one entry. The announced label is the full title even though the drawn
  // one is cut short.
  ASSERT_FALSE(h.record().access.empty());
  EXPECT_EQ(h.record().access.back().label, "Resonant Lowpass Filter");
  // Without the modulation mark the text has 6 more points: 15 characters.
  Scene plain = rail_scene(false);
  h.frame(plain);
  // 94 / 6.05 ≈ 15.5 gives 15 places, so 14 characters and the ellipsis.
  EXPECT_TRUE(drew_text(h.record(), "Resonant Lowpa\u2026"));
}

TEST(DismissButton, ClearsTheSelection) {
  Headless h;
  Scene b = scene_of<DismissButton>(Rect::from_min_size({10, 10}, {22, 22}));
  h.click({21, 21}, b);
  EXPECT_EQ(b.take(), Messages{M(msg::ClearSelection{})});
  // The pointer still rests on the button after the click, so the tooltip is in the same record.
  EXPECT_EQ(h.record().tooltips, std::vector<std::string>{"Close"});
  ASSERT_EQ(h.record().access.size(), 1u);
  EXPECT_EQ(h.record().access[0].label, "Close");
  EXPECT_TRUE(drew_text(h.record(), "\u00d7"));
}

TEST(Accessible, AnnouncesItsChildAndForwardsItsMessages) {
  Headless h;
  Scene a;
  a.rect = Rect::from_min_size({10, 10}, {22, 22});
  a.make = [] { return std::make_unique<Accessible>("shelf:Filter", 14, std::make_unique<DismissButton>()); };
  // The wrapper adds no size of its own: it measures as the 22 by 22 button inside.
  EXPECT_EQ(measure(h, Accessible("x", 17, std::make_unique<DismissButton>())), (Vec2{22, 22}));
  h.click({21, 21}, a);
  EXPECT_EQ(a.take(), Messages{M(msg::ClearSelection{})});
  // The wrapper's entry comes first and covers the whole rectangle; the button's own entry follows
  // it.
  ASSERT_EQ(h.record().access.size(), 2u);
  EXPECT_EQ(h.record().access[0].label, "shelf:Filter");
  EXPECT_EQ(h.record().access[0].role, d::Role::CollapsingHeader);
  EXPECT_EQ(h.record().access[0].rect, a.rect);
}
